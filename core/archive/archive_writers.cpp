// The two writer threads of every archive database and the archive read connections.
#include "core/archive/archive_writers.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "core/archive/archive_db.h"
#include "core/archive/archive_read.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/thread.h"

namespace tarvik::core {

namespace {

constexpr int kPassMs = 50;
constexpr int kBusyPassMs = 2;

// Owns the connection: creates and extends the tables and executes every statement.
class Tzeos_put_thr final : public plat::TThread {
  public:
    explicit Tzeos_put_thr(TArchiveDb& db) : db_(db) {}
    ~Tzeos_put_thr() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        db_.SetSleep([this](int ms) { return Sleep(ms); });
        db_.Prepare_connection();
        if (!db_.Connect_archive_db()) return;
        Guarded([&] { db_.Start_schema(); });
        while (!Terminated()) {
            bool go = true;
            Guarded([&] { go = db_.Writer_pass(); });
            if (!go) break;
            Sleep(db_.NOT_SLEEP() ? kBusyPassMs : kPassMs);
        }
    }

  private:
    template <class Fn>
    void Guarded(Fn&& fn) {
        try {
            fn();
        } catch (...) {
        }
    }
    TArchiveDb& db_;
};

// Builds the periodic and forced rows once a second.
class TDB_Put_thread final : public plat::TThread {
  public:
    explicit TDB_Put_thread(TArchiveDb& db) : db_(db) {}
    ~TDB_Put_thread() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        Store().Archive_dbs.at(static_cast<std::size_t>(db_.nom_thr())).Last_Time_prinudit_arch = rtl::Now();
        double lastSecond = -1;
        while (Sleep(kPassMs)) {
            try {
                const rtl::TDateTime dt_now = rtl::Now();
                const double second = std::floor(dt_now * rtl::kSecsPerDay + 1e-6);
                if (second == lastSecond) continue;
                lastSecond = second;
                db_.Build_second_rows(dt_now);
            } catch (...) {
            }
        }
    }

  private:
    TArchiveDb& db_;
};

struct TArchiveWriters {
    std::mutex mutex;
    std::vector<std::unique_ptr<TArchiveDb>> dbs;
    std::vector<std::unique_ptr<TDB_Put_thread>> put;
    std::vector<std::unique_ptr<Tzeos_put_thr>> zeos;
    std::vector<std::shared_ptr<TArchiveReadConnection>> readers;
};

TArchiveWriters& Writers() {
    static TArchiveWriters w;
    return w;
}

void StopLocked(TArchiveWriters& w) {
    for (auto& t : w.put) t->Terminate();
    for (auto& t : w.zeos) t->Terminate();
    w.put.clear();
    w.zeos.clear();
    w.dbs.clear();
    w.readers.clear();
}

}  // namespace

int Prepare_archive_settings(int i) {
    Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(i));
    db.table_names1.clear();
    if (db.Time_storage_chg_tables <= 1) db.Time_storage_chg_tables = 60;
    if (db.Time_prinudit_arch <= 1) db.Time_prinudit_arch = 120;
    const TArchiveSqlForm form = ArchiveSqlFormOf(db.Protocol);
    if (form.dialect == TSqlDialect::Other) return 0;
    db.kav = form.kav;
    db.kav_val = form.kav_val;
    db.format_for_date_time = form.format_for_date_time;
    db.format_for_reg_date_time = form.format_for_reg_date_time;
    if (form.dialect != TSqlDialect::Sqlite) return 2;
    // The setting keeps the name as the project holds it (a relative name stays relative when the
    // project is saved); the connection finds the file (ArchiveSqlTarget).
    if (!db.crit_sect_sqlite) db.crit_sect_sqlite = std::make_shared<plat::TLeaseLock>();
    return 1;
}

void Start_archive_threads() {
    TStore& store = Store();
    TArchiveWriters& w = Writers();
    std::lock_guard lock(w.mutex);
    StopLocked(w);
    if (!ProjectSettings().Archive_enabled || store.Archive_db_count < 1) return;
    const std::int32_t count = std::min<std::int32_t>(store.Archive_db_count, store.Archive_dbs.size());
    std::int32_t readCount = 1;
    for (std::int32_t i = 0; i < count; ++i) {
        try {
            if (const int n = Prepare_archive_settings(i); n > 0) readCount = n;
            w.dbs.push_back(std::make_unique<TArchiveDb>(i));
        } catch (...) {
        }
    }
    w.readers.clear();
    if (!store.Archive_dbs.empty()) {
        for (std::int32_t i = 0; i < readCount; ++i) {
            auto reader = std::make_shared<TArchiveReadConnection>();
            reader->connection.SetTarget(ArchiveSqlTarget(store.Archive_dbs[0]));
            w.readers.push_back(std::move(reader));
        }
    }
    for (auto& db : w.dbs) w.put.push_back(std::make_unique<TDB_Put_thread>(*db));
    for (auto& db : w.dbs) w.zeos.push_back(std::make_unique<Tzeos_put_thr>(*db));
    for (auto& t : w.put) t->Start();
    for (auto& t : w.zeos) t->Start();
}

void Stop_archive_threads() {
    TArchiveWriters& w = Writers();
    std::lock_guard lock(w.mutex);
    StopLocked(w);
}

std::int32_t Archive_read_count() {
    TArchiveWriters& w = Writers();
    std::lock_guard lock(w.mutex);
    return static_cast<std::int32_t>(w.readers.size());
}

std::shared_ptr<TArchiveReadConnection> Archive_read_connection(std::int32_t i) {
    TArchiveWriters& w = Writers();
    std::lock_guard lock(w.mutex);
    if (i < 0 || i >= static_cast<std::int32_t>(w.readers.size())) return nullptr;
    return w.readers[static_cast<std::size_t>(i)];
}

}  // namespace tarvik::core
