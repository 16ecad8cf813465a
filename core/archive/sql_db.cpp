/*
 * Turns project settings into SOCI connection texts and runs SQL over one session, handing rows
 * back as texts. ArchiveSqlTarget and ConnectorSqlTarget build the target; TSqlConnection keeps
 * it, so Open can be called again after a loss. Statement methods need an open session and pass
 * SOCI errors to Fail, which rolls back an open transaction, pings the server and throws a
 * TSqlError that tells whether the connection is lost. SqlDateTimeValue parses date-time texts and
 * also decides which SQLite text columns count as date-times.
 */
#include "core/archive/sql_db.h"

#include <soci/soci-backend.h>
#include <soci/soci.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "core/store/records.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {

namespace {

// "key=value" for a connection text; a value with blanks, quotes or backslashes is quoted the
// way libpq and the SOCI back ends read it.
std::string Pair(std::string_view key, std::string_view value) {
    // An empty value has to be quoted as well, or the next key could be read as its value. The
    // value it's becomes 'it\'s', and the blank at the end separates it from the next pair.
    bool plain = !value.empty();
    for (const char c : value)
        if (c == ' ' || c == '\'' || c == '\\' || c == '"' || c == '=' || c == '\t') plain = false;
    std::string out = std::string(key) + "=";
    if (plain) return out + std::string(value) + " ";
    out += '\'';
    for (const char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "' ";
}

// The connection text of a server. Texts are quoted the standard way, so every PostgreSQL
// session insists on standard strings, and an archive session on MySQL on backslash escapes
// (see TSqlTarget::on_open). Keepalives and read/write time-outs end a half-open connection.
std::string ServerTarget(TSqlDialect dialect, std::string_view host, std::int32_t port, std::string_view database,
                         std::string_view user, std::string_view password) {
    std::string s;
    // An empty host, user or password and port 0 are left out, so the client library applies its
    // defaults. The database name is passed even when empty.
    if (!host.empty()) s += Pair("host", host);
    if (port != 0) s += Pair("port", rtl::IntToStr(port));
    s += Pair(dialect == TSqlDialect::Postgres ? "dbname" : "db", database);
    if (!user.empty()) s += Pair("user", user);
    if (!password.empty()) s += Pair("password", password);
    if (dialect == TSqlDialect::MySql) return s + "charset=utf8mb4 connect_timeout=5 read_timeout=120 write_timeout=60";
    // Notices ("already exists, skipping") would go to the process's error output.
    // Standard strings on every session: a backslash in a quoted text is the character itself.
    const std::string options = "-c client_min_messages=warning -c standard_conforming_strings=on";
    // An idle dead link is noticed after about 30 + 3 * 10 = 60 seconds, the same limit
    // tcp_user_timeout sets for unacknowledged data (60000 ms). The options value holds blanks and
    // equals signs, so Pair quotes it as one value.
    s += "connect_timeout=5 client_encoding=UTF8 keepalives=1 keepalives_idle=30 keepalives_interval=10 "
         "keepalives_count=3 tcp_user_timeout=60000 " +
         Pair("options", options);
    return s;
}

// SOCI's sqlite3 back end reads a value between double quotes as it stands (blanks, "=" and
// apostrophes included) and knows no escape, so a name with a double quote cannot be given.
void SetSqliteTarget(TSqlTarget& t, std::string file) {
    t.dialect = TSqlDialect::Sqlite;
    t.backend = "sqlite3";
    std::replace(file.begin(), file.end(), '\\', '/');
    // Noted here rather than thrown; Open reports the text before it would use the connection
    // text. A name that begins with a blank is refused too.
    if (file.find('"') != std::string::npos || (!file.empty() && file.front() == ' '))
        t.error = "Недопустимое имя файла базы данных: " + file;
    t.connect = "db=\"" + file + "\" timeout=10";
}

// Backslash escapes stay on in an archive session on MySQL (its quoting doubles backslashes).
const char* const kMySqlBackslashEscapes =
    "SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
    "',NO_BACKSLASH_ESCAPES,', ','))";

// Gives the value of the first line whose name matches, with case and blanks around the name
// ignored, or an empty text when there is none. The split is at the first equals sign and the
// value is not trimmed, so "Password=a=b" gives "a=b".
std::string ParamOf(const std::vector<std::string>& parameters, std::string_view name) {
    for (const std::string& line : parameters) {
        const auto eq = line.find('=');
        if (eq != std::string::npos && rtl::SameText(rtl::Trim(line.substr(0, eq)), name))
            return line.substr(eq + 1);
    }
    return {};
}

// tm counts years from 1900 and months from 0. Six int fields of at most 11 characters, five
// separators and the end mark need 72 bytes, so the buffer cannot cut the text.
std::string TmText(const std::tm& t) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf;
}

// A SOCI row throws when a value is asked for as a type other than the column's, so each data type
// is read with its own C++ type. NULL gives nullopt; a type without a case gives an empty text.
std::optional<std::string> ColumnText(const soci::row& r, std::size_t i) {
    if (r.get_indicator(i) == soci::i_null) return std::nullopt;
    switch (r.get_properties(i).get_data_type()) {
        case soci::dt_string: return r.get<std::string>(i);
        case soci::dt_double: return rtl::FloatToStr(r.get<double>(i));
        case soci::dt_integer: return rtl::IntToStr(r.get<int>(i));
        case soci::dt_long_long: return rtl::IntToStr(r.get<long long>(i));
        case soci::dt_unsigned_long_long: return std::to_string(r.get<unsigned long long>(i));
        case soci::dt_date: return TmText(r.get<std::tm>(i));
        default: return std::string();
    }
}

// A type without a case counts as text. For SQLite that is not final: MarkSqliteDateTimes may turn
// such a column into DateTime once its rows are read.
TSqlKind KindOf(soci::data_type type) {
    switch (type) {
        case soci::dt_integer:
        case soci::dt_long_long:
        case soci::dt_unsigned_long_long: return TSqlKind::Integer;
        case soci::dt_double: return TSqlKind::Floating;
        case soci::dt_date: return TSqlKind::DateTime;
        default: return TSqlKind::Text;
    }
}

// Reads `width` digits at `pos` into `value`; false when they are not all digits.
bool Digits(std::string_view s, std::size_t pos, std::size_t width, int& value) {
    // The length is tested first, so a position past the end is refused. After a false result
    // value may hold part of the number and must not be used.
    if (pos + width > s.size()) return false;
    value = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

// "hh:mm:ss[.fff...]" at pos; the rest (an offset) is ignored.
bool TimeAt(std::string_view s, std::size_t pos, int& h, int& m, int& sec, int& ms) {
    // The length test stands before the indexing of the colons, so a short text is refused without
    // reading past its end. Ranges are not checked here: 25:61:00 passes and is left to
    // TryEncodeTime.
    if (!Digits(s, pos, 2, h) || s.size() < pos + 8 || s[pos + 2] != ':' || !Digits(s, pos + 3, 2, m) ||
        s[pos + 5] != ':' || !Digits(s, pos + 6, 2, sec))
        return false;
    ms = 0;
    std::size_t i = pos + 8;
    if (i < s.size() && s[i] == '.') {
        int scale = 100;
        // The scale runs 100, 10, 1 and then 0 by integer division: ".25" gives 200 + 50 = 250 ms,
        // and ".1239" gives 123, cut and not rounded, so ms stays at 999 or below.
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) ms += (s[i] - '0') * scale;
    }
    return true;
}

}  // namespace

