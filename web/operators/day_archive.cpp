/*
 * Serves a day's values from the text archive of that day, either as a table of rows or as a
 * complete line-chart configuration. Both paths read the file through ReadDayFile, take the column
 * names from the quoted header line and split the remaining lines at semicolons. The table keeps
 * the columns in file order, while the chart first links them to tags through their display names
 * and keeps the requested ones. Without a usable file no lines are added.
 */
#include "web/operators/day_archive.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>

#include "core/consumers/history_files.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"
#include "web/operators/alarm_documents.h"
#include "web/operators/request_text.h"
#include "web/operators/tag_access.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {

namespace {

constexpr std::array<const char*, 10> kPalette{
    "rgb(255, 99, 132)", "rgb(54, 162, 235)", "rgb(255, 99, 132)", "rgb(0, 255, 235)", "rgb(54, 0, 235)",
    "rgb(200, 0, 0)",    "rgb(54, 162, 20)",  "rgb(253, 162, 20)", "rgb(100, 4, 200)", "rgb(100, 200, 200)"};

// The day file of the query's day; false when it is missing or has no data line.
bool ReadDayFile(std::string_view query, std::vector<std::string>& file, rtl::TDateTime& day) {
    // The day is set even when the file cannot be read. A date that does not exist throws before
    // any file is opened.
    day = Web_day_from_query(query);
    // Two lines are the least that can be shown: the header and one line of data.
    return rtl::ReadTextLines(core::History_day_folder(day) / "archiv.csv", file) && file.size() >= 2;
}

// A cell that reads as a number, with two decimals; nullopt for any other.
std::optional<std::string> TwoDecimals(const std::string& cell) {
    double v = 0;
    // Infinities and NaN are refused because they cannot be written as JSON numbers, and
    // Web_chart_lines puts the result into its data without quotes.
    if (!rtl::TryStrToFloat(cell, v) || !std::isfinite(v)) return std::nullopt;
    return rtl::FormatFixed(v, 2);
}

// The tag name of each column whose text is a tag's display name (first tag in store order).
std::vector<std::string> ColumnTags(const std::vector<std::string>& columns) {
    // A column that belongs to no tag keeps an empty name, which Web_chart_lines takes as the sign
    // to leave it out.
    std::vector<std::string> tags(columns.size());
    const core::TStore& store = core::Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        const std::string rus = GetTagTexts(store.Tags[n]).Rus_name;
        // The test for an empty entry makes the first tag win when several share a display name.
        // The names must match exactly.
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (tags[c].empty() && columns[c] == rus) tags[c] = store.Tags[n].perem.str();
    }
    return tags;
}

}  // namespace

std::vector<std::string> Web_day_columns(std::string_view header) {
    std::vector<std::string> names;
    std::string_view rest = header;
    while (!rest.empty()) {
        // The quote found first also has to close the name, so the other kind may occur inside it:
        // "Pump 'A'" gives Pump 'A'. A semicolon inside quotes belongs to the name.
        const auto open = rest.find_first_of("\"'");
        if (open == std::string_view::npos) break;
        const char quote = rest[open];
        rest.remove_prefix(open + 1);
        const auto close = rest.find(quote);
        // A name that is never closed ends the list; the names found so far are kept.
        if (close == std::string_view::npos) break;
        names.emplace_back(rest.substr(0, close));
        rest.remove_prefix(close + 1);
        const auto semicolon = rest.find(';');
        rest.remove_prefix(semicolon == std::string_view::npos ? rest.size() : semicolon + 1);
    }
    return names;
}

std::vector<std::string> Web_day_cells(std::string_view line) {
    std::vector<std::string> cells;
    // A cell counts only when a semicolon ends it: "10:00;1.5;" gives two cells, and text after
    // the last semicolon is not taken.
    for (auto semicolon = line.find(';'); semicolon != std::string_view::npos; semicolon = line.find(';')) {
        cells.emplace_back(line.substr(0, semicolon));
        line.remove_prefix(semicolon + 1);
    }
    return cells;
}

