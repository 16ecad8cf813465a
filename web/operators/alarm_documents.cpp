/*
 * Writes alarm data and a day's text journal as JSON, line by line, onto the end of the caller's
 * list. The current alarm list is copied ready-made from the core, while the recent-alarm ring and
 * the journal are formatted here entry by entry. For the journal, the query is first turned into a
 * day, the day into a folder, and each line of its file into a row with a time and an event.
 */
#include "web/operators/alarm_documents.h"

#include <stdexcept>
#include <vector>

#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/store/records.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::web {

namespace {

// Adds the surrounding quotes itself, so callers append the result straight after the colon.
std::string Shown(std::string_view text) {
    return "\"" + core::Json_html_text(text) + "\"";
}

// Gives a bare member without outer braces, because both callers place it inside an object they
// open and close themselves.
std::string CurrentAlarmIdLine(std::int32_t id) {
    return "\"current_alarm_id\":{\"id\":" + rtl::IntToStr(id) + "}";
}

// The integer after `key` in the query (the text up to the next "&"), or `def` when the key
// is absent or its value is not a number.
int QueryPart(std::string_view query, std::string_view key, int def) {
    // The key is passed with its "=", so skipping key.size() characters lands on the value: in
    // "p_year=2020&p_mounth=2" the key "p_mounth=" yields 2.
    const auto at = query.find(key);
    if (at == std::string_view::npos) return def;
    std::string_view rest = query.substr(at);
    const auto amp = rest.find('&', 1);
    if (amp != std::string_view::npos) rest = rest.substr(0, amp);
    return rtl::StrToIntDef(rest.substr(key.size()), def);
}

}  // namespace

void Web_alarms_json(TLines& lines) {
    // The alarm update publishes each list whole; this is a copy of the last one.
    for (auto& line : core::Alarms_document_lines()) lines.push_back(std::move(line));
}

void Web_history_alarms_json(TLines& lines) {
    std::vector<core::THistory_Alarms> ring;
    std::int32_t id = 0;
    core::Read_recent_alarms(ring, id);  // one consistent copy of the ring and its id
    lines.push_back("{");
    lines.push_back("\"arr\":");
    lines.push_back("[");
    bool first = true;
    // Slot 0 is not used. The second bound keeps the index valid when the ring is shorter than the
    // slot count; an empty ring gives an empty "arr".
    for (std::int32_t s = 1; s <= core::kRecentAlarmSlots && s < static_cast<std::int32_t>(ring.size());
         ++s) {
        const core::THistory_Alarms& a = ring[s];
        if (a.id == 0) break;
        // The comma leads each entry after the first, since the loop may stop at an empty slot and
        // cannot tell beforehand which entry is last.
        lines.push_back(std::string(first ? "" : ",") + "{\"id\":" + rtl::IntToStr(a.id) +
                        ", \"importance\":" + rtl::IntToStr(a.importance) +
                        ", \"Zagolovok\":" + Shown(a.Zagolovok) + ", \"Text1\":" + Shown(a.Text1) +
                        ", \"Color1\":" + Shown(a.Color1) + ", \"New_alarm\":" + (a.New_alarm ? "1" : "0") +
                        ", \"timeOut\":" + rtl::IntToStr(a.timeOut) + "}");
        first = false;
    }
    lines.push_back("],");
    lines.push_back(CurrentAlarmIdLine(id));
    lines.push_back("}");
}

void Web_history_alarm_id_json(TLines& lines) {
    lines.push_back("{");
    lines.push_back(CurrentAlarmIdLine(core::Current_alarm_id()));
    lines.push_back("}");
}

void Web_split_reg_line(std::string_view line, std::string& time, std::string& event) {
    const auto blank = line.find(' ');
    // Without a blank, find gives npos and substr takes the whole line as the time. Only the first
    // blank is dropped, so further blanks stay in the event.
    time = std::string(line.substr(0, blank));
    event = blank == std::string_view::npos ? std::string() : std::string(line.substr(blank + 1));
}

rtl::TDateTime Web_day_from_query(std::string_view query) {
    int year, month, day;
    // Today's parts are the defaults, replaced one by one below. The mix is checked as a whole:
    // "p_mounth=2" alone, asked on the 31st, forms no date and throws.
    rtl::DecodeDate(rtl::Date(), year, month, day);
    year = QueryPart(query, "p_year=", year);
    month = QueryPart(query, "p_mounth=", month);
    day = QueryPart(query, "p_day=", day);
    rtl::TDateTime date = 0;
    if (!rtl::TryEncodeDate(year, month, day, date))
        throw std::invalid_argument("Неверная дата " + rtl::IntToStr(year) + "." + rtl::IntToStr(month) +
                                    "." + rtl::IntToStr(day));
    return date;
}

void Web_reg_json(std::string_view query, TLines& lines) {
    const auto file = core::History_day_folder(Web_day_from_query(query)) / "reg.txt";
    std::vector<std::string> journal;
    if (!rtl::ReadTextLines(file, journal)) {
        // A missing file is answered with one row numbered 0 that carries the message, so the
        // client has something to show.
        lines.insert(lines.end(), {"[", "  {", "    \"N\": \"0\",", "    \"Время\": \"Нет данных\",",
                                   "    \"Событие\": \"Нет файла \"", "  }", "]"});
        return;
    }
    lines.push_back("[");
    for (std::size_t i = 0; i < journal.size(); ++i) {
        std::string time, event;
        Web_split_reg_line(journal[i], time, event);
        lines.push_back("  {");
        lines.push_back("    \"N\": \"" + rtl::IntToStr(static_cast<std::int64_t>(i) + 1) + "\",");
        lines.push_back("    \"Время\": " + Shown(time) + ",");
        lines.push_back("    \"Событие\": " + Shown(event));
        lines.push_back(i + 1 < journal.size() ? "  }," : "  }");
    }
    lines.push_back("]");
}

}  // namespace tarvik::web
