// Tag and group documents built from the store: layouts, escaping, and no change to the store,
// also over HTTP.
#include "web/operators/tag_documents.h"

#include <httplib.h>

#include "tests/peers/loopback_http.h"
#include "web/operators/web_main.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

// Helpers that turn a document builder into one text. Each line gets its CRLF from JoinLines, so
// the expected texts below show the line ends too.
class TagDocumentsTest : public WebTest {
  protected:
    // Takes any callable that fills the lines. Its own result is dropped, so a test that cares
    // about a returned bool checks it inside the lambda.
    template <class Fn>
    static std::string Doc(Fn fn) {
        TLines lines;
        fn(lines);
        return JoinLines(lines);
    }
    static std::string Getval(const std::string& query) {
        return Doc([&](TLines& l) { Web_getval_json(query, l); });
    }
    // The lines of the document without its frame: between `    "val":{` and `        }`.
    static std::string ValueLines(const std::string& doc) {
        const std::string open = "{\r\n    \"val\":{\r\n";
        // Value lines begin with eight spaces and a quote, so the first eight spaces followed by a
        // brace are the end of the object. With no values this is found right after the opening
        // and the result is empty.
        const auto close = doc.find("        }\r\n");
        // The marker text keeps a document with a broken frame from passing as one with an empty
        // value list, and it shows that document in the failure.
        if (!doc.starts_with(open) || close == std::string::npos) return "(no value object) " + doc;
        return doc.substr(open.size(), close - open.size());
    }
};

