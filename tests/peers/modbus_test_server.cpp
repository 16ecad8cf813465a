// A Modbus slave for tests, built on libmodbus, serving the data of modbus_test_data.h.
//   modbus_test_server [--tcp] [--port N]... [--rtu DEVICE [BAUD]] [--image FILE]
//     --tcp         listens on 127.0.0.1, a free port (the same as --port 0)
//     --port N      listens on 127.0.0.1 port N (0: a free port); may be given several times
//     --rtu DEVICE  serves slave 17 on a serial device, BAUD 9600 unless given
//     --image FILE  values that replace the default data (format: tests/peers/modbus_image.h)
// Prints "PORT <n>" for each listener in the order given, then "READY". Every source serves the
// same data, so what one client writes another reads; TCP clients are served side by side.
// Runs until it is killed.
#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Lines "<c|d|h|i> <address> <value>" over the mapping; false on a line it cannot take.
bool LoadImage(const char* file, modbus_mapping_t* m) {
    FILE* in = std::fopen(file, "r");
    if (!in) return false;
    char table = 0;
    int address = 0;
    long value = 0;
    bool ok = true;
    int fields = 0;
    while ((fields = std::fscanf(in, " %c %d %li", &table, &address, &value)) == 3) {
        if (address < 0 || address >= kModbusTestTableSize) {
            ok = false;
            break;
        }
        switch (table) {
            case 'c':
                m->tab_bits[address] = value != 0;
                break;
            case 'd':
                m->tab_input_bits[address] = value != 0;
                break;
            case 'h':
                m->tab_registers[address] = static_cast<uint16_t>(value);
                break;
            case 'i':
                m->tab_input_registers[address] = static_cast<uint16_t>(value);
                break;
            default:
                ok = false;
        }
        if (!ok) break;
    }
    if (fields != EOF && fields != 3) ok = false;
    std::fclose(in);
    return ok;
}

// A listening socket on 127.0.0.1:port (0: a free one); the port taken, or -1.
int Listen(int port, int& taken) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // a restart takes its port again
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    taken = ntohs(addr.sin_port);
    return fd;
}

bool LineStillUsable(int rc) {
    return rc >= 0 || errno == EMBBADCRC || errno == EMBBADDATA || errno == EMBXILFUN;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: modbus_test_server [--tcp] [--port N]... [--rtu DEVICE [BAUD]] [--image FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<int> ports;
    const char* rtuDevice = nullptr;
    int baud = 9600;
    const char* image = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tcp") {
            ports.push_back(0);
        } else if (arg == "--port" && i + 1 < argc) {
            ports.push_back(std::atoi(argv[++i]));
        } else if (arg == "--rtu" && i + 1 < argc) {
            rtuDevice = argv[++i];
            if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9') baud = std::atoi(argv[++i]);
        } else if (arg == "--image" && i + 1 < argc) {
            image = argv[++i];
        } else {
            return Usage();
        }
    }
    if (ports.empty() && !rtuDevice) return Usage();

    modbus_mapping_t* m = NewMapping();
    if (!m) return 1;
    if (image && !LoadImage(image, m)) {
        std::fprintf(stderr, "modbus_test_server: %s: unreadable image\n", image);
        return 1;
    }

    std::vector<int> listeners;
    for (int port : ports) {
        int taken = 0;
        const int fd = Listen(port, taken);
        if (fd < 0) {
            std::fprintf(stderr, "modbus_test_server: port %d: %s\n", port, std::strerror(errno));
            return 1;
        }
        listeners.push_back(fd);
        std::printf("PORT %d\n", taken);
    }
    // One context serves every TCP client in turn (its socket set before each request).
    modbus_t* tcp = modbus_new_tcp("127.0.0.1", 0);
    if (!tcp) return 1;

    modbus_t* rtu = nullptr;
    if (rtuDevice) {
        rtu = modbus_new_rtu(rtuDevice, baud, 'N', 8, 1);
        if (!rtu || modbus_set_slave(rtu, kModbusTestSlave) != 0 || modbus_connect(rtu) != 0) {
            std::fprintf(stderr, "modbus_test_server: %s: %s\n", rtuDevice, modbus_strerror(errno));
            return 1;
        }
    }
    std::printf("READY\n");
    std::fflush(stdout);

    std::vector<int> clients;
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (true) {
        fd_set read;
        FD_ZERO(&read);
        int top = -1;
        auto watch = [&](int fd) {
            FD_SET(fd, &read);
            top = std::max(top, fd);
        };
        for (int fd : listeners) watch(fd);
        for (int fd : clients) watch(fd);
        const int rtuFd = rtu ? modbus_get_socket(rtu) : -1;
        if (rtuFd >= 0) watch(rtuFd);
        timeval wait{1, 0};
        if (::select(top + 1, &read, nullptr, nullptr, &wait) <= 0) continue;

        for (int fd : listeners) {
            if (!FD_ISSET(fd, &read)) continue;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0 && client < FD_SETSIZE)
                clients.push_back(client);
            else if (client >= 0)
                ::close(client);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (!FD_ISSET(*it, &read)) {
                ++it;
                continue;
            }
            modbus_set_socket(tcp, *it);
            const int rc = modbus_receive(tcp, query);
            if (rc > 0) modbus_reply(tcp, query, rc, m);
            if (LineStillUsable(rc)) {
                ++it;
            } else {
                ::close(*it);
                it = clients.erase(it);
            }
        }
        if (rtuFd >= 0 && FD_ISSET(rtuFd, &read)) {
            const int rc = modbus_receive(rtu, query);
            if (rc > 0) modbus_reply(rtu, query, rc, m);
            if (!LineStillUsable(rc)) usleep(10000);  // the line failed: wait for it to come back
        }
    }
}