namespace {
// SQLite keeps date-times as texts, and SOCI knows a column as one only by a few declared type
// names ("date", "datetime", not "timestamp"): a text column whose every value is a date-time
// text ("2024-02-05 09:07:03.250") is taken as a date-time column.
void MarkSqliteDateTimes(TSqlTable& table) {
    // One value that does not fit leaves the whole column as Text. NULLs are skipped, and a column
    // with no rows or only NULLs stays Text because nothing shows it to be a date-time.
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (table.columns[c].kind != TSqlKind::Text) continue;
        bool any = false, all = true;
        for (const TSqlRow& row : table.rows) {
            if (c >= row.size() || !row[c]) continue;
            any = true;
            // The length test guards index 4 and keeps out bare times such as 09:07:03, which
            // SqlDateTimeValue alone would accept.
            if (row[c]->size() < 10 || (*row[c])[4] != '-' || !SqlDateTimeValue(*row[c])) {
                all = false;
                break;
            }
        }
        if (any && all) table.columns[c].kind = TSqlKind::DateTime;
    }
}
}  // namespace

// A text shaped like yyyy-mm-dd is read as a date with an optional time; any other must start with
// a time, and the date then stays 0. So "06:00:00" gives 0.25, while "2024-02-05 09:07" gives
// nullopt because the seconds are missing.
std::optional<double> SqlDateTimeValue(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::TDateTime date = 0, time = 0;
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-' && Digits(text, 0, 4, y) && Digits(text, 5, 2, mo) &&
        Digits(text, 8, 2, d)) {
        // Digits in the right places may still name a day the calendar lacks, such as 2023-02-29.
        if (!rtl::TryEncodeDate(y, mo, d, date)) return std::nullopt;
        if (text.size() == 10) return date;
        if ((text[10] != ' ' && text[10] != 'T') || !TimeAt(text, 11, h, mi, s, ms)) return std::nullopt;
    } else if (!TimeAt(text, 0, h, mi, s, ms)) {
        return std::nullopt;
    }
    if (!rtl::TryEncodeTime(h, mi, s, ms, time)) return std::nullopt;
    // Below day 0 (1899-12-30) a TDateTime counts the time of day away from zero: 1899-12-29 06:00
    // is day -1 with time 0.25, which is -1.25 and not -0.75.
    return date < 0 ? date - time : date + time;
}

