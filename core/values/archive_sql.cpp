/*
 * Composes the SQL text for the archive tables; it keeps no state and runs no statement. A
 * protocol name is mapped to a dialect and then to a form, and the builders take their quotes,
 * column types and date formats from that form. Names and values that come from outside pass
 * through the quoting functions before they join a statement. Change tables hold one row per
 * change, while periodic tables hold one row per time and one column per tag.
 */
#include "core/values/archive_sql.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {

TSqlDialect DialectOfProtocol(std::string_view protocol) {
    // The match is exact and case-sensitive: "MySQL" or "sqlite" would come out as Other.
    if (protocol == "mysql") return TSqlDialect::MySql;
    if (protocol == "sqlite-3") return TSqlDialect::Sqlite;
    if (protocol == "postgresql") return TSqlDialect::Postgres;
    return TSqlDialect::Other;
}

TArchiveSqlForm ArchiveSqlFormOf(std::string_view protocol) {
    TArchiveSqlForm form;
    form.dialect = DialectOfProtocol(protocol);
    // An unknown protocol leaves here with empty formats, so whoever builds dated rows with such a
    // form has to fill them in first, as TArchiveQueue::Snapshot does from the connection's own
    // settings.
    if (form.dialect == TSqlDialect::Other) return form;
    form.kav = form.dialect == TSqlDialect::MySql ? "`" : "";
    form.kav_val = "'";
    form.format_for_date_time = "YYYY-MM-DD hh:nn:ss";
    form.format_for_reg_date_time = "YYYY-MM-DD hh:nn:ss.zzz";
    return form;
}

std::string SqlQuoteValue(std::string_view text, const TArchiveSqlForm& form) {
    // The quote is a string and may be longer than one character, which is why the loop compares
    // and skips by q.size().
    const std::string q = form.kav_val.empty() ? std::string("'") : form.kav_val;
    std::string out = q;
    // The header has no increment because the branches advance by different lengths. With the
    // apostrophe as quote, it's becomes 'it''s'.
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, q.size(), q) == 0) {
            out += q;
            out += q;
            i += q.size();
            continue;
        }
        if (text[i] == '\0') {  // would end the statement text early for SQLite and PostgreSQL
            ++i;
            continue;
        }
        // MySQL by default reads a backslash as an escape, so a single one at the end of the text
        // would swallow the closing quote.
        if (text[i] == '\\' && form.dialect == TSqlDialect::MySql) out += '\\';
        out += text[i++];
    }
    return out + q;
}

std::string SqlQuoteIdent(std::string_view name, const TArchiveSqlForm& form) {
    char q = 0;
    switch (form.dialect) {
        case TSqlDialect::MySql: q = '`'; break;
        case TSqlDialect::Sqlite:
        case TSqlDialect::Postgres: q = '"'; break;
        case TSqlDialect::Other: {
            std::string out;
            for (const char c : name) {
                // isalnum is undefined for negative values, and a plain char may be negative for
                // non-ASCII bytes, hence the cast.
                const auto u = static_cast<unsigned char>(c);
                if (u >= 0x80 || std::isalnum(u) || c == '_') out += c;
            }
            return out;
        }
    }
    const std::string body = form.dialect == TSqlDialect::Postgres ? rtl::LowerCase(name) : std::string(name);
    std::string out(1, q);
    for (const char c : body) {
        if (c == q) out += q;
        out += c;
    }
    return out + q;
}

std::string SqlQuoteAlias(std::string_view label, const TArchiveSqlForm& form) {
    const char q = form.dialect == TSqlDialect::MySql ? '`' : '"';
    std::string out(1, q);
    for (const char c : label) {
        if (c == '\0') continue;
        if (c == q) out += q;
        out += c;
    }
    return out + q;
}

std::string SqlNumber(double value) {
    return std::isfinite(value) ? rtl::FloatToStr(value) : std::string("NULL");
}

std::string ChgTableName(std::int32_t id_p) {
    // Integer division puts twenty ids into one table: ids 1 to 19 go to chg_0, 20 to 39 to chg_1.
    return "chg_" + rtl::IntToStr(id_p / 20);
}

