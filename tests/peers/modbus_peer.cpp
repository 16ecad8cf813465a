#include "tests/peers/modbus_peer.h"

#include <modbus.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "tests/peers/free_port.h"
#include "tests/peers/wait.h"

namespace tarvik::peers {
namespace {

std::filesystem::path NewImagePath() {
    static std::atomic<int> counter{0};
    return std::filesystem::temp_directory_path() /
           ("tarvik_modbus_image_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".txt");
}

// One outside read through a fresh libmodbus TCP connection; false when any step failed.
bool WithClient(int port, const std::function<bool(modbus_t*)>& read) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx) return false;
    modbus_set_response_timeout(ctx, 2, 0);
    bool ok = modbus_connect(ctx) == 0 && read(ctx);
    modbus_close(ctx);
    modbus_free(ctx);
    return ok;
}

}  // namespace

TModbusPeer::TModbusPeer(TModbusPeerOptions options) : options_(std::move(options)) {
    imageFile_ = NewImagePath();
    std::ofstream(imageFile_) << ModbusImageText(options_.image);
    std::vector<int> ports;
    for (int i = 0; i < options_.tcpPorts; ++i) ports.push_back(FreeLoopbackPort());
    if (!Launch(ports)) throw std::runtime_error("modbus_test_server did not start");
}

TModbusPeer::~TModbusPeer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove(imageFile_, ec);
}

bool TModbusPeer::Launch(const std::vector<int>& ports) {
    std::vector<std::string> args;
    for (int port : ports) args.insert(args.end(), {"--port", std::to_string(port)});
    if (!options_.rtuDevice.empty())
        args.insert(args.end(), {"--rtu", options_.rtuDevice, std::to_string(options_.baud)});
    args.insert(args.end(), {"--image", imageFile_.string()});
    auto process = std::make_unique<TPeerProcess>(ModbusTestServerPath(), args);
    std::vector<int> taken;
    while (true) {
        const std::string line = process->ReadLine(static_cast<int>(kWaitBound.count()));
        if (line == "READY") break;
        if (line.rfind("PORT ", 0) != 0) return false;  // it ended or said nothing in time
        taken.push_back(std::stoi(line.substr(5)));
    }
    if (taken != ports) return false;
    ports_ = taken;
    process_ = std::move(process);
    return true;
}

void TModbusPeer::Stop() {
    if (process_) process_->Stop();
    process_.reset();
}

bool TModbusPeer::Start() {
    if (process_) return true;
    return Launch(ports_);
}

std::vector<std::uint16_t> TModbusPeer::ReadHolding(int address, int count, std::size_t port) const {
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    const bool ok = WithClient(Port(port), [&](modbus_t* ctx) {
        return modbus_read_registers(ctx, address, count, words.data()) == count;
    });
    return ok ? words : std::vector<std::uint16_t>{};
}

std::vector<std::uint8_t> TModbusPeer::ReadCoils(int address, int count, std::size_t port) const {
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
    const bool ok = WithClient(Port(port), [&](modbus_t* ctx) {
        return modbus_read_bits(ctx, address, count, bits.data()) == count;
    });
    return ok ? bits : std::vector<std::uint8_t>{};
}

}  // namespace tarvik::peers
