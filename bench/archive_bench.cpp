// Change rows per second into an archive database through the writer: rows queued as the change
// handler queues them, executed by the writer's pass (one statement a pass, without the thread's
// pause between passes). SQLite in a temporary folder; PostgreSQL started on 127.0.0.1.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/archive/archive_db.h"
#include "core/archive/archive_writers.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "tests/peers/db/pg_server.h"

namespace {

using namespace tarvik;
using namespace tarvik::core;

constexpr int kRowsPerRound = 1000;

void SetUpArchive(const std::string& protocol, const std::string& host, int port, const std::string& database,
                  const std::string& user) {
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
    Tx2& t = st.Tags[++st.Total];
    t.perem = "T1";
    t.archiv_to_bd_on_changing = true;
    Prepare_archive_settings(0);
}

void RunRows(benchmark::State& state, TArchiveDb& db) {
    db.SetSleep([](int) { return false; });
    db.Prepare_connection();
    if (!db.Connect_archive_db()) {
        state.SkipWithError("no connection");
        return;
    }
    db.Refresh_table_names();
    db.Archive_step(false);
    db.Sync_archive_schema();
    std::int64_t rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRowsPerRound; ++i) Add_chg_insert(1, kQualityGood, i * 0.5, rtl::Now());
        while (db.RetroCount() > 0 || Retro_events().Size() > 0) db.Archive_step(false);
        rows += kRowsPerRound;
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

void BM_ChangeRowsSqlite(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_archive_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    plat::SetHomeDir(dir);
    SetUpArchive("sqlite-3", "", 0, "bench.db", "");
    {
        TArchiveDb db(0);
        RunRows(state, db);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ChangeRowsSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ChangeRowsPostgresql(benchmark::State& state) {
    peers::TPgServer pg;
    if (!pg.Ok()) {
        state.SkipWithError(pg.Error().c_str());
        return;
    }
    SetUpArchive("postgresql", pg.Host(), pg.Port(), pg.Database(), pg.User());
    TArchiveDb db(0);
    RunRows(state, db);
}
BENCHMARK(BM_ChangeRowsPostgresql)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
