// The alarm and journal documents of the operators' web client: the current alarm list, the
// ring of recent alarms and its id, and the event journal of a day. Each builder adds the
// document's lines (sent joined with CR LF). Texts that the client shows in its grids and
// pop-ups are JSON-escaped and HTML-escaped, like the alarm list's.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"
#include "web/operators/tag_documents.h"

namespace tarvik::web {

// "alarms": the current alarm list, always whole: the finished list, the "locked" document
// while it is rebuilt, or the document of no records before the first alarm update.
void Web_alarms_json(TLines& lines);
// "history_alarms": the ring's entries in slot order up to the first empty one, and the
// current alarm id.
void Web_history_alarms_json(TLines& lines);
// "history_alarm_id": the current alarm id alone.
void Web_history_alarm_id_json(TLines& lines);
// "reg": the event journal of the day the query names (today by default). Throws
// std::invalid_argument for a date that does not exist.
void Web_reg_json(std::string_view query, TLines& lines);

// A journal line: the time is the text before the first blank, the event the rest after it.
void Web_split_reg_line(std::string_view line, std::string& time, std::string& event);
// The day of a raw query "p_year=2020&p_mounth=2&p_day=29": today's date with the parts the
// query gives. Throws std::invalid_argument for a date that does not exist.
rtl::TDateTime Web_day_from_query(std::string_view query);

}  // namespace tarvik::web
