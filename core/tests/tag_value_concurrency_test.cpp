/*
 * Sets one writer thread against one reader thread on the global store and counts the moments when
 * the reader meets a state no single write produced. One test does this for the text, number and
 * timestamps of a tag value, the other for finding a tag by name during renames.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/store.h"

namespace tarvik::core {
namespace {

TEST(TagValueConcurrencyTest, ReaderNeverSeesTextOfOneWriteWithNumberOfAnother) {
  Store().Reset();
  Tx2& tag = Store().Tags[1];
  constexpr int kRounds = 100000;
  std::atomic<int> torn{0};

  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) {
      // Odd rounds replace the whole value, even rounds edit its fields in place, so both ways of
      // writing run against the same reader.
      if (i % 2) {
        tag.SetValue({std::to_string(i), double(i), kQualityGood, double(i), double(i)});
      } else {
        tag.UpdateValue([i](Tx2& t) {
          t.Text = std::to_string(i);
          t.AsFloat = i;
          t.Server_timestamp1 = t.Source_timestamp1 = i;
        });
      }
    }
  });
  std::thread reader([&] {
    for (int i = 0; i < kRounds; ++i) {
      const TTagValue v = tag.GetValue();
      // Empty text is accepted, since the reader may run before the first write.
      const std::string expected = v.Text.empty() ? "" : std::to_string(int(v.AsFloat));
      if (v.Text != expected || v.Server_timestamp1 != v.AsFloat) ++torn;
    }
  });
  writer.join();
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(tag.GetText(), std::to_string(kRounds));
  Store().Reset();
}

TEST(TagValueConcurrencyTest, LookupsStayRightWhileATagIsRenamed) {
  Store().Reset();
  TStore& s = Store();
  s.Total = 10;
  s.Tags[8].perem = "a";
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};

  std::thread renamer([&] {
    for (int i = 0; i < 20000; ++i) s.Tags[3].perem = (i % 2) ? "a" : "b";
    done = true;
  });
  std::thread finder([&] {
    while (!done) {
      const std::int32_t n = FindTagNomer("a");
      // Tag 8 keeps the name "a" throughout, so a lookup has an answer even while tag 3 is called
      // "b".
      if (n != 3 && n != 8) ++wrong;
      if (s.Tags[3].perem == "c") ++wrong;
    }
  });
  renamer.join();
  finder.join();
  EXPECT_EQ(wrong.load(), 0);
  Store().Reset();
}

}  // namespace
}  // namespace tarvik::core
