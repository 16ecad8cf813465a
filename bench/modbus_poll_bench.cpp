// Modbus polling speed: reads per second of one group of 10 holding registers from a libmodbus
// TCP server on 127.0.0.1, through the poll engine (a poll thread handing each read to its sink,
// and to a main loop as the server does), and through libmodbus's own client doing the same
// reads, side by side in one run. Compare the reads/s counters: the ratio of the first to the last
// is the engine's overhead (the time per iteration of the engine's cases is a counting window).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "modbus/hand_over.h"
#include "modbus/poll_thread.h"
#include "platform/mainloop.h"

namespace {

using namespace tarvik;

constexpr int kRegisters = 10;
constexpr int kSlave = 1;

int RegisterValue(int address) { return (address * 7 + 1) & 0xFFFF; }

// A libmodbus TCP server on 127.0.0.1 (a free port), serving one client at a time.
class TLibmodbusServer {
  public:
    TLibmodbusServer() {
        ctx_ = modbus_new_tcp("127.0.0.1", 0);
        mapping_ = modbus_mapping_new(0, 0, kRegisters, 0);
        for (int a = 0; a < kRegisters; ++a) mapping_->tab_registers[a] = static_cast<std::uint16_t>(RegisterValue(a));
        listener_ = modbus_tcp_listen(ctx_, 1);
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TLibmodbusServer() {
        ::shutdown(listener_, SHUT_RDWR);  // ends the accept
        thread_.join();
        modbus_close(ctx_);
        modbus_mapping_free(mapping_);
        modbus_free(ctx_);
    }
    int Port() const { return port_; }

  private:
    void Serve() {
        std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (modbus_tcp_accept(ctx_, &listener_) >= 0) {
            while (true) {
                const int rc = modbus_receive(ctx_, query);
                if (rc > 0) {
                    modbus_reply(ctx_, query, rc, mapping_);
                } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
                    break;  // the client has gone
                }
            }
            modbus_close(ctx_);
        }
    }

    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* mapping_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TLibmodbusServer& Server() {
    static TLibmodbusServer server;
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
    dev.AdressOfUstr = kSlave;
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
        if (r.REG_TO_OPC[k] != RegisterValue(k - 1)) return false;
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
    modbus_set_slave(ctx, kSlave);
    if (modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus cannot connect");
        modbus_free(ctx);
        return;
    }
    std::uint16_t regs[kRegisters];
    std::int64_t reads = 0;
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 0, kRegisters, regs) != kRegisters || regs[kRegisters - 1] != RegisterValue(kRegisters - 1)) {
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
