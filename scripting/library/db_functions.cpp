#include "scripting/library/db_functions.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "core/archive/sql_threads.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::scripting::library {
namespace {

using core::TSqlKind;
using core::TSqlTable;

constexpr std::string_view kCrLf = "\r\n";
constexpr const char* kChartDateFormat = "DD.MM.YYYY hh:nn:ss";

// Row colours of the w2ui document by importance 1..3.
constexpr const char* kImportanceColours[] = {"white", "#D1ECF1", "#FFF3CD", "#F8D7DA"};
// Chart colours: column i (from 0) takes entry i % 10 + 1, so columns past the tenth cycle.
constexpr const char* kChartColours[] = {"rgb(255, 99, 132)",  "rgb(54, 162, 235)", "rgb(255, 99, 132)",
                                         "rgb(0, 255, 235)",   "rgb(54, 0, 235)",   "rgb(200, 0, 0)",
                                         "rgb(54, 162, 20)",   "rgb(253, 162, 20)", "rgb(100, 4, 200)",
                                         "rgb(100, 200, 200)", "rgb(154, 12, 35)"};

const char* ChartColour(std::size_t column) { return kChartColours[column % 10 + 1]; }

// Appends `text` as a JSON string: quotes, backslashes and control characters escaped, everything
// else as it is. Runs of plain characters are copied whole.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
                out += buf;
            }
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    out += '"';
}

std::string Quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendQuoted(out, text);
    return out;
}

// A rough size of a document of the table's texts, to reserve it at once.
std::size_t TextSize(const TSqlTable& table) {
    std::size_t n = 64;
    for (const core::TSqlRow& row : table.rows)
        for (std::size_t c = 0; c < row.size(); ++c)
            n += (row[c] ? row[c]->size() : 0) + (c < table.columns.size() ? table.columns[c].name.size() : 0) + 12;
    return n;
}

// True for a text that JSON reads as a number as it stands.
bool IsJsonNumber(std::string_view s) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > from;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i >= s.size()) return false;
    if (s[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

std::optional<rtl::TDateTime> DateOf(const core::TSqlColumn& column, const std::optional<std::string>& value) {
    if (column.kind != TSqlKind::DateTime || !value) return std::nullopt;
    return core::SqlDateTimeValue(*value);
}

// A field's text as the system shows it: floating numbers in its number form, date-times in its
// date-time form, the rest as the database gives it; NULL is empty text.
std::string FieldText(const core::TSqlColumn& column, const std::optional<std::string>& value) {
    if (!value) return {};
    if (column.kind == TSqlKind::Floating) {
        double v = 0;
        if (rtl::TryStrToFloat(*value, v)) return rtl::FloatToStr(v);
    }
    if (const auto dt = DateOf(column, value)) return rtl::DateTimeToStr(*dt);
    return *value;
}

// The first comma after the first character becomes a point (a decimal comma).
std::string DecimalPoint(std::string text) {
    const std::size_t comma = text.find(',', 1);
    if (comma != std::string::npos) text[comma] = '.';
    return text;
}

// A chart value outside the label column: a number bare, NULL as null, any other text quoted.
std::string BareValue(const std::optional<std::string>& text) {
    if (!text) return "null";
    return IsJsonNumber(*text) ? *text : Quoted(*text);
}

std::string LabelValue(const std::optional<std::string>& text) { return text ? Quoted(*text) : "null"; }

std::size_t LabelColumn(const TSqlTable& table, const std::string& labelColumn) {
    std::size_t label = 0;
    for (std::size_t i = 0; i < table.columns.size(); ++i)
        if (table.columns[i].name == labelColumn) label = i;
    return label;
}

// Each column's values for a chart, NULL kept as nullopt.
std::vector<std::vector<std::optional<std::string>>> ChartColumns(const TSqlTable& table, bool formatDates) {
    std::vector<std::vector<std::optional<std::string>>> columns(table.columns.size());
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        columns[c].reserve(table.rows.size());
        for (const core::TSqlRow& row : table.rows) {
            const std::optional<std::string>& v = c < row.size() ? row[c] : std::optional<std::string>{};
            if (!v) {
                columns[c].emplace_back();
                continue;
            }
            const auto dt = formatDates ? DateOf(table.columns[c], v) : std::nullopt;
            columns[c].push_back(DecimalPoint(dt ? rtl::FormatDateTime(kChartDateFormat, *dt)
                                                 : FieldText(table.columns[c], v)));
        }
    }
    return columns;
}

// One field line of the object documents: "key": "value".
void AppendFieldLine(std::string& out, std::string_view key, std::string_view value) {
    AppendQuoted(out, key);
    out += ": ";
    AppendQuoted(out, value);
}

std::string CleanKey(std::string key) {
    for (char& c : key)
        if (c == '.' || c == '"' || c == '(' || c == ')') c = '_';
    return key;
}

std::int32_t ConnectorCount() {
    const core::TStore& store = core::Store();
    return std::min<std::int32_t>(store.Connector_count, static_cast<std::int32_t>(store.Connectors.size()) - 1);
}

// Runs `query` on every connected connector named `name`; `convert` makes the text of its rows.
// A holder whose query lock was taken over meanwhile drops its result.
template <class Convert>
std::string RunOnConnectors(const std::string& name, const std::string& query, Convert convert) {
    std::string result;
    for (std::int32_t i = 1; i <= ConnectorCount(); ++i) {
        core::TDatabase_connections& c = core::Store().Connectors[i];
        if (c.Name_c != name || !core::Connector_connection(c)) continue;
        core::TConnectorQuery lock(c);
        const auto dropped = [&] {
            plat::AppendLogLine("log_DB" + name + ".txt",
                                rtl::TimeToStr(rtl::Now()) +
                                    " Блокировка запросов передана другому потоку, результат запроса отброшен: " + query);
        };
        core::TSqlConnection* conn = lock.Connection();
        if (!lock.StillHeld()) {
            dropped();
            continue;
        }
        if (!conn || !conn->Connected()) continue;
        const TSqlTable table = conn->QueryTable(query);
        if (!lock.StillHeld()) {
            dropped();
            continue;
        }
        result = convert(table);
    }
    return result;
}

const core::Tdatabase_connection_zeos* ArchiveDb() {
    const core::TStore& store = core::Store();
    return store.Archive_db_count > 0 && !store.Archive_dbs.empty() ? &store.Archive_dbs[0] : nullptr;
}

}  // namespace

