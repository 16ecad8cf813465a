// The events log: rows of the tables events_log and events_log_last of the archive database
// (switchings of discrete tags, alarms of measured values, acknowledgements, operator actions),
// queued as two INSERT statements on the archive queue.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

// Most characters kept of each text of a row.
constexpr int kEventGroupChars = 99;
constexpr int kEventObjectChars = 199;
constexpr int kEventMessageChars = 249;

// One row with the given texts; only while the archive is enabled. Every value is quoted for
// the first archive database, so no text can end its value early.
void Add_event_to_events_log(const std::string& Group, const std::string& SubGroup, const std::string& Object,
                             rtl::TDateTime Time, const std::string& Message, const std::string& Disp,
                             std::int32_t Importance, std::int32_t Value);

// The row of a switching of discrete tag Nomer: its groups, name, on/off text, class and value.
void Add_switch_event(std::int32_t Nomer, rtl::TDateTime Time);

}  // namespace tarvik::core
