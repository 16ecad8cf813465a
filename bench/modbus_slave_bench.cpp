// Modbus TCP slave: requests per second of a 10-register read (FC 3) from four libmodbus
// clients at once, against the slave on a main loop of its own on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "modbus_slave/slave_server.h"
#include "platform/mainloop.h"
#include "tests/peers/free_port.h"

namespace {

using namespace tarvik;

void BM_SlaveRead10Registers4Clients(benchmark::State& state) {
    core::Store().Reset();
    core::ProjectSettings().Reset();
    core::ProjectSettings().Slave_address = 1;
    core::ProjectSettings().MB_TCP1_enabled = true;
    core::ProjectSettings().MB_TCP1_port = peers::FreeLoopbackPort();
    core::Store().MB_slot_count[1] = 1;
    core::Server_started = true;
    plat::TMainLoop loop;
    modbus_slave::TModbusSlaveServer slave(&loop);
    loop.Post([&] { slave.Start_MB_Slave(); });
    std::thread main([&] { loop.Run(); });

    constexpr int kClients = 4;
    std::int64_t requests = 0;
    for (auto _ : state) {
        std::atomic<std::int64_t> done{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&] {
                modbus_t* ctx = modbus_new_tcp("127.0.0.1", core::ProjectSettings().MB_TCP1_port);
                modbus_set_slave(ctx, 1);
                for (int tries = 0; tries < 100 && modbus_connect(ctx) != 0; ++tries)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                std::uint16_t regs[10];
                for (int i = 0; i < 500; ++i)
                    if (modbus_read_registers(ctx, 100, 10, regs) == 10) ++done;
                modbus_close(ctx);
                modbus_free(ctx);
            });
        }
        for (auto& t : clients) t.join();
        requests += done;
    }
    state.counters["requests/s"] =
        benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
    loop.Post([&] { slave.StopTcpListeners(); });
    loop.Stop();
    main.join();
    core::Server_started = false;
}
BENCHMARK(BM_SlaveRead10Registers4Clients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
