// The database functions of the scripts: statements queued for a connector's SQL thread, queries
// run at once on a connector whose rows come back as JSON text shaped for web pages (an array of
// objects, a w2ui grid document, Chart.js and C3 chart data), and the archive database's
// settings and table names. Field texts, names and labels are written as JSON strings, so any
// text gives valid JSON; plain texts come out as they stand.
#pragma once

#include <cstdint>
#include <string>

#include "core/archive/sql_db.h"

namespace tarvik::scripting::library {

// Forms of RunSqlQueryToJson and RunSqlQueryToChartJson.
constexpr int kJsonFormArray = 0;
constexpr int kJsonFormW2ui = 1;
constexpr int kChartFormChartJs = 0;
constexpr int kChartFormC3 = 1;

// Converters of a query's rows; their lines end in CR LF, the last one not.
std::string DataSetToStringJson(const core::TSqlTable& table, const std::string& dateFormat, bool cleanKeys);
std::string DataSetToW2uiJson(const core::TSqlTable& table, const std::string& importanceColumn);
std::string DataSetToC3ChartJson(const core::TSqlTable& table, const std::string& labelColumn);
std::string DataSetToChartJsJson(const core::TSqlTable& table, const std::string& labelColumn);

// Queues `sql` on the connector named `connector`; nothing for an unknown name.
void ExecSQL(const std::string& connector, const std::string& sql);
// Runs `query` on every connected connector of that name under its query lock. Rows give the
// converter's text with a final CR LF, no rows "[]", no connected connector empty text. A failed
// query raises (core::TSqlError).
std::string RunSqlQueryToJson(const std::string& connector, const std::string& query, int form, bool cleanKeys,
                              const std::string& dateFormat, const std::string& importanceColumn);
std::string RunSqlQueryToChartJson(const std::string& connector, const std::string& query,
                                   const std::string& labelColumn, int form);

// The archive database (the first archive connection); empty text or 0 without one.
std::string DB_HostName();
std::string DB_Database();
std::string DB_User();
std::string DB_Password();
std::string DB_Protocol();
// The client library's path as the system names it, with "/" (nothing loads it).
std::string DB_LibraryLocation();
std::int32_t DB_ID_OF_TAG(const std::string& namePerem);
std::string DB_NameTableChg(const std::string& namePerem);
std::string DB_NameTablePeriod(const std::string& namePerem, std::int64_t nomerRetro);

}  // namespace tarvik::scripting::library