// An empty name stays empty instead of becoming the home folder itself. Backslashes are converted
// first, so the test for a leading slash sees the final form.
std::string ArchiveSqliteFile(std::string_view database) {
    std::string file(database);
    std::replace(file.begin(), file.end(), '\\', '/');
    if (!file.empty() && file.front() != '/') file = plat::HomePath(file).string();
    return file;
}

// Relative SQLite names are resolved here through ArchiveSqliteFile. An unknown protocol leaves
// the back end empty, and Open then throws with the protocol's name.
TSqlTarget ArchiveSqlTarget(const Tdatabase_connection_zeos& db) {
    TSqlTarget t;
    t.dialect = DialectOfProtocol(db.Protocol);
    t.name = db.Protocol;
    switch (t.dialect) {
        case TSqlDialect::Sqlite: SetSqliteTarget(t, ArchiveSqliteFile(db.Database)); break;
        case TSqlDialect::Postgres:
        case TSqlDialect::MySql:
            t.backend = t.dialect == TSqlDialect::Postgres ? "postgresql" : "mysql";
            t.connect = ServerTarget(t.dialect, db.HostName, db.Port, db.Database, db.User, db.Password);
            // The statement wraps the mode list in commas so that the mode matches as a whole word
            // at either end: "A,NO_BACKSLASH_ESCAPES" becomes ",A,NO_BACKSLASH_ESCAPES,", then
            // ",A," and, trimmed, "A". The session's other modes are kept.
            if (t.dialect == TSqlDialect::MySql) t.on_open.push_back(kMySqlBackslashEscapes);
            break;
        case TSqlDialect::Other: break;
    }
    return t;
}

// An unknown driver leaves the back end empty for Open to refuse. A missing or unreadable Port
// becomes 0, which ServerTarget leaves out.
TSqlTarget ConnectorSqlTarget(std::string_view driver, const std::vector<std::string>& parameters) {
    TSqlTarget t;
    t.name = std::string(driver);
    const std::string database = ParamOf(parameters, "Database");
    const std::string server = ParamOf(parameters, "Server");
    const std::int32_t port = rtl::StrToIntDef(ParamOf(parameters, "Port"), 0);
    const std::string user = ParamOf(parameters, "User_Name");
    const std::string password = ParamOf(parameters, "Password");
    if (rtl::SameText(driver, "SQLite")) {
        std::string file = database;
        std::replace(file.begin(), file.end(), '\\', '/');
        // ":memory:" is SQLite's name for a database without a file, so it must not become a path
        // in the home folder.
        if (!file.empty() && file.front() != '/' && file != ":memory:") file = plat::HomePath(file).string();
        SetSqliteTarget(t, file);
    } else if (rtl::SameText(driver, "PG") || rtl::SameText(driver, "MySQL")) {
        t.dialect = rtl::SameText(driver, "PG") ? TSqlDialect::Postgres : TSqlDialect::MySql;
        t.backend = t.dialect == TSqlDialect::Postgres ? "postgresql" : "mysql";
        t.connect = ServerTarget(t.dialect, server, port, database, user, password);
    } else if (rtl::SameText(driver, "FB")) {
        t.backend = "firebird";
        // Firebird takes server and file as one text, "server:database"; without a server the
        // database stands alone. The dialect stays Other here.
        const std::string service = server.empty() ? database : server + ":" + database;
        t.connect = Pair("service", service) + Pair("user", user) + Pair("password", password) + "charset=UTF8";
    }
    return t;
}

// Keeps the SOCI session out of the header. open holds from a successful session opening until
// Close; inTransaction holds from a successful Begin until a commit, Rollback or Close.
struct TSqlConnection::TImpl {
    soci::session session;
    bool open = false;
    bool inTransaction = false;
};

TSqlConnection::TSqlConnection() : impl_(std::make_unique<TImpl>()) {}
TSqlConnection::TSqlConnection(TSqlTarget target) : TSqlConnection() { target_ = std::move(target); }
TSqlConnection::~TSqlConnection() { Close(); }

