/*
 * Checks that tag names, the name index and the tag values stay consistent through renames,
 * changes of Total and resets. Names are assigned through the tags and then looked up, with the
 * plain scan as the yardstick for the index. The tests work on the one process-wide store, which
 * the fixture resets around each of them.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/store/store.h"

namespace tarvik::core {
namespace {

class TagStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Store().Reset(); }
  void TearDown() override { Store().Reset(); }
};

TEST_F(TagStoreTest, FullProjectFillsTagsToLastElementAndTagZeroHoldsNoTag) {
  TStore& s = Store();
  // The index takes these names while Total is still 0; Total limits the lookup, not the indexing.
  for (int n = 1; n <= kMaxTags; ++n) s.Tags[n].perem = "t" + std::to_string(n);
  s.Total = kMaxTags;
  EXPECT_EQ(s.Tags.size(), 25102);
  EXPECT_EQ(s.Tags[25101].perem, "t25101");
  EXPECT_EQ(FindTagNomer("t25101"), 25101);
  EXPECT_EQ(FindTagNomer("t1"), 1);
  EXPECT_TRUE(s.Tags[0].perem.empty());

  s.Tags[0].perem = "zero";  // element 0 is never a tag, so its name is never found
  EXPECT_EQ(FindTagNomer("zero"), 0);
  EXPECT_EQ(FindTagNomerScan("zero"), 0);
}

TEST_F(TagStoreTest, LookupIsExactAndCaseSensitiveAndFirstOfDuplicatesWins) {
  TStore& s = Store();
  s.Total = 10;
  s.Tags[3].perem = "x";
  s.Tags[7].perem = "x";
  s.Tags[4].perem = "Abc";
  EXPECT_EQ(FindTagNomer("x"), 3);
  EXPECT_EQ(FindTagNomer("abc"), 0);
  EXPECT_EQ(FindTagNomer("Abc "), 0);
  EXPECT_EQ(FindTagNomer("Abc"), 4);

  s.Tags[3].perem = "y";  // renaming the first moves the answer to the next
  EXPECT_EQ(FindTagNomer("x"), 7);
  EXPECT_EQ(FindTagNomer("y"), 3);
  s.Total = 5;  // tags above Total are not found
  // Only tag 7 still carries "x", and 7 is above 5.
  EXPECT_EQ(FindTagNomer("x"), 0);
  s.Total = 10;
  s.Tags[7].perem = s.Tags[4].perem;  // assignment from another tag's name
  EXPECT_EQ(FindTagNomer("x"), 0);
  EXPECT_EQ(FindTagNomer("Abc"), 4);
  s.Tags[4].perem = "";
  // Tags 4 and 7 both carried "Abc"; with 4 emptied, 7 is the lowest left.
  EXPECT_EQ(FindTagNomer("Abc"), 7);
}

TEST_F(TagStoreTest, EmptyNameIsFoundLikeAnyOther) {
  TStore& s = Store();
  s.Total = 3;
  s.Tags[1].perem = "a";
  s.Tags[3].perem = "c";
  // Tag 2 was never named, so it is the first with an empty name.
  EXPECT_EQ(FindTagNomer(""), 2);
  EXPECT_EQ(FindTagNomerScan(""), 2);
}

TEST_F(TagStoreTest, IndexAgreesWithScanOverRandomRenamesAndTotals) {
  TStore& s = Store();
  std::mt19937 rng(12345);
  const std::vector<std::string> pool = {"", "a", "b", "c", "d", "Tag1", "tag1", "Давление"};
  // Totals run from 0, where nothing may be found, to 320, past the 300 tags that get names; the
  // fixed seed repeats the same sequence on each run.
  std::uniform_int_distribution<int> tag(1, 300), name(0, int(pool.size()) - 1), total(0, 320);
  s.Total = 300;
  for (int step = 0; step < 3000; ++step) {
    if (step % 50 == 0) s.Total = total(rng);
    s.Tags[tag(rng)].perem = pool[name(rng)];
    for (const auto& p : pool) {
      ASSERT_EQ(FindTagNomer(p), FindTagNomerScan(p)) << "step " << step << " name " << p;
    }
  }
}

TEST_F(TagStoreTest, ResetEmptiesTagsIndexAndTables) {
  TStore& s = Store();
  s.Total = 2;
  s.Tags[2].perem = "p";
  s.Tags[2].Text = "5";
  s.Users.resize(3);
  s.User_count = 2;
  s.Reset();
  EXPECT_EQ(s.Total, 0);
  EXPECT_TRUE(s.Tags[2].perem.empty());
  EXPECT_TRUE(s.Tags[2].Text.empty());
  // Total is raised again so that the 0 below shows an emptied index and not just the Total limit.
  s.Total = 2;
  EXPECT_EQ(FindTagNomer("p"), 0);
  EXPECT_EQ(s.Users.size(), 1u);  // element 0 present, holds nothing
  EXPECT_EQ(s.User_count, 0);
  EXPECT_TRUE(s.Archive_dbs.empty());  // archive databases count from 0
  EXPECT_EQ(s.Prev_texts.size(), 25102u);
  s.Tags[2].perem = "q";  // the numbers survive the reset
  EXPECT_EQ(FindTagNomer("q"), 2);
}

TEST_F(TagStoreTest, ValueIsReadAndWrittenAsOneRecord) {
  Tx2& t = Store().Tags[1];
  t.SetValue({"12.5", 12.5, kQualityGood, 45000.5, 45000.25});
  TTagValue v = t.GetValue();
  EXPECT_EQ(v.Text, "12.5");
  EXPECT_EQ(v.AsFloat, 12.5);
  EXPECT_EQ(v.Quality, kQualityGood);
  EXPECT_EQ(v.Server_timestamp1, 45000.5);
  EXPECT_EQ(v.Source_timestamp1, 45000.25);
  // Changes two fields only; the number must keep its 12.5, which the last check reads back.
  t.UpdateValue([](Tx2& x) {
    x.Text = "???";
    x.Quality = kQualityBad;
  });
  EXPECT_EQ(t.GetText(), "???");
  EXPECT_EQ(t.ReadValue([](const Tx2& x) { return x.AsFloat; }), 12.5);
}

}  // namespace
}  // namespace tarvik::core
