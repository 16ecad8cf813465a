// The alarm document: the current alarms as JSON lines for the web client's alarm table.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <iterator>
#include <utility>

#include "core/consumers/alarms.h"
#include "core/store/store.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

// Kinds in the order the table lists them.
constexpr std::array<std::int32_t, 7> kKindOrder{
    3, kAlarmUpperAlarm, kAlarmLowerAlarm, 2, kAlarmUpperWarning, kAlarmLowerWarning, 1};

// Separate from gDocumentLock, so a request during a rebuild gets the "locked" answer at once
// instead of waiting.
std::atomic<bool> gBusy{false};
std::mutex gDocumentLock;
std::vector<std::string> gDocument;  // empty until the first build
bool gDocumentBuilt = false;

// Escaping happens here, so pass raw text: text escaped beforehand would show its entities
// literally in the table.
std::string Quoted(std::string_view text) {
    return "\"" + Json_html_text(text) + "\"";
}

std::string Member(const char* name, const std::string& value, bool last = false) {
    return std::string("   \"") + name + "\": " + value + (last ? "" : ",");
}

std::string TimeText(rtl::TDateTime t) {
    return rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", t);
}

std::string TwoDecimals(double v) {
    return rtl::FormatFloat("0.00", v);
}

// One record: its lines from "  {" to "  },".
void AppendRecord(std::vector<std::string>& lines, const TAlarms_tek& a) {
    const Tx2* tag = Store().TagAt(a.nomer_tx);
    // Stays at its defaults when the slot's tag is not found.
    TTagValue val;
    if (tag) val = tag->GetValue();
    std::string shown;
    if (a.Now_alarm) {
        // Kinds below 10 are discrete. An active alarm can show a 0, for example when bad quality
        // held back its clear.
        if (a.importance < 10)
            shown = val.Text == "1" ? "Включен" : val.Text == "0" ? "Отключен !" : "??";
        else
            shown = val.Quality == kQualityGood ? TwoDecimals(val.AsFloat) : val.Text;
    } else if (a.nomer_tx < 1 || !tag) {
        shown = "??";
    } else if (tag->diskr_perem) {
        shown = val.Text == "0" ? "Отключен" : val.Text == "1" ? "Включен" : "??";
    } else {
        shown = val.Quality == kQualityGood ? TwoDecimals(val.AsFloat) : val.Text;
    }
    const std::string weight = a.Kvitir_need ? "; font-weight: bold; " : "; font-weight: normal; ";
    const std::string number = Quoted(rtl::IntToStr(a.nomer_tx));
    lines.push_back("  {");
    lines.push_back(Member("importance", rtl::IntToStr(a.importance)));
    lines.push_back(Member("Zagolovok", Quoted(a.Zagolovok)));
    lines.push_back(Member("Text", Quoted(a.Text)));
    lines.push_back(Member("Val", Quoted(shown)));
    // A slot back to normal sends its end time under the same "time_b" name, so the table reads
    // one member for both states.
    if (a.Now_alarm) {
        lines.push_back(Member("time_b", Quoted(TimeText(a.time_b))));
        lines.push_back(Member("nomer_tx", number));
    } else {
        lines.push_back(Member("nomer_tx", number));
        lines.push_back(Member("time_b", Quoted(TimeText(a.time_e))));
    }
    lines.push_back("    \"w2ui\": {\"style\": " + Quoted("background-color: " + a.color_1 + weight) + "}");
    lines.push_back("  },");
}

// The document around its records: "records", "total" and the update time under `updMember`
// ("upd" in the built document, "last_upd" in the answer given before any alarm update ran).
std::vector<std::string> Document(std::vector<std::string> records, std::int32_t total,
                                  std::string_view updMember = "upd") {
    std::vector<std::string> lines{"{", "\"records\": ["};
    lines.insert(lines.end(), std::make_move_iterator(records.begin()),
                 std::make_move_iterator(records.end()));
    // JSON allows no comma after the last element, so the final "  }," loses it. With no records
    // the last line is the opening of the list and must stay, which is why total has to match the
    // records passed in.
    if (total > 0) lines.back() = "  }";
    lines.push_back("],");
    lines.push_back("\"total\": " + rtl::IntToStr(total) + ",");
    lines.push_back("\"" + std::string(updMember) + "\": " + Quoted(rtl::DateTimeToStr(Alarm_update_time())));
    lines.push_back("}");
    return lines;
}