void TSqlConnection::SetTarget(TSqlTarget target) {
    Close();
    target_ = std::move(target);
}

// Ends any earlier session first. Failures here, a refused target included, are thrown with
// connectionLost set.
void TSqlConnection::Open() {
    Close();
    if (target_.backend.empty()) throw TSqlError("Драйвер базы данных не поддерживается: " + target_.name, true);
    if (!target_.error.empty()) throw TSqlError(target_.error, true);
    try {
        impl_->session.open(target_.backend, target_.connect);
        // Set before the on_open statements, so that Close in the handler really closes the
        // session when one of them fails.
        impl_->open = true;
        for (const std::string& sql : target_.on_open) impl_->session << sql;
    } catch (const std::exception& e) {
        Close();
        throw TSqlError(e.what(), true);
    }
}

void TSqlConnection::Close() {
    // Both flags are cleared before the session is closed, so the object counts as closed even
    // when SOCI throws. The error is swallowed because the destructor and the error paths call
    // this too.
    impl_->inTransaction = false;
    if (!impl_->open) return;
    impl_->open = false;
    try {
        impl_->session.close();
    } catch (...) {
    }
}

bool TSqlConnection::Connected() const { return impl_->open; }

bool TSqlConnection::Ping() {
    if (!impl_->open) return false;
    // An SQLite file has no server to lose, so Fail does not report a loss for a failed statement
    // there.
    if (target_.dialect == TSqlDialect::Sqlite) return true;
    try {
        int one = 0;
        impl_->session << "SELECT 1", soci::into(one);
        return true;
    } catch (...) {
        // Closing is what makes Connected false, and that tells users to open again.
        Close();
        return false;
    }
}

// Called from the catch blocks of the statement methods and does not return, so code after those
// blocks runs only on success. The transaction is gone afterwards: work since Begin has to be
// repeated, not just the failed statement.
void TSqlConnection::Fail(const std::exception& e) {
    const std::string message = e.what();
    // An open transaction is ended first: PostgreSQL answers nothing else in a failed one.
    if (impl_->inTransaction) Rollback();
    // A statement error leaves a live server; a lost one does not answer the ping.
    const bool lost = !Ping();
    throw TSqlError(message, lost);
}

void TSqlConnection::RequireOpen() {
    if (!impl_->open) throw TSqlError("Нет соединения с базой данных", true);
}

void TSqlConnection::Execute(const std::string& sql) {
    RequireOpen();
    try {
        impl_->session << sql;
    } catch (const std::exception& e) {
        Fail(e);
    }
}

