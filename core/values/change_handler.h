// The change handler: every new value of a tag passes through Izmen_perem_m, which applies the
// formula, the deadband and the acknowledgement request and, when the text really changed,
// hands the change to the consumers in a fixed order: OPC UA server, IEC 61850 server, MQTT,
// Modbus slave map, IEC 101 slaves, IEC 104 station, value context, history file and journal,
// events log, recent-alarm ring, change archive, then the tag's Lua and DWScript scripts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

// Set by the start-all sequence once the OPC DA client exists, cleared when stop-all begins.
// Lives here until the start and stop sequences own it.
extern std::atomic<bool> System_running;

// Name: the tag's name; NewText: the text to hand on ("??" for a value the debounce holds);
// OldText: the text of the previous change; Script is not read. Errors of the consumers (but
// those of the IEC 61850, MQTT and IEC 104 analogue steps) pass to the caller.
void Izmen_perem_m(const std::string& Name, std::int32_t Nomer, const std::string& NewText,
                   const std::string& OldText, const std::string& Script);

// Appends the change row of tag Nomer to the archive queue (tags with an archive id only).
void Add_chg_insert(std::int32_t Nomer, std::uint8_t Quality, double Value, rtl::TDateTime Time);

// Feeds values that the debounce holds back through the source path again once their window
// has passed; works at most once a minute.
void Release_debounced_values();
void Reset_release_debounced_values();  // forgets the last run (tests)

// The words "Value" and "Value_Old" of formulas: the texts of the last change that set them.
struct TValueContext {
    std::string current;
    std::string old;
};
TValueContext Value_context();
void Set_value_context(const std::string& current, const std::string& old);

// "Real": neither empty, "??" nor "???".
bool IsRealText(const std::string& text);

}  // namespace tarvik::core