std::string ChgCreateTableSql(const TArchiveSqlForm& form, std::string_view table, std::string_view keyTagName) {
    const bool mysql = form.dialect == TSqlDialect::MySql;
    // The index names add their own prefix to this one: for a tag T1 the MySQL index is id_id_T1
    // and the one for an unknown protocol is i_id_T1.
    const std::string keyName = "id_" + std::string(keyTagName);
    const auto col = [&](std::string_view name) { return form.kav + std::string(name) + form.kav; };
    std::string datePart;
    switch (form.dialect) {
        case TSqlDialect::Sqlite: datePart = " datetime NOT NULL "; break;
        case TSqlDialect::Postgres: datePart = " timestamp NOT NULL "; break;
        case TSqlDialect::MySql: datePart = " datetime NOT NULL"; break;
        case TSqlDialect::Other:
            // The index clause travels inside the text of the date column, so it lands between
            // dt_p and id_p in the finished statement.
            datePart = " datetime NOT NULL, KEY " + SqlQuoteIdent("i_" + keyName, form) + " (" + col("dt_p") + ")";
            break;
    }
    const std::string intType = mysql ? "INT" : "INTEGER";
    // This text follows the type of millisec_p, so NOT NULL and the default belong to that column.
    // The index covers the date and then the milliseconds, the order needed to sort changes within
    // one second.
    const std::string end = mysql ? " NOT NULL DEFAULT '0', KEY " + SqlQuoteIdent("id_" + keyName, form) +
                                        " (`dt_p`,`millisec_p`));"
                                  : ");";
    return "CREATE TABLE IF NOT EXISTS " + SqlQuoteIdent(table, form) + " (" + col("dt_p") + datePart + ", " +
           col("id_p") + " " + intType + ", " + col("val_p") + " FLOAT, " + col("quality_p") + " " + intType +
           ", " + col("periodik_p") + " " + intType + ", " + col("first_zapusk") + " " + intType + ", " +
           col("millisec_p") + " " + intType + end;
}

std::string ChgInsertSql(const TArchiveSqlForm& form, std::int32_t id_p, std::int32_t quality, double value,
                         rtl::TDateTime time, std::int32_t periodik) {
    // The milliseconds as "zzz" read back as an integer: 0 to 999 without leading zeros.
    const std::int64_t ms = rtl::StrToInt64Def(rtl::FormatDateTime("zzz", time), 0);
    // The milliseconds are also written to a column of their own, because a MySQL datetime
    // declared without a precision keeps no fraction. The column first_zapusk is not in the insert
    // list and stays NULL.
    const std::string dt = rtl::FormatDateTime(form.format_for_reg_date_time, time);
    return "INSERT INTO " + ChgTableName(id_p) + " (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) VALUES (" +
           SqlQuoteValue(dt, form) + ", " + rtl::IntToStr(id_p) + ", " + SqlNumber(value) + ", " +
           rtl::IntToStr(quality) + ", " + rtl::IntToStr(periodik) + ", " + rtl::IntToStr(ms) + ");";
}

namespace {

std::string DateTimeTypeOf(const TArchiveSqlForm& form) {
    return form.dialect == TSqlDialect::Postgres ? "timestamp" : "DATETIME";
}

}  // namespace

