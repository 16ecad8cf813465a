// The database and JSON functions: the converters byte for byte with the documents they make,
// the edge cases in one table, and hostile input that must stay bounded and give valid JSON.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/archive/sql_db.h"
#include "scripting/library/db_functions.h"
#include "scripting/library/json_functions.h"
#include "scripting/library/tests/library_fixture.h"
#include "web/operators/request_text.h"

namespace tarvik::scripting::library::testing {
namespace {

using core::TSqlKind;
using core::TSqlTable;

bool ValidJson(const std::string& text) { return !nlohmann::json::parse(text, nullptr, false).is_discarded(); }

TSqlTable Table(std::vector<core::TSqlColumn> columns, std::vector<core::TSqlRow> rows) {
    return {std::move(columns), std::move(rows)};
}

TEST_F(LibraryTest, ConvertersWriteTheDocumentsLineForLine) {
    const TSqlTable dated = Table({{"id", TSqlKind::Integer}, {"dt", TSqlKind::DateTime}},
                                  {{"1", "2024-02-05 09:07:03"}, {"2", "2024-02-05 09:12:03.456"}});
    EXPECT_EQ(DataSetToStringJson(dated, "DD.MM.YYYY hh:nn:ss", false),
              "[\r\n{\r\n\"id\": \"1\",\r\n\"dt\": \"05.02.2024 09:07:03\"\r\n},\r\n{\r\n\"id\": \"2\",\r\n"
              "\"dt\": \"05.02.2024 09:12:03\"\r\n}\r\n]");
    // Without a format a date-time is the field's text; milliseconds reach a format that asks.
    EXPECT_NE(DataSetToStringJson(dated, "", false).find("\"dt\": \"05.02.2024 9:07:03\""), std::string::npos);
    EXPECT_NE(DataSetToStringJson(dated, "hh:nn:ss.zzz", false).find("\"09:12:03.456\""), std::string::npos);

    const TSqlTable alarms = Table({{"id", TSqlKind::Integer}, {"msg", TSqlKind::Text}, {"imp", TSqlKind::Integer}},
                                   {{"7", "Авария насоса", "3"}, {"8", "Норма", "0"}});
    EXPECT_EQ(DataSetToW2uiJson(alarms, "imp"),
              "{\r\n\"records\":[\r\n{\r\n\"id\": \"7\",\r\n\"msg\": \"Авария насоса\",\r\n\"imp\": \"3\",\r\n"
              " \"w2ui\": { \"style\": \"background-color: #F8D7DA; font-weight: bold; \" }\r\n},\r\n{\r\n"
              "\"id\": \"8\",\r\n\"msg\": \"Норма\",\r\n\"imp\": \"0\"\r\n}\r\n],\r\n\"total\": 2\r\n}");

    const TSqlTable c3 = Table({{"dt", TSqlKind::DateTime}, {"t1", TSqlKind::Floating}},
                               {{"2024-02-05 09:07:03", "21.5"}, {"2024-02-05 09:12:03", "21.7"}});
    EXPECT_EQ(DataSetToC3ChartJson(c3, ""),
              "[\r\n[\"dt\",\"05.02.2024 09:07:03\",\"05.02.2024 09:12:03\"],\r\n[\"t1\",21.5,21.7]\r\n  ]");

    const TSqlTable chart = Table({{"time", TSqlKind::Text}, {"t1", TSqlKind::Floating}, {"t2", TSqlKind::Integer}},
                                  {{"10:00", "21.5", "40"}, {"11:00", "21.7", "41"}});
    EXPECT_EQ(DataSetToChartJsJson(chart, "time"),
              "{\r\n  \"type\":\"line\",\r\n  \"data\":{\"labels\":[\"10:00\",\"11:00\"],\r\n\"datasets\":[{\"data\":\r\n"
              "[21.5,21.7],\"label\": \"t1\",\"fill\":false,\"backgroundColor\": \"rgb(255, 99, 132)\", "
              "\"borderColor\": \"rgb(255, 99, 132)\"},\r\n{\"data\":\r\n[40,41],\"label\": \"t2\",\"fill\":false,"
              "\"backgroundColor\": \"rgb(0, 255, 235)\", \"borderColor\": \"rgb(0, 255, 235)\"}  ]\r\n}\r\n}");
}

TEST_F(LibraryTest, ChartsStayValidJsonWhateverTheColumnsHold) {
    // NULL and texts in a bare column, the label column last, a decimal comma.
    const TSqlTable odd = Table({{"t1", TSqlKind::Text}, {"lbl", TSqlKind::Text}},
                                {{"21,5", "a"}, {std::nullopt, "b"}, {"abc", std::nullopt}});
    const std::string chart = DataSetToChartJsJson(odd, "lbl");
    EXPECT_NE(chart.find("[21.5,null,\"abc\"]"), std::string::npos) << chart;
    EXPECT_TRUE(ValidJson(chart)) << chart;
    const std::string c3 = DataSetToC3ChartJson(odd, "");
    EXPECT_NE(c3.find("[\"lbl\",\"a\",\"b\",null]"), std::string::npos) << c3;
    EXPECT_TRUE(ValidJson(c3)) << c3;

    // Columns past the tenth take the palette again from its start.
    std::vector<core::TSqlColumn> columns;
    for (int i = 0; i < 13; ++i) columns.push_back({"c" + std::to_string(i), TSqlKind::Integer});
    const TSqlTable wide = Table(columns, {core::TSqlRow(13, std::string("1"))});
    const auto doc = nlohmann::json::parse(DataSetToChartJsJson(wide, ""));
    const auto& sets = doc["data"]["datasets"];
    ASSERT_EQ(sets.size(), 12u);
    EXPECT_EQ(sets[8]["borderColor"], "rgb(154, 12, 35)");   // column 9: entry 10
    EXPECT_EQ(sets[9]["borderColor"], "rgb(54, 162, 235)");  // column 10: entry 1 again
    for (const auto& s : sets) EXPECT_FALSE(s["backgroundColor"].get<std::string>().empty());
}

TEST_F(LibraryTest, EdgeCases) {
    core::TStore& st = core::Store();
    st.Archive_dbs.resize(1);
    st.Archive_db_count = 1;
    st.Archive_dbs[0].Protocol = "postgresql";
    st.Retro.resize(2);
    st.Retro_count = 1;
    st.Retro[1].Interval_arch = 5;
    st.Retro[1].type_arch = 1;
    AddTag("a19", "0").id_p = 19;
    AddTag("a20", "0").id_p = 20;
    AddTag("a67", "0").id_p = 67;
    AddTag("a1200", "0").id_p = 1200;
    const TSqlTable avg = Table({{"avg(t.v)", TSqlKind::Floating}, {"d.t", TSqlKind::DateTime}},
                                {{"1.5", "2024-02-05 09:07:03"}, {"2", std::nullopt}});
    const TSqlTable imp = Table({{"imp", TSqlKind::Integer}}, {{"0"}, {"4"}, {"1"}});
    std::string items;
    for (int i = 1; i <= 150; ++i) items += "rh[]=T" + std::to_string(i) + "&";

    struct TCase {
        const char* what;
        std::string got, want;
    };
    const TCase cases[] = {
        {"unknown connector", RunSqlQueryToJson("nobody", "SELECT 1", kJsonFormArray, false, "", ""), ""},
        {"unknown connector, chart", RunSqlQueryToChartJson("nobody", "SELECT 1", "", kChartFormC3), ""},
        {"clean keys", DataSetToStringJson(avg, "DD.MM.YYYY", true),
         "[\r\n{\r\n\"avg_t_v_\": \"1.5\",\r\n\"d.t\": \"05.02.2024\"\r\n},\r\n{\r\n\"avg_t_v_\": \"2\",\r\n"
         "\"d.t\": \"\"\r\n}\r\n]"},
        {"importance 0, 4 and 1", DataSetToW2uiJson(imp, "imp"),
         "{\r\n\"records\":[\r\n{\r\n\"imp\": \"0\"\r\n},\r\n{\r\n\"imp\": \"4\"\r\n},\r\n{\r\n\"imp\": \"1\",\r\n"
         " \"w2ui\": { \"style\": \"background-color: #D1ECF1; font-weight: normal; \" }\r\n}\r\n],\r\n"
         "\"total\": 3\r\n}"},
        {"no fields", DataSetToStringJson({}, "", false), "[\r\n]"},
        {"no fields, chart", DataSetToChartJsJson({}, ""), ""},
        {"JSON integer", std::to_string(GetFromJSONValueInteger("{\"a\":5}", "a")), "5"},
        {"JSON integer of no JSON", std::to_string(GetFromJSONValueInteger("{a:5", "a")), "0"},
        {"JSON integer of a text", std::to_string(GetFromJSONValueInteger("{\"a\":\"12\"}", "a")), "12"},
        {"JSON string of a number", GetFromJSONValueString("{\"a\":2.5}", "a"), "2.5"},
        {"JSON string of an array", GetFromJSONValueString("[1]", "a"), ""},
        {"JSON string missing", GetFromJSONValueString("{\"b\":1}", "a"), ""},
        {"JSON Boolean", GetFromJSONValueBoolean("{\"a\":true}", "a") ? "true" : "false", "true"},
        {"JSON double", rtl::FloatToStr(GetFromJSONValueDouble("{\"a\":-0.25}", "a")), "-0.25"},
        {"param", web::GetParamVal("a=1&tag=T5&x=2", "tag", "d"), "T5"},
        {"param missing", web::GetParamVal("a=1&tag=T5&x=2", "y", "d"), "d"},
        {"param whole name", web::GetParamVal("xb=5&b=2", "b", "x"), "2"},
        {"param empty", web::GetParamVal("a=", "a", "x"), ""},
        {"form items", std::to_string(web::GetCountOfPHPArray("rh[]=T1&rh[]=T2&rh[]=T3&go=1")), "3"},
        {"form last item", web::GetItemOfPHPArray("rh[]=T1&rh[]=T2&rh[]=T3&go=1", 3), "T3"},
        {"form empty", std::to_string(web::GetCountOfPHPArray("")), "0"},
        {"form item 0", web::GetItemOfPHPArray("rh[]=T1", 0), ""},
        {"150 form items", std::to_string(web::GetCountOfPHPArray(items)), "101"},
        {"chg of 19", DB_NameTableChg("a19"), "chg_0"},
        {"chg of 20", DB_NameTableChg("a20"), "chg_1"},
        {"chg of 67", DB_NameTableChg("a67"), "chg_3"},
        {"chg of no tag", DB_NameTableChg("none"), ""},
        {"period of 67", DB_NameTablePeriod("a67", 1), "ar_5_1_1"},
        {"period of 1200", DB_NameTablePeriod("a1200", 1), "ar_5_1_3"},
        {"period of no archive", DB_NameTablePeriod("a67", 2), ""},
        {"library", DB_LibraryLocation(), (home_ / "dll/libpq.dll").string()},
    };
    for (const TCase& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

    st.Archive_db_count = 0;
    EXPECT_EQ(DB_ID_OF_TAG("a67"), 0) << "no archive database";
}

TEST_F(LibraryTest, HostileInputStaysBoundedAndGivesValidJson) {
    const auto begin = std::chrono::steady_clock::now();
    std::string markers;
    for (int i = 0; i < 10000; ++i) markers += "rh[]=";
    EXPECT_LE(web::GetCountOfPHPArray(markers), 101);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(GetFromJSONValueInteger(deep, "a"), 0);
    const std::string deepMember = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(GetFromJSONValueString(deepMember, "a"), "");

    const std::string big(10 * 1024 * 1024, 'x');
    const TSqlTable hostile = Table({{"na\"me\r\nx\\", TSqlKind::Text}, {"v", TSqlKind::Text}},
                                    {{"a\"b\nc\td\x01", big}, {std::nullopt, "\"]}"}});
    for (const std::string& doc :
         {DataSetToStringJson(hostile, "", true), DataSetToW2uiJson(hostile, "na\"me\r\nx\\"),
          DataSetToC3ChartJson(hostile, ""), DataSetToChartJsJson(hostile, "v")})
        EXPECT_TRUE(ValidJson(doc)) << doc.substr(0, 300);
    const auto parsed = nlohmann::json::parse(DataSetToStringJson(hostile, "", false));
    EXPECT_EQ(parsed[0]["na\"me\r\nx\\"], "a\"b\nc\td\x01");
    EXPECT_EQ(parsed[0]["v"].get<std::string>().size(), big.size());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tarvik::scripting::library::testing
