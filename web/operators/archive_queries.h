// The archive database documents of the operators' web server: changes of tags (arch_chg_z,
// chart_chg_z, chart_chg_all), periodic values (arch_z, chart_z) and events (arch_ev), read on
// the archive's read connections (core/archive/archive_read.h), and the chart option grafik_prop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/values/archive_sql.h"
#include "platform/rtl/datetime.h"
#include "web/operators/tag_documents.h"

namespace tarvik::web {

// The time range of a database document from the query keys p_year ... p_Sec_to. Periodic
// documents (arch_z, chart_z) default to yesterday 00:00:00 up to now; the others to today
// 00:00:00 up to ten minutes from now. Throws std::invalid_argument for a range that forms no
// valid date or time.
struct TArchiveRange {
    rtl::TDateTime from = 0, to = 0;
};
TArchiveRange Web_query_range(std::string_view query, bool periodic, rtl::TDateTime now);

// A statement of a document: the SQL (empty when there is nothing to ask), the texts bound to
// its placeholders in order, and for the change documents the tag's name, display name and unit.
struct TArchiveSql {
    std::string sql;
    std::vector<std::string> params;
    std::string tag, rus_name, unit;
};

// The change rows of the tag of item `item` (-1: the first item) of the query.
TArchiveSql Web_sql_chg(const std::string& name, std::string_view query, int item, const core::TArchiveSqlForm& form,
                        rtl::TDateTime now);
// The events of the range, by group or object; both bound as parameters.
TArchiveSql Web_sql_events(std::string_view query, const core::TArchiveSqlForm& form, rtl::TDateTime now);
// The periodic values of the item tags from the archive named by "retro" (or the first one).
TArchiveSql Web_sql_ar(const std::string& name, std::string_view query, const core::TArchiveSqlForm& form,
                       rtl::TDateTime now);

// chart_z's column-wise document: one line per column, ["<name>",v1,v2,...]; the values of the
// column named `quoted` (the first column when none is) as JSON texts, the others as numbers.
std::string Web_dataset_columns_json(const core::TSqlTable& table, std::string_view quoted);

// The executor of "arch_z", "arch_ev", "chart_z", "arch_chg_z" and "chart_chg_z" (item -1), and
// of one item of chart_chg_all. No lines when there is no archive or it cannot be reached; a
// failing statement throws TArchiveQueryError with the error line.
void Web_archive_json(const std::string& name, std::string_view query, TLines& lines, int item);
// "chart_chg_all": the change document of every item, in one array.
void Web_chart_chg_all_json(std::string_view query, TLines& lines);
// "grafik_prop": the chart-zoom setting.
void Web_grafik_prop_json(TLines& lines);

class TArchiveQueryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace tarvik::web