std::vector<std::string> TagsAllCreateSql(const TArchiveSqlForm& form) {
    const std::string& k = form.kav;
    const auto col = [&](const char* name) { return k + name + k; };
    switch (form.dialect) {
        case TSqlDialect::Postgres:
            // The table's default calls nextval on this sequence, so creating the table first
            // would fail on a new database.
            return {"CREATE SEQUENCE IF NOT EXISTS user_id_seq;",
                    "CREATE TABLE IF NOT EXISTS  tags_all  (id_p INTEGER PRIMARY KEY NOT NULL DEFAULT "
                    "nextval('user_id_seq'), name_p TEXT NOT NULL, name_rus TEXT NOT NULL, group_p TEXT, "
                    "podgroup TEXT );"};
        case TSqlDialect::MySql:
            // Sets the character set of the connection, so it has to run on the same connection as
            // the statements that follow.
            return {"SET NAMES 'utf8mb4';",
                    "CREATE TABLE IF NOT EXISTS " + col("tags_all") + " (" + col("id_p") +
                        " INT NOT NULL AUTO_INCREMENT, " + col("name_p") + " TEXT NOT NULL, " + col("name_rus") +
                        " TEXT NOT NULL, " + col("group_p") + " TEXT, " + col("podgroup") + " TEXT, PRIMARY KEY " +
                        col("id_p") + " (" + col("id_p") + "))COLLATE='utf8_general_ci';"};
        default:
            // Serves SQLite and unknown protocols. AUTOINCREMENT keeps SQLite from giving the id
            // of a deleted row to a new tag, whose values would otherwise join the old tag's
            // archive rows.
            return {"CREATE TABLE IF NOT EXISTS " + col("tags_all") + " (" + col("id_p") +
                    " INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, " + col("name_p") + " TEXT NOT NULL, " +
                    col("name_rus") + " TEXT NOT NULL, " + col("group_p") + " TEXT, " + col("podgroup") + " TEXT );"};
    }
}

std::string EventsLogCreateSql(const TArchiveSqlForm& form, bool last) {
    const std::string type = DateTimeTypeOf(form);
    // This piece closes the column list, so a new column has to go before it. EventSql does not
    // fill dt_kvitir, quality or type_ev, and they stay NULL in the rows it writes.
    const std::string end = form.dialect == TSqlDialect::MySql
                                ? "value_ev DECIMAL(3,0), KEY event_key(dt_p) )COLLATE='utf8_general_ci';"
                                : "value_ev DECIMAL(3,0));";
    return std::string("CREATE TABLE IF NOT EXISTS ") + (last ? "events_log_last" : "events_log") +
           " (millisec_p DECIMAL(4,0), dt_p " + type +
           " NOT NULL , group_ev CHAR(100), sub_group_ev CHAR(100), object_ev CHAR(200), message_ev CHAR(250), "
           "disp_ev CHAR(100), dt_kvitir " +
           type + ", importance DECIMAL(3,0), quality DECIMAL(3,0), type_ev DECIMAL(3,0), " + end;
}

std::string TagsAllInsertSql(const TArchiveSqlForm& form, std::string_view name, std::string_view rusName,
                             std::string_view group, std::string_view podgroup) {
    // id_p is left out so that the database assigns it by the default set in TagsAllCreateSql.
    return "INSERT INTO tags_all ( name_p, name_rus, group_p, podgroup) VALUES (" + SqlQuoteValue(name, form) +
           ", " + SqlQuoteValue(rusName, form) + ", " + SqlQuoteValue(group, form) + ", " +
           SqlQuoteValue(podgroup, form) + ");";
}

std::string TagsAllUpdateSql(const TArchiveSqlForm& form, std::string_view name, std::string_view rusName,
                             std::string_view group, std::string_view podgroup) {
    // The name is the key and is not changed. If no row has this name, the statement succeeds and
    // changes nothing.
    return "UPDATE tags_all SET name_rus=" + SqlQuoteValue(rusName, form) + ", group_p=" + SqlQuoteValue(group, form) +
           ",podgroup=" + SqlQuoteValue(podgroup, form) + " WHERE name_p=" + SqlQuoteValue(name, form) + ";";
}

std::string PeriodicTableName(std::int32_t interval, std::int32_t type, std::int32_t part, bool last) {
    // For example, interval 60, type 1 and part 2 give ar_60_1_2, and ar_60_1_2_last for the twin.
    return "ar_" + rtl::IntToStr(interval) + "_" + rtl::IntToStr(type) + "_" + rtl::IntToStr(part) +
           (last ? "_last" : "");
}

std::int32_t PeriodicPartOf(std::int32_t id_p) {
    // Ids 1 to 499 fall into part 1 and 500 to 999 into part 2. As each tag is a column in these
    // tables, the split bounds the width of a table at 500 tag columns.
    return id_p / 500 + 1;
}

