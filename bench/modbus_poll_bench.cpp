// Modbus polling speed: reads per second of one group of 10 holding registers from the libmodbus
// test server (modbus_test_server) over TCP on 127.0.0.1, through the poll engine (a poll thread
// handing each read to its sink, and to a main loop as the server does), and through libmodbus's
// own client doing the same reads, side by side in one run. Compare the reads/s counters: the
// ratio of the first to the last is the engine's overhead (the time per iteration of the engine's
// cases is a counting window).
#include <benchmark/benchmark.h>
#include <modbus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "modbus/hand_over.h"
#include "modbus/poll_thread.h"
#include "platform/mainloop.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"

namespace {

using namespace tarvik;

constexpr int kRegisters = 10;

// modbus_test_server on a free port of 127.0.0.1, serving the registers of modbus_test_data.h.
const peers::TModbusPeer& Server() {
    static const peers::TModbusPeer server{peers::TModbusPeerOptions{}};
    return server;
}

// The poll thread reads on its own; each iteration counts the reads it delivers in a window of
// 20 ms while the measuring thread sleeps, so the measurement takes no CPU from it.
void RunPollThread(benchmark::State& state, modbus::TOpros_device& thread, const std::atomic<std::int64_t>& reads,
                   const std::atomic<std::int64_t>& bad) {
    thread.Start();
    while (reads.load(std::memory_order_acquire) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::int64_t counted = 0;
    for (auto _ : state) {
        const std::int64_t before = reads.load(std::memory_order_acquire);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        counted += reads.load(std::memory_order_acquire) - before;
    }
    state.counters["reads/s"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kIsRate);
    thread.Terminate();
    thread.WaitFor();
    if (bad.load() > 0) state.SkipWithError("a read failed");
}

void Configure(modbus::TModbusTables& t, modbus::TOpros_device& thread) {
    t.MBtimout = 60;
    t.povtornZapros = 0;
    t.Opros_is_Work = true;
    t.Use_TCP_client_thread = true;
    modbus::TModBus_dev dev;
    dev.Name = "bench";
    dev.RTU_TCP = modbus::kModbusTcp;
    dev.IP_adress = "127.0.0.1";
    dev.PortTCP = Server().Port();
    dev.AdressOfUstr = peers::kModbusTestSlave;
    dev.Timeout_Vosstan_Svyaz = 1;
    dev.Kol_Groups_REG_MB = 1;
    dev.Group_of_REG.resize(3);
    dev.Takt_Oprosa.resize(3);
    dev.Group_of_REG[1].Type_OF_REG = modbus::kHoldingRegisters;
    dev.Group_of_REG[1].NachReg_Xxxx = 1;
    dev.Group_of_REG[1].DlinaZaprosa_Xxxx = kRegisters;
    thread.Tables = &t;
    thread.Number_of_Thread = 1;
    thread.Port = thread.Host_Thread = dev.IP_adress;
    thread.Port_Thread = dev.PortTCP;
    thread.Port_Name = "127.0.0.1:" + std::to_string(dev.PortTCP);
    thread.AddDevice(dev, 1);
}

bool GoodRead(const modbus::TGroupReadResult& r) {
    if (r.Tekush_Alarm || r.Kol_REG != kRegisters) return false;
    for (int k = 1; k <= kRegisters; ++k)
        if (r.REG_TO_OPC[k] != peers::TestHoldingRegister(k - 1)) return false;
    return true;
}

// The poll engine, each read handed to the thread's sink.
void BM_PollEngine(benchmark::State& state) {
    modbus::TModbusTables t;
    modbus::TOpros_device thread;
    Configure(t, thread);
    std::atomic<std::int64_t> reads{0}, bad{0};
    thread.Deliver = [&](const modbus::TGroupReadResult& r) {
        if (!GoodRead(r)) bad.fetch_add(1);
        reads.fetch_add(1, std::memory_order_release);
        return true;
    };
    RunPollThread(state, thread, reads, bad);
}
BENCHMARK(BM_PollEngine)->UseRealTime()->MinTime(2.0);

// The poll engine as the server runs it: each read handed over to a main loop on another thread.
void BM_PollEngineHandedToMainLoop(benchmark::State& state) {
    modbus::TModbusTables t;
    modbus::TOpros_device thread;
    Configure(t, thread);
    plat::TMainLoop loop;
    std::thread loopThread([&] { loop.Run(); });
    std::atomic<std::int64_t> reads{0}, bad{0};
    thread.Deliver = [&](const modbus::TGroupReadResult& r) {
        return modbus::HandOver(
            &loop,
            [&] {
                if (!GoodRead(r)) bad.fetch_add(1);
                reads.fetch_add(1, std::memory_order_release);
            },
            [&thread] { return thread.Terminated(); });
    };
    RunPollThread(state, thread, reads, bad);
    loop.Stop();
    loopThread.join();
}
BENCHMARK(BM_PollEngineHandedToMainLoop)->UseRealTime()->MinTime(2.0);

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

}  // namespace
