// Tag and group reads, the decimal cut of value texts, JSON texts, the one-line JSON lists and
// the writes of values into tags.
#include "web/operators/tag_functions.h"

#include <stdexcept>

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
        {"12,3456", "12.34", "12,34"},
        {"12.345", "12.34", "12.34"},
        {"12.3", "12.3", "12.3"},
        {"12", "12", "12"},
        {"3.14159", "3.14", "3.14"},
        {"3.141", "3.14", "3.14"},
        {"-0.5", "-0.5", "-0.5"},
        {"???", "???", "???"},
        {"7,891", "7.89", "7,89"},
        {"1.5,25", "1.5.", "1.5,"},
        {"1,5.25", "1.5.25", "1,5.25"},
        {"", "", ""},
        // An exponent after the fraction stays: the value keeps its magnitude.
        {"1.2345E-5", "1.23E-5", "1.23E-5"},
        {"1,23456e+17", "1.23e+17", "1,23e+17"},
        {"1.23E-5", "1.23E-5", "1.23E-5"},
        {"1.2345E", "1.23", "1.23"},
        {"1.2345Ex5", "1.23", "1.23"},
        // Characters are counted, not bytes: a Cyrillic fraction is cut between letters.
        {"а.бвгд", "а.бв", "а.бв"},
        {"1.б\xF0\x9F\x98\x80", "1.б", "1.б"},  // a character of two UTF-16 units does not fit
    };
    // A point is the separator wherever it stands, and a comma only when there is no point.
    // "1.5,25" keeps the two characters after the point, "5,", which gives "1.5,", or "1.5." once
    // the comma is replaced. "1,5.25" has just two characters after its point, so nothing is cut.
    // An "E" without digits is no exponent and goes with the rest of the fraction.
    for (const auto& c : cases) {
        EXPECT_EQ(CutToDecimals(c.in, 2), c.cut) << c.in;
        EXPECT_EQ(Web_cut_decimals(c.in, 2), c.web) << c.in;
    }
}

