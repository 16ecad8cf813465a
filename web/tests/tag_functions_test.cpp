// Tag and group reads, the decimal cut of value texts and the one-line JSON lists.
#include "web/operators/tag_functions.h"

#include "web/operators/tag_access.h"
#include "web/tests/web_fixture.h"

namespace tarvik::web::test {
namespace {

TEST(CutDecimals, CutsWithoutRoundingAndKeepsTextsWithoutSeparator) {
    struct Case {
        const char* in;
        const char* cut;  // CutToDecimals: the first comma becomes a point
        const char* web;  // Web_cut_decimals: the separator is kept
    } cases[] = {
        {"12,3456", "12.34", "12,34"}, {"12.345", "12.34", "12.34"},
        {"12.3", "12.3", "12.3"},      {"12", "12", "12"},
        {"3.14159", "3.14", "3.14"},   {"-0.5", "-0.5", "-0.5"},
        {"???", "???", "???"},         {"7,891", "7.89", "7,89"},
        {"1.5,25", "1.5.", "1.5,"},    {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutToDecimals(c.in, 2), c.cut) << c.in;
        EXPECT_EQ(Web_cut_decimals(c.in, 2), c.web) << c.in;
    }
}

class TagFunctionsTest : public WebTest {};

TEST_F(TagFunctionsTest, ReadsByNumberGiveNeutralResultsOutOfRange) {
    Tag("T1", "12,3456", false, "Температура");
    Tag("K1", "??", true);
    core::Store().Tags[1].unit_of_measure = "°C";
    EXPECT_EQ(GetAllTagsCount(), 2);
    EXPECT_EQ(GetValueStrOfTagByNumber(1), "12.34");
    EXPECT_EQ(GetValueStrOfTagByNumber(2), "NULL");
    EXPECT_EQ(GetValueStrOfTagByNumber(0), "");
    EXPECT_EQ(GetValueStrOfTagByNumberDef(2, "def"), "def");
    EXPECT_EQ(GetNameTagByNumberRus(1), "Температура");
    EXPECT_EQ(GetNameTagByNumberRus(2), "K1");
    EXPECT_EQ(GetNameTagByNumberEN(3), "");
    EXPECT_EQ(GetNumberTagByNameEN("K1"), 2);
    EXPECT_EQ(GetNumberTagByNameEN("k1"), 0);
    EXPECT_EQ(GetNumberTagByNameEN(""), 0);
    EXPECT_EQ(GetTypeTagByNumber(2), 1);
    EXPECT_EQ(GetQualityOfTagByNumber(1), core::kQualityGood);
    EXPECT_EQ(GetUnitOfMeasureTagByNumber(1), "°C");
}

TEST_F(TagFunctionsTest, GroupListsHaveTheirOneLineLayout) {
    Tag("K1_on", "1", true, "Котёл 1. Вкл");
    Tag("T1", "2");
    Group("Kotelnaya", "Котельная", {1, 2, 7});
    Group("Nasosnaya", "Насосная", {2});
    EXPECT_EQ(
        GroupsListToJson(),
        R"x([{"name": "Kotelnaya","rusname": "Котельная"},{"name": "Nasosnaya","rusname": "Насосная"}])x");
    EXPECT_EQ(GroupTagsListToJson(1, kAllTags),
              R"x([{"name": "K1_on","rusname": "Котёл 1_ Вкл"},{"name": "T1","rusname": "T1"}])x");
    EXPECT_EQ(GroupTagsListToJson(1, kAnalogTags), R"x([{"name": "T1","rusname": "T1"}])x");
    EXPECT_EQ(GroupTagsListToJson(2, kDiscreteTags), "[]");
    EXPECT_EQ(GroupTagsListToJson(0, kAllTags), "[]");
    EXPECT_EQ(GroupNumberByRusName("Насосная"), 2);
    EXPECT_EQ(GroupNumberByRusName("насосная"), 0);
    EXPECT_EQ(GroupNumberByEngName("Kotelnaya"), 1);
    EXPECT_EQ(GetNameTagRUSInGroup(1, 2), "T1");
    EXPECT_EQ(GetNumberTagInGroup(1, 4), 0);
}

TEST_F(TagFunctionsTest, NamesWithQuotesStayValidJson) {
    Tag("T\"1", "1", false, "a\\b");
    Group("g\"1", "Группа \"А\"", {1});
    EXPECT_TRUE(IsJson(GroupsListToJson()));
    EXPECT_TRUE(IsJson(GroupTagsListToJson(1, kAllTags)));
    EXPECT_EQ(nlohmann::json::parse(GroupsListToJson())[0]["rusname"], "Группа \"А\"");
}

TEST_F(TagFunctionsTest, WritesReachOnlyInternalTagsAndBadQualityReachesEveryTag) {
    Tag("x", "0");
    core::Tx2& dev = Tag("d", "5");
    dev.slot = 2;
    SetNewValue("x", 1.5);
    EXPECT_EQ(core::Store().Tags[1].GetText(), "1.5");
    EXPECT_EQ(GetQualityOfTag("x"), core::kQualityGood);
    EXPECT_DOUBLE_EQ(GetFloatValue("x"), 1.5);
    SetNewValueByNumber(1, 2.25);
    EXPECT_EQ(GetStrValue("x"), "2.25");
    SetNewValue("d", 7);
    SetNewValueByNumber(2, 7);
    EXPECT_EQ(core::Store().Tags[2].GetText(), "5");
    SetBadQualityToValue("d");
    EXPECT_EQ(core::Store().Tags[2].GetText(), "??");
    EXPECT_EQ(GetQualityOfTag("d"), 0);
    EXPECT_EQ(GetStrValue("d"), "NULL");
    SetBadQualityToValueByNumber(1);
    EXPECT_EQ(GetStrValue("x"), "NULL");
    EXPECT_EQ(GetStrValue("nothing"), "");
    EXPECT_EQ(GetFloatValue("nothing"), 0);
    EXPECT_EQ(GetQualityOfTag("nothing"), 0);
}

}  // namespace
}  // namespace tarvik::web::test
