// Events log rows: both tables, cut texts, milliseconds, and every value quoted for its database.
#include "core/consumers/events_log.h"

#include "core/consumers/tests/alarms_events_fixture.h"

namespace tarvik::core::test {
namespace {

class EventsLogTest : public AlarmsEventsTest {
  protected:
    static rtl::TDateTime At(int ms) { return rtl::EncodeDateTime(2024, 3, 1, 10, 15, 30, ms); }
};

TEST_F(EventsLogTest, NothingIsQueuedWhileTheArchiveIsOff) {
    Add_event_to_events_log("G", "S", "O", At(0), "M", "D", 1, 1);
    AddTag("Q1", kSlotInternal);
    Add_switch_event(1, At(0));
    EXPECT_TRUE(Queue().empty());
}

TEST_F(EventsLogTest, ARowGoesToBothTablesWithEveryValueQuoted) {
    EnableArchive("sqlite-3");
    Add_event_to_events_log("Группа", "Подгруппа", "Объект", At(7), "It's", "Оператор", 3, 1);
    EXPECT_EQ(Queue(),
              (std::vector<std::string>{
                  "INSERT INTO events_log (millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, "
                  "disp_ev, importance, value_ev) VALUES ('007', '2024-03-01 10:15:30', 'Группа', "
                  "'Подгруппа', 'Объект', 'It''s', 'Оператор', '3', '1');",
                  "INSERT INTO events_log_last (millisec_p, dt_p, group_ev, sub_group_ev, object_ev, "
                  "message_ev, disp_ev, importance, value_ev) VALUES ('007', '2024-03-01 10:15:30', "
                  "'Группа', 'Подгруппа', 'Объект', 'It''s', 'Оператор', '3', '1');",
              }));
}

TEST_F(EventsLogTest, TextsAreCutToTheirLengths) {
    EnableArchive("sqlite-3");
    std::string message;
    for (int i = 0; i < 300; ++i) message += "ж";
    const std::string longGroup(150, 'g');
    Add_event_to_events_log(longGroup, longGroup, std::string(250, 'o'), At(0), message, longGroup, 0, 0);
    const std::string row = Queue().at(0);
    std::string kept;
    for (int i = 0; i < 249; ++i) kept += "ж";
    EXPECT_NE(row.find("'" + kept + "'"), std::string::npos);
    EXPECT_EQ(row.find(kept + "ж"), std::string::npos);
    EXPECT_NE(row.find("'" + std::string(99, 'g') + "', '" + std::string(99, 'g') + "', '" +
                       std::string(199, 'o') + "'"),
              std::string::npos);
}

TEST_F(EventsLogTest, BackslashesAreDoubledInEveryTextForMySqlOnly) {
    EnableArchive("mysql");
    Add_event_to_events_log("g\\", "s\\", "o\\", At(0), "a\\b", "d\\", 0, 0);
    EXPECT_NE(Queue().at(0).find("'g\\\\', 's\\\\', 'o\\\\', 'a\\\\b', 'd\\\\', '0', '0');"),
              std::string::npos);

    Retro_events().Clear();
    EnableArchive("postgresql");
    Add_event_to_events_log("g", "s\\", "o", At(0), "a\\b", "", 0, 0);
    EXPECT_NE(Queue().at(0).find("'g', 's\\', 'o', 'a\\b', '', '0', '0');"), std::string::npos);
}

// For MySQL a backslash is doubled after the cut, so a message cut right after a backslash still
// ends its value; a quote is doubled in every dialect.
TEST_F(EventsLogTest, BackslashesAndQuotesNeverEndAValueEarly) {
    const std::string cut = std::string(248, 'a') + "\\";  // 249 characters ending with a backslash
    struct {
        const char* protocol;
        std::string message;
        std::string stored;
    } const cases[] = {
        {"mysql", cut + "tail", "'" + std::string(248, 'a') + "\\\\', ''"},
        {"postgresql", cut + "tail", "'" + cut + "', ''"},
        {"mysql", "It\\'s \\\\' end", "'It\\\\''s \\\\\\\\'' end', ''"},
        {"postgresql", "It\\'s \\\\' end", "'It\\''s \\\\'' end', ''"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + " " + c.message);
        Retro_events().Clear();
        EnableArchive(c.protocol);
        Add_event_to_events_log("G", "S", "O", At(0), c.message, "", 0, 0);
        const auto rows = Queue();
        ASSERT_EQ(rows.size(), 2u);
        for (const std::string& row : rows)
            EXPECT_NE(row.find(", 'O', " + c.stored + ", '0', '0');"), std::string::npos) << row;
    }
}

TEST_F(EventsLogTest, ASwitchingRowCarriesTheTagsTextsClassAndValue) {
    EnableArchive("mysql");
    Tx2& t = AddTag("Q1", kSlotInternal);
    t.Obj_Rus_Name = "Подстанция\\";
    t.Pod_Group = "Ячейка 5\\";
    t.importance = 2;
    SetTagValue(t, "1");
    Add_switch_event(1, At(120));
    EXPECT_EQ(Queue().at(0),
              "INSERT INTO events_log (millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, "
              "importance, "
              "value_ev) VALUES ('120', '2024-03-01 10:15:30', 'Подстанция\\\\', 'Ячейка 5\\\\', 'Q1', "
              "'Включение', "
              "'2', '1');");

    Retro_events().Clear();
    t.Rus_name = "Выключатель";
    t.Text0 = "Отключен";
    SetTagValue(t, "0");
    Add_switch_event(1, At(0));
    EXPECT_NE(Queue().at(1).find("'Выключатель', 'Отключен', '2', '0');"), std::string::npos);

    Retro_events().Clear();
    SetTagValue(t, "5");
    Add_switch_event(1, At(0));
    EXPECT_NE(Queue().at(0).find("'Выключатель', '', '2', '5');"), std::string::npos);
    Add_switch_event(7, At(0));  // no such tag
    EXPECT_EQ(Queue().size(), 2u);
}

}  // namespace
}  // namespace tarvik::core::test
