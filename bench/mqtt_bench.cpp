// MQTT in, side by side in one run: a stream of messages published by mosquitto_pub to Debian's
// mosquitto on 127.0.0.1 reaches both the server's tag exchange (one broker link, one analogue tag whose value
// changes with every message, through the source path and the change handler) and mosquitto_sub
// subscribed to the same topic. Reported: messages per second into tag values, messages per
// second printed by mosquitto_sub, and their ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/mqtt/mqtt_exchange.h"
#include "platform/home.h"
#include "tests/peers/mosquitto_peer.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"

namespace {

using namespace tarvik;
using Clock = std::chrono::steady_clock;

void BM_MqttIntoTags(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_mqtt_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    peers::TMosquittoPeer broker;

    core::Store().Reset();
    core::TStore& s = core::Store();
    core::Tx2& tag = s.Tags[++s.Total];
    tag.perem = "bench";
    tag.slot = core::kSlotMqtt;
    tag.AppName = "plant";
    tag.TopicName = "bench/t";
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    ps.Mqtt_brokers.resize(2);
    ps.Mqtt_brokers[1].Name = "plant";
    ps.Mqtt_brokers[1].IP_addr = "127.0.0.1";
    ps.Mqtt_brokers[1].Port = broker.AnonymousPort();
    ps.Mqtt_brokers[1].ClientID1 = "tarvik_bench";
    ps.Mqtt_broker_count = 1;
    links::mqtt::TMqttExchange exchange;
    exchange.StartMqtt();
    if (!broker.WaitSubscribed("tarvik_bench")) {
        state.SkipWithError("the exchange did not subscribe");
        return;
    }

    // The stream: mosquitto_pub sends each line of a file as one QoS 0 message, 1 to n.
    const auto lines = home / "stream.txt";
    {
        std::ofstream out(lines);
        for (int i = 1; i <= n; ++i) out << i << "\n";
    }
    const std::string publish = "/usr/bin/mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.AnonymousPort()) +
                                " -i bench_pub -t bench/t -l < " + lines.string();

    double oursRate = 0, subRate = 0;
    for (auto _ : state) {
        auto sub = broker.Sub({"-i", "bench_sub", "-t", "bench/t", "-C", std::to_string(n)});
        broker.WaitSubscribed("bench_sub");
        const std::uint64_t before = exchange.MessagesApplied();
        std::atomic<int> subCount{0};
        Clock::time_point subEnd{};
        const Clock::time_point start = Clock::now();
        std::thread reader([&] {
            while (subCount < n) {
                if (sub->ReadLine(20000).empty()) break;
                ++subCount;
                subEnd = Clock::now();
            }
        });
        peers::TPeerProcess publisher("/bin/sh", {"-c", publish});
        Clock::time_point oursEnd = start;
        std::uint64_t lastSeen = before;
        peers::WaitUntil(
            [&] {
                const std::uint64_t now = exchange.MessagesApplied();
                if (now != lastSeen) oursEnd = Clock::now(), lastSeen = now;
                return now - before >= static_cast<std::uint64_t>(n) || Clock::now() - oursEnd > std::chrono::seconds(10);
            },
            std::chrono::seconds(120), std::chrono::milliseconds(1));
        reader.join();
        const double oursSec = std::chrono::duration<double>(oursEnd - start).count();
        const double subSec = std::chrono::duration<double>(subEnd - start).count();
        oursRate = static_cast<double>(lastSeen - before) / oursSec;
        subRate = subCount.load() / subSec;
        state.SetIterationTime(std::max(oursSec, subSec));
        state.counters["ours_received"] = static_cast<double>(lastSeen - before);
        state.counters["sub_received"] = subCount.load();
    }
    state.counters["ours_msg_per_s"] = oursRate;
    state.counters["mosquitto_sub_msg_per_s"] = subRate;
    state.counters["ratio"] = subRate > 0 ? oursRate / subRate : 0;
    exchange.StopMqtt();
    core::Store().Reset();
    ps.Reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_MqttIntoTags)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
