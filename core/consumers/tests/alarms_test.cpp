// Alarms and acknowledgement: limits, discrete alarms, moving average and hold-off, the ring of
// recent alarms, the alarm document and the acknowledgements with their events rows.
#include "core/consumers/alarms.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/consumers/tests/alarms_events_fixture.h"

namespace tarvik::core::test {
namespace {

class AlarmsTest : public AlarmsEventsTest {
  protected:
    AlarmsTest() {
        for (int c = 1; c <= 6; ++c) ProjectSettings().History_alarm_classes[c] = {c * 1000, true};
        Store().Current_alarms.resize(1);
    }

    // A tag with a slot of its own.
    Tx2& SlotTag(const std::string& name, const std::string& rusName) {
        Tx2& t = AddTag(name, kSlotInternal);
        t.Rus_name = rusName;
        t.Obj_Rus_Name = "Подстанция";
        t.Pod_Group = "Ввод 1";
        TStore& s = Store();
        TAlarms_tek slot;
        slot.nomer_tx = s.Total;
        s.Current_alarms.push_back(slot);
        t.Nomer_Alarm = ++s.Current_alarm_count;
        return t;
    }
    Tx2& LimitTag(const std::string& name, const std::string& rusName, double hihi, double hi, double lo,
                  double lolo) {
        Tx2& t = SlotTag(name, rusName);
        t.analog_perem = true;
        t.Is_control_Diapazon = true;
        t.HiHiLevel = hihi, t.HiLevel = hi, t.LoLevel = lo, t.LoLoLevel = lolo;
        return t;
    }
    Tx2& DiscreteTag(const std::string& name, const std::string& rusName, std::int32_t importance) {
        Tx2& t = SlotTag(name, rusName);
        t.diskr_perem = true;
        t.importance = importance;
        return t;
    }
    static const TAlarms_tek& SlotOf(const Tx2& t) { return Store().Current_alarms[t.Nomer_Alarm]; }
    // Sets the value, moves the clock one second and runs the update.
    static void Feed(Tx2& t, const std::string& text, std::uint8_t quality = kQualityGood) {
        SetTagValue(t, text, quality);
        Advance(1);
        Update_Alarms();
    }
    static std::vector<THistory_Alarms> Ring() {
        std::vector<THistory_Alarms> entries;
        std::int32_t id = 0;
        Read_recent_alarms(entries, id);
        return entries;
    }
    static std::string Document() {
        std::string text;
        for (const std::string& line : Alarms_document_lines()) text += line + "\n";
        return text;
    }
    static std::string Color(const Tx2& t) {
        return t.ReadValue([](const Tx2& v) { return v.color_of_out_or_range; });
    }
};

TEST_F(AlarmsTest, ALimitTagFed5Then7Then3RaisesAndClearsItsAlarm) {
    EnableArchive("sqlite-3");
    Store().Archive_dbs[0].Log_out_settings = true;
    Tx2& t = LimitTag("P1", "Давление", 6, 4, 0, 0);

    Feed(t, "5");
    EXPECT_TRUE(SlotOf(t).Now_alarm);
    EXPECT_EQ(SlotOf(t).importance, kAlarmUpperWarning);
    EXPECT_EQ(SlotOf(t).Text, "Верхний предупредительный диапазон");
    EXPECT_EQ(SlotOf(t).color_1, "#FFF3CD");
    EXPECT_TRUE(SlotOf(t).Kvitir_need);

    Feed(t, "7");
    EXPECT_EQ(SlotOf(t).importance, kAlarmUpperAlarm);
    EXPECT_EQ(SlotOf(t).Text, "Верхний аварийный диапазон");
    EXPECT_EQ(SlotOf(t).color_1, "#F8D7DA");
    EXPECT_EQ(Color(t), "#F8D7DA");

    Feed(t, "3");
    EXPECT_FALSE(SlotOf(t).Now_alarm);
    EXPECT_TRUE(SlotOf(t).In_Norm);
    EXPECT_EQ(SlotOf(t).importance, 0);
    EXPECT_EQ(SlotOf(t).Text, "Норма");
    EXPECT_EQ(SlotOf(t).color_1, "#D4EDDA");
    EXPECT_EQ(Color(t), "#D4EDDA");

    const auto ring = Ring();
    EXPECT_EQ(ring[1].Text1, "Верхний предупредительный диапазон (5.00) ");
    EXPECT_EQ(ring[1].timeOut, 5000);
    EXPECT_EQ(ring[2].Text1, "Верхний аварийный диапазон (7.00) ");
    EXPECT_EQ(ring[2].timeOut, 6000);
    EXPECT_TRUE(ring[2].New_alarm);
    EXPECT_EQ(ring[3].Text1, "Норма (3.00) ");
    EXPECT_EQ(ring[3].Zagolovok, "Давление");
    EXPECT_FALSE(ring[3].New_alarm);
    EXPECT_EQ(ring[3].timeOut, 1000);

    const auto rows = Queue();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(
        rows[0],
        "INSERT INTO events_log (millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, disp_ev, "
        "importance, value_ev) VALUES ('007', '2024-03-01 10:15:30', 'Подстанция', 'Ввод 1', 'Давление', "
        "'(5.00) Верхний предупредительный диапазон', '', '11', '1');");
    EXPECT_EQ(rows[1].substr(0, 28), "INSERT INTO events_log_last ");
    EXPECT_NE(rows[5].find("'Норма (3.00) ', '', '10', '0');"), std::string::npos);
}

TEST_F(AlarmsTest, LimitEdgeCases) {
    Tx2& zero = LimitTag("Z", "Ноль", 0, 0, 0, 0);
    Tx2& low = LimitTag("L", "Уровень", 100, 90, 10, 5);
    Feed(zero, "0");
    EXPECT_FALSE(SlotOf(zero).Now_alarm);  // limits 0/0 on both sides and a value 0 raise nothing

    Feed(low, "10");  // the comparisons include the limit
    EXPECT_EQ(SlotOf(low).importance, kAlarmLowerWarning);
    EXPECT_EQ(SlotOf(low).Text, "Нижний предупредительный диапазон");
    Feed(low, "5");
    EXPECT_EQ(SlotOf(low).importance, kAlarmLowerAlarm);
    EXPECT_EQ(SlotOf(low).Text, "Нижний аварийный диапазон");

    Feed(low, "50", kQualityBad);  // a bad value keeps the alarm unchanged
    EXPECT_TRUE(SlotOf(low).Now_alarm);
    EXPECT_EQ(SlotOf(low).importance, kAlarmLowerAlarm);
    Feed(low, "50");
    EXPECT_FALSE(SlotOf(low).Now_alarm);
}

TEST_F(AlarmsTest, ADiscreteTagRaisesItsClassAndClearsWithItsOffText) {
    Tx2& t = DiscreteTag("Q1", "Выключатель 1", 3);
    Feed(t, "1");
    EXPECT_TRUE(SlotOf(t).Now_alarm);
    EXPECT_EQ(SlotOf(t).Text, "Авария");
    EXPECT_EQ(SlotOf(t).color_1, "#F8D7DA");
    EXPECT_EQ(Ring()[1].Text1, "Включение");
    Feed(t, "0");
    EXPECT_FALSE(SlotOf(t).Now_alarm);
    EXPECT_EQ(Ring()[2].Text1, "Отключение");

    t.Text0 = "Отключен вручную";
    t.Text1 = "Сработал";
    Feed(t, "1");
    Feed(t, "0");
    EXPECT_EQ(Ring()[3].Text1, "Сработал");
    EXPECT_EQ(Ring()[4].Text1, "Отключен вручную");
}

TEST_F(AlarmsTest, DiscreteClassesRaiseTheirKindsTextsAndColours) {
    struct {
        std::int32_t importance;
        const char* text;  // slot text; any other class leaves it unchanged
        const char* color;
    } const cases[] = {
        {2, "Предупреждение", "#FFF3CD"},
        {3, "Авария", "#F8D7DA"},
        {5, "прежний текст", "#D1ECF1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.importance);
        Tx2& t = DiscreteTag("D" + std::to_string(c.importance), "Сигнал", c.importance);
        Store().Current_alarms[t.Nomer_Alarm].Text = "прежний текст";
        Feed(t, "1");
        EXPECT_TRUE(SlotOf(t).Now_alarm);
        EXPECT_EQ(SlotOf(t).importance, c.importance);
        EXPECT_EQ(SlotOf(t).Text, c.text);
        EXPECT_EQ(SlotOf(t).color_1, c.color);
        EXPECT_EQ(Color(t), c.color);
        const auto ring = Ring();
        EXPECT_EQ(ring[Store().Total].Color1, c.color);
        EXPECT_EQ(ring[Store().Total].importance, c.importance);
    }
}

TEST_F(AlarmsTest, AMovingAverageDrivesTheLimitsOnceFullAndHoldsOffNewKinds) {
    Tx2& t = LimitTag("A", "Среднее", 100, 50, -100, -100);
    t.tx_avg.is_avg = true;
    t.tx_avg.count_of_points = 6;
    t.drebezg.Second = 100;
    const rtl::TDateTime t0 = rtl::Now();
    Feed(t, "60");  // not full yet: the raw value raises at once, and the hold-off starts
    EXPECT_EQ(SlotOf(t).importance, kAlarmUpperWarning);
    for (int i = 0; i < 100 && !t.tx_avg.is_full; ++i) Feed(t, "60");
    EXPECT_TRUE(t.tx_avg.is_full);
    EXPECT_GE(rtl::Now(), t0 + 50 * rtl::kOneSecond);
    EXPECT_DOUBLE_EQ(t.tx_avg.avg_val, 60);

    // The average passes HiHi with the next sample, but the new kind waits for the hold-off of
    // 100 s after the previous transition.
    for (int i = 0; i < 300 && SlotOf(t).importance != kAlarmUpperAlarm; ++i) {
        Feed(t, "1000");
        if (rtl::Now() < t0 + 100 * rtl::kOneSecond) {
            EXPECT_EQ(SlotOf(t).importance, kAlarmUpperWarning);
        }
    }
    EXPECT_EQ(SlotOf(t).importance, kAlarmUpperAlarm);
    EXPECT_GE(rtl::Now(), t0 + 100 * rtl::kOneSecond);
    EXPECT_LT(rtl::Now(), t0 + 103 * rtl::kOneSecond);
}

TEST_F(AlarmsTest, CurrentAlarmLinesFollowRaisesRenewalsAndReturnsInRaiseOrder) {
    Tx2& pressure = LimitTag("P1", "Давление", 6, 4, -4, -6);
    Tx2& pump = DiscreteTag("Pump", "Насос", 3);
    const auto lines = [] {
        std::vector<std::string> out;
        const TStore& s = Store();
        for (std::int32_t n = 1; n <= s.Alarm_out_count; ++n) {
            const TAlarm_Out& a = s.Alarm_outs1[static_cast<std::size_t>(n)];
            out.push_back(a.Name + "|" + std::to_string(a.Priority) + "|" + a.Message_alarm);
        }
        return out;
    };
    Feed(pressure, "5");
    Feed(pump, "1");
    EXPECT_EQ(lines(), (std::vector<std::string>{"P1|11|Давление Верхний предупредительный диапазон",
                                                 "Pump|3|Насос Авария"}));
    EXPECT_EQ(Store().Alarm_outs1[1].Date, SlotOf(pressure).time_b);

    Feed(pressure, "7");  // another kind of the same slot keeps its place
    EXPECT_EQ(lines(), (std::vector<std::string>{"P1|10|Давление Верхний аварийный диапазон",
                                                 "Pump|3|Насос Авария"}));
    EXPECT_EQ(Store().Alarm_outs1[1].Date, SlotOf(pressure).time_b);

    Feed(pressure, "0");  // back to normal: the line goes, the next moves up
    EXPECT_EQ(lines(), (std::vector<std::string>{"Pump|3|Насос Авария"}));
    Feed(pressure, "-5");
    EXPECT_EQ(lines(), (std::vector<std::string>{"Pump|3|Насос Авария",
                                                 "P1|13|Давление Нижний предупредительный диапазон"}));
    Feed(pump, "0");
    Feed(pressure, "1");
    EXPECT_TRUE(lines().empty());
}

TEST_F(AlarmsTest, TheRingWrapsAfter15EntriesAndIdsAfter30) {
    THistory_Alarms e;
    e.importance = 10;
    for (int i = 1; i <= 16; ++i) {
        e.Zagolovok = "A" + std::to_string(i);
        EXPECT_TRUE(Add_history_alarm(e));
    }
    auto ring = Ring();
    EXPECT_EQ(ring[1].Zagolovok, "A16");
    EXPECT_EQ(ring[1].id, 16);
    EXPECT_EQ(ring[2].Zagolovok, "A2");
    for (int i = 17; i <= 31; ++i) Add_history_alarm(e);
    std::vector<THistory_Alarms> entries;
    std::int32_t id = 0;
    Read_recent_alarms(entries, id);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(Current_alarm_id(), 1);

    e.importance = 7;  // no class: always stored, shown 10 s
    Add_history_alarm(e);
    EXPECT_EQ(Ring()[2].timeOut, kDefaultAlarmTimeOut);
    ProjectSettings().History_alarm_classes[6].enabled = false;
    e.importance = 12;
    EXPECT_FALSE(Add_history_alarm(e));
}

TEST_F(AlarmsTest, TheAlarmDocumentMatchesTheGoldenDocument) {
    Tx2& breaker = DiscreteTag("Q1", "Выключатель 1", 3);
    Tx2& pressure = LimitTag("P1", "Давление", 6, 4, 0, 0);
    Tx2& temperature = LimitTag("T1", "Температура", 90, 80, 0, 0);
    Feed(breaker, "1");
    Kvitir_all_alarms(0);
    Feed(pressure, "7");
    Feed(temperature, "85");
    Feed(temperature, "20.5");

    std::ifstream golden(std::string(TARVIK_ALARM_FIXTURES) + "/alarms_document.txt", std::ios::binary);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(Document(), expected.str());
    EXPECT_TRUE(nlohmann::json::accept(Document()));
}

TEST_F(AlarmsTest, NamesWithQuotesBackslashesAndMarkupStillGiveValidJson) {
    Tx2& t = LimitTag("P\"1", "Насос \"A\\B\" <b>x</b> & \\", 6, 4, 0, 0);
    t.Rus_name += '\x01';
    Feed(t, "7");
    SetTagValue(t, "bad\"\\\xff", kQualityBad);
    Build_alarms_json();
    const nlohmann::json doc = nlohmann::json::parse(Document());
    ASSERT_EQ(doc["total"], 1);
    EXPECT_EQ(doc["records"][0]["Zagolovok"], "Насос \"A\\B\" &lt;b&gt;x&lt;/b&gt; &amp; \\\x01");
    EXPECT_EQ(doc["records"][0]["Val"], "bad\"\\\xEF\xBF\xBD");
}

TEST_F(AlarmsTest, AnEmptyDocumentHasNoRecords) {
    // Before the first update the time stands under "last_upd", after an update under "upd".
    EXPECT_EQ(Alarms_document_lines(), (std::vector<std::string>{"{", "\"records\": [", "],", "\"total\": 0,",
                                                                 "\"last_upd\": \"30.12.1899\"", "}"}));
    LimitTag("P1", "Давление", 6, 4, 0, 0);
    Update_Alarms();
    EXPECT_EQ(Alarms_document_lines(), (std::vector<std::string>{"{", "\"records\": [", "],", "\"total\": 0,",
                                                                 "\"upd\": \"01.03.2024 10:15:30\"", "}"}));
    EXPECT_TRUE(nlohmann::json::accept(Document()));
}

TEST_F(AlarmsTest, AcknowledgementsPerSchemeAndOfAllWriteTheirEventsRows) {
    EnableArchive("sqlite-3");
    Store().Archive_dbs[0].Log_kvitir = true;
    Store().Users.resize(2);
    Store().User_count = 1;
    Store().Users[1].comment = "Иванов";
    Tx2& sw = AddTag("S1", kSlotInternal);
    sw.Rus_name = "Разъединитель";
    sw.Obj_Rus_Name = "ПС";
    sw.Need_kvitir = true;
    Tx2& p = LimitTag("P1", "Давление", 6, 4, 0, 0);
    Feed(p, "7");
    Feed(p, "1");
    TStore& s = Store();
    s.Schemes.resize(2);
    s.Scheme_count = 1;
    s.Schemes[1].tx_a = {0, 1};
    s.Schemes[1].Kol_tx_a = 1;
    s.Schemes[1].tx_range_out = {0, 2};
    s.Schemes[1].Kol_tx_range_out = 1;

    Kvitir_scheme_alarms(2, 1);  // no such scheme
    EXPECT_TRUE(sw.Need_kvitir);
    Kvitir_scheme_alarms(1, 1);
    EXPECT_FALSE(sw.Need_kvitir);
    EXPECT_FALSE(SlotOf(p).Kvitir_need);
    EXPECT_EQ(Color(p), "#E0E0E0");
    auto rows = Queue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(
        rows[0].find("'ПС', '', 'Разъединитель', 'Квитирование оператором (Иванов)', 'Иванов', '102', '0');"),
        std::string::npos);

    Retro_events().Clear();
    Kvitir_all_alarms(0);
    rows = Queue();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("'Квитирование', '', 'Алармы', 'Квитирование алармов', '', '102', '0');"),
              std::string::npos);
}

TEST_F(AlarmsTest, AcknowledgingAllGreysOnlyTagsWithoutAnActiveAlarm) {
    Tx2& active = LimitTag("P1", "Давление", 6, 4, 0, 0);
    Tx2& back = LimitTag("P2", "Уровень", 6, 4, 0, 0);
    Tx2& idle = LimitTag("P3", "Расход", 6, 4, 0, 0);
    Feed(active, "7");
    Feed(back, "5");
    Feed(back, "1");
    Feed(idle, "1");
    Kvitir_all_alarms(0);
    for (const Tx2* t : {&active, &back, &idle}) EXPECT_FALSE(SlotOf(*t).Kvitir_need) << t->Rus_name;
    EXPECT_EQ(Color(active), "#F8D7DA");
    EXPECT_EQ(Color(back), "#E0E0E0");
    EXPECT_EQ(Color(idle), "#E0E0E0");
}

// A tag with both limits and an alarm class has two slots and drives the second: the
// acknowledgements act on that slot, and the unused one never greys the tag.
TEST_F(AlarmsTest, AcknowledgementsOfATagWithTwoSlotsUseTheSlotItDrives) {
    Tx2& p = LimitTag("P1", "Давление", 6, 4, 0, 0);
    p.importance = 2;
    const std::int32_t unused = p.Nomer_Alarm;
    TStore& s = Store();
    s.Current_alarms.push_back(s.Current_alarms[unused]);
    p.Nomer_Alarm = ++s.Current_alarm_count;
    s.Schemes.resize(2);
    s.Scheme_count = 1;
    s.Schemes[1].tx_range_out = {0, 1};
    s.Schemes[1].Kol_tx_range_out = 1;

    Feed(p, "7");
    ASSERT_TRUE(SlotOf(p).Now_alarm);
    Kvitir_scheme_alarms(1, 0);
    EXPECT_FALSE(SlotOf(p).Kvitir_need);
    EXPECT_EQ(Color(p), "#F8D7DA");
    Kvitir_all_alarms(0);
    EXPECT_EQ(Color(p), "#F8D7DA");

    Feed(p, "1");
    EXPECT_TRUE(SlotOf(p).Kvitir_need);
    Kvitir_scheme_alarms(1, 0);
    EXPECT_FALSE(SlotOf(p).Kvitir_need);
    EXPECT_EQ(Color(p), "#E0E0E0");
    EXPECT_FALSE(s.Current_alarms[unused].Now_alarm);
}

}  // namespace
}  // namespace tarvik::core::test
