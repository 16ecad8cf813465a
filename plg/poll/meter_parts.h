// What the meter drivers of the poll threads (Mercury 200/206, Milur 307) share: the members of
// their descriptions, the reading of a device's settings and tag numbers, the attachment of a
// meter to its thread and the tag-table entries of its tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plg/frame/frame.h"
#include "plg/poll/poll_thread.h"

namespace tarvik::plg {

// One description parameter: plain, "uint32" with its limits, "combodata" with its choices.
TJson DescParam(const char* name, const char* comment, const char* def, const char* type);
TJson DescUintParam(const char* name, const char* comment, const char* def, int min, const char* max);
TJson DescComboParam(const char* name, const char* comment, const char* def, const std::string& choices);
// "COM1,COM2,...,COM18".
std::string ComPortChoices();
// The "Var_Type" text of a tag: "boolean", "int32", "double" or "none".
const char* VarTypeText(std::int32_t varType);

// A "Value" (or "Number") as text: strings as they are, numbers in their text form, booleans
// "True"/"False".
std::string ParamValueText(const TJson& value);
// The "Number" of each entry of "tags" that is a whole number from 0, in order.
std::vector<std::int32_t> TagNumbers(const TJson& device);
// Removes the numbers past the catalogue's last entry; they are returned as texts.
std::vector<std::string> DropUnknownNumbers(std::vector<std::int32_t>& numbers, std::int32_t last);

// Attaches a meter to the thread of its port (TCP mode when rtuTcp is 1) and notes the numbers
// past the catalogue in the thread's log.
TPolling_dev_thread& AttachMeter(const std::string& port, std::int32_t tcpPort, std::int32_t rtuTcp,
                                 std::unique_ptr<TPollSlot> slot, const std::string& deviceName,
                                 const std::vector<std::string>& unknown);

// Appends the entry of a meter's tag at position `pos` of device nomer_dev; bad until the meter
// has answered. Its table index.
std::int32_t AddMeterTag(TTagTableBuilder& table, const std::string& name, const std::string& comment,
                         std::int32_t varType, std::uint64_t nomer_dev, std::int32_t pos, std::int32_t thread);

}  // namespace tarvik::plg
