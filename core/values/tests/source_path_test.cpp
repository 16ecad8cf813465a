#include "core/values/source_path.h"

#include <functional>

#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {
namespace {

class SourcePathTest : public ValuePathsTest {
  protected:
    // An analogue internal tag whose changes are recorded through its history file.
    Tx2& Recorded(const std::string& name, std::uint8_t slot = kSlotInternal) {
        Tx2& t = AddTag(name, slot);
        t.Arch_Izmen = true;
        return t;
    }
    static void Put(const std::string& name, std::int32_t n, const std::string& text, std::int32_t quality = 192,
                    rtl::TDateTime time = 45000.25) {
        SetNewValueToPeremNomer(name, n, text, 0, 0, quality, time, time + 1);
    }
};

TEST_F(SourcePathTest, StoresTheTextWithTheQualityOfItsNumber) {
    struct Case {
        std::string in, text;
        double asFloat;
        int quality;
    };
    const Case cases[] = {
        {"True", "1", 1, 192},
        {"False", "0", 0, 192},
        {"12.5", "12.5", 12.5, 192},
        {"-7", "-7", -7, 192},
        {"1.5E-3", "1.5E-3", 0.0015, 192},  // a negative exponent keeps its value
        {"2.5e-7", "2.5e-7", 2.5e-7, 192},
        {"E-5", "E-5", 99, 0},               // no number: the number stays
        {"???", "???", 99, 0},
        {"abc", "abc", 99, 0},
    };
    for (const Case& c : cases) {
        Store().Reset();
        Tx2& t = AddTag("t", kSlotInternal);
        t.AsFloat = 99;
        Put("t", 1, c.in);
        const TTagValue v = t.GetValue();
        EXPECT_EQ(v.Text, c.text) << c.in;
        EXPECT_EQ(v.AsFloat, c.asFloat) << c.in;
        EXPECT_EQ(v.Quality, c.quality) << c.in;
        EXPECT_EQ(Store().Prev_texts[1], c.text) << c.in;
    }
}

TEST_F(SourcePathTest, ANameThatDoesNotMatchTheNumberStoresNothing) {
    Tx2& t = Recorded("a");
    Put("b", 1, "5");
    Put("a", 0, "5");
    Put("a", 2, "5");
    EXPECT_EQ(t.GetText(), "");
    EXPECT_TRUE(fake_.calls.empty());
}

TEST_F(SourcePathTest, TheSameTextTwiceRunsTheChangeHandlerOnce) {
    Recorded("a");
    Put("a", 1, "5");
    Put("a", 1, "5");
    Put("a", 1, "6");
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"history a 5", "history a 6"}));
}

TEST_F(SourcePathTest, QualityZeroChangesTheTextButKeepsTheTimeStamps) {
    Tx2& t = Recorded("a");
    Put("a", 1, "5", 192, 45000.5);
    Put("a", 1, "???", 0, 46000.5);
    const TTagValue v = t.GetValue();
    EXPECT_EQ(v.Text, "???");
    EXPECT_EQ(v.Source_timestamp1, 45000.5);
    EXPECT_EQ(v.Server_timestamp1, 45001.5);
    EXPECT_EQ(t.Last_good_value_d, 5);  // "?" keeps the last good value
    EXPECT_EQ(Store().Prev_texts[1], "???");
}

TEST_F(SourcePathTest, ABlockedTagStoresItsBlockedValueWhateverArrives) {
    Tx2& t = Recorded("a");
    t.Block_val = true;
    t.Value_Blocked = 3.5;
    Put("a", 1, "10");
    Put("a", 1, "11");
    EXPECT_EQ(t.GetText(), "3.5");
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"history a 3.5"}));
}

TEST_F(SourcePathTest, DebounceHoldsAChatteringValueAndTheReleaseBringsItBack) {
    Tx2& t = Recorded("d");
    t.diskr_perem = true;
    t.drebezg.is_control_drebezg = true;
    t.drebezg.Second = 10;
    t.drebezg.permiss_Count_of_operation = 2;
    Put("d", 1, "1");
    Advance(1);
    Put("d", 1, "0");
    Advance(1);
    Put("d", 1, "1");  // the third change within 10 s is one too many
    TTagValue v = t.GetValue();
    EXPECT_EQ(v.Text, "??");
    EXPECT_EQ(v.Quality, 0);
    EXPECT_TRUE(t.drebezg.value_is_blocked);
    EXPECT_EQ(Store().Prev_texts[1], "??");

    Advance(5);
    Release_debounced_values();  // the window has not passed yet
    EXPECT_EQ(t.GetText(), "??");
    Advance(61);
    Release_debounced_values();
    EXPECT_FALSE(t.drebezg.value_is_blocked);
    EXPECT_EQ(t.GetText(), "1");
    EXPECT_EQ(t.GetValue().Quality, 192);
}

