// OPC UA client: changed values per second that reach the client from a node-opcua server whose
// 1000 Double variables get new values as fast as its feeder can: our client library
// (opc_ua_cli4.so through the shared binding, as the bridge polls it) side by side with
// node-opcua's own client subscribed the same way (publishing interval 100 ms, queue of 1), in
// the same run; the ratio is ours to node-opcua's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "links/opcua/opc_ua_client_binding.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tshark_capture.h"

namespace {

using namespace tarvik;

constexpr int kVariables = 1000;
constexpr int kMeasureMs = 5000;

std::string Node() {
    const std::string node = peers::FindProgram("node");
    return node.empty() ? "/usr/bin/node" : node;
}

std::string JsonLine(peers::TPeerProcess& p) {
    for (int i = 0; i < 200; ++i) {
        const std::string line = p.ReadLine(120000);
        if (line.empty() || line.front() == '{') return line;
    }
    return "";
}

double NodeOpcuaClientRate(const std::string& endpoint) {
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 1; i <= kVariables; ++i) nodes.push_back("ns=1;i=" + std::to_string(i));
    const nlohmann::json job = {
        {"subscribe", {{"nodes", nodes}, {"interval", 100}, {"queueSize", 1}, {"measureMs", kMeasureMs}}}};
    peers::TPeerProcess client(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint, job.dump()});
    for (int i = 0; i < 3; ++i) {
        const auto out = nlohmann::json::parse(JsonLine(client), nullptr, false);
        if (out.is_discarded() || out.contains("error")) return 0;
        if (out.contains("subscribe")) return out["subscribe"].value("changesPerSecond", 0.0);
    }
    return 0;
}

double OurClientRate(const std::string& endpoint) {
    links::TOpcUaClientDll dll;
    if (!dll.Load(TARVIK_OPCUA_LIB_DIR)) return 0;
    dll.create_din_arrays_cli(1);
    dll.create_din_array_tag(0, kVariables);
    for (int i = 0; i < kVariables; ++i)
        dll.AddTag(0, i, 1, links::kUaIdNumeric, static_cast<std::uint32_t>(i + 1), "", {});
    if (dll.CreateClient(0, "", "", endpoint, false) != 0) return 0;
    auto pass = [&] {
        long n = 0;
        if (dll.Subscriptions_manuallySendPublishRequest_dll(0) > 1) return -1L;
        for (int i = 0; i < kVariables; ++i)
            if (dll.Get_is_changed_tag_dll(0, i)) {
                dll.Get_double_val_tag_dll(0, i);
                ++n;
            }
        return n;
    };
    // The first values, then the measured window.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settle) pass();
    long changes = 0;
    const auto begun = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - begun < std::chrono::milliseconds(kMeasureMs)) {
        const long n = pass();
        if (n < 0) return 0;
        changes += n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    dll.Delete_server_dll(0);
    return static_cast<double>(changes) / seconds;
}

void BM_ClientChanges(benchmark::State& state) {
    const int port = peers::FreeLoopbackPort();
    peers::TPeerProcess server(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_server.js", std::to_string(port),
                                        std::to_string(kVariables), "feed"});
    if (JsonLine(server).find("ready") == std::string::npos) {
        state.SkipWithError("node-opcua server did not start");
        return;
    }
    const std::string endpoint = "opc.tcp://127.0.0.1:" + std::to_string(port);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours = OurClientRate(endpoint);
        theirs = NodeOpcuaClientRate(endpoint);
    }
    if (ours == 0 || theirs == 0) state.SkipWithError("a client saw no change");
    state.counters["our_changes_per_s"] = ours;
    state.counters["node_opcua_changes_per_s"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_ClientChanges)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