TEST(JsonTexts, EscapeWhatJsonNeedsAndKeepNumbersApart) {
    struct Case {
        const char* in;
        const char* json;
    } texts[] = {
        {"T1", R"("T1")"},
        {"Котёл", R"("Котёл")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\x01\t\r\n", R"("\u0001\t\r\n")"},
        {"x\xff"
         "y",
         "\"x\xEF\xBF\xBDy\""},
        {"\xD0", "\"\xEF\xBF\xBD\""},
        {"", R"("")"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(JsonText(c.in), c.json) << c.in;
        // The expected texts are written by hand, so a real parser confirms that they are JSON.
        EXPECT_TRUE(nlohmann::json::accept(JsonText(c.in))) << c.in;
    }
    // ASCII only, and no markup for a browser that shows the document as HTML.
    EXPECT_EQ(JsonText("<a href=\"x\">д & \U0001F600</a>\t\xff", TJsonChars::kAscii),
              R"("\u003ca href=\"x\"\u003e\u0434 \u0026 \ud83d\ude00\u003c/a\u003e\t\ufffd")");
    // The grammar allows a minus but no plus, no leading zero before other digits, digits on both
    // sides of a point and at least one digit in an exponent.
    for (const char* number : {"0", "-0.5", "12.34", "1E5", "1.23e-5", "-7", "100"})
        EXPECT_TRUE(IsJsonNumber(number)) << number;
    for (const char* text : {"", "-", "007", "1,5", "+1", " 1", "1.", ".5", "1E", "NAN", "INF", "??", "1e+"})
        EXPECT_FALSE(IsJsonNumber(text)) << text;
}

class TagFunctionsTest : public WebTest {};

TEST_F(TagFunctionsTest, ReadsByNumberGiveNeutralResultsOutOfRange) {
    // Reads give the value with a point and two decimals, so "12,3456" comes back as "12.34".
    Tag("T1", "12,3456", false, "Температура").unit_of_measure = "°C";
    Tag("K1", "??", true);
    Tag("E", "");
    EXPECT_EQ(GetAllTagsCount(), 3);
    EXPECT_EQ(GetValueStrOfTagByNumber(1), "12.34");
    // A tag with a bad value reads as the text "NULL", while a number without a tag reads as an
    // empty text, so a script can tell the two apart.
    EXPECT_EQ(GetValueStrOfTagByNumber(2), "NULL");
    EXPECT_EQ(GetValueStrOfTagByNumber(0), "");
    EXPECT_EQ(GetValueStrOfTagByNumberDef(1, "def"), "12.34");
    // The default replaces a bad value and an empty text, but not a missing tag: number 4 gives an
    // empty text even with a default.
    EXPECT_EQ(GetValueStrOfTagByNumberDef(2, "def"), "def");
    EXPECT_EQ(GetValueStrOfTagByNumberDef(3, "def"), "def");
    EXPECT_EQ(GetValueStrOfTagByNumberDef(4, "def"), "");
    EXPECT_EQ(GetNameTagByNumberRus(1), "Температура");
    EXPECT_EQ(GetNameTagByNumberRus(2), "K1");
    EXPECT_EQ(GetNameTagByNumberEN(4), "");
    EXPECT_EQ(GetNumberTagByNameEN("K1"), 2);
    // The search minds the case. 0 means not found, which can't be mistaken for a tag because
    // numbers start at 1.
    EXPECT_EQ(GetNumberTagByNameEN("k1"), 0);
    EXPECT_EQ(GetNumberTagByNameEN(""), 0);
    EXPECT_EQ(GetTypeTagByNumber(2), 1);
    EXPECT_EQ(GetTypeTagByNumber(1), 0);
    EXPECT_EQ(GetQualityOfTagByNumber(1), core::kQualityGood);
    EXPECT_EQ(GetQualityOfTagByNumber(-1), 0);
    // A bad value reads as 0, just like a real zero; only the quality tells them apart.
    EXPECT_DOUBLE_EQ(GetValueFloatOfTagByNumber(2), 0);
    EXPECT_EQ(GetUnitOfMeasureTagByNumber(1), "°C");
    EXPECT_EQ(GetUnitOfMeasureTagByNumber(9), "");
}

TEST_F(TagFunctionsTest, LastGoodValueStandsInForABadText) {
    Tag("T1", "5.678");
    Tag("T2", "0");
    SetNewValueByNumber(2, 3.14159);
    SetBadQualityToValueByNumber(2);
    ASSERT_EQ(core::Store().Tags[2].GetText(), "??");
    // T1 never went bad, so its present value is the last good one, cut in the same way.
    EXPECT_EQ(GetLastGoodValueStrOfTagByNumber(1), "5.67");
    EXPECT_EQ(GetLastGoodValueStrOfTagByNumber(2), "3.14");
    EXPECT_EQ(GetLastGoodValueStrOfTagByNumber(3), "");
}

TEST_F(TagFunctionsTest, GroupReadsAndListsUnderTheirScriptNames) {
    Tag("K1_on", "1", true, "Котёл 1. Вкл");
    Tag("T1", "2");
    // Members 7 and 0 name no tag. They stay in the group, and the reads below have to cope with
    // them.
    Group("Kotelnaya", "Котельная", {1, 2, 7, 0});
    Group("Nasosnaya", "Насосная", {2});
    EXPECT_EQ(GetGroupsCount(), 2);
    EXPECT_EQ(GetNameGroupRUS(2), "Насосная");
    EXPECT_EQ(GetNameGroupEN(1), "Kotelnaya");
    EXPECT_EQ(GetNameGroupEN(3), "");
    // Counts the members as stored, also those without a tag, so a script that goes from 1 to this
    // count must expect empty names.
    EXPECT_EQ(GetTagsCountInGroup(1), 4);
    EXPECT_EQ(GetTagsCountInGroup(0), 0);
    // Positions in a group start at 1 too. Position 5 is past the four members and gives 0, the
    // same as no tag.
    EXPECT_EQ(GetNumberTagInGroup(1, 2), 2);
    EXPECT_EQ(GetNumberTagInGroup(1, 5), 0);
    // The name is returned as it is; only the JSON lists below turn its point into "_".
    EXPECT_EQ(GetNameTagRUSInGroup(1, 1), "Котёл 1. Вкл");
    EXPECT_EQ(GetNameTagRUSInGroup(1, 2), "T1");
    EXPECT_EQ(GetNameTagENInGroup(1, 1), "K1_on");
    EXPECT_EQ(GetNameTagENInGroup(1, 3), "");  // member naming tag 7, which does not exist
    // Each search looks at one of the two names only and minds the case, so a display name is not
    // found among the English ones.
    EXPECT_EQ(FindNumberGroupByNameRus("Насосная"), 2);
    EXPECT_EQ(FindNumberGroupByNameRus("насосная"), 0);
    EXPECT_EQ(FindNumberGroupbyNameEng("Kotelnaya"), 1);
    EXPECT_EQ(FindNumberGroupbyNameEng("Котельная"), 0);

    EXPECT_EQ(
        GetListGroupsJSON(),
        R"x([{"name": "Kotelnaya","rusname": "Котельная"},{"name": "Nasosnaya","rusname": "Насосная"}])x");
    // Members naming no tag (7, 0) are left out.
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberAllTypes(1),
              R"x([{"name": "K1_on","rusname": "Котёл 1_ Вкл"},{"name": "T1","rusname": "T1"}])x");
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberAnalog(1), R"x([{"name": "T1","rusname": "T1"}])x");
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberDiskret(1),
              R"x([{"name": "K1_on","rusname": "Котёл 1_ Вкл"}])x");
    // T1 is analogue, so nothing is left for this list. The same "[]" stands for a group that
    // doesn't exist, as with 0 and 3 below.
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberDiskret(2), "[]");
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberAllTypes(0), "[]");
    EXPECT_EQ(GetListTagsNamesInGroupsJSONbyNumberAllTypes(3), "[]");
}

