// The SQL access layer of the archive databases and the script connectors: one connection to a
// database named the way the project names it (archive protocol or connector driver), with
// statements, rows read as texts, table and column lists, and reconnection. Built on SOCI, whose
// back ends are loaded by name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/values/archive_sql.h"

namespace tarvik::core {

struct Tdatabase_connection_zeos;

// What to connect to.
struct TSqlTarget {
    std::string backend;  // "sqlite3", "postgresql", "mysql", "firebird"; empty = not supported
    std::string connect;  // the back end's connection text
    TSqlDialect dialect = TSqlDialect::Other;
    std::string name;     // for messages: protocol or driver name
    std::vector<std::string> on_open;  // statements run after each opening
    std::string error;    // set when the target cannot be reached at all (Open throws it)
};

// An archive database: protocol "sqlite-3", "postgresql" or "mysql"; port 0 = the default.
// An SQLite file name is taken as it stands (the caller resolves relative names), with "\\" read
// as "/"; a name with a double quote cannot be opened.
TSqlTarget ArchiveSqlTarget(const Tdatabase_connection_zeos& db);
// The file of an SQLite archive database setting: a Windows-style name ("dir\\a.db") uses "/",
// a relative name lies in the home folder. The setting itself is left as the project holds it.
std::string ArchiveSqliteFile(std::string_view database);
// A script connector: driver "SQLite", "PG", "MySQL" or "FB" with its Name=Value parameters
// (Database, Server, Port, User_Name, Password). A relative SQLite file lies in the home folder.
TSqlTarget ConnectorSqlTarget(std::string_view driver, const std::vector<std::string>& parameters);

// A failed statement or connection. `connectionLost` tells that the database no longer answers,
// so the statement did not run and may be tried again after a reconnection.
class TSqlError : public std::runtime_error {
  public:
    TSqlError(const std::string& message, bool connectionLost)
        : std::runtime_error(message), connectionLost_(connectionLost) {}
    bool connectionLost() const { return connectionLost_; }

  private:
    bool connectionLost_;
};

using TSqlRow = std::vector<std::optional<std::string>>;  // one text per column; nullopt = NULL

// The kind of a result column, as the database describes it.
enum class TSqlKind : std::uint8_t { Text, Integer, Floating, DateTime };

struct TSqlColumn {
    std::string name;
    TSqlKind kind = TSqlKind::Text;
};

// A query's result with its columns. Values are the database's own texts: numbers as it writes
// them, date-times as "yyyy-mm-dd hh:nn:ss[.fff][offset]" with their fractions of a second.
struct TSqlTable {
    std::vector<TSqlColumn> columns;
    std::vector<TSqlRow> rows;
};

// The date-time of a database's date, time or date-time text ("2024-02-05 09:07:03.123",
// "2024-02-05T09:07:03+03", "2024-02-05", "09:07:03"), milliseconds kept, offset ignored;
// nullopt for any other text.
std::optional<double> SqlDateTimeValue(std::string_view text);

// One connection. Not thread-safe: its users serialise access (the locks of the connectors and
// of the archive read connections).
class TSqlConnection {
  public:
    TSqlConnection();
    explicit TSqlConnection(TSqlTarget target);
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    void SetTarget(TSqlTarget target);  // closes the connection
    const TSqlTarget& Target() const { return target_; }
    TSqlDialect Dialect() const { return target_.dialect; }

    // Opens (again); throws TSqlError.
    void Open();
    void Close();
    // Open, and no loss of the connection noticed since.
    bool Connected() const;
    // Asks the server to answer; a silent server marks the connection lost. SQLite always answers.
    bool Ping();

    // Runs one statement; throws TSqlError. When it fails because the server is gone, the
    // connection is marked lost and the error says so.
    void Execute(const std::string& sql);
    std::vector<TSqlRow> Query(const std::string& sql);
    // The same with column names and kinds, every value as the database's text.
    TSqlTable QueryTable(const std::string& sql);
    // The same with texts bound to the statement's placeholders (":name"), in order, never
    // pasted into it. Date-times of such a result come without fractions of a second.
    TSqlTable QueryTable(const std::string& sql, const std::vector<std::string>& params);
    std::vector<std::string> TableNames();
    std::vector<std::string> ColumnNames(std::string_view table);

    void Begin();
    void Commit();
    void Rollback();

  private:
    [[noreturn]] void Fail(const std::exception& e);
    void RequireOpen();

    struct TImpl;
    TSqlTarget target_;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace tarvik::core
