// A simulator of Mercury 200/206 and Milur 307 meters for tests, written from the meter
// protocols. Mercury: requests of four address bytes (most significant first), a command byte,
// its data and a CRC-16/MODBUS (low byte first); answers of the address, the command, the data
// and the CRC. Milur (milur307_sim.cpp): one address byte, the command (0x08 login with access
// level and six-byte password, 0x01 read of a parameter, 0x0A clock setting), its data and the
// CRC; values from answer byte 4, least significant byte first. Several meters of both kinds
// share one line, each answering its own address; the frames' lengths tell the protocols apart. The line is a pseudo-terminal (StartPty), a serial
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

// What one Milur 307 meter reports and how it misbehaves.
struct TMilurMeter {
    std::array<std::uint8_t, 6> password = {0xA5, 0x3C, 0x7F, 0x19, 0xE8, 0x4D};
    // Values by parameter number in plain units (V, A, kW, kWh), encoded by the parameter's
    // layout: 1 byte; 3 bytes signed of 0.001; 4 bytes signed of 0.001 (parameter 40) or 0.01;
    // energies 8 BCD digits of `energy_unit`.
    std::map<int, double> values;
    double energy_unit = 0.01;
    std::map<int, std::string> raw_values;  // by parameter: value bytes sent as they stand
    double clock_offset_s = 0;              // the meter's clock against the computer's
    std::uint8_t day_of_week = 1;
    std::string raw_clock;                  // clock answer bytes after the address, command and parameter
    bool silent = false;
    bool bad_crc = false;
    bool wrong_address = false;  // answers as another address
    bool wrong_echo = false;     // answers with another parameter number
    bool logged_in = false;      // the last login carried the password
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

    // Milur 307 meters (one-byte addresses).
    void AddMilur(std::uint8_t address, TMilurMeter meter = {});
    void UpdateMilur(std::uint8_t address, const std::function<void(TMilurMeter&)>& change);
    // Milur requests as they came (address, command, the bytes between the command and the CRC).
    std::vector<TMerc200Request> MilurRequests() const;
    std::size_t MilurCount(std::uint8_t address, std::uint8_t command, int param = -1) const;
    // The data of the last clock setting (0x0A) of a Milur meter, empty when none came.
    std::string LastMilurClockSet(std::uint8_t address) const;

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
    static bool IsMilurFrame(const std::string& frame);
    std::string MilurAnswer(std::uint8_t address, std::uint8_t command, const std::string& data);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, TMerc200Meter> meters_;
    std::vector<TMerc200Request> requests_;
    std::map<std::uint32_t, std::string> clockSets_;
    std::map<std::uint8_t, TMilurMeter> milurs_;
    std::vector<TMerc200Request> milurRequests_;
    std::map<std::uint8_t, std::string> milurClockSets_;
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
