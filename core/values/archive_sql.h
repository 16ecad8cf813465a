// SQL texts of the archive databases: the quoting forms and date formats of each protocol,
// safe quoting of values and identifiers, and every statement of the archive schema and rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

enum class TSqlDialect { MySql, Sqlite, Postgres, Other };

// "mysql", "sqlite-3", "postgresql"; anything else is Other.
TSqlDialect DialectOfProtocol(std::string_view protocol);

// How statements for one archive database are written.
struct TArchiveSqlForm {
    TSqlDialect dialect = TSqlDialect::Other;
    std::string kav;      // quote around identifiers ("`" for MySQL, else empty)
    std::string kav_val;  // quote around values (the apostrophe)
    std::string format_for_date_time;
    std::string format_for_reg_date_time;
};

// The form of a protocol. For an unknown protocol quotes and formats stay empty.
TArchiveSqlForm ArchiveSqlFormOf(std::string_view protocol);

// A text as one SQL value: between two value quotes (the apostrophe when the form has none),
// every quote inside doubled, and for MySQL every backslash doubled, so that no text can end
// the value early or change the statement. NUL characters are left out: the client libraries
// would end the statement at them.
std::string SqlQuoteValue(std::string_view text, const TArchiveSqlForm& form);
// An identifier as one quoted name of its database, the quote doubled inside: backquotes for
// MySQL, double quotes for SQLite and PostgreSQL. PostgreSQL gets the ASCII lower-case form, the
// name a bare identifier folds to, so tables made with bare names are still found. For an
// unknown protocol only letters, digits, "_" and non-ASCII characters are kept.
std::string SqlQuoteIdent(std::string_view name, const TArchiveSqlForm& form);
// A result column's label as one quoted name, its case kept on every database: backquotes for
// MySQL, double quotes otherwise, the quote doubled inside.
std::string SqlQuoteAlias(std::string_view label, const TArchiveSqlForm& form);
// A number for a statement: the general format with "."; "NULL" for NaN and infinities.
std::string SqlNumber(double value);

// "chg_" + id_p div 20.
std::string ChgTableName(std::int32_t id_p);

// The statement that creates change table `table`; keyTagName is the tag whose turn creates it.
std::string ChgCreateTableSql(const TArchiveSqlForm& form, std::string_view table, std::string_view keyTagName);

// One change row: INSERT INTO chg_<n> (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) ...
std::string ChgInsertSql(const TArchiveSqlForm& form, std::int32_t id_p, std::int32_t quality, double value,
                         rtl::TDateTime time, std::int32_t periodik);

// tags_all: the statements that create it, in order (MySQL: SET NAMES first; PostgreSQL: the
// id sequence first).
std::vector<std::string> TagsAllCreateSql(const TArchiveSqlForm& form);
// events_log, or events_log_last when `last`.
std::string EventsLogCreateSql(const TArchiveSqlForm& form, bool last);
std::string TagsAllInsertSql(const TArchiveSqlForm& form, std::string_view name, std::string_view rusName,
                             std::string_view group, std::string_view podgroup);
std::string TagsAllUpdateSql(const TArchiveSqlForm& form, std::string_view name, std::string_view rusName,
                             std::string_view group, std::string_view podgroup);

// Periodic tables: "ar_" + interval + "_" + type + "_" + part, with "_last" for the twin.
std::string PeriodicTableName(std::int32_t interval, std::int32_t type, std::int32_t part, bool last);
// The part of an archive id: id_p div 500 + 1.
std::int32_t PeriodicPartOf(std::int32_t id_p);
// retroNumber (1..) and part name the table's date index on MySQL.
std::string PeriodicCreateSql(const TArchiveSqlForm& form, std::string_view table, std::int32_t retroNumber,
                              std::int32_t part, bool last);
std::string AddColumnSql(const TArchiveSqlForm& form, std::string_view table, std::string_view tagName);
// One column value of a periodic row: the value in fixed notation with three decimals (at most
// 12 significant digits), or "NULL" when there is none.
std::string PeriodicValue(std::optional<double> value);
std::string PeriodicInsertSql(const TArchiveSqlForm& form, std::string_view table, rtl::TDateTime time,
                              const std::vector<std::pair<std::string, std::optional<double>>>& columns);
// Copies the period times of `fromTable` into the new part `newTable`.
std::string CopyPeriodsSql(const TArchiveSqlForm& form, std::string_view newTable, std::string_view fromTable);
// Deletes the rows of `table` older than `cutOff` (formatted with format_for_date_time).
std::string PurgeSql(const TArchiveSqlForm& form, std::string_view table, rtl::TDateTime cutOff);

}  // namespace tarvik::core
