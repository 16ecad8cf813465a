/*
 * Pushes value changes through the change handler and checks which consumers hear of them, in
 * which order and with which text. Apart from two tests that call Izmen_perem_m directly, values
 * go in through SetNewValueToPeremNomer, which stores them and leads on to the handler. Calls land
 * as strings in the recorder fake_, while archive rows are read back from Retro_events. Where a
 * loop needs a fresh tag it resets the store first, so that the tag added next is number 1 again.
 */
#include "core/values/change_handler.h"

#include <algorithm>
#include <stdexcept>

#include "core/values/source_path.h"
#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {
namespace {

class ChangeHandlerTest : public ValuePathsTest {
  protected:
    // Feeds a value through the source path, as a source would.
    static void Put(const std::string& name, std::int32_t n, const std::string& text) {
        SetNewValueToPeremNomer(name, n, text, 0, 0, 192, 45000.5, 45000.5);
    }
    // Sets up one archive database. The date format has no milliseconds and kav_val is the quote
    // put around the date, so 10:15:30.007 reaches the row as '2024-03-01 10:15:30', with the 7 in
    // a column of its own.
    static void EnableArchive() {
        ProjectSettings().Archive_enabled = true;
        Store().Archive_db_count = 1;
        Store().Archive_dbs.resize(1);
        Tdatabase_connection_zeos& db = Store().Archive_dbs[0];
        db.Protocol = "sqlite-3";
        db.kav_val = "'";
        db.format_for_reg_date_time = "YYYY-MM-DD hh:nn:ss";
    }
};

TEST_F(ChangeHandlerTest, HandsAChangeToEveryConsumerInTheFixedOrder) {
    TProjectSettings& ps = ProjectSettings();
    ps.OpcUa_server_enabled = true;
    ps.Iec61850_enabled = true;
    ps.IEC104_enabled = true;
    ps.Value_context_enabled = true;
    Store().IEC101_slave_count = 1;
    System_running = true;
    EnableArchive();

    Tx2& t = AddTag("pump", kSlotInternal);
    t.diskr_perem = true;
    t.Rus_name = "Насос";
    t.Reg_Name = "r";
    t.Obj_Rus_Name = "o";
    t.Obj_Eng_Name = "e";
    t.iec61850_tag_is = true;
    t.is_mqtt_publish_retrans = true;
    t.MB_TypeReg = 1;
    t.MB_NomerReg = 7;
    t.IEC_Type_TS = 1;
    t.Arch_Izmen = true;
    t.Arch_Ghurnal = true;
    t.archiv_to_bd = true;
    t.archiv_to_bd_on_changing = true;
    // Marks the first change as already past. Without it the change archive would take this change
    // for the first one after the start and queue no row.
    t.First_changed_for_arhiv_by_change = true;
    t.id_p = 45;
    t.importance = 1;
    t.Find_scriptLUA = true;
    t.Find_script = true;

    t.Text = "1";  // as the source path stored it
    t.AsFloat = 1;
    t.Quality = 192;
    t.Source_timestamp1 = rtl::EncodeDateTime(2024, 3, 1, 10, 15, 30, 7);
    Izmen_perem_m("pump", 1, "1", "0", "");

    EXPECT_EQ(fake_.calls, (std::vector<std::string>{
                               "opcua 0 1 1 1 0",
                               "iec61850 1 1 0",
                               "mqtt 1 1 handler",
                               "di 7 1",
                               "iec101 1 7 1 q=0 0 1",
                               "iec104_ts 1 q=0 type=1",
                               "iec104_mask",
                               "history pump 1",
                               "journal pump 1",
                               "event 1",
                               "alarm Насос Включение 1 1",
                               "lua 1 queue=1",  // the archive row was queued before the scripts
                               "dws 1",
                           }));
    EXPECT_EQ(Value_context().current, "1");
    EXPECT_EQ(Value_context().old, "0");
    const std::vector<std::string> rows = Retro_events().Snapshot();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0],
              "INSERT INTO chg_2 (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) VALUES "
              "('2024-03-01 10:15:30', 45, 1, 192, 0, 7);");
}

