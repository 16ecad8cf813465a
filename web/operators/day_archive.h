// The documents of the periodic file archive (history/yyyy/mm/dd/archiv.csv): the day table
// "analog" and the Chart.js line chart "chart".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "web/operators/tag_documents.h"

namespace tarvik::web {

// The column names of the header line: the text between each pair of quotes (double or single),
// each pair followed by ";". A line without quotes has no columns.
std::vector<std::string> Web_day_columns(std::string_view header);
// The cells of a data line that are followed by ";".
std::vector<std::string> Web_day_cells(std::string_view line);

// No lines when the day's file is missing or holds fewer than two lines (404). A date that does
// not exist throws std::invalid_argument.
void Web_analog_json(std::string_view query, TLines& lines);
void Web_chart_json(std::string_view query, TLines& lines);

// The chart document of a day file's lines for the requested tag names: a column is a dataset
// when the tag whose display name it is was requested.
void Web_chart_lines(const std::vector<std::string>& file, const std::vector<std::string>& requested,
                     const std::string& title, TLines& lines);

}  // namespace tarvik::web
