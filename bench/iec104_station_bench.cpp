// IEC 104 controlled station: the time of a full station interrogation of 25101 tags (15000
// single points, 10101 measured values) over loopback with k = 12 and w = 8, answered by the
// station on a main loop of its own to the independent master of tests/peers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec104_slave/iec104_slave.h"
#include "platform/mainloop.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_master.h"

namespace {

using namespace tarvik;

constexpr int kPoints = 15000;
constexpr int kMeasured = 10101;
constexpr int kCommonAddress = 1;

void FillProject(int port) {
    core::Store().Reset();
    core::ProjectSettings().Reset();
    core::TStore& st = core::Store();
    core::TProjectSettings& ps = core::ProjectSettings();
    st.TS_map.resize(kPoints + 1);
    st.TIT_map.resize(kMeasured + 1);
    for (int i = 1; i <= kPoints + kMeasured; ++i) {
        core::Tx2& t = st.Tags[++st.Total];
        const bool point = i <= kPoints;
        t.perem = (point ? "p" : "m") + std::to_string(i);
        t.MB_TypeReg = point ? 1 : 4;
        t.MB_NomerReg = i;
        t.IEC_Type_TS = point ? 1 : 0;
        core::TMBConnections& row = point ? st.TS_map[static_cast<std::size_t>(++st.TS_map_count)]
                                          : st.TIT_map[static_cast<std::size_t>(++st.TIT_map_count)];
        row.Name_Perem = t.perem;
        row.Nomer_Reg = i;
    }
    ps.IEC104_enabled = true;
    ps.IEC104_port = port;
    ps.Slave_address = kCommonAddress;
    ps.IEC104_k = 12;
    ps.IEC104_w = 8;
    ps.IEC104_t0 = 30;
    ps.IEC104_t1 = 15;
    ps.IEC104_t2 = 10;
    ps.IEC104_t3 = 20;
}

void BM_Interrogation25101Tags(benchmark::State& state) {
    const int port = peers::FreeLoopbackPort();
    FillProject(port);
    core::Opros_is_Work = true;
    plat::TMainLoop loop;
    iec104_slave::TIec104Slave station(&loop, [](const std::string&, const std::string&) {});
    std::unique_ptr<plat::TTimer> timer;
    std::thread main([&] { loop.Run(); });
    while (!loop.Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto startAt = std::chrono::steady_clock::now();
    loop.Synchronize([&] {
        station.StartIec104Slave();
        timer = std::make_unique<plat::TTimer>(loop, 60, [&] { station.Iec104CommandTimer(); });
    });
    if (station.ListenerPort() != port) {
        state.SkipWithError(station.Started() ? "the station does not listen" : "the station did not start");
        loop.Stop();
        main.join();
        return;
    }
    state.counters["start_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startAt).count();

    std::int64_t objects = 0;
    for (auto _ : state) {
        peers::TIec104Master master("127.0.0.1", port);
        master.StartDt();
        // The start marked every signal as a change: let it go out before the clock starts.
        master.Idle(3000);
        while (master.Receive(0)) {
        }
        const auto start = std::chrono::steady_clock::now();
        const auto answer = master.Interrogate(kCommonAddress, 120000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (const auto& a : answer)
            if (a.cause == 20) objects += static_cast<std::int64_t>(a.objects.size());
        if (answer.empty() || answer.back().cause != 10) state.SkipWithError("no termination");
    }
    state.counters["objects"] = static_cast<double>(objects) / static_cast<double>(state.iterations());
    state.counters["objects/s"] = benchmark::Counter(static_cast<double>(objects), benchmark::Counter::kIsRate);
    loop.Post([&] {
        timer.reset();
        station.StopIec104Slave();
    });
    loop.Stop();
    main.join();
    core::Opros_is_Work = false;
}
BENCHMARK(BM_Interrogation25101Tags)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