TEST_F(ChangeHandlerTest, AnUnchangedTextRunsNoConsumer) {
    Tx2& t = AddTag("a", kSlotInternal);
    t.Arch_Izmen = true;
    t.analog_perem = true;
    t.Text = "5";
    Izmen_perem_m("a", 1, "5", "5", "");
    EXPECT_TRUE(fake_.calls.empty());
    EXPECT_TRUE(t.First_changed_Aperture);  // steps before the comparison did run
}

TEST_F(ChangeHandlerTest, TheDeadbandHoldsBackSmallAnalogueChanges) {
    struct Case {
        double apertura;
        std::vector<std::string> values;
        std::vector<std::string> published;
        double reference;
    };
    const Case cases[] = {
        {0.5, {"10", "10.4", "10.6"}, {"history a 10", "history a 10.6"}, 10.6},
        {0, {"10", "10.4", "10.6"}, {"history a 10", "history a 10.4", "history a 10.6"}, 10},  // no reference kept
        {0.5, {"10", "9.5", "9.4"}, {"history a 10", "history a 9.4"}, 9.4},
    };
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        Tx2& t = AddTag("a", kSlotInternal);
        t.Arch_Izmen = true;
        t.Apertura = c.apertura;
        for (const auto& v : c.values) Put("a", 1, v);
        EXPECT_EQ(fake_.calls, c.published) << c.apertura;
        EXPECT_EQ(t.Last_value_in_Aperture, c.reference);
        EXPECT_EQ(t.GetText(), c.values.back());  // the text changes even inside the deadband
    }
}

TEST_F(ChangeHandlerTest, AcknowledgementIsRequestedOnlyAfterTheFirstGoodValue) {
    struct Case {
        std::vector<std::string> values;
        bool kvitir0, kvitir1, need;
    };
    const Case cases[] = {
        {{"1"}, false, true, false},             // the first good value after the start
        {{"0", "1"}, false, true, true},         // a later change to 1
        {{"0", "???", "1"}, false, true, false},  // the previous text held "?"
        {{"1", "0"}, true, false, true},
        {{"1", "0"}, false, true, false},
    };
    for (const Case& c : cases) {
        Store().Reset();
        Tx2& t = AddTag("d", kSlotInternal);
        t.diskr_perem = true;
        t.Kvitir0 = c.kvitir0;
        t.Kvitir1 = c.kvitir1;
        for (const auto& v : c.values) Put("d", 1, v);
        EXPECT_EQ(t.Need_kvitir, c.need) << c.values.size();
    }
}

TEST_F(ChangeHandlerTest, TheFormulaResultIsStoredCutButHandedOnInFull) {
    struct Case {
        std::uint8_t slot;
        std::string raw, result, text, handed;
        int quality;
    };
    const Case cases[] = {
        {kSlotInternal, "2", "3.14159", "3.14", "3.14159", 192},
        {kSlotInternal, "2", "2.5", "2.5", "2.5", 192},
        {kSlotInternal, "2", "1.23456789E-5", "1.23E-5", "1.23456789E-5", 192},  // the exponent stays
        {kSlotInternal, "2", "-4.5678E20", "-4.56E20", "-4.5678E20", 192},
        {kSlotInternal, "abc", "1", "abc", "???", 0},
        {kSlotInternal, "-123456", "1", "-123456", "???", 0},
        {kSlotIniFile, "abc", "1", "abc", "abc", 0},
    };
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        fake_.formula_result = c.result;
        Tx2& t = AddTag("f", c.slot);
        t.Formula = "x*2";
        t.analog_perem = true;
        t.Find_scriptLUA = true;
        t.is_mqtt_publish_retrans = true;
        Put("f", 1, c.raw);
        const TTagValue v = t.GetValue();
        EXPECT_EQ(v.Text, c.text) << c.result;
        EXPECT_EQ(v.Quality, c.quality) << c.result;
        const std::string mqtt = "mqtt 1 " + c.handed + " handler";
        EXPECT_NE(std::find(fake_.calls.begin(), fake_.calls.end(), mqtt), fake_.calls.end()) << c.result;
    }
}

