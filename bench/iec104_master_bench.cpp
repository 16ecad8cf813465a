// IEC 104 master: the wall-clock time of a station interrogation of 20000 signals (10000 single
// points, 10000 measured values) answered by tarviksrv's IEC 104 station over loopback (k = 12,
// w = 8), taken in the same run by the master plug-in's connection (an active station over its
// channel thread, the values unpacked into the signal list) and by the independent master of
// tests/peers. The iteration time is the plug-in's; master_ms and plugin_per_master compare.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "iec/base/tests/link_params_fixture.h"
#include "plugins/iec/clients104.h"
#include "plugins/iec/station_connections.h"
#include "tests/e2e/iec104_home.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/iec104_master.h"

namespace {

using namespace tarvik;
using Clock = std::chrono::steady_clock;

constexpr int kCommonAddress = 1;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The receive sequence number of the connection: one more for every I frame taken.
std::int32_t Vr(iec_master::TClients104& list) {
    iec_master::TClient104Slot* slot = list.GetItem(0);
    std::lock_guard guard(slot->Lock());
    return slot->Client().vr();
}

void BM_Interrogation20000Signals(benchmark::State& state) {
    e2e::TIec104Home home{.dir = std::filesystem::temp_directory_path() / ("tarvik_iec104mb_" + std::to_string(::getpid())),
                          .points = 10000,
                          .measured = 10000,
                          .commonAddress = kCommonAddress};
    if (!e2e::WriteIec104Home(home)) {
        state.SkipWithError("the home was not written");
        return;
    }
    e2e::TDaemon daemon(TARVIKSRV_PATH, home.dir);
    if (!daemon.WaitFullStart()) {
        state.SkipWithError("tarviksrv did not start");
        return;
    }
    e2e::AddIec104HomeSignals(home);

    double masterMs = 0, pluginMs = 0;
    std::int64_t objects = 0;
    for (auto _ : state) {
        // The independent master: connect, drain what the station sends at first, interrogate.
        std::size_t frames = 0;
        {
            peers::TIec104Master master("127.0.0.1", home.iecPort);
            master.StartDt();
            master.Idle(3000);
            while (master.Receive(0)) {
            }
            const auto start = Clock::now();
            const auto answer = master.Interrogate(kCommonAddress, 120000);
            masterMs += Ms(Clock::now() - start);
            for (const auto& a : answer) {
                if (a.cause == 3) continue;  // spontaneous, left from the start
                ++frames;
                if (a.cause == 20) objects += static_cast<std::int64_t>(a.objects.size());
            }
            if (answer.empty() || answer.back().cause != 10) state.SkipWithError("the master saw no termination");
        }

        // The plug-in's connection: connect (its start-up interrogation runs), wait until the
        // station is quiet, then interrogate and wait for as many I frames as the master got.
        iec_master::TClients104 list;
        iec_master::TStationConnections connections(list, "");
        connections.ChannelFirstConnectPauseMs = 50;
        std::vector<std::unique_ptr<iec_master::TIecStation104>> stations;
        stations.push_back(std::make_unique<iec_master::TIecStation104>());
        stations[0]->Address = "127.0.0.1";
        stations[0]->Port = home.iecPort;
        std::vector<iec::TPrmn> prms{iec::Prm104()};
        prms[0].Port = home.iecPort;
        prms[0].CommonAsduAddress = kCommonAddress;
        connections.Start(stations, prms);
        std::int32_t last = -1;
        auto quietSince = Clock::now();
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < limit) {
            connections.Tick();
            const std::int32_t vr = Vr(list);
            if (vr != last || vr == 0) {
                last = vr;
                quietSince = Clock::now();
            } else if (Clock::now() - quietSince > std::chrono::seconds(2)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::int32_t vr0 = Vr(list);
        const auto start = Clock::now();
        list.GetItem(0)->Client().FReqOpros = true;
        bool done = false;
        while (!done && Clock::now() < limit + std::chrono::seconds(120)) {
            connections.Tick();
            done = (Vr(list) - vr0 + 32768) % 32768 >= static_cast<std::int32_t>(frames);
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double ms = Ms(Clock::now() - start);
        pluginMs += ms;
        state.SetIterationTime(ms / 1000.0);
        if (!done) state.SkipWithError("the plug-in's interrogation did not end");
        connections.Stop();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["objects"] = static_cast<double>(objects) / n;
    state.counters["plugin_ms"] = pluginMs / n;
    state.counters["master_ms"] = masterMs / n;
    state.counters["plugin_per_master"] = masterMs > 0 ? pluginMs / masterMs : 0;
    e2e::ClearIec104HomeSignals();
    daemon.Stop();
    std::filesystem::remove_all(home.dir);
}
BENCHMARK(BM_Interrogation20000Signals)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
