// Alarms and acknowledgement: the current-alarm slots of tags with limits and of discrete tags
// with an alarm class, raised and cleared once a second; the ring of the most recent alarms that
// the web client pops up; the alarm document (JSON lines) of the web client's alarm table; and
// the operators' acknowledgements per mimic scheme or of all alarms.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

class TAlarmRing;
struct THistory_Alarms;

// Kinds of a slot's state.
constexpr std::int32_t kAlarmUpperAlarm = 10;
constexpr std::int32_t kAlarmUpperWarning = 11;
constexpr std::int32_t kAlarmLowerAlarm = 12;
constexpr std::int32_t kAlarmLowerWarning = 13;
// Importance of the events row of an acknowledgement.
constexpr std::int32_t kKvitirImportance = 102;
// Entries 1..15 of the recent-alarm ring are used in turn; ids run 1..30.
constexpr std::int32_t kRecentAlarmSlots = 15;
constexpr std::int32_t kRecentAlarmIds = 30;
// Display time of ring entries of kinds without a class, ms.
constexpr std::int32_t kDefaultAlarmTimeOut = 10000;

// One pass over all tags: moving averages, limits and discrete alarms raise and clear their
// slots, then the alarm document is rebuilt. Main thread (once a second, once at start).
void Update_Alarms();
// Slot s enters kind `kind` (nothing when s is no slot or is active with this kind already).
void Raise_alarm(std::int32_t s, std::int32_t kind, const std::string& title, rtl::TDateTime time,
                 std::int32_t nomer);
// Slot s returns to normal.
void Clear_alarm(std::int32_t s, std::int32_t kind, std::int32_t nomer, rtl::TDateTime time);
// Stores an entry in the recent-alarm ring unless its class is switched off; true when stored.
// Any thread.
bool Add_history_alarm(const THistory_Alarms& entry);
// Acknowledgements requested by operator `user` (index of Users, 0 for none). Any thread.
void Kvitir_scheme_alarms(std::int32_t scheme, std::int32_t user);
void Kvitir_all_alarms(std::int32_t user);

// Held while the slots (Current_alarms) and the current alarm lines (Alarm_outs1) are read or
// changed. A raise appends the slot's line (or renews it in place), a return to normal removes it.
std::mutex& Alarm_slots_lock();
// Copies of the ring's entries 0..15 and of the current alarm id (1..30; 0 before the first).
void Read_recent_alarms(std::vector<THistory_Alarms>& entries, std::int32_t& currentId);
// The current alarm id alone.
std::int32_t Current_alarm_id();
// Time of the last alarm update.
rtl::TDateTime Alarm_update_time();

// Rebuilds the alarm document from the slots.
void Build_alarms_json();
// The alarm document as the web server sends it, one JSON member a line: while it is rebuilt,
// the "locked" document; before the first update, the document of no records.
std::vector<std::string> Alarms_document_lines();
// A text as the inside of a JSON string that the browser shows as plain text: quote, backslash
// and control characters escaped for JSON, "&", "<" and ">" as HTML entities, invalid UTF-8 as
// U+FFFD.
std::string Json_html_text(std::string_view text);

// The ring as the change handler's consumer.
TAlarmRing& Alarm_ring_consumer();
// Ring counters, document and update time back to their start (service start, tests).
void Reset_alarm_state();
// The document alone back to none (part of Reset_alarm_state).
void Reset_alarm_document();

}  // namespace tarvik::core
