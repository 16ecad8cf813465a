// Lookups and value access in a full tag store (25101 tags).
#include <benchmark/benchmark.h>

#include <string>

#include "core/store/store.h"

namespace {

using namespace tarvik::core;

void FillStore() {
  static bool filled = false;
  if (filled) return;
  TStore& s = Store();
  s.Reset();
  for (int n = 1; n <= kMaxTags; ++n) s.Tags[n].perem = "Объект_" + std::to_string(n) + ".Параметр";
  s.Total = kMaxTags;
  filled = true;
}

const std::string kNearEnd = "Объект_25000.Параметр";

void BM_FindByNameIndex(benchmark::State& state) {
  FillStore();
  for (auto _ : state) benchmark::DoNotOptimize(FindTagNomer(kNearEnd));
}
BENCHMARK(BM_FindByNameIndex)->UseRealTime();

void BM_FindByNameScan(benchmark::State& state) {
  FillStore();
  for (auto _ : state) benchmark::DoNotOptimize(FindTagNomerScan(kNearEnd));
}
BENCHMARK(BM_FindByNameScan)->UseRealTime();

void BM_FindByNameIndexMissing(benchmark::State& state) {
  FillStore();
  for (auto _ : state) benchmark::DoNotOptimize(FindTagNomer("нет_такого"));
}
BENCHMARK(BM_FindByNameIndexMissing)->UseRealTime();

void BM_FindByNumber(benchmark::State& state) {
  FillStore();
  std::int32_t n = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Store().Tags[n].GetValue());  // the value, read under the tag's mutex
    n = n % kMaxTags + 1;
  }
}
BENCHMARK(BM_FindByNumber)->UseRealTime();

void BM_ValueWriteAndRead(benchmark::State& state) {
  FillStore();
  Tx2& tag = Store().Tags[25000];
  double x = 0;
  for (auto _ : state) {
    tag.UpdateValue([x](Tx2& t) {
      t.Text = "123.25";
      t.AsFloat = x;
      t.Quality = kQualityGood;
    });
    benchmark::DoNotOptimize(tag.GetValue());
    x += 1;
  }
}
BENCHMARK(BM_ValueWriteAndRead)->UseRealTime();

void BM_Rename(benchmark::State& state) {
  FillStore();
  TTagName& name = Store().Tags[12345].perem;
  const std::string a = "Объект_12345.Параметр", b = "Объект_12345.Другое";
  bool flip = false;
  for (auto _ : state) {
    name = flip ? a : b;
    flip = !flip;
  }
  name = a;
}
BENCHMARK(BM_Rename)->UseRealTime();

}  // namespace
