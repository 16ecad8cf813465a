// A simulator of Mercury 200/206 meters for tests, written from the meter protocol: requests of
// four address bytes (most significant first), a command byte, its data and a CRC-16/MODBUS (low
// byte first); answers of the address, the command, the data and the CRC. Several meters share
// one line, each answering its own address. The line is a pseudo-terminal (StartPty), a serial
// device that another peer offers (StartOnDevice, e.g. the TCP-to-pty bridge), or a TCP listener
// on 127.0.0.1 (StartTcp, a converter in server mode).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/peers/pty.h"

namespace tarvik::peers {

// What one meter reports, in plain units; the simulator encodes them.
struct TMerc200Meter {
    std::int32_t group_address = 0;  // 0x20
    double limit_power_w = 0;        // 0x22, BCD of W/10
    double limit_energy_kwh = 0;     // 0x23, BCD
    double p_w = 0;                  // 0x26, BCD of W/10
    std::int32_t serial = 0;         // 0x28
    double ubat_v = 0;               // 0x29, BCD of V*100
    std::int32_t pseudo_serial = 0;  // 0x2F
    double u_v = 0;                  // 0x63: BCD of V*10, of A*100, of W
    double i_a = 0;
    double p_instant_w = 0;
    double q_var = 0;                // 0x86, BCD of var (3 bytes)
    double f_hz = 0;                 // 0x81 0x11, BCD of Hz*100
    std::uint8_t display = 0;        // 0x2A
    std::uint8_t season_flag = 0;    // 0x24
    // Energies in kWh by (command, parameter byte): tariffs 1..4, each BCD of kWh*100 (4 bytes).
    // 0x27 A+ and 0x85 R+ since reset (parameter -1: none), 0x32 A+ and 0x38 R+ at the start of
    // month m (parameter m-1).
    std::map<std::pair<int, int>, std::array<double, 4>> energy;
    double clock_offset_s = 0;       // the meter's clock against the computer's
    std::uint8_t day_of_week = 1;    // sent in answers to 0x21
    bool silent = false;             // answers nothing
    bool bad_crc = false;            // answers with a wrong CRC
    std::map<int, std::string> raw_answers;  // by command: sent instead of the answer (CRC added)
};

struct TMerc200Request {
    std::uint32_t address = 0;
    std::uint8_t command = 0;
    std::string data;  // bytes between the command and the CRC
    double when = 0;   // seconds since the simulator started
};

class TMerc200Sim {
  public:
    TMerc200Sim();
    ~TMerc200Sim();
    TMerc200Sim(const TMerc200Sim&) = delete;
    TMerc200Sim& operator=(const TMerc200Sim&) = delete;

    // Each Start.. once per simulator.
    void AddMeter(std::uint32_t address, TMerc200Meter meter = {});
    // Changes a meter under the simulator's lock.
    void Update(std::uint32_t address, const std::function<void(TMerc200Meter&)>& change);
    // The line echoes every request before the answer (a two-wire line or a converter).
    void SetEcho(bool on) { echo_ = on; }

    // A pseudo-terminal: the slave path the code under test opens.
    std::string StartPty();
    // Serves on a serial device path that another peer provides.
    void StartOnDevice(const std::string& path);
    // Listens on 127.0.0.1; the port.
    int StartTcp();

    // Closes the TCP connection being served (a converter that drops its client).
    void DropConnection();
    std::vector<TMerc200Request> Requests() const;
    // How many requests came, without taking the simulator's lock.
    std::size_t RequestCount() const { return requestCount_.load(); }
    std::size_t Count(std::uint32_t address, std::uint8_t command, int param = -1) const;
    void ClearRequests();
    // The data bytes of the last 0x02 (set clock) request of a meter, empty when none came.
    std::string LastClockSet(std::uint32_t address) const;

    // CRC-16/MODBUS of a byte text, low byte first.
    static std::string Crc(const std::string& bytes);

  private:
    void ServeFd(int fd);  // until the stop pipe or the end of fd
    void RunTcp();
    void OnBytes(int fd, std::string& buffer);
    std::string Answer(std::uint32_t address, std::uint8_t command, const std::string& data);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, TMerc200Meter> meters_;
    std::vector<TMerc200Request> requests_;
    std::map<std::uint32_t, std::string> clockSets_;
    std::atomic<bool> echo_{false};
    std::atomic<std::size_t> requestCount_{0};
    std::unique_ptr<TPtyPair> pty_;
    int deviceFd_ = -1;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int drop_[2] = {-1, -1};
    std::thread thread_;
    double started_ = 0;
};

}  // namespace tarvik::peers
