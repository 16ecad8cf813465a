// The archive writer under load, side by side with the databases' own batched writes of the same
// rows, in one run (every rate is per second of wall-clock time):
// - BM_WriterSqlite beside BM_SqliteOwnTransactions: change rows queued as the change handler
//   queues them (5000 tags, one second's worth per iteration) and run by the writer's passes,
//   beside the same statements run by the sqlite3 library in transactions of 1000 rows;
// - BM_WriterPostgresql beside BM_PostgresqlOwnTransactions and BM_PostgresqlCopy: the same rows
//   into PostgreSQL (started on 127.0.0.1), beside libpq running the same statements in
//   transactions of 1000 rows and beside libpq's COPY of the same rows;
// - BM_FiveThousandTagsAtOneHertz: the writer threads as the server runs them, 5000 tags changing
//   once a second for a minute into SQLite; rows_lost = rows produced - rows in the tables.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/archive/archive_db.h"
#include "core/archive/archive_writers.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/rtl/numbers.h"
#include "tests/peers/db/pg_server.h"

namespace {

using namespace tarvik;
using namespace tarvik::core;

constexpr int kTags = 5000;                // tags archived on change, each changing once a second
constexpr int kRowsPerTransaction = 1000;  // the databases' own batches
constexpr int kLoadSeconds = 60;

// A home folder of its own for the SQLite files, removed at the end.
const std::filesystem::path& Home() {
    struct THome {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("tarvik_archive_bench_" + std::to_string(::getpid()));
        THome() {
            std::filesystem::create_directories(dir);
            plat::SetHomeDir(dir);
        }
        ~THome() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static const THome home;
    return home.dir;
}

peers::TPgServer& Pg() {
    static peers::TPgServer pg;
    return pg;
}

// The store with kTags tags archived on change and one archive database.
void SetUpArchive(const std::string& protocol, const std::string& host, int port, const std::string& database,
                  const std::string& user) {
    Home();
    Store().Reset();
    ProjectSettings().Reset();
    Retro_events().Clear();
    ProjectSettings().Archive_enabled = true;
    TStore& st = Store();
    Tdatabase_connection_zeos db;
    db.Protocol = protocol;
    db.HostName = host;
    db.Port = port;
    db.Database = database;
    db.User = user;
    st.Archive_dbs.push_back(std::move(db));
    st.Archive_db_count = 1;
    for (int n = 1; n <= kTags; ++n) {
        Tx2& t = st.Tags[++st.Total];
        t.perem = "T" + std::to_string(n);
        t.archiv_to_bd_on_changing = true;
    }
    Prepare_archive_settings(0);
}

// One second of the load: every tag changes once.
void QueueOneSecond(int second) {
    const rtl::TDateTime now = rtl::Now();
    for (int n = 1; n <= kTags; ++n) Add_chg_insert(n, kQualityGood, second + n * 0.001, now);
}

// The same rows as change statements of database `form` with ids 1..kTags.
std::vector<std::string> RowsAsStatements(const TArchiveSqlForm& form, int second) {
    std::vector<std::string> rows;
    const rtl::TDateTime now = rtl::Now();
    for (int n = 1; n <= kTags; ++n)
        rows.push_back(ChgInsertSql(form, n, kQualityGood, second + n * 0.001, now, 0));
    return rows;
}

void Rate(benchmark::State& state, std::int64_t rows) {
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// The databases' own writes: each iteration writes one second of the load, the data made by
// `prepare` (not timed) and written by `write`.
template <class Prepare, class Write>
void OwnWrites(benchmark::State& state, Prepare prepare, Write write) {
    std::int64_t rows = 0;
    int second = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto data = prepare(++second);
        state.ResumeTiming();
        write(data);
        rows += kTags;
    }
    Rate(state, rows);
}

// The writer's passes, without the thread's pauses between them.
void RunWriter(benchmark::State& state, const std::string& protocol, const std::string& host, int port,
               const std::string& database, const std::string& user) {
    SetUpArchive(protocol, host, port, database, user);
    TArchiveDb db(0);
    db.SetSleep([](int) { return false; });
    db.Prepare_connection();
    if (!db.Connect_archive_db()) {
        state.SkipWithError("no connection");
        return;
    }
    db.Start_schema();
    std::int64_t rows = 0;
    int second = 0;
    for (auto _ : state) {
        QueueOneSecond(++second);
        while (db.RetroCount() > 0 || Retro_events().Size() > 0) db.Archive_step(false);
        rows += kTags;
    }
    Rate(state, rows);
}

void BM_WriterSqlite(benchmark::State& state) {
    std::filesystem::remove(Home() / "writer.db");
    RunWriter(state, "sqlite-3", "", 0, "writer.db", "");
}
BENCHMARK(BM_WriterSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The sqlite3 library itself: the same statements, kRowsPerTransaction to a transaction, in a
// file of the same folder with the same change tables.
void BM_SqliteOwnTransactions(benchmark::State& state) {
    const auto file = Home() / "own.db";
    std::filesystem::remove(file);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        state.SkipWithError("sqlite3_open failed");
        return;
    }
    const TArchiveSqlForm form = ArchiveSqlFormOf("sqlite-3");
    for (int t = 0; t <= kTags / 20; ++t)
        sqlite3_exec(db, ChgCreateTableSql(form, ChgTableName(t * 20), "T").c_str(), nullptr, nullptr,
                     nullptr);
    OwnWrites(
        state, [&](int second) { return RowsAsStatements(form, second); },
        [&](const std::vector<std::string>& statements) {
            for (std::size_t i = 0; i < statements.size(); i += kRowsPerTransaction) {
                sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
                for (std::size_t k = i; k < std::min(statements.size(), i + kRowsPerTransaction); ++k)
                    if (sqlite3_exec(db, statements[k].c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                        state.SkipWithError(sqlite3_errmsg(db));
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        });
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteOwnTransactions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_WriterPostgresql(benchmark::State& state) {
    if (!Pg().Ok()) return state.SkipWithError(Pg().Error().c_str());
    RunWriter(state, "postgresql", Pg().Host(), Pg().Port(), Pg().Database(), Pg().User());
}
BENCHMARK(BM_WriterPostgresql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A libpq connection to the PostgreSQL peer; nullptr (and the state skipped) when there is none.
PGconn* PgConnect(benchmark::State& state) {
    if (!Pg().Ok()) {
        state.SkipWithError(Pg().Error().c_str());
        return nullptr;
    }
    const std::string conninfo = "host=" + Pg().Host() + " port=" + std::to_string(Pg().Port()) +
                                 " dbname=" + Pg().Database() + " user=" + Pg().User() +
                                 " options='-c client_min_messages=warning'";
    PGconn* pg = PQconnectdb(conninfo.c_str());
    if (PQstatus(pg) == CONNECTION_OK) return pg;
    state.SkipWithError(PQerrorMessage(pg));
    PQfinish(pg);
    return nullptr;
}

// libpq with the same statements: kRowsPerTransaction of them in one text, one transaction.
void BM_PostgresqlOwnTransactions(benchmark::State& state) {
    PGconn* pg = PgConnect(state);
    if (!pg) return;
    const TArchiveSqlForm form = ArchiveSqlFormOf("postgresql");
    for (int t = 0; t <= kTags / 20; ++t)
        PQclear(PQexec(pg, ChgCreateTableSql(form, ChgTableName(t * 20), "T").c_str()));
    OwnWrites(
        state,
        [&](int second) {
            const auto statements = RowsAsStatements(form, second);
            std::vector<std::string> texts;
            for (std::size_t i = 0; i < statements.size(); i += kRowsPerTransaction) {
                std::string text = "BEGIN;";
                for (std::size_t k = i; k < std::min(statements.size(), i + kRowsPerTransaction); ++k)
                    text += statements[k];
                texts.push_back(text + "COMMIT;");
            }
            return texts;
        },
        [&](const std::vector<std::string>& texts) {
            for (const std::string& text : texts) {
                PGresult* r = PQexec(pg, text.c_str());
                if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
                PQclear(r);
            }
        });
    PQfinish(pg);
}
BENCHMARK(BM_PostgresqlOwnTransactions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// libpq's COPY of the same rows into a table of the same columns.
void BM_PostgresqlCopy(benchmark::State& state) {
    PGconn* pg = PgConnect(state);
    if (!pg) return;
    const auto exec = [&](const std::string& sql) { PQclear(PQexec(pg, sql.c_str())); };
    exec(ChgCreateTableSql(ArchiveSqlFormOf("postgresql"), "copy_rows", "T"));
    OwnWrites(
        state,
        [&](int second) {
            const std::string time = rtl::FormatDateTime("yyyy-mm-dd hh:nn:ss", rtl::Now());
            std::string data;
            for (int n = 1; n <= kTags; ++n)
                data += time + "\t" + std::to_string(n) + "\t" + rtl::FloatToStr(second + n * 0.001) +
                        "\t192\t0\t0\n";
            return data;
        },
        [&](const std::string& data) {
            PGresult* r = PQexec(
                pg, "COPY copy_rows (dt_p, id_p, val_p, quality_p, periodik_p, millisec_p) FROM STDIN");
            PQclear(r);
            if (PQputCopyData(pg, data.data(), static_cast<int>(data.size())) != 1 ||
                PQputCopyEnd(pg, nullptr) != 1)
                state.SkipWithError(PQerrorMessage(pg));
            while ((r = PQgetResult(pg)) != nullptr) {
                if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQresultErrorMessage(r));
                PQclear(r);
            }
        });
    PQfinish(pg);
}
BENCHMARK(BM_PostgresqlCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The change rows in the tables of database 0 (every change table of the kTags tags).
std::int64_t StoredRows(TSqlConnection& conn) {
    std::int64_t rows = 0;
    for (int t = 0; t <= kTags / 20; ++t) {
        const auto r = conn.Query("SELECT COUNT(*) FROM " + ChgTableName(t * 20) + " WHERE periodik_p=0");
        if (!r.empty() && r[0][0]) rows += rtl::StrToInt64Def(*r[0][0], 0);
    }
    return rows;
}

// The server's writer threads: 5000 tags change once a second for a minute; then the rows still
// queued are given up to a minute to arrive.
void BM_FiveThousandTagsAtOneHertz(benchmark::State& state) {
    std::filesystem::remove(Home() / "load.db");
    SetUpArchive("sqlite-3", "", 0, "load.db", "");
    Start_archive_threads();
    const auto waitUntil = [](auto ready, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!ready() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return ready();
    };
    if (!waitUntil([] { return std::atomic_ref<std::int32_t>(Store().Tags[kTags].id_p).load() > 0; }, 60)) {
        Stop_archive_threads();
        return state.SkipWithError("the schema was not made");
    }
    TSqlConnection reader(ArchiveSqlTarget(Store().Archive_dbs[0]));
    reader.Open();
    std::int64_t produced = 0, stored = 0;
    double drainSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < kLoadSeconds; ++s) {
            QueueOneSecond(s);
            produced += kTags;
            std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
        }
        const auto loadEnd = std::chrono::steady_clock::now();
        waitUntil([&] { return (stored = StoredRows(reader)) >= produced; }, 60);
        drainSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadEnd).count();
    }
    Stop_archive_threads();
    state.counters["rows_produced"] = static_cast<double>(produced);
    state.counters["rows_stored"] = static_cast<double>(stored);
    state.counters["rows_lost"] = static_cast<double>(produced - stored);
    state.counters["s_to_drain"] = drainSeconds;
}
BENCHMARK(BM_FiveThousandTagsAtOneHertz)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
