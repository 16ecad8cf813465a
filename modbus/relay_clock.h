// The БЗП-03 protection relay (device kind 5): its password, written before its clock registers
// and before every raw command, and the synchronisation of its clock with the computer's.
#pragma once

#include <string>

#include "modbus/device_io.h"

namespace tarvik::modbus {

constexpr int kRelayDeviceKind = 5;            // Type_device of a БЗП-03
constexpr int kRelayPasswordRegister = 761;
constexpr int kRelayClockRegister = 266;       // second, minute, hour, day of week, day, month, year
constexpr double kRelayClockPeriodSeconds = 71;  // a relay's clock is checked this often

// pwd_bzp as a decimal number; `defaultPassword` when it is not one.
int RelayPassword(const std::string& pwd_bzp, int defaultPassword);

// Synchr_Time_BZP: reads the relay clock (registers 266..272) of slave `address` and, when it is
// more than 2 s off or shows another minute, writes the password and then the computer's local
// time (the year only when it differs). Nothing happens while `alarm` is set (the last exchange
// failed), when the read fails, or in the seconds 59 and 0, when the minute is about to change.
// The day of the week is written as Monday 1 .. Sunday 7.
void Synchr_Time_BZP(TDeviceIo& io, int address, int password, bool alarm);

}  // namespace tarvik::modbus
