// OPC UA Read and subscriptions: one Read of 1000 Double variables repeated by a node-opcua
// client, and the data changes per second reaching a node-opcua client subscribed to the 1000
// variables while every variable gets new values as fast as the feeder can, against our server
// library (opc_ua4.so, loaded by name and built through its entry points) and against a
// node-opcua server with the same nodes fed the same way; one run each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/dynlib.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace {

constexpr int kVariables = 1000;
constexpr int kReads = 300;

std::string Node() {
    const std::string node = tarvik::peers::FindProgram("node");
    return node.empty() ? "/usr/bin/node" : node;
}

std::string JsonLine(tarvik::peers::TPeerProcess& p) {
    for (int i = 0; i < 200; ++i) {
        const std::string line = p.ReadLine(120000);
        if (line.empty() || line.front() == '{') return line;
    }
    return "";
}

// Reads per second of the node-opcua client against the endpoint.
double ClientRate(int port) {
    nlohmann::json job;
    job["read"] = nlohmann::json::array();
    for (int i = 1; i <= kVariables; ++i) job["read"].push_back("ns=1;i=" + std::to_string(i));
    job["readRepeat"] = kReads;
    tarvik::peers::TPeerProcess client(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js",
                                                "opc.tcp://127.0.0.1:" + std::to_string(port), job.dump()});
    const auto out = nlohmann::json::parse(JsonLine(client), nullptr, false);
    if (out.is_discarded() || !out.contains("readsPerSecond") || out["readCount"] != kVariables) return 0;
    return out["readsPerSecond"].get<double>();
}

// Data changes per second that the node-opcua client receives, subscribed to every variable.
double ChangeRate(int port) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 1; i <= kVariables; ++i) nodes.push_back("ns=1;i=" + std::to_string(i));
    const nlohmann::json job = {
        {"subscribe", {{"nodes", nodes}, {"interval", 50}, {"queueSize", 100}, {"measureMs", 5000}}}};
    tarvik::peers::TPeerProcess client(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js",
                                                "opc.tcp://127.0.0.1:" + std::to_string(port), job.dump()});
    for (int i = 0; i < 3; ++i) {  // {"subscribed":true} comes first
        const auto out = nlohmann::json::parse(JsonLine(client), nullptr, false);
        if (out.is_discarded() || out.contains("error")) return 0;
        if (out.contains("subscribe")) return out["subscribe"].value("changesPerSecond", 0.0);
    }
    return 0;
}

// Our library built with kVariables Double variables, served on a thread of its own.
class TOurServer {
  public:
    explicit TOurServer(benchmark::State& state) {
        if (!lib_.Load("opc_ua4.so")) {
            state.SkipWithError(lib_.LastError().c_str());
            return;
        }
        auto create = lib_.Get<void(std::int32_t, std::int32_t)>("create_din_arrays");
        auto group = lib_.Get<void(std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t)>("add_new_group");
        auto perem = lib_.Get<void(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                   const std::uint8_t*, std::int32_t)>("Add_new_perem");
        serve_ = lib_.Get<std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void (*)(std::int32_t),
                                       const std::uint8_t*, std::int32_t)>("UA_ServerNetworkLayerTCP_dll");
        running_ = lib_.Get<bool(std::int32_t)>("getrunning_bool");
        stop_ = lib_.Get<void(std::int32_t)>("setrunning_bool");
        push = lib_.Get<void(std::int32_t, std::int32_t, std::int32_t, double, std::uint32_t, std::int64_t,
                             std::int64_t)>("Set_new_val_to_perem");
        create(kVariables + 3, 3);
        std::uint8_t name[100] = {'A', 'l', 'l'};
        group(3, 80000, name, 100);
        for (int i = 1; i <= kVariables; ++i) {
            const std::string n = "T" + std::to_string(i);
            std::copy(n.begin(), n.end(), name);
            perem(static_cast<std::int32_t>(n.size()), i, 10, 80000, 1, 0, name, 100);
            push(10, i, 0, i + 0.5, 0, 0, 0);
        }
        port = tarvik::peers::FreeLoopbackPort();
        thread_ = std::thread([this] {
            std::uint8_t credentials[100] = {};
            serve_(port, 0, 0, 0, nullptr, credentials, 100);
        });
        tarvik::peers::WaitUntil([&] { return running_(1); });
    }
    ~TOurServer() {
        if (!thread_.joinable()) return;
        stop_(0);
        thread_.join();
    }
    int port = 0;
    void (*push)(std::int32_t, std::int32_t, std::int32_t, double, std::uint32_t, std::int64_t,
                 std::int64_t) = nullptr;

  private:
    tarvik::plat::TDynLib lib_;
    std::int32_t (*serve_)(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void (*)(std::int32_t),
                           const std::uint8_t*, std::int32_t) = nullptr;
    bool (*running_)(std::int32_t) = nullptr;
    void (*stop_)(std::int32_t) = nullptr;
    std::thread thread_;
};

void BM_ChangesOurLibrary(benchmark::State& state) {
    TOurServer server(state);
    if (!server.push) return;
    std::atomic<bool> feeding{true};
    // The feeder gives every variable a new value in rounds, as the change handler would.
    std::thread feeder([&] {
        for (int round = 1; feeding; ++round)
            for (int i = 1; i <= kVariables; ++i) server.push(10, i, 0, round + i, 0, 0, 0);
    });
    double rate = 0;
    for (auto _ : state) rate = ChangeRate(server.port);
    feeding = false;
    feeder.join();
    if (rate == 0) state.SkipWithError("the client saw no change");
    state.counters["changes_per_s"] = rate;
}

void BM_ChangesNodeOpcuaServer(benchmark::State& state) {
    const int port = tarvik::peers::FreeLoopbackPort();
    tarvik::peers::TPeerProcess server(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_server.js",
                                                std::to_string(port), std::to_string(kVariables), "feed"});
    if (JsonLine(server) != R"({"ready":true})") {
        state.SkipWithError("node-opcua server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) rate = ChangeRate(port);
    if (rate == 0) state.SkipWithError("the client saw no change");
    state.counters["changes_per_s"] = rate;
}

void BM_ReadOurLibrary(benchmark::State& state) {
    TOurServer server(state);
    if (!server.push) return;
    double rate = 0;
    for (auto _ : state) rate = ClientRate(server.port);
    if (rate == 0) state.SkipWithError("the client did not read");
    state.counters["reads_per_s"] = rate;
}

void BM_ReadNodeOpcuaServer(benchmark::State& state) {
    const int port = tarvik::peers::FreeLoopbackPort();
    tarvik::peers::TPeerProcess server(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_server.js",
                                                std::to_string(port), std::to_string(kVariables)});
    if (JsonLine(server) != R"({"ready":true})") {
        state.SkipWithError("node-opcua server did not start");
        return;
    }
    double rate = 0;
    for (auto _ : state) rate = ClientRate(port);
    if (rate == 0) state.SkipWithError("the client did not read");
    state.counters["reads_per_s"] = rate;
}

BENCHMARK(BM_ReadOurLibrary)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadNodeOpcuaServer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ChangesOurLibrary)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ChangesNodeOpcuaServer)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
