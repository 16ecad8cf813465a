// A Modbus slave for tests, built on libmodbus, serving the data of modbus_test_data.h.
//   modbus_test_server --tcp                  listens on 127.0.0.1, a free port; prints "PORT <n>"
//   modbus_test_server --rtu DEVICE [BAUD]    serves slave 17 on a serial device; prints "READY"
// Runs until it is killed.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/peers/modbus_test_data.h"

namespace {

using namespace tarvik::peers;

modbus_mapping_t* NewMapping() {
    const int n = kModbusTestTableSize;
    modbus_mapping_t* m = modbus_mapping_new(n, n, n, n);
    if (!m) return nullptr;
    for (int a = 0; a < n; ++a) {
        m->tab_bits[a] = static_cast<uint8_t>(TestCoil(a));
        m->tab_input_bits[a] = static_cast<uint8_t>(TestDiscreteInput(a));
        m->tab_registers[a] = static_cast<uint16_t>(TestHoldingRegister(a));
        m->tab_input_registers[a] = static_cast<uint16_t>(TestInputRegister(a));
    }
    return m;
}

// Answers requests until the connection ends or the line fails.
void Serve(modbus_t* ctx, modbus_mapping_t* m) {
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (true) {
        const int rc = modbus_receive(ctx, query);
        if (rc > 0) {
            modbus_reply(ctx, query, rc, m);
        } else if (rc == -1 && errno != EMBBADCRC && errno != EMBBADDATA) {
            return;
        }
    }
}

int RunTcp(modbus_mapping_t* m) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", 0);
    if (!ctx) return 1;
    int listener = modbus_tcp_listen(ctx, 4);
    if (listener < 0) return 1;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::printf("PORT %d\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    while (true) {
        if (modbus_tcp_accept(ctx, &listener) < 0) continue;
        Serve(ctx, m);
        modbus_close(ctx);
    }
}

int RunRtu(const char* device, int baud, modbus_mapping_t* m) {
    modbus_t* ctx = modbus_new_rtu(device, baud, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, kModbusTestSlave) != 0 || modbus_connect(ctx) != 0) {
        std::fprintf(stderr, "modbus_test_server: %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    while (true) {
        Serve(ctx, m);
        usleep(10000);  // the line failed (the other side closed): wait for it to come back
    }
}

}  // namespace

int main(int argc, char** argv) {
    modbus_mapping_t* m = NewMapping();
    if (!m) return 1;
    if (argc >= 2 && std::strcmp(argv[1], "--tcp") == 0) return RunTcp(m);
    if (argc >= 3 && std::strcmp(argv[1], "--rtu") == 0) return RunRtu(argv[2], argc >= 4 ? std::atoi(argv[3]) : 9600, m);
    std::fprintf(stderr, "usage: modbus_test_server --tcp | --rtu DEVICE [BAUD]\n");
    return 2;
}
