// chart_chg_z.json of 100,000 change rows from PostgreSQL (started on 127.0.0.1) through the
// archive executor, beside the same SELECT through the SQL layer alone, in one run: the ratio of
// the two times is the cost of the slot, the connection check and the JSON lines.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/archive/archive_read.h"
#include "core/archive/archive_writers.h"
#include "core/archive/sql_db.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "tests/peers/db/pg_server.h"
#include "web/operators/archive_queries.h"

namespace {

using namespace tarvik;

constexpr int kRows = 100000;
const std::string kQuery =
    "rh[]=T1&p_year=2024&p_mounth=1&p_day=1&p_year_to=2024&p_mounth_to=1&p_day_to=3&p_Hour_to=0&p_Min_to=0";

struct TSetup {
    peers::TPgServer pg;
    std::unique_ptr<core::TSqlConnection> conn;
    std::string select;
    TSetup() {
        plat::SetHomeDir(std::filesystem::temp_directory_path());
        if (!pg.Ok()) return;
        core::TStore& st = core::Store();
        core::Tdatabase_connection_zeos db;
        db.Protocol = "postgresql";
        db.HostName = pg.Host();
        db.Port = pg.Port();
        db.Database = pg.Database();
        db.User = pg.User();
        conn = std::make_unique<core::TSqlConnection>(core::ArchiveSqlTarget(db));
        conn->Open();
        const core::TArchiveSqlForm form = core::ArchiveSqlFormOf("postgresql");
        conn->Execute(core::ChgCreateTableSql(form, "chg_0", "T1"));
        conn->Execute("INSERT INTO chg_0 (dt_p, id_p, val_p, quality_p, periodik_p, first_zapusk, millisec_p) "
                      "SELECT TIMESTAMP '2024-01-01 00:00:00' + g * INTERVAL '1.25 second', 1, g / 8.0, "
                      "CASE WHEN g % 100 = 0 THEN 0 ELSE 192 END, 0, 0, (g * 250) % 1000 "
                      "FROM generate_series(1, " + std::to_string(kRows) + ") AS g");
        st.Archive_dbs = {db};
        st.Archive_db_count = 1;
        core::Tx2& t = st.Tags[++st.Total];
        t.perem = "T1";
        t.Rus_name = "Давление";
        t.id_p = 1;
        core::ProjectSettings().Archive_enabled = true;
        core::Start_archive_threads();  // the read connections
        select = web::Web_sql_chg("chart_chg_z", kQuery, -1, form, rtl::Now()).sql;
    }
    ~TSetup() { core::Stop_archive_threads(); }
};

TSetup& Setup() {
    static TSetup s;
    return s;
}

void BM_SqlLayerOnly(benchmark::State& state) {
    if (!Setup().conn) return state.SkipWithError(Setup().pg.Error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(Setup().conn->QueryTable(Setup().select));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqlLayerOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChartChgZThroughExecutor(benchmark::State& state) {
    if (!Setup().conn) return state.SkipWithError(Setup().pg.Error().c_str());
    std::size_t lines = 0;
    for (auto _ : state) {
        web::TLines doc;
        web::Web_archive_json("chart_chg_z", kQuery, doc, -1);
        lines = doc.size();
        benchmark::DoNotOptimize(doc);
    }
    if (lines != kRows + 6) state.SkipWithError(("lines: " + std::to_string(lines)).c_str());
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ChartChgZThroughExecutor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
