// The tag rows through the catalogue's handlers: writes through the source path only to internal
// tags (1.5 with a point under a comma locale), bad quality on any tag, the last good value, and
// tag number 0 (and other invalid numbers) giving the neutral result everywhere.
#include <gtest/gtest.h>

#include "scripting/library/catalogue.h"
#include "scripting/library/tag_functions.h"
#include "scripting/library/tests/library_fixture.h"

namespace tarvik::scripting::library::testing {
namespace {

TLibValue Call(const std::string& name, std::vector<TLibValue> args) {
    const TLibFunction* f = FindLibFunction(name);
    EXPECT_NE(f, nullptr) << name;
    if (!f) return {};
    TLibCall c{args, {}, 0};
    c.result.type = f->result;
    f->handler(c);
    return c.result;
}

TEST_F(LibraryTest, WritesReachInternalTagsOnlyAndBadQualityReachesAll) {
    core::Tx2& x = AddTag("x", "0");
    core::Tx2& mb = AddTag("mb", "7", 3);
    Call("SetNewValue", {TLibValue::Str("x"), TLibValue::Float(1.5)});
    EXPECT_EQ(x.GetText(), "1.5");
    EXPECT_EQ(x.GetValue().Quality, 192);
    Call("SetNewValue", {TLibValue::Str("mb"), TLibValue::Float(1.5)});
    Call("SetNewValueByNumber", {TLibValue::Int(2), TLibValue::Float(9)});
    EXPECT_EQ(mb.GetText(), "7");
    Call("SetNewValueByNumber", {TLibValue::Int(1), TLibValue::Float(-2.25)});
    EXPECT_EQ(x.GetText(), "-2.25");

    Call("SetBadQualityToValue", {TLibValue::Str("mb")});
    EXPECT_EQ(mb.GetText(), "??");
    EXPECT_EQ(mb.GetValue().Quality, 0);
    EXPECT_EQ(Call("GetStrValue", {TLibValue::Str("mb")}).text, "NULL");
    EXPECT_EQ(Call("GetValueStrOfTagByNumber", {TLibValue::Int(2)}).text, "NULL");
    mb.UpdateValue([](core::Tx2& t) { t.Last_good_value_d = 12.3456; });
    EXPECT_EQ(Call("GetLastGoodValueStrOfTagByNumber", {TLibValue::Int(2)}).text, "12.34");
    EXPECT_EQ(Call("GetLastGoodValueStrOfTagByNumber", {TLibValue::Int(1)}).text, "-2.25");
    EXPECT_DOUBLE_EQ(Call("GetFloatValue", {TLibValue::Str("x")}).real, -2.25);
    EXPECT_EQ(Call("GetQualityOfTag", {TLibValue::Str("x")}).integer, 192);
}

TEST_F(LibraryTest, TagNumberZeroAndUnknownNamesGiveTheNeutralResult) {
    core::Tx2& x = AddTag("x", "5");
    for (const std::int64_t n : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 40}) {
        const TLibValue number = TLibValue::Int(n);
        EXPECT_EQ(Call("GetNameTagByNumberRus", {number}).text, "") << n;
        EXPECT_EQ(Call("GetNameTagByNumberEN", {number}).text, "") << n;
        EXPECT_EQ(Call("GetValueStrOfTagByNumber", {number}).text, "") << n;
        EXPECT_EQ(Call("GetLastGoodValueStrOfTagByNumber", {number}).text, "") << n;
        EXPECT_EQ(Call("GetQualityOfTagByNumber", {number}).integer, 0) << n;
        EXPECT_EQ(Call("GetTypeTagByNumber", {number}).integer, 0) << n;
        EXPECT_EQ(Call("GetValueFloatOfTagByNumber", {number}).real, 0) << n;
        EXPECT_EQ(Call("GetUnitOfMeasureTagByNumber", {number}).text, "") << n;
        EXPECT_EQ(Call("GetNameGroupEN", {number}).text, "") << n;
        EXPECT_EQ(Call("GetTagsCountInGroup", {number}).integer, 0) << n;
        EXPECT_EQ(Call("GetNumberTagInGroup", {number, number}).integer, 0) << n;
        EXPECT_EQ(Call("GetListTagsNamesInGroupsJSONbyNumberDiskret", {number}).text, "[]") << n;
        Call("SetNewValueByNumber", {number, TLibValue::Float(1)});
        Call("SetBadQualityToValueByNumber", {number});
    }
    Call("SetNewValue", {TLibValue::Str("nosuch"), TLibValue::Float(1)});
    Call("SetBadQualityToValue", {TLibValue::Str("nosuch")});
    EXPECT_EQ(x.GetText(), "5");
    EXPECT_EQ(Call("GetStrValue", {TLibValue::Str("nosuch")}).text, "");
    EXPECT_EQ(Call("GetFloatValue", {TLibValue::Str("nosuch")}).real, 0);
    EXPECT_EQ(Call("GetQualityOfTag", {TLibValue::Str("nosuch")}).integer, 0);
    EXPECT_EQ(Call("GetNumberTagByNameEN", {TLibValue::Str("")}).integer, 0);
    EXPECT_EQ(Call("GetNumberTagByNameEN", {TLibValue::Str("x")}).integer, 1);
    EXPECT_EQ(Call("GetListGroupsJSON", {}).text, "[]");
}

}  // namespace
}  // namespace tarvik::scripting::library::testing
