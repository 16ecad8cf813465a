// SQL texts of the archive databases: the quoting forms and date formats of each protocol,
// safe quoting of values and identifiers, and the change-table statements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
// the value early or change the statement.
std::string SqlQuoteValue(std::string_view text, const TArchiveSqlForm& form);
// An identifier between the identifier quotes with the quote doubled inside; with no identifier
// quote, only letters, digits, "_" and non-ASCII characters are kept.
std::string SqlQuoteIdent(std::string_view name, const TArchiveSqlForm& form);
// A number for a statement: the general format with "."; "NULL" for NaN and infinities.
std::string SqlNumber(double value);

// "chg_" + id_p div 20.
std::string ChgTableName(std::int32_t id_p);

// The statement that creates change table `table`; keyTagName is the tag whose turn creates it.
std::string ChgCreateTableSql(const TArchiveSqlForm& form, std::string_view table, std::string_view keyTagName);

// One change row: INSERT INTO chg_<n> (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) ...
std::string ChgInsertSql(const TArchiveSqlForm& form, std::int32_t id_p, std::int32_t quality, double value,
                         rtl::TDateTime time, std::int32_t periodik);

}  // namespace tarvik::core