TEST_F(ChangeHandlerTest, TagsOfKindsSevenAndTwentyOneKeepTheirRawValue) {
    struct Case {
        std::uint8_t slot;
        std::string text;
    };
    const Case cases[] = {{7, "2"}, {21, "2"}, {kSlotModbus, "4"}};
    fake_.formula_result = "4";
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        Tx2& t = AddTag("f", c.slot);
        t.Formula = "x*2";
        Put("f", 1, "2");
        EXPECT_EQ(t.GetText(), c.text) << int(c.slot);
        // The expected text doubles as a switch: where the raw "2" was kept, nothing may have been
        // recorded.
        EXPECT_EQ(fake_.calls.empty(), c.text == "2") << int(c.slot);
    }
}

TEST_F(ChangeHandlerTest, TheFormulaNeverOverwritesAValueStoredMeanwhile) {
    // Another thread stores "7" while the formula of the older raw value "2" is evaluated.
    struct TRacingFormula : TRecorder {
        // Stores the "7" from inside the evaluation and on the same thread, so the overlap falls
        // on the same point in each run.
        double Calc_formula(const std::string&, double x) override {
            Store().Tags[1].UpdateValue([](Tx2& t) { t.Text = "7"; });
            return x * 2;
        }
    } racing;
    racing.Wire();
    Tx2& t = AddTag("f", kSlotModbus);
    t.Formula = "x*2";
    t.analog_perem = true;
    t.Arch_Izmen = true;
    Put("f", 1, "2");
    // The formula gives 4, but the text is no longer the "2" it was calculated from, so the result
    // is dropped instead of stored.
    EXPECT_EQ(t.GetText(), "7");
    EXPECT_TRUE(racing.calls.empty());  // the older value is not handed on
}

TEST_F(ChangeHandlerTest, ASourceTimestampOfZeroIsNeverArchived) {
    EnableArchive();
    Tx2& t = AddTag("a", kSlotModbus);
    t.archiv_to_bd_on_changing = true;
    t.id_p = 3;
    struct Case {
        std::string text;
        rtl::TDateTime time;
        std::size_t archived;
    };
    // The tag lives through the whole loop, so the counts add up. "1" is the first change and is
    // not archived; "2" is held back by its time of 0; "3" gives the one row, and "4" adds none.
    const Case cases[] = {{"1", 45000.5, 0}, {"2", 0, 0}, {"3", 45000.5, 1}, {"4", 0, 1}};
    for (const Case& c : cases) {
        SetNewValueToPeremNomer("a", 1, c.text, 0, 0, 192, c.time, c.time);
        EXPECT_EQ(Retro_events().Size(), c.archived) << c.text;
    }
}

TEST_F(ChangeHandlerTest, TheChangeArchiveSkipsTheFirstChangeAndTooFrequentOnes) {
    EnableArchive();
    Tx2& t = AddTag("a", kSlotInternal);
    t.archiv_to_bd_on_changing = true;
    t.id_p = 3;
    t.Is_control_Arhivir_not_often = true;
    t.Arhivir_not_often = 10;
    Put("a", 1, "1");  // first change after the start
    EXPECT_EQ(Retro_events().Size(), 0u);
    Put("a", 1, "2");
    EXPECT_EQ(Retro_events().Size(), 1u);
    Advance(5);
    Put("a", 1, "3");  // within 10 s of the last archived change
    EXPECT_EQ(Retro_events().Size(), 1u);
    // Eleven seconds have now passed since "2" was archived, but only six since "3" was skipped.
    // "4" is archived, so the interval runs from the last archived change and a skipped one does
    // not restart it.
    Advance(6);
    Put("a", 1, "4");
    ASSERT_EQ(Retro_events().Size(), 2u);
    EXPECT_NE(Retro_events().Snapshot()[1].find("INSERT INTO chg_0 "), std::string::npos);

    // Put sends this same time, so "5" is left out although the 10 s are over.
    t.Do_not_write_this_timestamp_to_arch_chg = 45000.5;  // the restored value's time
    Advance(11);
    Put("a", 1, "5");
    EXPECT_EQ(Retro_events().Size(), 2u);
}

