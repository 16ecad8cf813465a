// SQLQueryToJSON of 10000 rows from PostgreSQL (started on 127.0.0.1) beside the same SELECT
// through the SQL layer alone, in one run: BM_SqlLayerOnly reads the rows with their columns,
// BM_SQLQueryToJSON reads and converts them as a script's call does (under the connector's query
// lock). The ratio of the two times is the cost of the conversion (goal: at most twice).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/archive/sql_db.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/lease_lock.h"
#include "scripting/library/db_functions.h"
#include "tests/peers/db/pg_server.h"

namespace {

using namespace tarvik;

constexpr int kRows = 10000;
const char* const kSelect = "SELECT id, dt, t1, msg FROM meas ORDER BY id";

struct TSetup {
    peers::TPgServer pg;
    std::shared_ptr<core::TSqlConnection> conn;
    TSetup() {
        plat::SetHomeDir(std::filesystem::temp_directory_path());
        if (!pg.Ok()) return;
        conn = std::make_shared<core::TSqlConnection>(core::ConnectorSqlTarget(
            "PG", {"Server=" + pg.Host(), "Port=" + std::to_string(pg.Port()), "Database=" + pg.Database(),
                   "User_Name=" + pg.User()}));
        conn->Open();
        conn->Execute("CREATE TABLE meas (id INTEGER, dt TIMESTAMP(3), t1 DOUBLE PRECISION, msg VARCHAR(100))");
        conn->Execute("INSERT INTO meas SELECT g, TIMESTAMP '2024-02-05 09:00:00' + g * INTERVAL '1.25 second', "
                      "g / 8.0, 'значение ' || g FROM generate_series(1, " + std::to_string(kRows) + ") AS g");
        core::TStore& st = core::Store();
        st.Connectors.resize(2);
        st.Connector_count = 1;
        core::TDatabase_connections& c = st.Connectors[1];
        c.Name_c = "pg";
        c.section_t = std::make_shared<plat::TLeaseLock>();
        c.FDConnection_t = conn;
    }
};

TSetup& Setup() {
    static TSetup s;
    return s;
}

void BM_SqlLayerOnly(benchmark::State& state) {
    if (!Setup().conn) return state.SkipWithError(Setup().pg.Error().c_str());
    for (auto _ : state) benchmark::DoNotOptimize(Setup().conn->QueryTable(kSelect));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqlLayerOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SQLQueryToJSON(benchmark::State& state) {
    if (!Setup().conn) return state.SkipWithError(Setup().pg.Error().c_str());
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json =
            scripting::library::RunSqlQueryToJson("pg", kSelect, scripting::library::kJsonFormArray, false, "", "");
        bytes = json.size();
        benchmark::DoNotOptimize(json);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SQLQueryToJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
