// Project file: writing and reading a project of the store's full 25101 tags.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"

namespace {

using namespace tarvik::core;

// Every tag with a Cyrillic name, group, texts and limits, as a large real project has them.
void FillFullStore() {
    TStore& st = Store();
    st.Reset();
    ProjectSettings().Reset();
    st.Total = kMaxTags;
    for (std::int32_t n = 1; n <= kMaxTags; ++n) {
        Tx2& t = st.Tags[n];
        t.perem = "Тег_" + std::to_string(n);
        t.Rus_name = "Измерение номер " + std::to_string(n);
        t.Obj_Rus_Name = "Группа " + std::to_string(n % 50);
        t.Pod_Group = "Подгруппа " + std::to_string(n % 7);
        t.AppName = "dev" + std::to_string(n % 160);
        t.TopicName = "Reg" + std::to_string(n);
        t.slot = 123;
        t.Text = "12.5";
        t.Text0 = "Откл";
        t.Text1 = "Вкл";
        t.HiHiLevel = 100.25 + n;
        t.LoLevel = -3.5;
        t.Apertura = 0.01;
        t.MB_NomerReg = n;
        t.unit_of_measure = "кВт";
        t.format_v = "0.00";
    }
}

std::filesystem::path BenchFile() {
    return std::filesystem::temp_directory_path() /
           ("project_file_bench_" + std::to_string(::getpid()) + ".gpr");
}

void BM_WriteProject25101(benchmark::State& state) {
    FillFullStore();
    const std::filesystem::path path = BenchFile();
    for (auto _ : state) WriteProjectFileAt(path, false);
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}
BENCHMARK(BM_WriteProject25101)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadProject25101(benchmark::State& state) {
    FillFullStore();
    const std::filesystem::path path = BenchFile();
    WriteProjectFileAt(path, false);
    for (auto _ : state) {
        const TProjectReadResult r = ReadProjectFileAt(path, false);
        if (!r.complete || Store().Total != kMaxTags) state.SkipWithError("project not read whole");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_ReadProject25101)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
