// Modbus polling, side by side in one run, against the libmodbus test server (modbus_test_server)
// over TCP on 127.0.0.1:
// - one fast line: reads per second of one group of 10 holding registers through the poll engine
//   alone (BM_PollEngine), through the server's master with its hand-over to a main loop and the
//   register binding into the tag store (BM_ServerMaster), and through libmodbus's own client
//   (BM_LibmodbusClient): the ratio of the last two is the cost of the engine and the hand-over;
// - the same line polled by the configurator's test poll with its Modbus window as host, the
//   grid's value columns refreshed (BM_ConfiguratorWindow), to set beside BM_ServerMaster;
// - 100 devices on 100 lines whose values do not change, polled by the server's master
//   (BM_HundredDevicesUnchanged): the CPU of the main loop's thread beside that of the rest of
//   the process (the poll threads), each in percent of one core, and the reads per second.
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/store/store.h"
#include "core/values/value_consumers.h"
#include "links/modbus_master.h"
#include "modbus/poll_thread.h"
#include "platform/mainloop.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"

#ifdef TARVIK_BENCH_CONF_WINDOW
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QTest>
#include <filesystem>

#include "configurator/model/conf_state.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/mb_window.h"
#include "configurator/ui/tests/offscreen_app.h"
#include "modbus/modbus_cfg.h"
#endif