void Web_analog_json(std::string_view query, TLines& lines) {
    std::vector<std::string> file;
    rtl::TDateTime day = 0;
    if (!ReadDayFile(query, file, day)) return;
    std::vector<std::string> columns = Web_day_columns(file[0]);
    // The names become JSON keys here, so they are cleaned once before the rows are written.
    for (std::string& c : columns) c = core::ReplaceBadCharsInName(c, false);
    lines.push_back("[");
    for (std::size_t i = 1; i < file.size(); ++i) {
        lines.push_back("  {");
        std::vector<std::string> cells = Web_day_cells(file[i]);
        if (cells.size() > columns.size()) cells.resize(columns.size());  // cells beyond the header
        // Cells that are not numbers, such as a time, are passed on as they stand. A line shorter
        // than the header gives a row with fewer fields.
        for (std::size_t c = 0; c < cells.size(); ++c)
            lines.push_back("  " + JsonText(columns[c]) + ": " + JsonText(TwoDecimals(cells[c]).value_or(cells[c])) +
                            (c + 1 < cells.size() ? "," : ""));
        lines.push_back(i + 1 < file.size() ? "  }," : "  }");
    }
    lines.push_back("]");
}

void Web_chart_lines(const std::vector<std::string>& file, const std::vector<std::string>& requested,
                     const std::string& title, TLines& lines) {
    // The file must have a header line: at(0) throws on an empty list. The names stay uncleaned
    // here, because ColumnTags compares them with the display names.
    const std::vector<std::string> columns = Web_day_columns(file.at(0));
    const std::vector<std::string> tags = ColumnTags(columns);
    std::vector<std::string> labels;
    // Each entry collects one column's numbers, joined with commas. Entry 0 stays empty, as column
    // 0 supplies the labels.
    std::vector<std::string> values(columns.size());
    for (std::size_t i = 1; i < file.size(); ++i) {
        const std::vector<std::string> cells = Web_day_cells(file[i]);
        labels.push_back(cells.empty() ? std::string() : cells[0]);
        for (std::size_t c = 1; c < columns.size(); ++c) {
            if (i > 1) values[c] += ",";
            // A missing or unreadable cell counts as 0, so that each series has as many points as
            // there are labels. Skipping it would shift later points to earlier times.
            values[c] += c < cells.size() ? TwoDecimals(cells[c]).value_or("0") : "0";
        }
    }
    lines.insert(lines.end(), {"{", "  \"type\":\"line\",", "  \"data\":{\"labels\":["});
    for (std::size_t i = 0; i < labels.size(); ++i)
        lines.push_back("  " + JsonText(labels[i]) + (i + 1 < labels.size() ? "," : ""));
    lines.insert(lines.end(), {"   ],", "    \"datasets\":["});
    std::vector<std::string> datasets;
    for (std::size_t c = 1; c < columns.size(); ++c) {
        // The requested names are tag names, not column titles, so a column without a tag can
        // never be chosen.
        if (tags[c].empty() || std::find(requested.begin(), requested.end(), tags[c]) == requested.end()) continue;
        // The colour depends on the column's place in the file, not on the selection, so a tag
        // keeps it whatever else is requested. Column 10 starts again at entry 0.
        const char* colour = kPalette[c % kPalette.size()];
        datasets.push_back("{\"data\":[" + values[c] + "],\"label\": " + JsonText(columns[c]) +
                           ",\"fill\":false,\"backgroundColor\": \"" + colour + "\", \"borderColor\": \"" + colour +
                           "\"}");
    }
    // Commas between the datasets only, also when a requested tag has no column.
    for (std::size_t d = 0; d < datasets.size(); ++d) lines.push_back(datasets[d] + (d + 1 < datasets.size() ? "," : ""));
    lines.insert(lines.end(),
                 {"\t\t ]", "  },", "   \"options\":{", "   \"title\":{\"text\":" + JsonText(title) + ",\"display\":true},",
                  "\t\t\"responsive\":true,",
                  "\t\t\"tooltips\":{\"backgroundColor\":\"rgba(0,0,0,0.8)\",\"mode\":\"index\",\"intersect\":false},",
                  "\t\t\"hover\":{\"mode\":\"nearest\",\"intersect\":true},", "\t\t\"scales\":{",
                  "\t\t  \"xAxes\":[{\"type\":\"category\",\"display\":true,\"scaleLabel\":{\"display\":true,"
                  "\"labelString\":\"Время\"}}],",
                  "\t\t\"yAxes\":[{\"type\":\"linear\",\"display\":true,\"scaleLabel\":{\"display\":true,"
                  "\"labelString\":\"Значения\"}}]",
                  "\t\t\t    }", "\t}", "}"});
}

void Web_chart_json(std::string_view query, TLines& lines) {
    std::vector<std::string> file;
    rtl::TDateTime day = 0;
    if (!ReadDayFile(query, file, day)) return;
    // The file lines go on with the header still in front, and the title shows the day that was
    // really read, also when the query named none.
    Web_chart_lines(file, ParsePhpArray(query), "График за " + rtl::FormatDateTime("dd.mm.yyyy", day), lines);
}

}  // namespace tarvik::web