TEST_F(SourcePathTest, DebounceCountsEveryValueOfASourceAndRestartsItsWindow) {
    struct Case {
        std::uint8_t slot;
        std::vector<double> gaps;  // seconds before each value, all with the previous number
        std::vector<bool> held;
        int count;
    };
    const Case cases[] = {
        {kSlotInternal, {0, 1, 1}, {false, false, false}, 0},  // an internal tag counts real changes only
        {kSlotModbus, {0, 1, 1}, {false, true, true}, 3},      // any other kind counts every value
        {kSlotModbus, {0, 11, 11}, {false, false, false}, 1},  // 10 s without a counted value: a new window
    };
    for (const Case& c : cases) {
        Store().Reset();
        Tx2& t = AddTag("d", c.slot);
        t.AsFloat = 1;
        Tdrebezg& d = t.drebezg;
        d.is_control_drebezg = true;
        d.old_value1 = 1;
        d.Second = 10;
        d.permiss_Count_of_operation = 1;
        for (std::size_t i = 0; i < c.gaps.size(); ++i) {
            Advance(c.gaps[i]);
            std::string text = "1";
            EXPECT_EQ(Check_debounce(1, text), c.held[i]) << int(c.slot) << " value " << i;
            EXPECT_EQ(text, c.held[i] ? "??" : "1");
        }
        EXPECT_EQ(d.Count_of_operation_real, c.count) << int(c.slot);
    }
}

TEST_F(SourcePathTest, TheProgressNumberShowsWhereAValueStopped) {
    struct Case {
        const char* what;
        std::function<void()> run;
        int step;
    };
    const Case cases[] = {
        {"a full pass", [] { Put("p", 1, "5"); }, 1004},
        {"the same text again", [] { Put("p", 1, "5"); }, 4},
        {"a name that does not match", [] { Put("x", 1, "6"); }, 1},
        {"the handler alone", [] { Izmen_perem_m("p", 1, "5", "4", ""); }, 17},
    };
    Recorded("p");
    for (const Case& c : cases) {
        c.run();
        EXPECT_EQ(Store().Tags[1].Step_izm.load(), c.step) << c.what;
    }
}

TEST_F(SourcePathTest, FindValByNameAnswersWithoutChangingTheTag) {
    Tx2& q = AddTag("q", kSlotInternal);
    q.Text = "???";
    q.Quality = 0;
    AddTag("b", kSlotInternal).Text = "True";
    AddTag("e", kSlotInternal).Text = "";
    AddTag("n", kSlotInternal).Text = "-12345";
    Tx2& x = AddTag("x", kSlotInternal);
    x.Text = "12.5";
    x.Quality = 192;
    Set_value_context("7", "6");

    struct Case {
        std::string name, value;
        int flag, nomer;
    };
    const Case cases[] = {
        {"q", "NULL", 1, 1}, {"b", "1", 0, 2},      {"e", "NULL", 1, 3}, {"n", "-12345", 1, 4},
        {"x", "12.5", 0, 5}, {"нет", "", 1, -1},     {"Всегда", "1", -1, -1},
        {"value", "7", -1, -1}, {"Тек_пер_стар_зн-е", "6", -1, -1},
    };
    for (const Case& c : cases) {
        TFind_Val r;
        r.flag = -1;
        r.Nomer_Perem = -1;
        r.value = "old";
        FindValByName(c.name, r);
        EXPECT_EQ(r.value, c.value) << c.name;
        EXPECT_EQ(r.flag, c.flag) << c.name;
        EXPECT_EQ(r.Nomer_Perem, c.nomer) << c.name;
    }
    TFind_Val r;
    FindValByName("x", r);
    EXPECT_EQ(r.Quality, 192);
    EXPECT_EQ(q.GetText(), "???");  // a lookup never changes a tag
    EXPECT_EQ(Store().Tags[2].GetText(), "True");
    EXPECT_EQ(Store().Tags[3].GetText(), "");
}

TEST_F(SourcePathTest, AScriptOfTheChangeHandlerMayWriteItsOwnTagWithoutWaiting) {
    // The handler of an internal tag runs inside the tag's lock; a script it runs writes the
    // same tag again on the same thread. That must not wait for the 2 s take-over, and a script
    // that ran longer than 2 s must not free the lease that its own thread holds.
    struct TSelfWriter : TRecorder {
        int depth = 0;
        void RunTagScriptLua(std::int32_t nomer) override {
            Note("lua " + N(nomer));
            if (depth++ > 0) return;
            Advance(3);
            SetNewValueToPeremNomer("s", 1, "100", 0, 0, 192, 45000, 45000);
            Note(Store().Tags[nomer].section_tx_is_entered() ? "held" : "freed");
        }
    } writer;
    writer.Wire();
    Tx2& t = AddTag("s", kSlotInternal);
    t.analog_perem = true;
    t.Find_scriptLUA = true;
    Put("s", 1, "1");  // the clock stands still: a wait would never end
    EXPECT_EQ(t.GetText(), "100");
    EXPECT_FALSE(t.section_tx_is_entered());
    EXPECT_EQ(writer.calls, (std::vector<std::string>{"lua 1", "lua 1", "held"}));
}

}  // namespace
}  // namespace tarvik::core::test