// The direct half counts 2 and the inverse half 1: "1" and "0" give 2, "1" and "1" give 3. The sum
// is checked after the second Put, when both halves are stored.
TEST_F(ChangeHandlerTest, ADoublePointSendsTheSumOfItsTwoHalves) {
    struct Case {
        std::string direct, inverse;
        int sent;
    };
    const Case cases[] = {{"1", "0", 2}, {"0", "1", 1}, {"0", "0", 0}, {"1", "1", 3}};
    ProjectSettings().IEC104_enabled = true;
    System_running = true;
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        for (const char* name : {"dir", "inv"}) {
            Tx2& t = AddTag(name, kSlotInternal);
            t.diskr_perem = true;
            t.MB_TypeReg = 1;
            t.MB_NomerReg = 20;
            t.IEC_Type_TS = 3;
            t.Napravl_retrans_IEC_or_ModBus = 1;
        }
        Store().Tags[2].IEC_Type_Invers = 1;
        Store().Tags[2].IEC_Nomer_pryamoj = 1;
        Put("dir", 1, c.direct);
        Put("inv", 2, c.inverse);
        ASSERT_FALSE(fake_.calls.empty());
        // The last call is the iec104_mask that follows an IEC 104 value, so the value itself is
        // the one before it.
        EXPECT_EQ(fake_.calls[fake_.calls.size() - 2], "iec104_ts " + std::to_string(c.sent) + " q=0 type=3")
            << c.direct << c.inverse;
    }
}

TEST_F(ChangeHandlerTest, AnAnalogueTagReachesOnlyTheSlavesOfItsDirection) {
    struct Case {
        int napr;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {1, {"iec104_tit 12.5 q=0", "iec104_mask"}},
        {2, {"iec101 4 30 1 q=0 12.5 0", "register 30 2 12.5"}},
        {0, {"iec104_tit 12.5 q=0", "iec104_mask", "iec101 4 30 1 q=0 12.5 0", "register 30 2 12.5"}},
    };
    ProjectSettings().IEC104_enabled = true;
    System_running = true;
    for (const Case& c : cases) {
        Store().Reset();
        // Set again in each round because it belongs to the store that Reset clears; the IEC 104
        // switch is a project setting and is set once before the loop.
        Store().IEC101_slave_count = 1;
        fake_.calls.clear();
        Tx2& t = AddTag("a", kSlotInternal);
        t.MB_TypeReg = 4;
        t.MB_NomerReg = 30;
        t.MB_Type4xxxx = 2;
        t.Napravl_retrans_IEC_or_ModBus = c.napr;
        Put("a", 1, "12.5");
        EXPECT_EQ(fake_.calls, c.calls) << c.napr;
    }
}

TEST_F(ChangeHandlerTest, ABadValueReachesTheSlavesAsBadAndSkipsTheHistory) {
    ProjectSettings().OpcUa_server_enabled = true;
    Tx2& t = AddTag("c", kSlotInternal);
    t.MB_TypeReg = 0;
    t.MB_NomerReg = 4;
    t.Arch_Izmen = true;
    Put("c", 1, "1");
    Put("c", 1, "??");
    Put("c", 1, "0");
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"opcua 10 1 1 1 0", "coil 4 1", "history c 1",
                                                     "opcua_quality 1 2147483648", "opcua 10 1 0 0 0",
                                                     "coil 4 0", "history c 0"}));
}

TEST_F(ChangeHandlerTest, AFaultOfAConsumerReachesTheCallerAfterTheLockIsFreed) {
    struct TFailingHistory : TRecorder {
        void Write_history_file(const std::string&, std::int32_t, bool, double) override {
            throw std::runtime_error("disk");
        }
    } failing;
    failing.Wire();
    Tx2& t = AddTag("a", kSlotInternal);
    t.Arch_Izmen = true;
    EXPECT_THROW(Put("a", 1, "5"), std::runtime_error);
    EXPECT_FALSE(t.section_tx_is_entered());
    // Prev_texts takes over the new text only once the consumers are through, so a fault in one of
    // them leaves the old entry in place.
    EXPECT_EQ(Store().Prev_texts[1], "");  // the change was not completed
}

}  // namespace
}  // namespace tarvik::core::test