TEST(GetvalNames, ItemsRunToTheNextMarkerAndAreDecoded) {
    // An item runs to the next marker, not to the next "&": "A&B" is the one name "AB", with the
    // ampersand removed. The marker is also found inside "interval[]=", and empty items are
    // dropped.
    struct Case {
        const char* query;
        // Names are expected decoded: %D0%A2 is one Cyrillic letter, so "%D0%A21" is that letter
        // and the digit 1. A plus stays a plus and does not become a space, the same as %2B.
        std::vector<std::string> names;
    } cases[] = {
        {"val[]=T1&val[]=T2", {"T1", "T2"}},
        {"val%5B%5D=T1&val%5b%5d=T2", {"T1", "T2"}},
        {"x=1&val[]=%D0%A21&val[]=", {"Т1"}},
        {"", {}},
        {"val[]=A&B", {"AB"}},
        {"val[]=&val[]=A", {"A"}},
        {"val[]=A+B&val[]=C%2BD", {"A+B", "C+D"}},
        {"interval[]=5", {"5"}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseGetvalNames(c.query), c.names) << c.query;
    // 150 items are more than the limit, so the list must stop at kMaxGetvalItems.
    std::string many;
    for (int i = 0; i < 150; ++i) many += "val[]=T&";
    EXPECT_EQ(ParseGetvalNames(many).size(), static_cast<std::size_t>(kMaxGetvalItems));
}

TEST_F(TagDocumentsTest, PeremListsTheFileArchiveTags) {
    EXPECT_EQ(Doc([](TLines& l) { Web_perem_json(l); }), "[\r\n]\r\n");
    Tag("T1", "1").Arch_Interval = true;
    // Has the archive flag but is discrete, so it is left out; T3 below is analogue but has no
    // flag. Both conditions are needed.
    Tag("K1", "1", true).Arch_Interval = true;
    Tag("T2", "1", false, "Давление").Arch_Interval = true;
    Tag("T3", "1");
    const std::string doc = Doc([](TLines& l) { Web_perem_json(l); });
    // T1 has no display name, so its name stands in. T2 ends the list without a comma although T3
    // follows it in the store.
    EXPECT_EQ(doc,
              "[\r\n {\r\n  \"name\": \"T1\",\r\n  \"rusname\": \"T1\"\r\n },\r\n"
              " {\r\n  \"name\": \"T2\",\r\n  \"rusname\": \"Давление\"\r\n }\r\n]\r\n");
    EXPECT_TRUE(IsJson(doc));
}

TEST_F(TagDocumentsTest, GetvalListsRequestedTagsInStoreOrderWithBareNumbers) {
    // Cut to two decimals, not rounded: 12.34, not 12.35.
    Tag("T1", "12.3456");
    // The cut keeps the comma, and "7,89" is no JSON number, so it is written as a string.
    Tag("S", "7,891");
    Tag("Z", "007");
    // The exponent survives the cut, and 1.23E-5 is a valid JSON number, so it stays without
    // quotes.
    Tag("E", "1.2345E-5");
    Tag("N", "-0.5");
    Tag("T2", "??");
    struct Case {
        const char* query;
        const char* lines;
    } cases[] = {
        // The last tag of the store ends the list without a comma.
        {"val[]=T2&val[]=T1", "        \"T1\": 12.34,\r\n        \"T2\": \"??\"\r\n"},
        // A list that ends before the last tag loses its last comma too.
        {"val[]=N&val[]=T1", "        \"T1\": 12.34,\r\n        \"N\": -0.5\r\n"},
        // Texts that are not JSON numbers as they stand are strings.
        {"val[]=S&val[]=Z&val[]=E",
         "        \"S\": \"7,89\",\r\n        \"Z\": \"007\",\r\n        \"E\": 1.23E-5\r\n"},
        // A name asked twice is listed twice, also for the last tag.
        {"val[]=T2&val[]=T2", "        \"T2\": \"??\",\r\n        \"T2\": \"??\"\r\n"},
        {"val[]=X&val[]=t1", ""},
        {"", ""},
    };
    // The order comes from the store, so asking for T2 and then T1 lists T1 first. Names are
    // compared with their case: "t1" finds nothing, and neither does the unknown "X".
    for (const auto& c : cases) {
        const std::string doc = Getval(c.query);
        EXPECT_EQ(ValueLines(doc), c.lines) << c.query;
        // ValueLines ignores what follows the value object, so the end of the frame is checked
        // here.
        EXPECT_TRUE(doc.ends_with("        }\r\n}\r\n")) << c.query;
        EXPECT_TRUE(IsJson(doc)) << c.query << "\n" << doc;
    }
}

TEST_F(TagDocumentsTest, OneTagStoresHaveNoCommaInTheValueLine) {
    Tag("T1", "3.141");
    // Here the values are strings, "3.14", where the getval document below writes the bare number
    // 3.14. The comma between the two members has a line of its own.
    EXPECT_EQ(Doc([](TLines& l) { Web_all_json(l); }),
              "{\r\n    \"val\":{\r\n        \"T1\": \"3.14\"\r\n        }\r\n,\r\n"
              "        \"current_alarm_id\":{\"id\":0}\r\n}\r\n");
    EXPECT_EQ(Getval("val[]=T1&val[]=T1"),
              "{\r\n    \"val\":{\r\n        \"T1\": 3.14,\r\n        \"T1\": 3.14\r\n        }\r\n}\r\n");
}

TEST_F(TagDocumentsTest, TheAllTextIsTheJoinedLines) {
    // Odd numbers make discrete tags and even ones analogue, so both kinds are in the comparison.
    for (int i = 1; i <= 300; ++i) Tag("Tag_" + std::to_string(i), std::to_string(i) + ".5678", i % 2, "Имя");
    Tag("q\"", "a\\b");
    TLines lines;
    Web_all_json(lines);
    // One line for each of the 301 tags and six around them: the outer brace, the opening and the
    // end of "val", the comma, the alarm id and the last brace.
    EXPECT_EQ(lines.size(), 301u + 6u);
    EXPECT_EQ(Web_all_json_text(), JoinLines(lines));
    EXPECT_TRUE(IsJson(Web_all_json_text()));
}

TEST_F(TagDocumentsTest, GroupValuesFollowTheDisplayName) {
    Tag("T1", "1.2345");
    Tag("T2", "??");
    // Member 9 names no tag, and 2 stands before 1 to show whose order the document follows.
    Group("pumps", "Насосная", {2, 1, 9});
    Group("boiler", "Котельная", {});
    TLines none;
    // The group is looked up by its display name with its case, so neither "pumps" nor the
    // lower-case display name is found. The call then returns false and adds no lines.
    EXPECT_FALSE(Web_group_values_json("group_pumps", none));
    EXPECT_FALSE(Web_group_values_json("group_насосная", none));
    EXPECT_TRUE(none.empty());
    // Members naming no tag are left out, and the list still ends without a comma.
    const std::string doc = Doc([](TLines& l) { EXPECT_TRUE(Web_group_values_json("group_Насосная", l)); });
    EXPECT_EQ(
        doc,
        "{\r\n    \"val\":{\r\n        \"T2\": \"??\",\r\n        \"T1\": \"1.23\"\r\n        }\r\n}\r\n");
    // A group that exists but has no members still gives the whole frame, unlike a group that is
    // not found.
    EXPECT_EQ(Doc([](TLines& l) { Web_group_values_json("group_Котельная", l); }),
              "{\r\n    \"val\":{\r\n        }\r\n}\r\n");
}

TEST_F(TagDocumentsTest, RusNamesLeaveTheStoreUnchanged) {
    // With an empty display name the tag's own name stands in, also before the unit: "T1 (°C)". A
    // tag without a unit gets no brackets.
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
    // An unknown group gives "[]" from namesgroup but no text at all from namesgroupdb, and an
    // empty text is no JSON. That is why the last document is asked for all_groups.
    for (const std::string& doc :
         {Doc([](TLines& l) { Web_all_json(l); }), Getval("val[]=X"),
          Doc([](TLines& l) { Web_rus_names_json(l); }), Doc([](TLines& l) { Web_perem_json(l); }),
          Doc([](TLines& l) { Web_grouplist_json(l); }),
          Doc([](TLines& l) { Web_namesgroup_json("namesgroup_x", "", l); }),
          Doc([](TLines& l) { Web_namesgroupdb_json("namesgroupdb_all_groups", "", l); })})
        EXPECT_TRUE(IsJson(doc)) << doc;
}

TEST_F(TagDocumentsTest, EveryDocumentStaysValidJsonWithQuotesAndBadBytes) {
    // A quote, a backslash, a control character and a byte that is not UTF-8: each needs its own
    // treatment in a JSON string.
    const std::string bad = "a\"b\\c\x01\xff";
    core::Tx2& t = Tag(bad, bad, false, bad);
    t.unit_of_measure = bad;
    // Without these flags the tag would be missing from the perem and namesgroupdb documents, and
    // the search for its text would fail.
    t.Arch_Interval = t.archiv_to_bd = true;
    Group(bad, bad, {1});
    for (const std::string& doc :
         {Doc([](TLines& l) { Web_all_json(l); }), Getval("val[]=" + bad),
          Doc([](TLines& l) { Web_rus_names_json(l); }), Doc([](TLines& l) { Web_perem_json(l); }),
          Doc([](TLines& l) { Web_grouplist_json(l); }),
          Doc([&](TLines& l) { Web_group_values_json("group_" + bad, l); }),
          Doc([&](TLines& l) { Web_namesgroup_json("namesgroup_" + bad, "", l); }),
          Doc([&](TLines& l) { Web_namesgroupdb_json("namesgroupdb_" + bad, "", l); })}) {
        ASSERT_TRUE(IsJson(doc)) << doc;
        // Valid JSON alone could also mean that the text was dropped. The escaped form must be
        // there, with U+FFFD in place of the last byte.
        EXPECT_NE(doc.find("a\\\"b\\\\c\\u0001\xEF\xBF\xBD"), std::string::npos) << doc;
    }
}

TEST_F(TagDocumentsTest, NamesgroupdbFiltersByTheQuery) {
    // Commas and points become "_" in these lists: "Temp, °C" is listed as "Temp_ °C", and the
    // unit "°C." as "°C_".
    auto& t = Tag("T1", "1", false, "Temp, °C");
    t.archiv_to_bd = true;
    t.unit_of_measure = "°C.";
    Tag("K1", "1", true).archiv_to_bd_TS = true;
    // Archived on change only, so it is listed for type=bychange and left out of the other lists
    // of this group.
    Tag("C1", "1").archiv_to_bd_on_changing = true;
    Tag("D1", "1", true).archiv_to_bd = true;  // a discrete tag in the analogue database archive
    Group("boiler", "Котельная", {1, 2, 3, 4, 9});
    const char* t1 =
        R"x({"name": "T1","rusname": "Temp_ °C","diskret": 0,"rusname_with_measure": "Temp_ °C (°C_)"})x";
    const char* k1 = R"x({"name": "K1","rusname": "K1","diskret": 1,"rusname_with_measure": ""})x";
    const char* c1 = R"x({"name": "C1","rusname": "C1","diskret": 0,"rusname_with_measure": ""})x";
    const char* d1 = R"x({"name": "D1","rusname": "D1","diskret": 1,"rusname_with_measure": ""})x";
    auto list = [](std::initializer_list<const char*> objects) {
        std::string out = "[";
        // The text holds only "[" before the first object, so its size is 1 and no comma is
        // written.
        for (const char* o : objects) out += std::string(out.size() > 1 ? "," : "") + o;
        return out + "]\r\n";
    };
    struct Case {
        const char* name;
        // The type works only at the start of the query: "x&type=analog" gives the same list as an
        // empty query or an unknown type. For all_groups even type=bychange leaves the list
        // unfiltered.
        const char* query;
        // The db_period list takes archiv_to_bd from analogue tags and archiv_to_bd_TS from
        // discrete ones. D1 is discrete with the analogue flag, so it is missing there but present
        // in the unfiltered list.
        std::string doc;
    } cases[] = {
        {"namesgroupdb_boiler", "", list({t1, k1, d1})},
        {"namesgroupdb_boiler", "type=zz", list({t1, k1, d1})},
        {"namesgroupdb_boiler", "type=analog", list({t1})},
        {"namesgroupdb_boiler", "type=diskret", list({k1, d1})},
        {"namesgroupdb_boiler", "type=bychange", list({c1})},
        {"namesgroupdb_boiler", "type=db_period", list({t1, k1})},
        {"namesgroupdb_boiler", "x&type=analog", list({t1, k1, d1})},
        {"namesgroupdb_all_groups", "type=bychange", list({t1, k1, d1})},
        {"namesgroupdb_nogroup", "", ""},
    };
    for (const auto& c : cases) {
        const std::string doc = Doc([&](TLines& l) { Web_namesgroupdb_json(c.name, c.query, l); });
        EXPECT_EQ(doc, c.doc) << c.name << "?" << c.query;
        // An unknown group gives no line, and an empty text would not pass as JSON.
        if (!doc.empty()) {
            EXPECT_TRUE(IsJson(doc));
        }
    }
    // A group that bears the name "all_groups" is that group.
    Group("all_groups", "Все", {3});
    // Now the name belongs to a real group, so its members and the type count again, and C1 is the
    // only one listed.
    EXPECT_EQ(Doc([](TLines& l) { Web_namesgroupdb_json("namesgroupdb_all_groups", "type=bychange", l); }),
              list({c1}));
}

TEST_F(TagDocumentsTest, NamesgroupAndGrouplistAreOneLine) {
    Tag("T1", "1");
    Tag("K1", "1", true, "Насос.1");
    Group("pumps", "Насосная", {1, 2});
    struct Case {
        const char* name;
        const char* query;
        const char* doc;
    } cases[] = {
        {"namesgroup_pumps", "",
         R"x([{"name": "T1","rusname": "T1"},{"name": "K1","rusname": "Насос_1"}])x"
         "\r\n"},
        {"namesgroup_pumps", "type=analog", "[{\"name\": \"T1\",\"rusname\": \"T1\"}]\r\n"},
        {"namesgroup_pumps", "type=diskret", "[{\"name\": \"K1\",\"rusname\": \"Насос_1\"}]\r\n"},
        {"namesgroup_none", "type=analog", "[]\r\n"},
    };
    // Unlike namesgroupdb, an unknown group gives an empty array here, not an empty text. The
    // point in "Насос.1" becomes "_" in the list.
    for (const auto& c : cases)
        EXPECT_EQ(Doc([&](TLines& l) { Web_namesgroup_json(c.name, c.query, l); }), c.doc)
            << c.name << c.query;
    EXPECT_EQ(Doc([](TLines& l) { Web_grouplist_json(l); }),
              "[{\"name\": \"pumps\",\"rusname\": \"Насосная\"}]\r\n");
}

// The operators' server on loopback (no users: a loopback client has every right).
class TagDocumentsHttpTest : public TagDocumentsTest {
  protected:
    TagDocumentsHttpTest() {
        // The pattern matches every path, so Web_main_request alone decides what a path means. The
        // route is set before the server starts to take requests.
        server_.Get(".*", [this](const httplib::Request& rq, httplib::Response& rs) {
            web_.Web_main_request(rq, rs);
        });
        loopback_.Start();
    }
    // Each call makes its own client for the port the loopback server has.
    httplib::Result Get(const std::string& path) {
        return peers::LoopbackClient(loopback_.Port()).Get(path.c_str());
    }

    TWebMain web_;
    httplib::Server server_;
    // Declared last because it uses server_, whose handler uses web_. Members are destroyed in
    // reverse order, so this one goes first, while both still exist.
    peers::TLoopbackServer loopback_{server_};
};

TEST_F(TagDocumentsHttpTest, AGetOfRusNamesLeavesDisplayNamesEmpty) {
    Tag("T1", "1");
    Tag("T2", "1", false, "Давление");
    const auto r = Get("/rus_names_j.json");
    // The result is empty when no answer came, so this must hold before the status and the body
    // are read.
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(IsJson(r->body));
    EXPECT_EQ(nlohmann::json::parse(r->body)["rus_names"]["T1"], "T1");
    // The answer showed "T1" as the display name, yet the tag's own one must still be empty after
    // the request.
    EXPECT_EQ(core::Store().Tags[1].Rus_name, "");
    EXPECT_EQ(core::Store().Tags[2].Rus_name, "Давление");
}

}  // namespace
}  // namespace tarvik::web::test