std::string PeriodicCreateSql(const TArchiveSqlForm& form, std::string_view table, std::int32_t retroNumber,
                              std::int32_t part, bool last) {
    // The new table has the date column only; tag columns follow through AddColumnSql.
    const std::string dt = form.kav + "dt_p" + form.kav;
    std::string datePart;
    switch (form.dialect) {
        case TSqlDialect::Sqlite: datePart = " datetime NOT NULL "; break;
        case TSqlDialect::Postgres: datePart = " timestamp NOT NULL PRIMARY KEY "; break;
        // Covers MySQL and unknown protocols. Retro number 3, part 2 gives the index id_p_3_2_1
        // for the main table and id_p_3_2_2 for its twin, so the two names differ.
        default: {
            const std::string index =
                rtl::IntToStr(retroNumber) + "_" + rtl::IntToStr(part) + "_" + (last ? "2" : "1");
            datePart = " datetime NOT NULL, KEY " + SqlQuoteIdent("id_p_" + index, form) + " (" + dt + ")";
        }
    }
    return "CREATE TABLE IF NOT EXISTS " + SqlQuoteIdent(table, form) + " (" + dt + datePart + ");";
}

std::string AddColumnSql(const TArchiveSqlForm& form, std::string_view table, std::string_view tagName) {
    // Rows already in the table hold NULL in the new column.
    return "ALTER TABLE " + SqlQuoteIdent(table, form) + " ADD COLUMN " + SqlQuoteIdent(tagName, form) + " FLOAT;";
}

std::string PeriodicValue(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) return "NULL";
    // From 1e12 on, three decimals would claim more than 12 significant digits, so the general
    // format is used. The limit also keeps the fixed notation below well within the buffer.
    if (std::fabs(*value) >= 1e12) return SqlNumber(*value);
    // Round to 12 significant digits first, then print three decimals.
    char buf[64];
    // Precision 11 counts the digits after the point, which makes 12 with the leading one. So
    // 12345678901.26 is first rounded to 12345678901.3 and then printed as 12345678901.300.
    // to_chars ignores the locale, so the separator stays a point.
    auto r = std::to_chars(buf, buf + sizeof buf, *value, std::chars_format::scientific, 11);
    double rounded = *value;
    std::from_chars(buf, r.ptr, rounded);
    r = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

std::string PeriodicInsertSql(const TArchiveSqlForm& form, std::string_view table, rtl::TDateTime time,
                              const std::vector<std::pair<std::string, std::optional<double>>>& columns) {
    std::string names = "INSERT INTO " + SqlQuoteIdent(table, form) + " (dt_p";
    std::string values = " VALUES ( " + SqlQuoteValue(rtl::FormatDateTime(form.format_for_date_time, time), form);
    // Names and values grow in the same loop, which keeps them matched by position. A column
    // without a value is still listed, with NULL, and an empty list gives a row with the time
    // alone.
    for (const auto& [name, value] : columns) {
        names += ", " + SqlQuoteIdent(name, form);
        values += ", " + PeriodicValue(value);
    }
    return names + ") " + values + ");";
}

std::string CopyPeriodsSql(const TArchiveSqlForm& form, std::string_view newTable, std::string_view fromTable) {
    const std::string dt = form.kav + "dt_p" + form.kav;
    // Only the times are copied, so the new part starts with one row for each row of the old one,
    // and its tag columns are NULL.
    return "INSERT INTO " + SqlQuoteIdent(newTable, form) + " (" + dt + ") SELECT " + dt + " FROM " +
           SqlQuoteIdent(fromTable, form) + ";";
}

std::string PurgeSql(const TArchiveSqlForm& form, std::string_view table, rtl::TDateTime cutOff) {
    // The comparison is strict: a row exactly at cutOff stays. The cut-off has the same format
    // that PeriodicInsertSql writes, and with year first and fixed widths it sorts in time order
    // even where dates are stored as text, as in SQLite.
    return "DELETE FROM " + SqlQuoteIdent(table, form) + " WHERE dt_p<" +
           SqlQuoteValue(rtl::FormatDateTime(form.format_for_date_time, cutOff), form) + ";";
}

}  // namespace tarvik::core
