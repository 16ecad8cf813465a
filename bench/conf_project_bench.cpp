// The configurator's open and save of a project of the store's full 25101 tags, side by side
// with the core's own read and write of the same file: open = read + fill of the tag table,
// save = the table back into the store and its slave maps + write.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/tag_grid.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"

namespace {

using namespace tarvik;
using namespace tarvik::core;
namespace fs = std::filesystem;

class TQuietDialogs final : public conf::TConfDialogs {
  public:
    conf::TAnswer Ask(const std::string&, bool) override { return conf::TAnswer::No; }
    void Inform(const std::string&) override {}
    void Error(const std::string&) override {}
    std::string SaveFileName(const std::string&, const std::string&) override { return {}; }
    std::string OpenFileName(const std::string&, const std::string&) override { return {}; }
    void StartDetached(const std::string&) override {}
};

fs::path Home() {
    const fs::path dir = fs::temp_directory_path() / ("conf_project_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Every tag with a Cyrillic name, group and texts; every fourth one in the ТИ slave map.
void WriteFullProject() {
    TStore& st = Store();
    st.Reset();
    ProjectSettings().Reset();
    st.Total = kMaxTags;
    st.TIT_map.assign(static_cast<std::size_t>(kMaxTags / 4 + 6), TMBConnections{});
    for (std::int32_t n = 1; n <= kMaxTags; ++n) {
        Tx2& t = st.Tags[n];
        t.perem = "Teg_" + std::to_string(n);
        t.Rus_name = "Измерение номер " + std::to_string(n);
        t.Obj_Rus_Name = "Группа " + std::to_string(n % 50);
        t.AppName = "dev" + std::to_string(n % 160);
        t.TopicName = "Reg" + std::to_string(n);
        t.slot = kSlotModbus;
        t.Text0 = "Откл";
        t.Text1 = "Вкл";
        t.HiHiLevel = 100.25 + n;
        t.Apertura = 0.01;
        t.unit_of_measure = "кВт";
        t.format_v = "0.00";
        t.MB_NomerReg = -1;
        t.MB_TypeReg = -1;
        if (n % 4 == 0) {
            TMBConnections& m = st.TIT_map[static_cast<std::size_t>(++st.TIT_map_count)];
            m.Name_Perem = t.perem.Get();
            m.Nomer_Reg = n;
            t.x1 = st.TIT_map_count;
            t.y1 = 4;
            t.MB_NomerReg = n;
            t.MB_TypeReg = 4;
        }
    }
    WriteProjectFileAt(Home() / "main.gpr", false);
    st.Reset();
}

void BM_CoreRead25101(benchmark::State& state) {
    WriteFullProject();
    for (auto _ : state)
        if (!ReadProjectFileAt(Home() / "main.gpr", false).complete) state.SkipWithError("not read whole");
}
BENCHMARK(BM_CoreRead25101)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConfOpen25101(benchmark::State& state) {
    WriteFullProject();
    for (auto _ : state) {
        conf::StartConfigurator(Home());
        conf::TTagGrid grid;
        grid.Fill_tag_grid();
        if (grid.RowCount() != kMaxTags + 1) state.SkipWithError("rows missing");
        state.PauseTiming();
        conf::StopConfigurator();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConfOpen25101)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts of the open: start-up (read, plug-in slots, Modbus.cfg) and the fill alone.
void BM_ConfStart25101(benchmark::State& state) {
    WriteFullProject();
    for (auto _ : state) {
        conf::StartConfigurator(Home());
        state.PauseTiming();
        conf::StopConfigurator();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConfStart25101)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConfFill25101(benchmark::State& state) {
    WriteFullProject();
    conf::StartConfigurator(Home());
    conf::TTagGrid grid;
    for (auto _ : state) grid.Fill_tag_grid();
    conf::StopConfigurator();
}
BENCHMARK(BM_ConfFill25101)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoreWrite25101(benchmark::State& state) {
    WriteFullProject();
    ReadProjectFileAt(Home() / "main.gpr", false);
    for (auto _ : state) WriteProjectFileAt(Home() / "main.gpr", false);
}
BENCHMARK(BM_CoreWrite25101)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConfSave25101(benchmark::State& state) {
    WriteFullProject();
    conf::StartConfigurator(Home());
    conf::TTagGrid grid;
    grid.Fill_tag_grid();
    TQuietDialogs dialogs;
    for (auto _ : state)
        if (!grid.Save_project(conf::ConfState(), dialogs, false, false).written) state.SkipWithError("not written");
    conf::StopConfigurator();
    fs::remove_all(Home());
    Store().Reset();
}
BENCHMARK(BM_ConfSave25101)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