TEST_F(TagFunctionsTest, GroupListsWithoutGroupsAndWithQuotesStayValidJson) {
    EXPECT_EQ(GetListGroupsJSON(), "[]");
    Tag("T\"1", "1", false, "a\\b");
    Group("g\"1", "Группа \"А\"", {1});
    // The parse calls below throw on bad text, so validity is settled first, with a check that
    // ends the test.
    ASSERT_TRUE(IsJson(GroupsListToJson()));
    ASSERT_TRUE(IsJson(GroupTagsListToJson(1, kAllTags)));
    EXPECT_EQ(nlohmann::json::parse(GroupsListToJson())[0]["rusname"], "Группа \"А\"");
    EXPECT_EQ(nlohmann::json::parse(GroupTagsListToJson(1, kAllTags))[0]["name"], "T\"1");
}

TEST_F(TagFunctionsTest, WritesReachOnlyInternalTagsAndBadQualityReachesEveryTag) {
    Tag("x", "0");
    core::Tx2& dev = Tag("d", "5");
    // The slot makes this a device tag, and value writes from scripts must not change such a tag.
    dev.slot = core::kSlotModbus;
    SetNewValue("x", 1.5);
    EXPECT_EQ(core::Store().Tags[1].GetText(), "1.5");
    EXPECT_EQ(GetQualityOfTag("x"), core::kQualityGood);
    EXPECT_DOUBLE_EQ(GetFloatValue("x"), 1.5);
    // A small value is written with an exponent, which the cut to two decimals leaves whole.
    SetNewValue("x", 1e-7);
    EXPECT_EQ(GetStrValue("x"), "1E-7");
    SetNewValueByNumber(1, 2.25);
    EXPECT_EQ(GetStrValue("x"), "2.25");
    // Both ways of writing, by name and by number, are ignored for the device tag without an
    // error, so its text stays "5".
    SetNewValue("d", 7);
    SetNewValueByNumber(2, 7);
    EXPECT_EQ(core::Store().Tags[2].GetText(), "5");
    // No tag of that number or name: nothing is written and no tag is made.
    SetNewValueByNumber(3, 7);
    SetNewValue("nothing", 7);
    EXPECT_EQ(core::Store().Total, 2);
    EXPECT_EQ(GetStrValue("x"), "2.25");
    EXPECT_EQ(core::Store().Tags[2].GetText(), "5");
    // Unlike a value, bad quality is accepted for a device tag as well.
    SetBadQualityToValue("d");
    EXPECT_EQ(core::Store().Tags[2].GetText(), "??");
    EXPECT_EQ(GetQualityOfTag("d"), 0);
    EXPECT_EQ(GetStrValue("d"), "NULL");
    SetBadQualityToValueByNumber(1);
    EXPECT_EQ(GetStrValue("x"), "NULL");
    EXPECT_DOUBLE_EQ(GetFloatValue("x"), 0);
    // A new value ends the bad state: the text and the good quality are both back, as checked
    // below.
    SetNewValue("x", 3);
    SetBadQualityToValue("nothing");
    SetBadQualityToValueByNumber(0);
    SetBadQualityToValueByNumber(3);
    EXPECT_EQ(core::Store().Total, 2);
    EXPECT_EQ(GetStrValue("x"), "3");
    EXPECT_EQ(GetQualityOfTag("x"), core::kQualityGood);
    // An unknown name reads as empty, not as "NULL", which is kept for a tag with a bad value.
    EXPECT_EQ(GetStrValue("nothing"), "");
    EXPECT_EQ(GetFloatValue("nothing"), 0);
    EXPECT_EQ(GetQualityOfTag("nothing"), 0);
}

