// The source path for internal tags with no consumers: values per second on one thread, and on
// several threads each writing its own tags.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/values/source_path.h"

namespace {

using namespace tarvik::core;

constexpr int kTagsPerThread = 1000;
constexpr int kMaxThreads = 8;

// Precomputed value texts, so the bench measures the path and not the number formatting.
const std::vector<std::string>& Texts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t;
        for (int i = 0; i < 1024; ++i) t.push_back(std::to_string(i * 0.25));
        return t;
    }();
    return texts;
}

const std::vector<std::string>& Names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n(kTagsPerThread * kMaxThreads + 1);
        TStore& s = Store();
        s.Reset();
        for (int i = 1; i < static_cast<int>(n.size()); ++i) {
            n[i] = "Объект_" + std::to_string(i) + ".Параметр";
            s.Tags[i].perem = n[i];
            s.Tags[i].slot = kSlotInternal;
            s.Tags[i].analog_perem = true;
        }
        s.Total = static_cast<int>(n.size()) - 1;
        return n;
    }();
    return names;
}

// Every call is a change (the text differs from the previous one), so the change handler runs.
void BM_SourcePathInternal(benchmark::State& state) {
    const auto& names = Names();
    const auto& texts = Texts();
    const int first = state.thread_index() * kTagsPerThread + 1;
    std::size_t k = 0;
    int tag = 0;
    for (auto _ : state) {
        const int n = first + tag;
        SetNewValueToPeremNomer(names[n], n, texts[k & 1023], 0, 0, 192, 45000.5, 45000.5);
        if (++tag == kTagsPerThread) {
            tag = 0;
            ++k;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourcePathInternal)->Threads(1)->Threads(4)->UseRealTime();

// The same text again: stored, but no change.
void BM_SourcePathUnchanged(benchmark::State& state) {
    const auto& names = Names();
    for (auto _ : state) SetNewValueToPeremNomer(names[1], 1, "5", 0, 0, 192, 45000.5, 45000.5);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SourcePathUnchanged)->UseRealTime();

}  // namespace
