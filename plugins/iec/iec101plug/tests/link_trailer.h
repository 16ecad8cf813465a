// The trailer of link settings of an IEC 101 configuration text for tests: stations at 9600 baud,
// parity N, 1-octet link and common addresses, 2-octet object addresses, 10 rounds a visit, a
// general interrogation every minute and, with `periodic`, counter interrogation and read
// commands every minute too.
#pragma once

#include <string>
#include <tuple>
#include <vector>

namespace tarvik::iec101plug {

// Per station: port text (or TCP host), link address, connection kind (1: TCP), TCP port.
inline std::string LinkTrailer(const std::vector<std::tuple<std::string, int, int, int>>& stations,
                               bool periodic = true) {
    std::string t = ";dll_plugun101\r\n" + std::to_string(stations.size()) + "\r\n";
    for (const auto& [port, address, kind, tcp] : stations)
        t += port + "\r\n9600\r\nN\r\n\r\n1000\r\n3\r\n500\r\n" + std::to_string(address) +
             "\r\n0\r\n0\r\n0\r\n1\r\n2\r\n1\r\n";
    for (std::size_t i = 0; i < stations.size(); ++i) t += "0\r\n";
    for (std::size_t i = 0; i < stations.size(); ++i) t += "1\r\n10\r\n";
    for (const auto& [port, address, kind, tcp] : stations)
        t += std::to_string(kind) + "\r\n" + std::to_string(tcp) + "\r\n0\r\n";
    for (std::size_t i = 0; i < stations.size(); ++i) t += periodic ? "1\r\n1\r\n1\r\n" : "1\r\n0\r\n0\r\n";
    return t;
}

}  // namespace tarvik::iec101plug