std::vector<std::string> BuildLines() {
    std::vector<std::string> lines;
    std::int32_t total = 0;
    {
        std::lock_guard lock(Alarm_slots_lock());
        const TStore& store = Store();
        // Entry 0 is unused, hence the - 1. An empty vector gives -1 and the loops below do not
        // run.
        const std::int32_t count = std::min<std::int32_t>(
            store.Current_alarm_count, static_cast<std::int32_t>(store.Current_alarms.size()) - 1);
        // Active alarms not yet acknowledged come first, then the acknowledged ones, both in
        // kKindOrder. So an unacknowledged kind 2 stands above an acknowledged kind 3. A kind
        // absent from kKindOrder is not listed.
        for (const bool needed : {true, false}) {
            for (const std::int32_t kind : kKindOrder) {
                for (std::int32_t s = 1; s <= count; ++s) {
                    const TAlarms_tek& a = store.Current_alarms[s];
                    if (a.importance != kind || a.Kvitir_need != needed || !a.Now_alarm) continue;
                    AppendRecord(lines, a);
                    ++total;
                }
            }
        }
        // Alarms that have ended but still await acknowledgement follow in slot order;
        // acknowledging one drops it from the next build.
        for (std::int32_t s = 1; s <= count; ++s) {
            const TAlarms_tek& a = store.Current_alarms[s];
            if (a.Now_alarm || !a.Kvitir_need || !a.In_Norm) continue;
            AppendRecord(lines, a);
            ++total;
        }
    }
    return Document(std::move(lines), total);
}

// Holds the busy flag while the document is rebuilt; clears it however the rebuild ends.
class TBusyGuard {
  public:
    TBusyGuard() { gBusy = true; }
    ~TBusyGuard() { gBusy = false; }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;
};

}  // namespace

std::string Json_html_text(std::string_view text) {
    // Declared at function level because `text` may be pointed at it and must stay valid through
    // the loop.
    std::string clean;
    if (!rtl::IsUtf8(text)) {
        clean = rtl::Utf16ToUtf8(rtl::Utf8ToUtf16(text));
        text = clean;
    }
    std::string out;
    out.reserve(text.size());
    // Going byte by byte works for UTF-8: the characters escaped here are ASCII, and their codes
    // do not occur inside multi-byte sequences.
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

void Build_alarms_json() {
    const TBusyGuard busy;
    try {
        // Built before gDocumentLock is taken, so the lock covers just the swap. If building
        // throws, the previous document stays in place.
        std::vector<std::string> lines = BuildLines();
        std::lock_guard lock(gDocumentLock);
        gDocument = std::move(lines);
        gDocumentBuilt = true;
    } catch (const std::exception& e) {
        plat::LogToFile(std::string("Ошибка Build_alarms_json ") + e.what(), "log_service.txt");
    } catch (...) {
        plat::LogToFile("Ошибка Build_alarms_json", "log_service.txt");
    }
}

std::vector<std::string> Alarms_document_lines() {
    if (gBusy) return {"{", "\"records\": [", "],", "\"total\": 0,", "\"locked\": \"true\"", "}"};
    std::lock_guard lock(gDocumentLock);
    // A rebuild starting after the busy check replaces the document under this lock, so the answer
    // is wholly old or wholly new.
    if (gDocumentBuilt) return gDocument;
    return Document({}, 0, "last_upd");
}

void Reset_alarm_document() {
    std::lock_guard lock(gDocumentLock);
    gDocument.clear();
    gDocumentBuilt = false;
}

}  // namespace tarvik::core