// A script of the tag that fails inside the change handler.
template <class TError>
class TFailingScript : public core::test::TRecorder {
  public:
    explicit TFailingScript(TError error) : error_(error) {}
    // Throws from inside the write that changed the tag. The template parameter sets the type of
    // the error, which decides whether it is caught.
    void RunTagScriptDws(std::int32_t) override { throw error_; }

  private:
    TError error_;
};

TEST_F(TagFunctionsTest, AFailedWriteByNumberIsLoggedAndTheScriptGoesOn) {
    core::Tx2& t = Tag("x", "0");
    // Marks the tag as one with a script, so that the write below gets as far as RunTagScriptDws.
    t.analog_perem = true;
    t.Find_script = true;
    TFailingScript<std::runtime_error> failing(std::runtime_error("сбой скрипта"));
    failing.Wire();
    // An error derived from std::exception ends inside the write: it goes to the script log, and
    // the calling script carries on.
    EXPECT_NO_THROW(SetNewValueByNumber(1, 2.5));
    const auto log = Lines("log_script.txt");
    ASSERT_EQ(log.size(), 1u);
    // The line is checked from both ends, which leaves open the step written between "step=" and
    // the error text.
    EXPECT_TRUE(log[0].starts_with("01.03.2024 10:15:30 Error SetNewValueByNumber 1  2.5  step=")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" сбой скрипта")) << log[0];

    // Errors of any other kind pass on to the engine.
    TFailingScript<int> other(42);
    // Takes the place of the first recorder, so the next write meets the int, which is no
    // std::exception.
    other.Wire();
    EXPECT_THROW(SetNewValueByNumber(1, 3.5), int);
    // Still the one line from before: an error that is passed on is not logged here.
    EXPECT_EQ(Lines("log_script.txt").size(), 1u);
}

}  // namespace
}  // namespace tarvik::web::test
