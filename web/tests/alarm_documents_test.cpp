// Alarm and journal documents: the current alarm list, the ring of recent alarms and its id, the
// day selection and the journal of a day.
#include "web/operators/alarm_documents.h"

#include <stdexcept>

#include "core/consumers/history_files.h"
#include "web/tests/scheme_documents_fixture.h"

namespace tarvik::web::test {
namespace {

// Checks the alarm and journal documents, partly as exact text including the line ends and partly
// as parsed JSON. The tests prepare tag values, ring entries or a day's reg.txt, let a web
// function fill a TLines, and compare the joined lines. Doc takes a plain function pointer, so
// Web_reg_json, which also needs a query, is passed through a lambda without captures.
class AlarmDocumentsTest : public SchemeDocumentsTest {
  protected:
    // Sets no id: the ids seen in the documents follow the order of the Add_history_alarm calls.
    static core::THistory_Alarms RingEntry(const std::string& title, const std::string& text, bool isNew) {
        core::THistory_Alarms e;
        e.importance = 1;
        e.Zagolovok = title;
        e.Text1 = text;
        e.Color1 = "#F8D7DA";
        e.New_alarm = isNew;
        return e;
    }
    static std::string Doc(void (*build)(TLines&)) {
        TLines lines;
        build(lines);
        return JoinLines(lines);
    }
};

TEST_F(AlarmDocumentsTest, AlarmsDocumentEqualsItsGoldenShape) {
    {  // before the first alarm update: the time of the last update under "last_upd"
        const auto before = nlohmann::json::parse(Doc(Web_alarms_json));
        EXPECT_TRUE(before.contains("last_upd"));
        EXPECT_FALSE(before.contains("upd"));
        EXPECT_EQ(before["total"], 0);
    }
    auto& p1 = LimitTag("P1", "Давление");
    auto& p2 = LimitTag("P2", "Насос \"A\" <b>");
    SetTagValue(p1, "7");
    SetTagValue(p2, "5");
    // The document shows the list as of this call, so both values have to be set before it.
    core::Update_Alarms();
    TLines lines;
    Web_alarms_json(lines);
    ExpectGolden("alarms.json", lines);
    const auto doc = nlohmann::json::parse(JoinLines(lines));
    EXPECT_EQ(doc["total"], 2);
    EXPECT_TRUE(doc.contains("upd"));  // the built document names it "upd"
    // Markup is turned into entities, but the quotes are only escaped for JSON and come back bare
    // after parsing.
    EXPECT_EQ(doc["records"][1]["Zagolovok"], "Насос \"A\" &lt;b&gt;");
}

TEST_F(AlarmDocumentsTest, HistoryAlarmsListTheRingInSlotOrder) {
    // An empty ring still gives a complete document, with id 0 as the sign that there has been no
    // alarm.
    EXPECT_EQ(Doc(Web_history_alarms_json),
              "{\r\n\"arr\":\r\n[\r\n],\r\n\"current_alarm_id\":{\"id\":0}\r\n}\r\n");
    core::Add_history_alarm(RingEntry("Давление", "Верхний аварийный диапазон (7.00) ", true));
    core::Add_history_alarm(RingEntry("Насос \"1\"", "<b>Включение</b>", true));
    core::Add_history_alarm(RingEntry("Давление", "Норма", false));
    TLines lines;
    Web_history_alarms_json(lines);
    ExpectGolden("history_alarms.json", lines);
    EXPECT_TRUE(IsJson(JoinLines(lines)));

    // After 17 alarms: 15 entries in slot order (ids 16 and 17 overwrote slots 1 and 2).
    for (int i = 4; i <= 17; ++i) core::Add_history_alarm(RingEntry("T", std::to_string(i), true));
    // With 15 slots an entry sits in slot (id - 1) % 15 + 1, so 16 goes to slot 1 and 17 to slot
    // 2. The oldest entry left, id 3, therefore comes third, and the newest is found by
    // current_alarm_id, not by its place in the array.
    const auto doc = nlohmann::json::parse(Doc(Web_history_alarms_json));
    ASSERT_EQ(doc["arr"].size(), 15u);
    EXPECT_EQ(doc["arr"][0]["id"], 16);
    EXPECT_EQ(doc["arr"][1]["id"], 17);
    EXPECT_EQ(doc["arr"][2]["id"], 3);
    EXPECT_EQ(doc["current_alarm_id"]["id"], 17);
    EXPECT_EQ(Doc(Web_history_alarm_id_json), "{\r\n\"current_alarm_id\":{\"id\":17}\r\n}\r\n");
}

TEST_F(AlarmDocumentsTest, DayFromQuery) {
    // The test clock stands at 1 March 2024.
    struct Case {
        const char* query;
        int year, month, day;
    } cases[] = {
        {"", 2024, 3, 1},
        {"p_year=2020&p_mounth=2&p_day=29", 2020, 2, 29},
        {"p_day=5", 2024, 3, 5},
        {"p_day=7&x=1", 2024, 3, 7},
        {"p_year=abc&p_day=2", 2024, 3, 2},
        {"p_mounth=12", 2024, 12, 1},
    };
    // Each part that is missing or not a number is taken from the clock on its own: "p_mounth=12"
    // keeps 2024 and day 1, and "p_year=abc&p_day=2" loses only the year.
    for (const auto& c : cases)
        EXPECT_EQ(Web_day_from_query(c.query), rtl::EncodeDate(c.year, c.month, c.day)) << c.query;
    // Impossible dates are refused and do not roll over into the next month. 29 February passes
    // for 2020 above but not for 2023, which is no leap year.
    for (const char* bad : {"p_mounth=13", "p_mounth=4&p_day=31", "p_year=2023&p_mounth=2&p_day=29"})
        EXPECT_THROW(Web_day_from_query(bad), std::invalid_argument) << bad;
}

TEST_F(AlarmDocumentsTest, RegListsTheJournalOfTheDay) {
    // A day without a journal file still yields one record, numbered "0", so the table has a row
    // to show.
    EXPECT_EQ(Doc([](TLines& l) { Web_reg_json("p_day=2", l); }),
              "[\r\n  {\r\n    \"N\": \"0\",\r\n    \"Время\": \"Нет данных\",\r\n"
              "    \"Событие\": \"Нет файла \"\r\n  }\r\n]\r\n");

    const auto folder = core::History_day_folder(rtl::EncodeDate(2020, 2, 29));
    std::filesystem::create_directories(folder);
    // Three shapes of line: a normal one, one with a time and no event, and one whose markup,
    // quote and backslash need escaping.
    ASSERT_TRUE(rtl::WriteTextLines(folder / "reg.txt", {"10:00:01 Насосная Насос 1 Команда Включить",
                                                         "10:00:02", "10:00:03 <script>\"x\\"}));
    TLines lines;
    Web_reg_json("p_year=2020&p_mounth=2&p_day=29", lines);
    const std::string text = JoinLines(lines);
    const auto doc = nlohmann::json::parse(text);
    ASSERT_EQ(doc.size(), 3u);
    EXPECT_EQ(doc[0]["N"], "1");
    EXPECT_EQ(doc[0]["Время"], "10:00:01");
    EXPECT_EQ(doc[0]["Событие"], "Насосная Насос 1 Команда Включить");
    EXPECT_EQ(doc[1]["Время"], "10:00:02");
    EXPECT_EQ(doc[1]["Событие"], "");
    EXPECT_EQ(doc[2]["Событие"], "&lt;script&gt;\"x\\");
    EXPECT_EQ(lines.back(), "]");
    // The last record closes without a comma, which would make the array invalid JSON.
    EXPECT_EQ(lines[lines.size() - 2], "  }");

    EXPECT_THROW(Web_reg_json("p_mounth=13", lines), std::invalid_argument);
    // An existing but empty journal gives an empty array, unlike the missing file above.
    ASSERT_TRUE(rtl::WriteTextLines(folder / "reg.txt", {}));
    EXPECT_EQ(Doc([](TLines& l) { Web_reg_json("p_year=2020&p_mounth=2&p_day=29", l); }), "[\r\n]\r\n");
}

TEST_F(AlarmDocumentsTest, SplitRegLine) {
    std::string time, event;
    // The split is at the first space only: the second one stays at the front of the event, and
    // the inner and trailing spaces are kept.
    Web_split_reg_line("12:00:00  два  пробела ", time, event);
    EXPECT_EQ(time, "12:00:00");
    EXPECT_EQ(event, " два  пробела ");
}

}  // namespace
}  // namespace tarvik::web::test