std::vector<TSqlRow> TSqlConnection::Query(const std::string& sql) {
    RequireOpen();
    std::vector<TSqlRow> rows;
    try {
        // Rows are fetched as the loop advances, so an error can come after some were read. Fail
        // then throws and the partial result is discarded.
        soci::rowset<soci::row> rs = (impl_->session.prepare << sql);
        for (const soci::row& r : rs) {
            TSqlRow row;
            row.reserve(r.size());
            for (std::size_t i = 0; i < r.size(); ++i) row.push_back(ColumnText(r, i));
            rows.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        Fail(e);
    }
    return rows;
}

TSqlTable TSqlConnection::QueryTable(const std::string& sql) {
    RequireOpen();
    TSqlTable table;
    try {
        // The columns are described first and every one is read as text, so date-times keep
        // the fractions of a second that SOCI's own time type would drop.
        soci::statement st(impl_->session);
        // The order matters: prepare, describe the columns, register one target for each, bind,
        // and only then execute.
        st.alloc();
        st.prepare(sql, soci::details::st_one_time_query);
        soci::details::statement_backend* backend = st.get_backend();
        const int count = backend->prepare_for_describe();
        // Sized once and not resized afterwards, because each into keeps references to its string
        // and its indicator.
        std::vector<std::string> values(static_cast<std::size_t>(std::max(count, 0)));
        std::vector<soci::indicator> indicators(values.size(), soci::i_ok);
        // SOCI numbers columns from 1, the vectors from 0. Columns are recorded before a row is
        // fetched, so an empty result still has names and kinds.
        for (int i = 1; i <= count; ++i) {
            soci::data_type type = soci::dt_string;
            std::string name;
            backend->describe_column(i, type, name);
            table.columns.push_back({std::move(name), KindOf(type)});
        }
        for (std::size_t i = 0; i < values.size(); ++i) st.exchange(soci::into(values[i], indicators[i]));
        st.define_and_bind();
        // execute(true) already fetches the first row and returns false when there is none, hence
        // the loop with fetch at its end.
        if (st.execute(true)) {
            do {
                TSqlRow row(values.size());
                // A NULL leaves its cell as nullopt. The strings may be moved out because the next
                // fetch fills them again.
                for (std::size_t i = 0; i < values.size(); ++i)
                    if (indicators[i] != soci::i_null) row[i] = std::move(values[i]);
                table.rows.push_back(std::move(row));
            } while (st.fetch());
        }
    } catch (const std::exception& e) {
        Fail(e);
    }
    if (target_.dialect == TSqlDialect::Sqlite) MarkSqliteDateTimes(table);
    return table;
}

TSqlTable TSqlConnection::QueryTable(const std::string& sql, const std::vector<std::string>& params) {
    // Without parameters the described form serves, which keeps the fractions of a second.
    if (params.empty()) return QueryTable(sql);
    RequireOpen();
    TSqlTable table;
    try {
        // A dynamic row is described after the parameters are bound, which the described
        // statement of the plain form does not allow on every back end.
        soci::details::prepare_temp_type prepared = (impl_->session.prepare << sql);
        // Bound by position, in the order of params. use keeps a reference, so it must bind the
        // caller's strings, which outlive the rowset, and not a temporary copy.
        for (const std::string& p : params) prepared, soci::use(p);
        soci::rowset<soci::row> rs(prepared);
        bool described = false;
        for (const soci::row& r : rs) {
            // Names and kinds come from the first row, so a result without rows has no columns
            // here, unlike in the plain form.
            if (!described) {
                for (std::size_t i = 0; i < r.size(); ++i)
                    table.columns.push_back({r.get_properties(i).get_name(), KindOf(r.get_properties(i).get_data_type())});
                described = true;
            }
            TSqlRow row;
            row.reserve(r.size());
            for (std::size_t i = 0; i < r.size(); ++i) row.push_back(ColumnText(r, i));
            table.rows.push_back(std::move(row));
        }
    } catch (const std::exception& e) {
        Fail(e);
    }
    if (target_.dialect == TSqlDialect::Sqlite) MarkSqliteDateTimes(table);
    return table;
}

// For SQLite only real tables are listed, while information_schema.tables names views as well.
std::vector<std::string> TSqlConnection::TableNames() {
    std::string sql;
    switch (target_.dialect) {
        case TSqlDialect::Sqlite: sql = "SELECT name FROM sqlite_master WHERE type='table'"; break;
        case TSqlDialect::Postgres:
            sql = "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()";
            break;
        default: sql = "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()";
    }
    std::vector<std::string> names;
    for (const TSqlRow& row : Query(sql))
        if (!row.empty() && row[0]) names.push_back(*row[0]);
    return names;
}

std::vector<std::string> TSqlConnection::ColumnNames(std::string_view table) {
    // Needed only for quoting: the SQLite form is the starting point, and the dialect of this
    // connection replaces its own.
    TArchiveSqlForm form = ArchiveSqlFormOf("sqlite-3");
    form.dialect = target_.dialect;
    std::string sql;
    std::size_t column = 0;
    switch (target_.dialect) {
        case TSqlDialect::Sqlite:
            sql = "PRAGMA table_info(" + SqlQuoteIdent(table, form) + ")";
            // Each table_info row starts with the column's number; the name is the second field.
            column = 1;
            break;
        case TSqlDialect::Postgres:
            sql = "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND "
                  "table_name = " + SqlQuoteValue(table, form);
            break;
        default:
            sql = "SELECT column_name FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                  "table_name = " + SqlQuoteValue(table, form);
    }
    std::vector<std::string> names;
    for (const TSqlRow& row : Query(sql))
        if (row.size() > column && row[column]) names.push_back(*row[column]);
    return names;
}

void TSqlConnection::Begin() {
    RequireOpen();
    try {
        impl_->session.begin();
        // Set only once begin has succeeded, so Fail does not roll back a transaction that never
        // started.
        impl_->inTransaction = true;
    } catch (const std::exception& e) {
        Fail(e);
    }
}

void TSqlConnection::Commit() {
    RequireOpen();
    try {
        // The flag stays set until the commit has succeeded, so Fail rolls back a failed one.
        impl_->session.commit();
        impl_->inTransaction = false;
    } catch (const std::exception& e) {
        Fail(e);
    }
}

void TSqlConnection::Rollback() {
    // Does nothing without an open transaction, so a caller may still call it after Fail has
    // rolled back. Errors are swallowed because Fail has to go on and throw the first one.
    if (!impl_->open || !impl_->inTransaction) return;
    impl_->inTransaction = false;
    try {
        impl_->session.rollback();
    } catch (...) {
    }
}

}  // namespace tarvik::core