std::string DataSetToStringJson(const TSqlTable& table, const std::string& dateFormat, bool cleanKeys) {
    std::string out;
    out.reserve(TextSize(table));
    out += "[";
    if (!table.columns.empty()) {
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            const core::TSqlRow& row = table.rows[r];
            out += kCrLf;
            out += "{";
            for (std::size_t c = 0; c < table.columns.size(); ++c) {
                const core::TSqlColumn& column = table.columns[c];
                const std::optional<std::string>& v = c < row.size() ? row[c] : std::optional<std::string>{};
                const auto dt = dateFormat.empty() ? std::nullopt : DateOf(column, v);
                // A date column keeps its name in every row, NULL rows included.
                const bool dateField = !dateFormat.empty() && column.kind == TSqlKind::DateTime;
                const std::string key = cleanKeys && !dateField ? CleanKey(column.name) : column.name;
                out += kCrLf;
                AppendFieldLine(out, key, dt ? rtl::FormatDateTime(dateFormat, *dt) : FieldText(column, v));
                if (c + 1 < table.columns.size()) out += ',';
            }
            out += kCrLf;
            out += r + 1 < table.rows.size() ? "}," : "}";
        }
    }
    out += kCrLf;
    out += "]";
    return out;
}

std::string DataSetToW2uiJson(const TSqlTable& table, const std::string& importanceColumn) {
    std::string out;
    out.reserve(TextSize(table));
    out += "{\r\n\"records\":[";
    if (!table.columns.empty()) {
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            const core::TSqlRow& row = table.rows[r];
            out += kCrLf;
            out += "{";
            std::int32_t importance = 0;
            for (std::size_t c = 0; c < table.columns.size(); ++c) {
                const core::TSqlColumn& column = table.columns[c];
                const std::string text = FieldText(column, c < row.size() ? row[c] : std::optional<std::string>{});
                if (!importanceColumn.empty() && column.name == importanceColumn)
                    importance = rtl::StrToIntDef(text, 0);
                out += kCrLf;
                AppendFieldLine(out, column.name, text);
                if (c + 1 < table.columns.size()) out += ',';
            }
            if (importance >= 1 && importance <= 3) {
                out += ",\r\n \"w2ui\": { \"style\": \"background-color: ";
                out += kImportanceColours[importance];
                out += importance == 1 ? "; font-weight: normal; \" }" : "; font-weight: bold; \" }";
            }
            out += kCrLf;
            out += r + 1 < table.rows.size() ? "}," : "}";
        }
    }
    out += "\r\n],\r\n\"total\": " + rtl::IntToStr(static_cast<std::int64_t>(table.rows.size())) + "\r\n}";
    return out;
}

std::string DataSetToC3ChartJson(const TSqlTable& table, const std::string& labelColumn) {
    if (table.columns.empty()) return {};
    const auto columns = ChartColumns(table, true);
    const std::size_t label = LabelColumn(table, labelColumn);
    std::string out = "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        out += kCrLf;
        out += "[" + Quoted(table.columns[c].name);
        for (const auto& v : columns[c]) {
            out += ',';
            out += c == label ? LabelValue(v) : BareValue(v);
        }
        out += c + 1 < columns.size() ? "]," : "]";
    }
    out += "\r\n  ]";
    return out;
}

