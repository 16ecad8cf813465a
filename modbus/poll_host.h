// What a program that hosts the poll engine receives from it: the results of each finished group
// read and the answers of transparent text channels. The configurator's Modbus window implements
// it. These run on the host's main thread (a poll thread hands its reads over and goes on), so
// an implementation takes no locks of its own and reports nothing back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "modbus/frames.h"
#include "modbus/model.h"

namespace tarvik::modbus {

// The poll thread's state at the end of one group read, as the host reads it. REG_TO_OPC[k]
// holds register (or coil, or input) NachReg_Xxxx + k - 1 for k = 1..Kol_REG, every value the
// answer carried; a failed read carries none (Kol_REG 0). Entries beyond Kol_REG are not values
// of this read. NotSent: the group's request could not be built (an address, register or count
// that does not fit its byte), so no exchange took place and the device's state is unknown.
struct TGroupReadResult {
    std::int32_t Number_of_Thread = 0;
    std::int32_t NomerPC = 0;                   // device index in ModBus_dev
    std::int32_t Tekush_Nomer_REGISTRA_MB = 0;  // group index
    std::array<std::int32_t, kMaxReadValues + 1> REG_TO_OPC{};
    std::int32_t Kol_REG = 0;
    bool Tekush_Alarm = false;
    std::string Nomer_Error;
    bool General_Alarm = false;
    bool NotSent = false;
    // Every write request numbered up to this had left the write queue when the read was sent,
    // so the read shows what they wrote.
    std::uint64_t WritesDone = 0;
};

class TPollHost {
  public:
    virtual ~TPollHost() = default;

    // After each finished group read (text empty), and with text "#SEPAMNEW#" when a new
    // disturbance record was fetched.
    virtual void Out_To_OPC_ce6850(const TGroupReadResult& result, std::string_view text) = 0;
    // The answer of a thread's transparent text channel, as a byte text.
    virtual void Out_To_String_thread(std::int32_t threadNumber, const TBytes& text) = 0;
};

}  // namespace tarvik::modbus
