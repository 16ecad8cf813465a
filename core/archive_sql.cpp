#include "core/archive_sql.h"

#include <cctype>
#include <cmath>

#include "platform/rtl/numbers.h"

namespace tarvik::core {

TSqlDialect DialectOfProtocol(std::string_view protocol) {
    if (protocol == "mysql") return TSqlDialect::MySql;
    if (protocol == "sqlite-3") return TSqlDialect::Sqlite;
    if (protocol == "postgresql") return TSqlDialect::Postgres;
    return TSqlDialect::Other;
}

TArchiveSqlForm ArchiveSqlFormOf(std::string_view protocol) {
    TArchiveSqlForm form;
    form.dialect = DialectOfProtocol(protocol);
    if (form.dialect == TSqlDialect::Other) return form;
    form.kav = form.dialect == TSqlDialect::MySql ? "`" : "";
    form.kav_val = "'";
    form.format_for_date_time = "YYYY-MM-DD hh:nn:ss";
    form.format_for_reg_date_time = "YYYY-MM-DD hh:nn:ss.zzz";
    return form;
}

std::string SqlQuoteValue(std::string_view text, const TArchiveSqlForm& form) {
    const std::string q = form.kav_val.empty() ? std::string("'") : form.kav_val;
    std::string out = q;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, q.size(), q) == 0) {
            out += q;
            out += q;
            i += q.size();
            continue;
        }
        if (text[i] == '\\' && form.dialect == TSqlDialect::MySql) out += '\\';
        out += text[i++];
    }
    return out + q;
}

std::string SqlQuoteIdent(std::string_view name, const TArchiveSqlForm& form) {
    std::string out;
    if (form.kav.empty()) {
        for (const char c : name) {
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x80 || std::isalnum(u) || c == '_') out += c;
        }
        return out;
    }
    out = form.kav;
    for (std::size_t i = 0; i < name.size();) {
        if (name.compare(i, form.kav.size(), form.kav) == 0) {
            out += form.kav + form.kav;
            i += form.kav.size();
        } else {
            out += name[i++];
        }
    }
    return out + form.kav;
}

std::string SqlNumber(double value) {
    return std::isfinite(value) ? rtl::FloatToStr(value) : std::string("NULL");
}

std::string ChgTableName(std::int32_t id_p) {
    return "chg_" + rtl::IntToStr(id_p / 20);
}

std::string ChgCreateTableSql(const TArchiveSqlForm& form, std::string_view table, std::string_view keyTagName) {
    const bool mysql = form.dialect == TSqlDialect::MySql;
    const std::string keyName = "id_" + std::string(keyTagName);
    const auto col = [&](std::string_view name) { return form.kav + std::string(name) + form.kav; };
    std::string datePart;
    switch (form.dialect) {
        case TSqlDialect::Sqlite: datePart = " datetime NOT NULL "; break;
        case TSqlDialect::Postgres: datePart = " timestamp NOT NULL "; break;
        case TSqlDialect::MySql: datePart = " datetime NOT NULL"; break;
        case TSqlDialect::Other:
            datePart = " datetime NOT NULL, KEY " + SqlQuoteIdent("i_" + keyName, form) + " (" + col("dt_p") + ")";
            break;
    }
    const std::string intType = mysql ? "INT" : "INTEGER";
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
    const std::string dt = rtl::FormatDateTime(form.format_for_reg_date_time, time);
    return "INSERT INTO " + ChgTableName(id_p) + " (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) VALUES (" +
           SqlQuoteValue(dt, form) + ", " + rtl::IntToStr(id_p) + ", " + SqlNumber(value) + ", " +
           rtl::IntToStr(quality) + ", " + rtl::IntToStr(periodik) + ", " + rtl::IntToStr(ms) + ");";
}

}  // namespace tarvik::core
