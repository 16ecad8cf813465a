// A 20-tag Mercury 200 cycle in converter mode (the meter simulator on 127.0.0.1 as the
// serial-to-TCP converter), through the general plug-in's poll thread, side by side with a
// minimal client that makes the same 21 exchanges (the link probe and one request a tag) on a
// plain socket and takes each answer as soon as its CRC is right. One iteration is one cycle.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/text.h"
#include "plg/frame/frame.h"
#include "plg/mercury200/merc200.h"
#include "plg/poll/exchange.h"
#include "tests/peers/merc200_sim.h"

extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _StartPolling(const char16_t*);
std::int32_t _StopPolling();
}

namespace {

using namespace tarvik;

// Entries 1..13 and the totals of months 1..7: 20 tags, 20 requests, none filled by another.
std::vector<int> Numbers() {
    std::vector<int> n;
    for (int i = 1; i <= 13; ++i) n.push_back(i);
    for (int m = 0; m < 7; ++m) n.push_back(24 + 5 * m);
    return n;
}

peers::TMerc200Meter Values() {
    peers::TMerc200Meter m;
    m.u_v = 230.1;
    m.i_a = 3.5;
    m.p_w = 800;
    for (int mon = 0; mon < 12; ++mon) m.energy[{0x32, mon}] = {1.5, 2.5, 3.5, 4.5};
    return m;
}

void BM_PluginCycle(benchmark::State& state) {
    peers::TMerc200Sim sim;
    sim.AddMeter(170, Values());
    const int port = sim.StartTcp();
    std::string tags;
    for (const int n : Numbers()) tags += (tags.empty() ? "" : ",") + std::string(R"({"Number":")") + std::to_string(n) + "\"}";
    const std::string config =
        R"({"devices":[{"Driver_Name":"Mercury_200","Params":[{"Name":"Name_dev","Value":"B"},)"
        R"({"Name":"Over_tcp","Value":"True"},{"Name":"IP_address","Value":"127.0.0.1"},)"
        R"({"Name":"tcp_port","Value":")" + std::to_string(port) + R"("},{"Name":"IsSynchrTime","Value":"False"}],)"
        R"("tags":[{"Number":"0"},)" + tags + "]}],\"Conf\":{}}";
    const std::u16string folder = rtl::Utf8ToUtf16("/tmp/");
    _Initdll(folder.c_str());
    _LoadConfigFromStr(rtl::Utf8ToUtf16(config).c_str());
    _StartPolling(folder.c_str());
    const std::size_t perCycle = Numbers().size() + 1;
    while (sim.RequestCount() < 2 * perCycle) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::size_t next = sim.RequestCount() + perCycle;
    for (auto _ : state) {
        while (sim.RequestCount() < next) std::this_thread::sleep_for(std::chrono::microseconds(20));
        next += perCycle;
    }
    _StopPolling();
    plg::PlgModule().Reset();
}
BENCHMARK(BM_PluginCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_MinimalClientCycle(benchmark::State& state) {
    peers::TMerc200Sim sim;
    sim.AddMeter(170, Values());
    const int port = sim.StartTcp();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<rtl::TBytes> requests;
    requests.push_back(plg::WithCrc({0, 0, 0, 0xAA, 0x24}));
    for (const int n : Numbers()) requests.push_back(plg::Merc200Request(170, plg::Merc200Catalogue().Merc200Params[static_cast<std::size_t>(n)]));
    for (auto _ : state) {
        for (const rtl::TBytes& r : requests) {
            (void)::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
            rtl::TBytes answer;
            while (!plg::CheckCRC16_str(answer)) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 1000) <= 0) break;
                std::uint8_t buf[256];
                const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
                if (k <= 0) break;
                answer.insert(answer.end(), buf, buf + k);
            }
            benchmark::DoNotOptimize(answer);
        }
    }
    ::close(fd);
}
BENCHMARK(BM_MinimalClientCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
