// The source path: every value that a source reports for a tag (Modbus polling, OPC DA and
// OPC UA, MQTT, plug-ins, scripts, the restore at start) enters the tag store here and goes on
// to the change handler. Also the lookup of a tag's value by name and the debounce check.
#pragma once

#include <cstdint>
#include <string>

#include "core/store/records.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

// A value for tag `Nomer`, which the caller expects to carry `Name`. ValueF and X are not used;
// Quality only decides whether the time stamps are taken (above 0); the stored quality comes
// from the text (192 when it is a number, else 0). An exception of the change handler is passed
// on after the tag's lock is released.
void SetNewValueToPeremNomer(const std::string& Name, std::int32_t Nomer, const std::string& ValueText,
                             double ValueF, std::int32_t X, std::int32_t Quality, rtl::TDateTime SourceTime,
                             rtl::TDateTime ServerTime);

// The value of a tag by name, or of a formula word ("Всегда", "Value", "Value_Old" and their
// other spellings). "True"/"False" give "1"/"0"; "??", "???" and "" give "NULL". The store is
// never changed. No tag of that name: empty value, flag 1.
void FindValByName(const std::string& Name, TFind_Val& Result);

// Debounce of tag Nomer (drebezg on): true when the value is held back; ValueText is then "??".
// Call with the tag's value mutex held (the source path does).
bool Check_debounce(std::int32_t Nomer, std::string& ValueText);

// "A number" as the value paths test it: parsing with the default -12345 gives something else.
bool IsNumberText(const std::string& text);

}  // namespace tarvik::core
