/*
 * Checks the text helpers against small sets of inputs and results, and the bounds of TagAt
 * against the process-wide store. The store test resets that store before and after its checks,
 * and the date test takes its fixed clock out again, so that later tests do not depend on them.
 */
#include <gtest/gtest.h>

#include <utility>

#include "core/store/store.h"
#include "core/store/store_text.h"

namespace tarvik::core {
namespace {

struct TextCase {
  const char* in;
  const char* out;
};

TEST(StoreTextTest, SqueezeBlanks) {
  const TextCase cases[] = {
      {"a   b", "a b"}, {" word ", "word"}, {"word  ", "word"}, {" ", " "},
      {"", ""},        {"  a  b  ", "a b"}, {"Насос  1", "Насос 1"},
      {"  ", " "},     {"   a", "a"},  // a run that collapses to one blank is kept
  };
  for (const auto& c : cases) EXPECT_EQ(SqueezeBlanks(c.in), c.out) << '"' << c.in << '"';
}

TEST(StoreTextTest, ReplaceBadCharsInNameKeepsThePointOnlyWhenAsked) {
  EXPECT_EQ(ReplaceBadCharsInName("tag.1", false), "tag_1");
  EXPECT_EQ(ReplaceBadCharsInName("tag.1", true), "tag.1");
  EXPECT_EQ(ReplaceBadCharsInName("!@#$^*=+,<>?:;'\"`", true), "_________________");
  // The percent sign and the ampersand are not in the replaced set, and Cyrillic letters stay
  // whole.
  EXPECT_EQ(ReplaceBadCharsInName("Насос-1 (a)%&", false), "Насос-1 (a)%&");
  EXPECT_EQ(ReplaceBadCharsInName("", false), "");
}

TEST(StoreTextTest, CutStrFromIndexCountsCharacters) {
  EXPECT_EQ(CutStrFromIndex("abcdef", 4), "abc");
  EXPECT_EQ(CutStrFromIndex("ab", 4), "ab");
  EXPECT_EQ(CutStrFromIndex("abc", 3), "ab");
  EXPECT_EQ(CutStrFromIndex("Привет", 4), "При");
  // These two letters take four bytes in UTF-8; counted in bytes, index 4 would cut the text.
  EXPECT_EQ(CutStrFromIndex("Да", 4), "Да");
  EXPECT_EQ(CutStrFromIndex("abc", 0), "abc");
}

TEST(StoreTextTest, EscapeAndStrip) {
  EXPECT_EQ(EscapeBackslashes("C:\\a\\b", false), "C:\\\\a\\\\b");
  EXPECT_EQ(EscapeBackslashes("C:\\a", true), "C:\\a");
  EXPECT_EQ(StripQuotesStarsBackticks("\"a*b`c\""), "abc");
  EXPECT_EQ(StripQuotesStarsBackticks(""), "");
}

rtl::TDateTime FixedNow() { return 45123.75; }

TEST(StoreTextTest, DateTimeOrNowTakesNowForTimesWithoutDate) {
  rtl::SetNowSource(&FixedNow);
  EXPECT_EQ(DateTimeOrNow(0.5), 45123.75);
  EXPECT_EQ(DateTimeOrNow(0), 45123.75);
  // Exactly 1 is not below the limit, so the clock is not used.
  EXPECT_EQ(DateTimeOrNow(1), 1);
  EXPECT_EQ(DateTimeOrNow(44000.5), 44000.5);
  rtl::SetNowSource(nullptr);
}

TEST(StoreTest, TagAtGivesOnlyTagsOneToTotal) {
  TStore& s = Store();
  s.Reset();
  s.Total = 5;
  for (std::int32_t n : {1, 3, 5}) EXPECT_EQ(s.TagAt(n), &s.Tags[n]) << n;
  // 6 is the first number above Total; kMaxTags lies inside the table but is refused while Total
  // is 5.
  for (std::int32_t n : {-1, 0, 6, kMaxTags, kTagTableSize, 1 << 30}) EXPECT_EQ(s.TagAt(n), nullptr) << n;
  s.Total = kMaxTags;
  EXPECT_EQ(s.TagAt(kMaxTags), &s.Tags[kMaxTags]);
  // as_const picks the const overload; 25102 is one past the last tag.
  EXPECT_EQ(std::as_const(s).TagAt(kTagTableSize), nullptr);
  s.Reset();
}

}  // namespace
}  // namespace tarvik::core
