#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/store/store.h"

namespace tarvik::core {
namespace {

TEST(TagValueConcurrencyTest, ReaderNeverSeesTextOfOneWriteWithNumberOfAnother) {
  Store().Reset();
  Tx2& tag = Store().Tags[1];
  constexpr int kRounds = 100000;
  std::atomic<int> torn{0};
  std::atomic<bool> writerDone{false};

  std::thread writer([&] {
    for (int i = 1; i <= kRounds; ++i) {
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
    writerDone = true;
  });
  std::thread reader([&] {  // reads for as long as the writer writes, and at least kRounds times
    for (int i = 0; !writerDone || i < kRounds; ++i) {
      const TTagValue v = tag.GetValue();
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

// Tag 3 is renamed between "b" and "a" while tag 8 stays "a". A lookup that no rename overlapped
// must match the name tag 3 had then; any lookup gives one of the two states.
TEST(TagValueConcurrencyTest, LookupsStayRightWhileATagIsRenamed) {
  Store().Reset();
  TStore& s = Store();
  s.Total = 10;
  s.Tags[8].perem = "a";
  constexpr int kRenames = 20000;
  // Odd while a rename is under way; 2k once k renames are done (rename i names tag 3 "b" for
  // even i, "a" for odd i).
  std::atomic<int> version{0};
  std::atomic<int> wrong{0};

  // Checks the lookups of "a" and "b" against the state `done` completed renames leave.
  auto check = [&](int done, std::int32_t a, std::int32_t b) {
    const bool tag3IsA = done > 0 && (done - 1) % 2 == 1;
    const bool tag3IsB = done > 0 && (done - 1) % 2 == 0;
    if (a != (tag3IsA ? 3 : 8) || b != (tag3IsB ? 3 : 0)) ++wrong;
  };

  std::thread renamer([&] {
    for (int i = 0; i < kRenames; ++i) {
      ++version;
      s.Tags[3].perem = (i % 2) ? "a" : "b";
      ++version;
    }
  });
  std::thread finder([&] {
    while (version.load() < 2 * kRenames) {
      const int before = version.load();
      const std::int32_t a = FindTagNomer("a");
      const std::int32_t b = FindTagNomer("b");
      if ((a != 3 && a != 8) || (b != 0 && b != 3)) ++wrong;
      if (before % 2 == 0 && version.load() == before) check(before / 2, a, b);
    }
  });
  renamer.join();
  finder.join();
  check(kRenames, FindTagNomer("a"), FindTagNomer("b"));
  EXPECT_EQ(wrong.load(), 0);
  Store().Reset();
}

}  // namespace
}  // namespace tarvik::core
