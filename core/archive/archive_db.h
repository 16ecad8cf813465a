// One archive database at work: its connection, its statement lists, the synchronisation of its
// schema, its periodic and forced rows, the purge of old rows and its log file "log_arch_<i>.txt".
// The two writer threads of the database drive it (archive_writers.cpp); tests drive it step by
// step. Every archive database gets every statement of the shared archive queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/values/archive_queue.h"
#include "core/values/archive_sql.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

struct Tretrospektiva;

// Caps of the statement lists while their database is away: beyond them a list is emptied and the
// loss is logged. A database that is connected keeps everything queued for it.
constexpr std::size_t kArchiveListCap = 20400;
// Queued records (and periodic statements) a pass takes into its one transaction.
constexpr std::size_t kArchiveBatch = 1000;
// Statements sent in one text to a database that takes several at once (PostgreSQL).
constexpr std::size_t kStatementsPerText = 100;
// Slots 1..500 of a table part: its tag columns.
constexpr std::int32_t kPartColumns = 500;
constexpr std::int32_t kPartSlots = 503;
// A statement slower than this (ms) is written to the log.
constexpr std::int64_t kSlowStatementMs = 3000;
// Waits of the reconnection loop, ms.
constexpr int kReconnectPauseMs = 3000;
constexpr int kReconnectFailedWaitMs = 50000;
constexpr int kReconnectErrorWaitMs = 59000;

// True when periodic archive `r` writes a row at `dt` (checked once a second). An interval
// below 1 counts as 1.
bool PeriodicDue(const Tretrospektiva& r, rtl::TDateTime dt);

class TArchiveDb {
  public:
    explicit TArchiveDb(std::int32_t nom_thr);
    ~TArchiveDb();
    TArchiveDb(const TArchiveDb&) = delete;
    TArchiveDb& operator=(const TArchiveDb&) = delete;

    std::int32_t nom_thr() const { return nom_thr_; }
    const TArchiveSqlForm& Form() const { return form_; }
    TSqlConnection& Connection() { return conn_; }
    std::string LogFileName() const;

    // The pause of the reconnection waits: false when cut short (the thread is told to stop).
    void SetSleep(std::function<bool(int ms)> sleep) { sleep_ = std::move(sleep); }

    // --- Work of the connection thread
    // Deletes the log file, takes the settings of the database and connects once.
    void Prepare_connection();
    // Returns once connected; false when the waits were cut short.
    bool Connect_archive_db();
    void Refresh_table_names();
    std::int32_t Now_Year() const { return Now_Year_; }
    // Leaves the schema pending when the connection was lost on the way.
    void Sync_archive_schema();
    // The table list, the statements that create the fixed tables, then the schema sync: at the
    // start and again after a reconnection when the sync did not complete.
    void Start_schema();
    bool SchemaPending() const { return schemaPending_; }
    // One pass of the connection thread after the start: (re)connects, completes a pending
    // schema sync, refreshes the table list at a new year and runs Archive_step with the purge.
    // False when the reconnection waits were cut short.
    bool Writer_pass();
    void Archive_step(bool withPurge);
    bool NOT_SLEEP() const { return NOT_SLEEP_; }
    void Queue_archive_purge();

    // --- Work of the row thread
    // The periodic rows due at dt_now, the cap of list_insert and the forced rows.
    void Build_second_rows(rtl::TDateTime dt_now);
    void Build_periodic_rows(std::int32_t j, std::int32_t part, rtl::TDateTime dt);
    void Build_forced_chg_rows(rtl::TDateTime now);

    // --- Lists (counts include what the pending batch holds)
    std::size_t InsertCount();
    std::size_t RetroCount();
    std::size_t DeleteCount() const { return list_of_request_DELETE_.size(); }
    std::size_t CreateCount() const { return list_of_request_CREATE_.size(); }
    std::int32_t PartCount();
    // The archive id of tag `nomer` in this database (0 = none or not known yet).
    std::int32_t ArchiveId(std::int32_t nomer);
    // Moves the statements of the shared archive queue into the queue of every archive database.
    static void Distribute_retro_events();
    // Called with the index of each statement of a batch before it runs in its transaction (tests
    // cut the connection there).
    void SetBatchHook(std::function<void(std::size_t)> hook) { batchHook_ = std::move(hook); }

  private:
    enum class TExec { Done, Failed, Lost };
    TExec Exec_archive_sql(const std::string& sql);
    void LogIfSlow(std::int64_t ms, const std::string& sql);
    void Log(const std::string& text);
    void Archive_buffer_watchdog(bool connected);
    bool Wait(int ms);
    // Runs the statement at the front of a list; keeps it while the database is away.
    void ExecFront(std::deque<std::string>& list, std::mutex* lock);
    // The pass's batch: the periodic statements and the queued records (built with this
    // database's own form and ids; none while its ids are not known) from the front of their
    // lists, up to kArchiveBatch of each, run in one transaction. A batch cut by a lost
    // connection is kept whole and runs first after the reconnection.
    void TakeBatch();
    void RunBatch();
    // Runs statements[done..] in queue order, in one transaction where they all pass. A statement
    // the database refuses is run once more alone, then logged and dropped; the statements
    // before it are committed once, the ones after it run on. `done` counts the statements
    // committed or dropped. Lost when the connection went away: nothing after `done` committed.
    TExec RunInTransactions(const std::vector<std::string>& statements, std::size_t& done);
    // One transaction of statements[from, to): Done, Lost, or Failed with `failed` the index of
    // the refused statement (nothing committed). `joined`: PostgreSQL gets many statements in
    // one text.
    TExec Transaction(const std::vector<std::string>& statements, std::size_t from, std::size_t to,
                      std::size_t& failed, bool joined = true);
    TExec ExecAll(const std::vector<std::string>& statements);
    std::vector<std::vector<std::string>> ReadRows(const std::string& sql);

    const std::int32_t nom_thr_;
    TArchiveSqlForm form_;
    TSqlConnection conn_;
    std::function<bool(int)> sleep_;
    std::function<void(std::size_t)> batchHook_;
    std::atomic<bool> Is_connect_to_DB_{false};  // read by the row thread for the cap
    bool schemaPending_ = true;
    bool NOT_SLEEP_ = false;
    std::int32_t Now_Year_ = 0;
    std::vector<std::string> table_names_;
    std::vector<std::string> list_of_request_CREATE_;
    std::deque<std::string> list_of_request_DELETE_;
    rtl::TDateTime Last_log_wd_dt_ = 0;
    rtl::TDateTime Last_delete_old_data_ = 0;
    std::int32_t tik_tik_ = 0;

    std::mutex list_insert_critical_section_;
    std::deque<std::string> list_insert_;  // guarded by list_insert_critical_section_
    std::mutex retro_lock_;
    std::deque<TArchiveRecord> retro_;  // this database's copy of the shared queue

    // The batch taken by the connection thread and not yet run to its end: its statements, how
    // many of them are done, and how many periodic statements and records it came from (counted
    // in InsertCount and RetroCount until it is done).
    std::vector<std::string> batch_;
    std::size_t batchDone_ = 0;
    std::atomic<std::size_t> batchInserts_{0}, batchRecords_{0};

    // The archive ids of this database (by tag number) and the tag numbers of each table part
    // (parts from 1, slots 1..500), written by the schema step and read by the row thread.
    std::mutex parts_mutex_;
    bool idsLoaded_ = false;
    std::vector<std::int32_t> ids_;
    std::vector<std::vector<std::int32_t>> parts_;
};

}  // namespace tarvik::core
