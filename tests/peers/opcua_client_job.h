// node-opcua as a client of an OPC UA server under test (tests/peers/opcua/opcua_client.js): one
// job (browse, read, write), one JSON answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tests/peers/opcua_test_peer.h"
#include "tests/peers/peer_process.h"

namespace tarvik::peers {

inline nlohmann::json OpcUaClientJob(const std::string& endpoint, const nlohmann::json& job) {
    TPeerProcess process(TOpcUaTestPeer::Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint, job.dump()});
    for (std::string line; !(line = process.ReadLine(30000)).empty();)
        if (line.front() == '{') return nlohmann::json::parse(line, nullptr, false);
    return {{"error", "no answer from node-opcua"}};
}

}  // namespace tarvik::peers
