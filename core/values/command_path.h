// The command path: a value that somebody wants written to a tag by name (slave protocols, the
// web client, the OPC UA and IEC 61850 servers, scripts). It follows the tag's command
// redirection and forwards the value to the tag's source by its source kind; internal tags
// are stored and run the change handler at once.
#pragma once

#include <atomic>
#include <string>

#include "core/store/records.h"

namespace tarvik::core {

// The command log switch ("write_to_tags.txt"), turned on and off from the diagnostic page.
extern std::atomic<bool> Write_log_enabled;

void SetNewValueToPerem(const std::string& Name, const std::string& Value);

// The INI-file write: for every tag of kind 20 named Name, a number, "True" (1) or "False" (0)
// is written into key ItemName of section TopicName of the INI file AppName in the home folder.
void Write_INI_tag(const std::string& Name, const std::string& Value);

// The OPC DA write (declared with the shell's calls): a failed write that is no retry is queued
// once, up to 19 entries. Take_OPC_write gives the service loop the most recent queued entry.
void Set_New_Value(const std::string& Name, const std::string& Value, bool IsRetry);
bool Take_OPC_write(Tarr_write_OPC& entry);
std::int32_t OPC_write_queue_count();

}  // namespace tarvik::core
