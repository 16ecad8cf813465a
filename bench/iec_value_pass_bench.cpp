// The value pass of the IEC master plug-ins over 900 stations and 50000 signals, 1 % of them new
// per pass, beside a plain loop that reads and clears the same new-value flags, and beside a pass
// that scans the whole signal list once per station.
#include <benchmark/benchmark.h>

#include <string>

#include "iec/signals/tag_signal_list.h"
#include "plugins/iec/frame/iec_frame.h"

namespace {

using namespace tarvik;

constexpr int kStations = 900;
constexpr int kSignals = 50000;
constexpr int kNewEvery = 100;  // 1 %

iec_master::TIecFrame& Frame() {
    static iec_master::TIecFrame* frame = [] {
        auto* f = new iec_master::TIecFrame;
        f->initialised = true;
        std::string text;
        int made = 0;
        for (int i = 1; i <= kStations; ++i) {
            text += "KP," + std::to_string(i) + ",1,S" + std::to_string(i) + ",10.0." + std::to_string(i / 250) + "." +
                    std::to_string(i % 250) + "\nPRM_T,2404\n";
            const int count = kSignals * i / kStations - made;
            for (int j = 0; j < count; ++j, ++made)
                text += (j % 2 ? "TIT,1,1,,\"m" : "TS,1,1,,\"p") + std::to_string(j) + "\",1,1," + std::to_string(j + 1) +
                        "\n";
        }
        f->LoadConfig(text);
        f->BuildTagTable();
        f->BuildStationModel();
        return f;
    }();
    return *frame;
}

// Marks the next 1 % of the signals new, outside the timed part of the iteration.
void MarkNew(benchmark::State& state, int& shift) {
    state.PauseTiming();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    ++shift;
    for (int k = shift % kNewEvery; k < signals.Count(); k += kNewEvery) signals.GetTag(k)->SetPrNew(true);
    state.ResumeTiming();
}

void BM_ValuePass(benchmark::State& state) {
    iec_master::TIecFrame& frame = Frame();
    if (iec::IecTagSignals().Count() != kSignals) state.SkipWithError("signal list not built");
    int shift = 0;
    for (auto _ : state) {
        MarkNew(state, shift);
        frame.ProcessValues();
    }
    state.counters["signals"] = iec::IecTagSignals().Count();
}
BENCHMARK(BM_ValuePass)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PlainFlagLoop(benchmark::State& state) {
    Frame();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    int shift = 0;
    for (auto _ : state) {
        MarkNew(state, shift);
        int taken = 0;
        for (int k = 0; k < signals.Count(); ++k) taken += signals.GetTag(k)->TakeNew() ? 1 : 0;
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_PlainFlagLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole list once per station, taking only the station's own new signals.
void BM_ScanPerStation(benchmark::State& state) {
    iec_master::TIecFrame& frame = Frame();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    const auto& places = frame.Places();
    int shift = 0;
    for (auto _ : state) {
        MarkNew(state, shift);
        int taken = 0;
        for (int i = 1; i <= kStations; ++i)
            for (int k = 0; k < signals.Count(); ++k)
                if (signals.GetTag(k)->prNew() && places[static_cast<std::size_t>(k)].station == i)
                    taken += signals.GetTag(k)->TakeNew() ? 1 : 0;
        benchmark::DoNotOptimize(taken);
    }
}
BENCHMARK(BM_ScanPerStation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
