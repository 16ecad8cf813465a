// A server home folder with Modbus devices, as the configurator leaves it: main.gpr (tags bound
// by device and register tag name), Modbus.cfg (devices, groups, register tags) and cnf.ini.
// Each register tag knows the register image it is read from and the text its server tag must
// then show. A device has one group per kind of its tags: holding registers 1..40, input
// registers 1..10, coils 1..16, discrete inputs 1..16, bits of holding registers 101..102.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tests/e2e/register_tag_case.h"
#include "tests/peers/free_port.h"
#include "tests/peers/modbus_image.h"

namespace tarvik::e2e {

using peers::FreeLoopbackPort;  // a free TCP port on the loopback address

struct TDeviceEntry {
    std::string name{};
    int protocol = 0;      // 0 Modbus RTU on `serial`, 1 Modbus TCP on 127.0.0.1:`tcpPort`
    std::string serial{};  // device path of the RTU line
    int tcpPort = 0;
    int slave = 17;
    std::span<const TTagCase> tags{};
};

struct THomeLayout {
    std::vector<TDeviceEntry> devices{};
    int webPort = 0;           // the operators' web server
    bool exchangeLog = false;  // cnf.ini: the poll threads log their exchange
    int answerTimeoutMs = 100;
    int reconnectSeconds = 1;  // back-off of a device after a failed read
};

// Writes main.gpr, Modbus.cfg and cnf.ini into `home`. Uses the process's tag store and project
// settings to write main.gpr and leaves both empty again.
void WriteHome(const std::filesystem::path& home, const THomeLayout& layout);

// The server tag of a register tag ("<device>_<name>"), and the device's alarm tag.
inline std::string TagName(const std::string& device, const std::string& name) {
    return device + "_" + name;
}

// The register image that the tags read from.
std::vector<peers::TModbusWord> ImageOf(std::span<const TTagCase> tags);

}  // namespace tarvik::e2e
