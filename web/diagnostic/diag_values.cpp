// Pages of the tag store and the history files: current values, the day's journal and archive
// report, the current alarms.
#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "web/diagnostic/diag_pages.h"
#include "web/operators/alarm_documents.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {
namespace {

constexpr const char* kStampFormat = "dd-mm-yyyy hh:nn:ss.zzz";
constexpr const char* kSubmit = "<INPUT TYPE=submit VALUE=\"Отобразить данные!\">";
constexpr int kFirstYear = 2014;
constexpr std::array<const char*, 12> kMonths{"январь",   "февраль", "март",   "апрель",
                                              "май",      "июнь",    "июль",   "август",
                                              "сентябрь", "октябрь", "ноябрь", "декабрь"};

// One row of the values page, copied under the tag's value lock.
struct TValueRow {
    bool discrete = false;
    std::string object_en, object, name, rus, text;
    double as_float = 0;
    int quality = 0;
    std::int32_t reg = 0;
    rtl::TDateTime source = 0, server = 0, lock_time = 0;
    bool locked = false;
    std::int32_t step = 0;
};

TValueRow ReadRow(const core::Tx2& tag) {
    TValueRow r;
    r.name = tag.perem.Get();
    tag.ReadValue([&r](const core::Tx2& t) {
        r.discrete = t.diskr_perem;
        r.object_en = t.Obj_Eng_Name;
        r.object = t.Obj_Rus_Name.empty() ? t.Obj_Eng_Name : t.Obj_Rus_Name;
        r.rus = t.Rus_name;
        r.text = t.Text;
        r.as_float = t.AsFloat;
        r.quality = t.Quality;
        r.reg = t.MB_NomerReg;
        r.source = t.Source_timestamp1;
        r.server = t.Server_timestamp1;
    });
    r.lock_time = tag.last_time_enter_to_section_tx();
    r.locked = tag.section_tx_is_entered();
    r.step = tag.Step_izm.load();
    return r;
}

void Options(TLines& lines, int from, int to, int chosen, const char* const* labels) {
    for (int n = from; n <= to; ++n) {
        const std::string label = labels ? labels[n - from] : rtl::IntToStr(n);
        lines.push_back(std::string(n == chosen ? "<OPTION selected value = " : "<OPTION value = ") +
                        rtl::IntToStr(n) + ">" + label);
    }
}

// The day form, then frame A; the chosen day (an impossible one throws).
rtl::TDateTime DaySelection(const char* page, const std::string& query, TLines& lines) {
    const rtl::TDateTime date = Web_day_from_query(query);
    int currentYear = 0, year = 0, month = 0, day = 0;
    rtl::DecodeDate(rtl::Now(), currentYear, month, day);
    rtl::DecodeDate(date, year, month, day);
    lines.push_back(std::string("<FORM ACTION=") + page + " METHOD=GET>");
    lines.push_back("<SELECT NAME=p_year>");
    Options(lines, kFirstYear, currentYear, year, nullptr);
    lines.push_back("</SELECT>");
    lines.push_back("<SELECT NAME=p_mounth size=1 VALUE=2>");
    Options(lines, 1, 12, month, kMonths.data());
    lines.push_back("</SELECT>");
    lines.push_back("<SELECT NAME=p_day>");
    Options(lines, 1, 31, day, nullptr);
    lines.push_back("</SELECT>");
    lines.push_back(kSubmit);
    lines.push_back("</FORM>");
    FrameA(lines);
    return date;
}

bool DayFile(rtl::TDateTime date, const char* name, std::filesystem::path& path, TLines& lines) {
    path = core::History_day_folder(date) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return true;
    lines.push_back("</h2>Нет файла " + HtmlText(path.string()) + "</h2>");
    return false;
}

// The fields of a line that end with ";" (the text after the last ";" is left out).
std::vector<std::string> EndedFields(const std::string& line) {
    std::vector<std::string> fields = rtl::SplitString(line, ';');
    if (!fields.empty()) fields.pop_back();
    return fields;
}

// The column titles of archiv.csv: the quoted text of each ";"-separated field of the first
// line; a field without quotes is taken as it stands (trimmed), a last field without ";" only
// when it holds something.
std::vector<std::string> ArchiveTitles(const std::string& line) {
    std::vector<std::string> fields = rtl::SplitString(line, ';');
    if (!fields.empty() && rtl::Trim(fields.back()).empty()) fields.pop_back();
    std::vector<std::string> titles;
    for (const std::string& field : fields) {
        const auto open = field.find_first_of("\"'");
        if (open == std::string::npos) {
            titles.push_back(rtl::Trim(field));
            continue;
        }
        const auto close = field.find(field[open], open + 1);
        titles.push_back(field.substr(open + 1, close == std::string::npos ? close : close - open - 1));
    }
    return titles;
}

std::string ArchiveCell(const std::string& field) {
    double value = 0;
    return rtl::TryStrToFloat(field, value) ? rtl::FormatFloat("0.00", value) : HtmlText(field);
}

}  // namespace