std::string DataSetToChartJsJson(const TSqlTable& table, const std::string& labelColumn) {
    if (table.columns.empty()) return {};
    const auto columns = ChartColumns(table, false);
    const std::size_t label = LabelColumn(table, labelColumn);
    std::string out = "{\r\n  \"type\":\"line\",\r\n  \"data\":{\"labels\":[";
    for (std::size_t k = 0; k < columns[label].size(); ++k) {
        if (k > 0) out += ',';
        out += LabelValue(columns[label][k]);
    }
    out += "],\r\n\"datasets\":[";
    bool first = true;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c == label) continue;
        if (!first) out += ",\r\n";
        first = false;
        out += "{\"data\":\r\n[";
        for (std::size_t k = 0; k < columns[c].size(); ++k) {
            if (k > 0) out += ',';
            out += BareValue(columns[c][k]);
        }
        const std::string colour = ChartColour(c);
        out += "],\"label\": " + Quoted(table.columns[c].name) + ",\"fill\":false,\"backgroundColor\": \"" + colour +
               "\", \"borderColor\": \"" + colour + "\"}";
    }
    out += "  ]\r\n}\r\n}";
    return out;
}

void ExecSQL(const std::string& connector, const std::string& sql) { core::AddSqlToConnectorQueue(connector, sql); }

std::string RunSqlQueryToJson(const std::string& connector, const std::string& query, int form, bool cleanKeys,
                              const std::string& dateFormat, const std::string& importanceColumn) {
    return RunOnConnectors(connector, query, [&](const TSqlTable& table) -> std::string {
        if (table.rows.empty()) return "[]";
        std::string text = form == kJsonFormW2ui ? DataSetToW2uiJson(table, importanceColumn)
                                                 : DataSetToStringJson(table, dateFormat, cleanKeys);
        text += "\r\n";
        return text;
    });
}

std::string RunSqlQueryToChartJson(const std::string& connector, const std::string& query,
                                   const std::string& labelColumn, int form) {
    return RunOnConnectors(connector, query, [&](const TSqlTable& table) {
        return form == kChartFormC3 ? DataSetToC3ChartJson(table, labelColumn) : DataSetToChartJsJson(table, labelColumn);
    });
}

std::string DB_HostName() { return ArchiveDb() ? ArchiveDb()->HostName : std::string(); }
std::string DB_Database() { return ArchiveDb() ? ArchiveDb()->Database : std::string(); }
std::string DB_User() { return ArchiveDb() ? ArchiveDb()->User : std::string(); }
std::string DB_Password() { return ArchiveDb() ? ArchiveDb()->Password : std::string(); }
std::string DB_Protocol() { return ArchiveDb() ? ArchiveDb()->Protocol : std::string(); }

std::string DB_LibraryLocation() {
    const std::string protocol = DB_Protocol();
    const char* library = protocol == "mysql"        ? "libmysql.dll"
                          : protocol == "sqlite-3"   ? "sqlite3.dll"
                          : protocol == "postgresql" ? "libpq.dll"
                                                     : nullptr;
    if (!library) return {};
    std::string folder = plat::HomeDir().string();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder + "dll/" + library;
}

std::int32_t DB_ID_OF_TAG(const std::string& namePerem) {
    if (!ArchiveDb()) return 0;
    const core::Tx2* tag = core::Store().TagAt(core::FindTagNomer(namePerem));
    return tag && core::FindTagNomer(namePerem) > 0 && tag->id_p > 0 ? tag->id_p : 0;
}

std::string DB_NameTableChg(const std::string& namePerem) {
    const std::int32_t id = DB_ID_OF_TAG(namePerem);
    return id > 0 ? "chg_" + rtl::IntToStr(id / 20) : std::string();
}

std::string DB_NameTablePeriod(const std::string& namePerem, std::int64_t nomerRetro) {
    const std::int32_t id = DB_ID_OF_TAG(namePerem);
    const core::TStore& store = core::Store();
    if (id <= 0 || nomerRetro < 1 || nomerRetro > store.Retro_count ||
        nomerRetro >= static_cast<std::int64_t>(store.Retro.size()))
        return {};
    const core::Tretrospektiva& retro = store.Retro[static_cast<std::size_t>(nomerRetro)];
    return "ar_" + rtl::IntToStr(retro.Interval_arch) + "_" + rtl::IntToStr(retro.type_arch) + "_" +
           rtl::IntToStr(id / 500 + 1);
}

}  // namespace tarvik::scripting::library
