// GSM data calls of a poll thread (configurator only): the AT dialogue that dials the device's
// phone number, the hang-up, and the pause between collections. The poll thread owns the port;
// the modem's run-time fields in the modem list (Connected, Errors, Otvet, ...) are written here
// and shown by the Modbus window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "modbus/model.h"

namespace tarvik::modbus {

constexpr int kGsmDialAnswerSeconds = 40;   // the wait for the answer to the dial command
constexpr int kGsmDialMaxReads = 870;
constexpr double kGsmIdleHangupMinutes = 2;  // no good answer for this long: hang up

// The serial port of the poll thread as the modem dialogue uses it.
class TGsmPort {
  public:
    virtual ~TGsmPort() = default;
    // Writes the bytes of a byte text.
    virtual void Write(const std::string& bytes) = 0;
    // One read of at most `size` bytes within the port's time-outs.
    virtual std::string Read(std::size_t size) = 0;
};

// One modem dialogue on the poll thread `thread` (the number in ThreadGSM<thread>.txt).
struct TGsmCall {
    TModbusTables& t;
    std::int32_t modem = 0;  // in Spisok_GSMmodem; 0: no modem, nothing is done
    std::int32_t thread = 0;
    TGsmPort& port;
    // False once polling stops (Opros_is_Work cleared, the thread asked to end): every step ends.
    std::function<bool()> Running;
    // Sleeps ms; false when cut short because polling stops.
    std::function<bool(int ms)> Sleep;
    std::string Tek_Nomer_telefona;  // the poll thread's current phone (several numbers)
    // The clock of the waits (steady_clock when not given; tests give their own).
    std::function<std::chrono::steady_clock::time_point()> Clock;
};

// Write_GSM_port, Read_GSM_port: the bytes, logged to ThreadGSM<thread>.txt in the home folder
// while the exchange log is on (the time, " -> " or " <- ", the bytes). Nothing while polling
// stops.
void Write_GSM_port(TGsmCall& c, const std::string& bytes);
std::string Read_GSM_port(TGsmCall& c);

// Dials the modem's number (or the thread's current one); true when the data call is connected.
bool Dial_GSM_modem(TGsmCall& c);
// Hangs up; true when the modem confirmed it.
bool Hangup_GSM_modem(TGsmCall& c);
// Hangs up when the modem hangs up after each poll or has had no good answer for two minutes,
// then waits Interval_megdu_sborom_dannih minutes (cut short when polling stops).
void Wait_GSM_collection_interval(TGsmCall& c);

}  // namespace tarvik::modbus