void Web_current_values_page(bool signals, const std::string& query, TLines& lines) {
    lines.push_back(signals ? "<FORM ACTION=tstek.php METHOD=GET>" : "<FORM ACTION=titek.php METHOD=GET>");
    lines.push_back("<h7>Выберите объект</h7>");
    lines.push_back("<SELECT NAME=p_ti>");
    const bool all = query.empty() || query == "p_ti=all";
    lines.push_back(all ? "<OPTION selected value = all>Все" : "<OPTION value = all>Все");
    const core::TStore& store = core::Store();
    for (std::int32_t g = 1; g <= store.Group_count && g < static_cast<std::int32_t>(store.Groups.size());
         ++g) {
        const core::TTx_groups& group = store.Groups[g];
        const bool chosen = query == "p_ti=" + group.Name_gr_En;
        lines.push_back(std::string(chosen ? "<OPTION selected value = " : "<OPTION value = ") +
                        HtmlText(group.Name_gr_En) + ">" + HtmlText(group.Name_gr_RUS));
    }
    lines.push_back("</SELECT>");
    lines.push_back(kSubmit);
    lines.push_back("</FORM>");
    FrameB(lines);
    lines.push_back("<table>");
    lines.push_back(
        std::string("<th>№</th><th>Объект</th><th>Имя переменной</th><th>") +
        (signals ? "Имя Сигнала" : "Имя измерения") +
        "</th><th>Значение</th><th>AsFloat</th><th>q</th><th>Адр.</th><th>Время источника</th>"
        "<th>Время сервера</th><th>Время крит. секц.</th><th>состояние крит. секц.</th><th>step</th>");

    // Names and settings change only under the project lock (web settings edits, saves).
    std::lock_guard projectLock(core::ProjectEditLock());
    std::int64_t counter = 0;
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        const TValueRow r = ReadRow(store.Tags[n]);
        if (r.discrete != signals) continue;
        if (!all && query != "p_ti=" + r.object_en) continue;
        ++counter;
        lines.push_back(RowOpen(counter) + Cell(rtl::IntToStr(counter)) + Cell(HtmlText(r.object)) +
                        Cell(HtmlText(r.name)) + Cell(HtmlText(r.rus)) +
                        Cell(HtmlText(signals ? r.text : Web_cut_decimals(r.text, 2))) +
                        Cell(rtl::FloatToStr(r.as_float)) + Cell(rtl::IntToStr(r.quality)) +
                        Cell(r.reg < 1 ? " - " : rtl::IntToStr(r.reg)) +
                        Cell(rtl::FormatDateTime(kStampFormat, r.source)) +
                        Cell(rtl::FormatDateTime(kStampFormat, r.server)) +
                        Cell(rtl::FormatDateTime(kStampFormat, r.lock_time)) +
                        Cell(r.locked ? "Захвачена" : "0") + Cell(rtl::IntToStr(r.step)) + "</tr>");
    }
    lines.push_back("</table>");
    lines.push_back("<p><a href=\"log.php\">Включение/выключение логгирования</a></p> ");
}

void Web_journal_page(const std::string& query, TLines& lines) {
    const rtl::TDateTime date = DaySelection("reg.php", query, lines);
    std::filesystem::path path;
    if (!DayFile(date, "reg.txt", path, lines)) return;
    std::vector<std::string> journal;
    rtl::ReadTextLines(path, journal);
    lines.push_back("<h9>Журнал за " + rtl::FormatDateTime("dd-mm-yyyy", date) + "</h9>");
    lines.push_back("<table>");
    lines.push_back("<tr><th>№</th><th>Время         Событие      </th></tr>");
    for (std::size_t i = 0; i < journal.size(); ++i)
        lines.push_back(RowOpen(static_cast<std::int64_t>(i)) + Cell(rtl::IntToStr(i + 1)) +
                        Cell(HtmlText(journal[i])) + "</tr>");
    lines.push_back("</table>");
}

void Web_archive_report_page(const std::string& query, TLines& lines) {
    const rtl::TDateTime date = DaySelection("arch.php", query, lines);
    std::filesystem::path path;
    if (!DayFile(date, "archiv.csv", path, lines)) return;
    std::vector<std::string> report;
    rtl::ReadTextLines(path, report);
    lines.push_back("<h9>Отчет за " + rtl::FormatDateTime("dd-mm-yyyy", date) + "</h9>");
    lines.push_back("<table>");
    if (report.size() > 1) {
        std::string header = "<tr><th>№</th>";
        for (const std::string& title : ArchiveTitles(report[0]))
            header += "<th>" + HtmlText(title) + "</th>";
        lines.push_back(header + "</tr>");
        for (std::size_t i = 1; i < report.size(); ++i) {
            std::string row = RowOpen(static_cast<std::int64_t>(i)) + Cell(rtl::IntToStr(i));
            for (const std::string& field : EndedFields(report[i])) row += Cell(ArchiveCell(field));
            lines.push_back(row + "</tr>");
        }
    }
    lines.push_back("</table>");
}

void Web_alarms_page(TLines& lines) {
    FrameA(lines);
    lines.push_back("<table>");
    lines.push_back("<tr><th>№</th><th>Время</th><th>Приоритет</th><th>Сообщение</th></tr>");
    std::lock_guard lock(core::Alarm_slots_lock());
    const core::TStore& store = core::Store();
    const std::int32_t count = std::min<std::int32_t>(
        store.Alarm_out_count, static_cast<std::int32_t>(store.Alarm_outs1.size()) - 1);
    for (std::int32_t n = 1; n <= count; ++n) {
        const core::TAlarm_Out& a = store.Alarm_outs1[static_cast<std::size_t>(n)];
        lines.push_back(RowOpen(n) + Cell(rtl::IntToStr(n)) + Cell(rtl::FormatDateTime("dd-mm-yy hh:mm:ss", a.Date)) +
                        Cell(rtl::IntToStr(a.Priority)) + Cell(HtmlText(a.Message_alarm)) + "</tr>");
    }
    lines.push_back("</table>");
}

}  // namespace tarvik::web