namespace {

using namespace tarvik;

constexpr int kRegisters = 10;
constexpr int kDevices = 100;

// modbus_test_server on kDevices free ports of 127.0.0.1, serving the registers of
// modbus_test_data.h.
const peers::TModbusPeer& Server() {
    static const peers::TModbusPeer server{peers::TModbusPeerOptions{.tcpPorts = kDevices}};
    return server;
}

// A device with one group of kRegisters holding registers, each a register tag "r<k>", on port
// `port` of the server.
modbus::TModBus_dev Device(const std::string& name, int port) {
    modbus::TModBus_dev dev;
    dev.Name = name;
    dev.RTU_TCP = modbus::kModbusTcp;
    dev.IP_adress = "127.0.0.1";
    dev.PortTCP = port;
    dev.AdressOfUstr = peers::kModbusTestSlave;
    dev.Timeout_Vosstan_Svyaz = 1;
    dev.Kol_Groups_REG_MB = 1;
    dev.Group_of_REG.resize(3);
    dev.Takt_Oprosa.resize(3);
    modbus::TREG_MB& group = dev.Group_of_REG[1];
    group.Type_OF_REG = modbus::kHoldingRegisters;
    group.NachReg_Xxxx = 1;
    group.DlinaZaprosa_Xxxx = kRegisters;
    for (int k = 1; k <= kRegisters; ++k) {
        modbus::TTAG_REG& r = group.TagS[++group.Kol_TagS];
        r.Name_Tag = "r" + std::to_string(k);
        r.Nomer_Regist = k;
        r.Mnogitel = 1;
    }
    return dev;
}

void SetLine(modbus::TModbusTables& t) {
    t.MBtimout = 60;
    t.povtornZapros = 0;
    t.Opros_is_Work = true;
    t.Use_TCP_client_thread = true;
}

bool GoodRead(const modbus::TGroupReadResult& r) {
    if (r.Tekush_Alarm || r.Kol_REG != kRegisters) return false;
    for (int k = 1; k <= kRegisters; ++k)
        if (r.REG_TO_OPC[k] != peers::TestHoldingRegister(k - 1)) return false;
    return true;
}

// Counts `reads` in windows of 20 ms while the measuring thread sleeps, so the measurement takes
// no CPU from the poll threads.
void CountReads(benchmark::State& state, const std::function<std::uint64_t()>& reads) {
    const auto start = std::chrono::steady_clock::now();
    while (reads() < 10 && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::uint64_t counted = 0;
    for (auto _ : state) {
        const std::uint64_t before = reads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counted += reads() - before;
    }
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
}

// The poll engine, each device visit handed to the thread's sink.
void BM_PollEngine(benchmark::State& state) {
    modbus::TModbusTables t;
    SetLine(t);
    modbus::TOpros_device thread;
    thread.Tables = &t;
    thread.Number_of_Thread = 1;
    thread.Port = thread.Host_Thread = "127.0.0.1";
    thread.Port_Thread = Server().Port();
    thread.Port_Name = "127.0.0.1:" + std::to_string(Server().Port());
    thread.AddDevice(Device("bench", Server().Port()), 1);
    std::atomic<std::uint64_t> reads{0}, bad{0};
    thread.Deliver = [&](std::vector<modbus::TGroupReadResult>&& visit) {
        for (const auto& r : visit)
            if (!GoodRead(r)) bad.fetch_add(1);
        reads.fetch_add(visit.size(), std::memory_order_release);
        return true;
    };
    thread.Start();
    CountReads(state, [&] { return reads.load(std::memory_order_acquire); });
    thread.Terminate();
    thread.WaitFor();
    if (bad.load() > 0) state.SkipWithError("a read failed");
}
BENCHMARK(BM_PollEngine)->UseRealTime()->MinTime(2.0);

// The server's master on `devices` devices (one line each) with a main loop on a thread of its
// own: the store holds a tag for every register tag.
class TServerRun {
  public:
    explicit TServerRun(int devices) : loopThread_([this] { loop_.Run(); }) {
        core::Store().Reset();
        core::ResetValueConsumers();
        SetLine(tables_);
        tables_.Kol_ModBus_dev = devices;
        core::TStore& store = core::Store();
        for (int d = 1; d <= devices; ++d) {
            const std::string name = "D" + std::to_string(d);
            tables_.ModBus_dev[d] = Device(name, Server().Port(static_cast<std::size_t>(d - 1)));
            for (int k = 1; k <= kRegisters; ++k) {
                core::Tx2& tag = store.Tags[++store.Total];
                tag.perem = name + ".r" + std::to_string(k);
                tag.slot = core::kSlotModbus;
                tag.AppName = name;
                tag.TopicName = "r" + std::to_string(k);
            }
        }
        master_ = std::make_unique<links::TServerModbusMaster>(loop_, tables_);
        master_->BindModbusRegistersToTags();
        std::string errors;
        master_->Start_Polling(errors);
    }
    ~TServerRun() {
        master_->Stop_Polling();
        loop_.Stop();
        loopThread_.join();
        master_.reset();
        core::Store().Reset();
    }
    std::uint64_t Reads() const { return master_->StoredReads(); }
    // CPU time of the main loop's thread, seconds.
    double LoopCpu() {
        clockid_t id;
        pthread_getcpuclockid(loopThread_.native_handle(), &id);
        return Seconds(id);
    }
    static double ProcessCpu() { return Seconds(CLOCK_PROCESS_CPUTIME_ID); }

  private:
    static double Seconds(clockid_t id) {
        timespec ts{};
        clock_gettime(id, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
    plat::TMainLoop loop_;
    std::thread loopThread_;
    modbus::TModbusTables tables_;
    std::unique_ptr<links::TServerModbusMaster> master_;
};

// One line through the server's master: poll thread, hand-over, binding, tag store.
void BM_ServerMaster(benchmark::State& state) {
    TServerRun run(1);
    CountReads(state, [&] { return run.Reads(); });
}
BENCHMARK(BM_ServerMaster)->UseRealTime()->MinTime(2.0);

#ifdef TARVIK_BENCH_CONF_WINDOW
// One line through the configurator's test poll: poll thread, hand-over to the window's loop,
// decoding into the value table, the grid refreshed every 500 ms, all on the Qt main thread.
void BM_ConfiguratorWindow(benchmark::State& state) {
    conf::App();
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_conf_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    {
        auto t = std::make_unique<modbus::TModbusTables>();
        SetLine(*t);
        t->ModBus_dev[1] = Device("bench", Server().Port());
        t->Kol_ModBus_dev = 1;
        modbus::Save_Modbus_cfg(home / "Modbus.cfg", *t);
    }
    conf::StartConfigurator(home);
    {
        conf::TScriptedDialogs dialogs;
        conf::TMainWindow window(dialogs);
        conf::TOPCForm* form = conf::InstallModbusWindow(window);
        form->show();
        form->List()->setCurrentRow(0);
        dialogs.answers = {conf::TAnswer::Yes};
        form->Command(QStringLiteral("Button_poll"))->trigger();
        conf::TTestPoll& poll = form->TestPoll();
        if (!QTest::qWaitFor([&] { return poll.Reads() >= 10; }, 10000)) state.SkipWithError("no reads");
        std::uint64_t counted = 0;
        for (auto _ : state) {
            const std::uint64_t before = poll.Reads();
            QTest::qWait(20);
            counted += poll.Reads() - before;
        }
        state.counters["reads/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
        form->Command(QStringLiteral("Button_poll"))->trigger();
    }
    conf::StopConfigurator();
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_ConfiguratorWindow)->UseRealTime()->MinTime(2.0);
#endif

// libmodbus's own client: modbus_read_registers of the same 10 registers.
void BM_LibmodbusClient(benchmark::State& state) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", Server().Port());
    modbus_set_slave(ctx, peers::kModbusTestSlave);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus cannot connect");
        modbus_free(ctx);
        return;
    }
    std::uint16_t regs[kRegisters];
    std::int64_t reads = 0;
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 0, kRegisters, regs) != kRegisters ||
            regs[kRegisters - 1] != peers::TestHoldingRegister(kRegisters - 1)) {
            state.SkipWithError("a read failed");
            break;
        }
        ++reads;
    }
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(reads), benchmark::Counter::kIsRate);
    modbus_close(ctx);
    modbus_free(ctx);
}
BENCHMARK(BM_LibmodbusClient)->UseRealTime()->MinTime(2.0);

// 100 devices whose values never change: the main loop's CPU beside the poll threads'.
void BM_HundredDevicesUnchanged(benchmark::State& state) {
    TServerRun run(kDevices);
    const auto start = std::chrono::steady_clock::now();
    while (run.Reads() < 2 * kDevices && std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    double loopCpu = 0, processCpu = 0, wall = 0;
    std::uint64_t reads = 0;
    for (auto _ : state) {
        const double loop0 = run.LoopCpu(), process0 = TServerRun::ProcessCpu();
        const std::uint64_t reads0 = run.Reads();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        loopCpu += run.LoopCpu() - loop0;
        processCpu += TServerRun::ProcessCpu() - process0;
        reads += run.Reads() - reads0;
    }
    state.counters["main_cpu_%"] = 100 * loopCpu / wall;
    state.counters["poll_cpu_%"] = 100 * (processCpu - loopCpu) / wall;
    state.counters["reads/s"] = static_cast<double>(reads) / wall;
}
BENCHMARK(BM_HundredDevicesUnchanged)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
