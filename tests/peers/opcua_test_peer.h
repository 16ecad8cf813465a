// The node-opcua server of the OPC UA client tests (tests/peers/opcua/opcua_test_server.js) on a
// port of its own, which it keeps over a restart.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::peers {

class TOpcUaTestPeer {
  public:
    explicit TOpcUaTestPeer(nlohmann::json options = {{"users", {{"operator", "секрет1"}}}})
        : port_(FreeLoopbackPort()), options_(std::move(options)) {}

    void Start() {
        process_ = std::make_unique<TPeerProcess>(
            Node(), std::vector<std::string>{std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_test_server.js",
                                             std::to_string(port_), options_.dump()});
        const nlohmann::json first = NextJson();
        if (!first.contains("ready")) throw std::runtime_error("node-opcua server did not start: " + first.dump());
    }
    void Stop() { process_.reset(); }

    // The next JSON line the server prints (node-opcua prints log lines of its own too); null
    // when none came within `waitMs`.
    nlohmann::json NextJson(int waitMs = static_cast<int>(kWaitBound.count())) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
        while (process_ && std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            const std::string line = process_->ReadLine(static_cast<int>(std::max<long long>(left.count(), 1)));
            if (line.empty()) break;
            if (line.front() == '{') return nlohmann::json::parse(line, nullptr, false);
        }
        return nullptr;
    }
    // Waits for the write of `node` that the server prints; its value, null when none came.
    nlohmann::json WaitWrite(const std::string& node) {
        const auto end = std::chrono::steady_clock::now() + kWaitBound;
        while (std::chrono::steady_clock::now() < end) {
            const nlohmann::json j = NextJson(5000);
            if (j.is_object() && j.value("write", "") == node) return j["value"];
        }
        return nullptr;
    }

    std::string Endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    int Port() const { return port_; }

    static std::string Node() {
        const std::string node = FindProgram("node");
        return node.empty() ? "/usr/bin/node" : node;
    }

  private:
    int port_;
    nlohmann::json options_;
    std::unique_ptr<TPeerProcess> process_;
};

}  // namespace tarvik::peers
