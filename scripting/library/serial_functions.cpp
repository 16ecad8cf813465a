#include "scripting/library/serial_functions.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modbus/frames.h"
#include "platform/rtl/numbers.h"
#include "scripting/library/byte_text.h"
#include "scripting/library/catalogue.h"

namespace tarvik::scripting::library {
namespace {

constexpr std::size_t kMaxWrite = 4096;
constexpr std::size_t kMaxRead = 4048;

// One port a script opened; its lock keeps two scripts from using it at once.
struct TScriptPort {
    std::mutex lock;
    plat::TSerialPort port;
};

std::mutex gPortsLock;
std::map<std::int64_t, std::shared_ptr<TScriptPort>> gPorts;
std::int64_t gLastPort = 0;

std::shared_ptr<TScriptPort> FindPort(std::int64_t n) {
    std::lock_guard lock(gPortsLock);
    const auto it = gPorts.find(n);
    return it == gPorts.end() ? nullptr : it->second;
}

int Round(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace

plat::TSerialTimeouts ScriptComTimeouts(std::int64_t speed, std::int64_t Timeout) {
    const int t = static_cast<int>(Timeout <= 2 ? 50 : std::min<std::int64_t>(Timeout, 24 * 3600 * 1000));
    plat::TSerialTimeouts out;
    if (t >= 600) {
        out.ReadTotalTimeoutConstant = t;
        out.WriteTotalTimeoutMultiplier = 1000;
        out.WriteTotalTimeoutConstant = 1000;
        return out;
    }
    // A speed of -10 would divide by zero; such a port fails its set-up anyway.
    const double s = speed + 10 == 0 ? 1 : static_cast<double>(speed + 10);
    out.ReadIntervalTimeout = std::max(0, Round(182400 / s)) + t + 6;
    out.ReadTotalTimeoutConstant = std::max(0, Round(2880000 / s)) + t + 100;
    out.WriteTotalTimeoutConstant = std::max(0, Round(88 / s * 1000)) + t + 10;
    return out;
}

std::int64_t OpenCOMPort(const std::string& NameCOMPort, std::int64_t speed, const std::string& parity,
                         std::int64_t databits, std::int64_t StopBits, std::int64_t Timeout) {
    auto entry = std::make_shared<TScriptPort>();
    if (!entry->port.Open(plat::SerialDevicePath(NameCOMPort))) return -1;
    const std::string mode = "baud=" + rtl::IntToStr(speed) + "parity=" + parity + "data=" + rtl::IntToStr(databits) +
                             "stop=" + rtl::IntToStr(StopBits);
    plat::TSerialSettings settings;
    if (speed <= 0 || !plat::ParseSerialSettings(mode, settings) || !entry->port.Apply(settings)) {
        entry->port.Close();
        return -1;
    }
    entry->port.SetTimeouts(ScriptComTimeouts(speed, Timeout));
    std::lock_guard lock(gPortsLock);
    gPorts[++gLastPort] = std::move(entry);
    return gLastPort;
}

std::int64_t SendToCOMPort(std::int64_t COMHANDLE, const std::string& data) {
    const std::shared_ptr<TScriptPort> entry = FindPort(COMHANDLE);
    if (!entry) return -1;
    std::vector<std::uint8_t> bytes = BytesOfText(data);
    if (bytes.empty()) return 0;
    if (bytes.size() > kMaxWrite) bytes.resize(kMaxWrite);
    std::lock_guard lock(entry->lock);
    if (!entry->port.IsOpen()) return -1;
    const std::size_t n = entry->port.Write(bytes.data(), bytes.size());
    return n == 0 ? -1 : static_cast<std::int64_t>(n);
}

std::string ReadFromCOMPort(std::int64_t COMHANDLE) {
    const std::shared_ptr<TScriptPort> entry = FindPort(COMHANDLE);
    if (!entry) return {};
    std::uint8_t buffer[kMaxRead];
    std::lock_guard lock(entry->lock);
    if (!entry->port.IsOpen()) return {};
    return TextOfBytes(buffer, entry->port.Read(buffer, sizeof buffer));
}

bool CloseCOMPort(std::int64_t COMHANDLE) {
    std::shared_ptr<TScriptPort> entry;
    {
        std::lock_guard lock(gPortsLock);
        const auto it = gPorts.find(COMHANDLE);
        if (it == gPorts.end()) return false;
        entry = std::move(it->second);
        gPorts.erase(it);
    }
    std::lock_guard lock(entry->lock);
    entry->port.Close();
    return true;
}

void CloseScriptComPorts() {
    std::map<std::int64_t, std::shared_ptr<TScriptPort>> ports;
    {
        std::lock_guard lock(gPortsLock);
        ports.swap(gPorts);
    }
    for (auto& [n, entry] : ports) {
        std::lock_guard lock(entry->lock);
        entry->port.Close();
    }
}

std::string CalcModBusCRC(const std::string& data) {
    const std::vector<std::uint8_t> bytes = BytesOfText(data);
    const std::uint16_t crc = modbus::Crc16(bytes.data(), bytes.size());
    const std::uint8_t two[2] = {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)};
    return TextOfBytes(two, 2);
}

bool ChechModBusCRC(const std::string& data) {
    const std::vector<std::uint8_t> bytes = BytesOfText(data);
    return bytes.size() >= 3 && modbus::Check_crc(bytes.data(), bytes.size());
}

void AddSerialRows(std::vector<TLibFunction>& rows) {
    using T = TLibType;
    const auto add = [&rows](std::string name, std::vector<TLibParam> params, T result, TLibHandler h) {
        rows.push_back({std::move(name), std::move(params), result, kEngineDws, std::move(h)});
    };
    const TLibParam handle{"COMHANDLE", T::Integer, false};
    add("OpenCOMPort",
        {{"NameCOMPort", T::String, false}, {"speed", T::Integer, false}, {"parity", T::String, false},
         {"databits", T::Integer, false}, {"StopBits", T::Integer, false}, {"Timeout", T::Integer, false}},
        T::Integer, [](TLibCall& c) { c.result.integer = OpenCOMPort(c.Str(0), c.Int(1), c.Str(2), c.Int(3), c.Int(4), c.Int(5)); });
    add("SendToCOMPort", {handle, {"data", T::String, false}}, T::Integer,
        [](TLibCall& c) { c.result.integer = SendToCOMPort(c.Int(0), c.Str(1)); });
    add("ReadFromCOMPort", {handle}, T::String, [](TLibCall& c) { c.result.text = ReadFromCOMPort(c.Int(0)); });
    add("CloseCOMPort", {handle}, T::Boolean, [](TLibCall& c) { c.result.boolean = CloseCOMPort(c.Int(0)); });
    add("CalcModBusCRC", {{"data", T::String, false}}, T::String,
        [](TLibCall& c) { c.result.text = CalcModBusCRC(c.Str(0)); });
    add("ChechModBusCRC", {{"data", T::String, false}}, T::Boolean,
        [](TLibCall& c) { c.result.boolean = ChechModBusCRC(c.Str(0)); });
}

}  // namespace tarvik::scripting::library
