// Tag and group documents built from the store: layouts, escaping, and no change to the store.
#include "web/operators/tag_documents.h"

#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

class TagDocumentsTest : public WebTest {
  protected:
    template <class Fn>
    std::string Doc(Fn fn) {
        TLines lines;
        fn(lines);
        return JoinLines(lines);
    }
};

TEST(GetvalNames, ItemsRunToTheNextMarkerAndAreDecoded) {
    struct Case {
        const char* query;
        std::vector<std::string> names;
    } cases[] = {
        {"val[]=T1&val[]=T2", {"T1", "T2"}},
        {"val%5B%5D=T1&val%5b%5d=T2", {"T1", "T2"}},
        {"x=1&val[]=%D0%A21&val[]=", {"Т1"}},
        {"", {}},
        {"val[]=A&B", {"AB"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseGetvalNames(c.query), c.names) << c.query;
    std::string many;
    for (int i = 0; i < 150; ++i) many += "val[]=T&";
    EXPECT_EQ(ParseGetvalNames(many).size(), static_cast<std::size_t>(kMaxGetvalItems));
}

TEST_F(TagDocumentsTest, PeremListsTheFileArchiveTags) {
    EXPECT_EQ(Doc([](TLines& l) { Web_perem_json(l); }), "[\r\n]\r\n");
    Tag("T1", "1").Arch_Interval = true;
    Tag("K1", "1", true).Arch_Interval = true;
    Tag("T2", "1", false, "Давление").Arch_Interval = true;
    const std::string doc = Doc([](TLines& l) { Web_perem_json(l); });
    EXPECT_EQ(doc,
              "[\r\n {\r\n  \"name\": \"T1\",\r\n  \"rusname\": \"T1\"\r\n },\r\n"
              " {\r\n  \"name\": \"T2\",\r\n  \"rusname\": \"Давление\"\r\n }\r\n]\r\n");
    EXPECT_TRUE(IsJson(doc));
}

TEST_F(TagDocumentsTest, RusNamesLeaveTheStoreUnchanged) {
    Tag("T1", "1", false, "").unit_of_measure = "°C";
    Tag("K\"1", "0", true, "Насос");
    const std::string doc = Doc([](TLines& l) { Web_rus_names_json(l); });
    EXPECT_EQ(doc,
              "{\r\n\"rus_names\":{\r\n\"T1\": \"T1\",\r\n\"K\\\"1\": \"Насос\"\r\n}\r\n,\r\n"
              "\"diskret\":{\r\n\"T1\": 0,\r\n\"K\\\"1\": 1\r\n}\r\n,\r\n"
              "\"rus_names_with_measure\":{\r\n\"T1\": \"T1 (°C)\",\r\n\"K\\\"1\": \"Насос\"\r\n}\r\n}\r\n");
    EXPECT_TRUE(IsJson(doc));
    EXPECT_EQ(core::Store().Tags[1].Rus_name, "");
}

TEST_F(TagDocumentsTest, DocumentsOfAnEmptyStoreAreWellFormed) {
    for (const std::string& doc :
         {Doc([](TLines& l) { Web_all_json(l); }), Doc([](TLines& l) { Web_getval_json("val[]=X", l); }),
          Doc([](TLines& l) { Web_rus_names_json(l); }), Doc([](TLines& l) { Web_grouplist_json(l); })})
        EXPECT_TRUE(IsJson(doc)) << doc;
}

TEST_F(TagDocumentsTest, ValuesWithQuotesAndNamesRequestedTwiceStayValidJson) {
    Tag("T1", "a\"b");
    Tag("T2", "??");
    const std::string doc = Doc([](TLines& l) { Web_getval_json("val[]=T2&val[]=T2&val[]=T1", l); });
    ASSERT_TRUE(IsJson(doc)) << doc;
    EXPECT_EQ(doc,
              "{\r\n    \"val\":{\r\n        \"T1\": \"a\\\"b\",\r\n        \"T2\": \"??\",\r\n"
              "        \"T2\": \"??\"\r\n        }\r\n}\r\n");
}

TEST_F(TagDocumentsTest, NamesgroupdbFiltersByTheQuery) {
    auto& t = Tag("T1", "1", false, "Temp, °C");
    t.archiv_to_bd = true;
    t.unit_of_measure = "°C";
    Tag("K1", "1", true).archiv_to_bd_TS = true;
    Tag("C1", "1").archiv_to_bd_on_changing = true;
    Group("boiler", "Котельная", {1, 2, 3, 9});
    struct Case {
        const char* name;
        const char* query;
        const char* line;
    } cases[] = {
        {"namesgroupdb_boiler", "",
         R"x([{"name": "T1","rusname": "Temp_ °C","diskret": 0,"rusname_with_measure": "Temp_ °C (°C)"},)x"
         R"x({"name": "K1","rusname": "K1","diskret": 1,"rusname_with_measure": ""}])x"},
        {"namesgroupdb_boiler", "type=analog",
         R"x([{"name": "T1","rusname": "Temp_ °C","diskret": 0,"rusname_with_measure": "Temp_ °C (°C)"}])x"},
        {"namesgroupdb_boiler", "type=diskret",
         R"x([{"name": "K1","rusname": "K1","diskret": 1,"rusname_with_measure": ""}])x"},
        {"namesgroupdb_boiler", "type=bychange",
         R"x([{"name": "C1","rusname": "C1","diskret": 0,"rusname_with_measure": ""}])x"},
        {"namesgroupdb_boiler", "type=db_period",
         R"x([{"name": "T1","rusname": "Temp_ °C","diskret": 0,"rusname_with_measure": "Temp_ °C (°C)"},)x"
         R"x({"name": "K1","rusname": "K1","diskret": 1,"rusname_with_measure": ""}])x"},
        {"namesgroupdb_nogroup", "", ""},
    };
    for (const auto& c : cases) {
        TLines lines;
        Web_namesgroupdb_json(c.name, c.query, lines);
        EXPECT_EQ(lines.empty() ? "" : lines.at(0), c.line) << c.name << "?" << c.query;
        if (!lines.empty()) {
            EXPECT_TRUE(IsJson(lines[0]));
        }
    }
}

}  // namespace
}  // namespace tarvik::web::test
