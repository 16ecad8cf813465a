// The start-up preparation of the tags, run by the start-all sequence once the project is read:
// command redirections, alarm slots, the OPC UA client tag lists, the users' mimic permissions
// and the need for periodic history files.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/records.h"

namespace tarvik::core {

// Nomer_Tag_for_TU of every tag: the first other tag named by its Tag_for_TU, else 0.
void Resolve_Tag_for_TU();

// Decides for every tag whether its limits are watched and gives it its current-alarm slots
// (one for watched limits, one for an importance above 0); an empty Rus_name becomes perem.
void Make_alarm_slots();

// One tag of an OPC UA client connection.
struct TOpcUa_client_tag {
    std::int32_t ns = 1;          // namespace index
    std::uint32_t numeric_id = 0;  // kind 1 (OPC UA numeric ids are UInt32)
    std::int32_t kind = 0;        // 1 numeric, 4 GUID, 0 string
    std::string string_id;        // kinds 0 and 4: the node id text
    TGUID guid;                   // kind 4
    std::int32_t nomer = 0;       // tag number
    std::string name;             // tag name
};
enum : std::int32_t { kOpcUaIdString = 0, kOpcUaIdNumeric = 1, kOpcUaIdGuid = 4 };

// The tag lists of the OPC UA client connections: [connection 1..OpcUa_client_count][1..Kol_tags].
// Filled on the main thread at start, read by the client threads afterwards.
std::vector<std::vector<TOpcUa_client_tag>>& OpcUa_client_tags();

// Binds the tags of kind 124 to the OPC UA client connections named by their AppName, then
// starts the client threads.
void Bind_OPC_UA_client_tags();

// ".html" is appended to every mimic permission of every user that lacks it.
void Add_html_to_permissions();

// Set when some tag is archived by interval, so the one-second work writes periodic history.
extern std::atomic<bool> File_history_any;
void Scan_file_history_tags();

// Whether the one-second work writes the periodic history file at this time of day: unit 0
// every `period` seconds, unit 1 every `period` minutes at second 0, unit 2 every `period`
// hours at minute 0 and second 0. A negative period counts as its size; 0 is never due.
bool Periodic_history_due(std::int32_t unit, std::int32_t period, int hour, int min, int sec);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a GUID; false when the text is no GUID.
bool TextToGuid(const std::string& text, TGUID& guid);

}  // namespace tarvik::core
