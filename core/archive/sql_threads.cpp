/*
 * Runs the queued SQL of each script connector on a thread of its own, while other threads may
 * query over the same connection. AddSqlToConnectorQueue appends to a bounded queue; the
 * connector's thread reopens a lost connection, runs the front statement and logs failures. Two
 * lease locks serve each connector: a query lock for the connection and a queue lock for the list,
 * taken inside the query lock where both are needed. When a query lock is taken over from a late
 * holder, TConnectorQuery installs a fresh connection. Start_SQL_threads creates locks and
 * connections before it starts the threads.
 */
#include "core/archive/sql_threads.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/lease_lock.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/thread.h"

namespace tarvik::core {

namespace {

// A pass runs at most one statement, so a connector works off no more than about 1000 / 50 = 20
// statements a second.
constexpr int kPassMs = 50;
constexpr int kReconnectEveryMs = 1000;
constexpr int kMaxLogLines = 2000;
constexpr rtl::TDateTime kLockTakeOver = 2.0 / 1440.0;  // two minutes

// Statements dropped by the queue bound, per connector number, until its thread logs them.
std::mutex gDroppedMutex;
// Indexed by connector number, which starts at 1, and grown on demand: a first drop for connector
// 3 makes four entries.
std::vector<std::size_t> gDropped;

void AddDropped(std::int32_t connector, std::size_t n) {
    std::lock_guard lock(gDroppedMutex);
    if (gDropped.size() <= static_cast<std::size_t>(connector)) gDropped.resize(static_cast<std::size_t>(connector) + 1);
    gDropped[static_cast<std::size_t>(connector)] += n;
}

// Reads and clears the count in one step under the mutex, so a drop is reported once.
std::size_t TakeDropped(std::int32_t connector) {
    std::lock_guard lock(gDroppedMutex);
    if (gDropped.size() <= static_cast<std::size_t>(connector)) return 0;
    return std::exchange(gDropped[static_cast<std::size_t>(connector)], 0);
}

// Drops the oldest statements beyond the bound; the caller holds the queue lock.
std::size_t ApplyQueueBound(TDatabase_connections& c) {
    // Erasing at the front keeps the newest statements: with 3 too many, the first 3 go. The count
    // is returned so that the caller can report it after releasing the lock.
    if (c.SQLScrpts.size() <= kConnectorQueueLimit) return 0;
    const std::size_t dropped = c.SQLScrpts.size() - kConnectorQueueLimit;
    c.SQLScrpts.erase(c.SQLScrpts.begin(), c.SQLScrpts.begin() + static_cast<std::ptrdiff_t>(dropped));
    return dropped;
}

// Guards the connection objects of the connectors (FDConnection_t), which a take-over of the
// query lock replaces while the late holder may still read its own.
std::mutex gConnectionMutex;

// Holds a lease lock for one scope.
class TLeaseGuard {
  public:
    explicit TLeaseGuard(plat::TLeaseLock& lock) : lock_(lock), token_(lock.Acquire(kLockTakeOver)) {}
    // Takes charge of a lease already taken.
    TLeaseGuard(plat::TLeaseLock& lock, plat::TLeaseLock::TToken token) : lock_(lock), token_(token) {}
    ~TLeaseGuard() { lock_.Release(token_); }
    TLeaseGuard(const TLeaseGuard&) = delete;
    TLeaseGuard& operator=(const TLeaseGuard&) = delete;

  private:
    plat::TLeaseLock& lock_;
    plat::TLeaseLock::TToken token_;
};

class TDB_thread final : public plat::TThread {
  public:
    // `firstLease` is the connector's query lock, taken for the first opening by the starter.
    TDB_thread(std::int32_t number, plat::TLeaseLock::TToken firstLease)
        : Number_of_DB_Con(number), firstLease_(firstLease) {}
    // The wait belongs here and not in the base class: Execute uses members of this class, which
    // are gone by the time the base destructor runs.
    ~TDB_thread() override {
        Terminate();
        WaitFor();
    }

  protected:
    void Execute() override {
        TDatabase_connections& c = Store().Connectors[Number_of_DB_Con];
        {
            // The query lock was taken for this opening before the thread started, so the scripts'
            // queries (those at start included) come after it, whichever thread runs first.
            TLeaseGuard first(*c.section_t, firstLease_);
            logName_ = "log_DB" + c.Name_c + ".txt";
            std::error_code ec;
            std::filesystem::remove(plat::HomePath(logName_), ec);
            Kol_Log_lines = 0;
            const std::shared_ptr<TSqlConnection> conn = Connector_connection(c);
            // A failed first opening is only logged; Reopen keeps trying from the passes.
            if (conn && !conn->Connected()) {
                try {
                    conn->Open();
                } catch (const std::exception& e) {
                    Log("  " + rtl::IntToStr(QueueSize(c)) + " Script=    Error = " + e.what());
                }
            }
            lastOpen_ = std::chrono::steady_clock::now();
        }
        // An exception must not end the thread, or nothing would work off the connector's queue
        // any more.
        while (!Terminated()) {
            try {
                Pass(c);
            } catch (...) {
            }
            Sleep(kPassMs);
        }
    }

  private:
    void Log(const std::string& text) {
        plat::AppendLogLine(logName_, rtl::TimeToStr(rtl::Now()) + " " + text);
        ++Kol_Log_lines;
    }

    static std::size_t QueueSize(TDatabase_connections& c) {
        TLeaseGuard guard(*c.section_t_for_SQLScrpts_list);
        return c.SQLScrpts.size();
    }

    // One round of the thread: restore the connection, run the front statement, then trim queue
    // and log.
    void Pass(TDatabase_connections& c) {
        if (!System_running || !c.section_t_for_SQLScrpts_list || !c.section_t || !Connector_connection(c)) return;
        Reopen(c);
        std::string sql;
        std::size_t count = 0;
        {
            // The statement is copied and stays queued while it runs. The lock is released before
            // Run, so scripts can add statements during a slow one.
            TLeaseGuard guard(*c.section_t_for_SQLScrpts_list);
            count = c.SQLScrpts.size();
            if (count > 0) sql = c.SQLScrpts.front();
        }
        if (count > 0) Run(c, sql, count);
        Bound(c);
    }

    // While the connection is down it is opened again, at most once a second, whether or not
    // statements wait (the scripts' queries use the same connection).
    void Reopen(TDatabase_connections& c) {
        const auto now = std::chrono::steady_clock::now();
        // Tested before the query lock is taken, to spare the scripts' queries. lastOpen_ moves
        // only with an attempt, so a connection lost after a long good spell is retried on the
        // next pass.
        if (now - lastOpen_ < std::chrono::milliseconds(kReconnectEveryMs)) return;
        TConnectorQuery query(c);
        TSqlConnection* conn = query.Connection();
        if (!conn || conn->Connected()) return;
        // Taken before the attempt, so its duration counts: after an opening that took 5 seconds
        // to fail, the next pass may try again at once.
        lastOpen_ = now;
        try {
            conn->Open();
        } catch (const std::exception& e) {
            Is_connect_to_db = false;
            std::string sql;
            std::size_t count = 0;
            {
                // The queue lock is taken inside the query lock, as PopFront does under Run; the
                // opposite order elsewhere could make two threads wait for each other.
                TLeaseGuard queue(*c.section_t_for_SQLScrpts_list);
                count = c.SQLScrpts.size();
                if (count > 0) sql = c.SQLScrpts.front();
            }
            Log("Нет соединения  " + rtl::IntToStr(count) + " Script= " + sql + "   Error = " + e.what());
        }
    }

    void Run(TDatabase_connections& c, const std::string& sql, std::size_t count) {
        TConnectorQuery query(c);
        TSqlConnection* conn = query.Connection();
        // The statement has not been removed, so it stays first until the connection is back.
        if (!conn || !conn->Connected()) return;  // waits for Reopen
        try {
            conn->Execute(sql);
            Is_connect_to_db = conn->Connected();
            PopFront(c);
        } catch (const TSqlError& e) {
            // Rejected by a live database: dropped. The database gone: kept, first in the queue.
            Is_connect_to_db = !e.connectionLost();
            if (Is_connect_to_db) PopFront(c);
            Log(std::string(Is_connect_to_db ? "Есть соединение" : "Нет соединения") + "  " + rtl::IntToStr(count) +
                " Script= " + sql + "   Error = " + e.what());
        }
        // Tested after the statement because only then is it known whether it outlasted the
        // take-over time. It is a log entry only; the queue has already been handled.
        if (!query.StillHeld())
            Log("Блокировка запросов передана другому потоку, запрос выполнен позже срока: Script= " + sql);
    }

    static void PopFront(TDatabase_connections& c) {
        TLeaseGuard guard(*c.section_t_for_SQLScrpts_list);
        if (!c.SQLScrpts.empty()) c.SQLScrpts.erase(c.SQLScrpts.begin());
    }

    void Bound(TDatabase_connections& c) {
        std::size_t dropped = 0;
        {
            TLeaseGuard guard(*c.section_t_for_SQLScrpts_list);
            dropped = ApplyQueueBound(c);
        }
        // Adds the drops counted by AddSqlToConnectorQueue on other threads, so that only this
        // thread writes the log and its line count.
        dropped += TakeDropped(Number_of_DB_Con);
        if (dropped > 0)
            Log("Очередь запросов достигла предела " + rtl::IntToStr(kConnectorQueueLimit) +
                ", удалено старых запросов: " + rtl::IntToStr(dropped));
        // The whole log is deleted, not just its oldest lines. The note is written without Log, so
        // it does not count towards the next limit.
        if (Kol_Log_lines > kMaxLogLines) {
            std::error_code ec;
            std::filesystem::remove(plat::HomePath(logName_), ec);
            Kol_Log_lines = 0;
            plat::AppendLogLine(logName_, rtl::TimeToStr(rtl::Now()) + " Удалены лишние строки ");
        }
    }

    const std::int32_t Number_of_DB_Con;
    const plat::TLeaseLock::TToken firstLease_;
    bool Is_connect_to_db = false;
    std::int32_t Kol_Log_lines = 0;
    std::string logName_;
    std::chrono::steady_clock::time_point lastOpen_{};
};

// The mutex keeps starting and stopping apart. The connector threads do not take it, so it can be
// held while waiting for them.
struct TSqlThreads {
    std::mutex mutex;
    std::vector<std::unique_ptr<TDB_thread>> threads;
};

TSqlThreads& Threads() {
    static TSqlThreads t;
    return t;
}

}  // namespace

void Start_SQL_threads() {
    TStore& store = Store();
    TSqlThreads& t = Threads();
    std::lock_guard lock(t.mutex);
    // Ends and joins earlier threads before the queues, locks and connections they use are
    // replaced below.
    t.threads.clear();
    // Connector numbers start at 1, so entry 0 is not used: a vector of 5 allows numbers 1 to 4
    // even if Connector_count says 10. An empty vector gives -1 and the loop does not run.
    const std::int32_t count = std::min<std::int32_t>(store.Connector_count,
                                                      static_cast<std::int32_t>(store.Connectors.size()) - 1);
    for (std::int32_t i = 1; i <= count; ++i) {
        TDatabase_connections& c = store.Connectors[i];
        c.SQLScrpts.clear();
        // Discards a count left from an earlier run, which would otherwise be logged as a new
        // loss.
        TakeDropped(i);
        c.section_t = std::make_shared<plat::TLeaseLock>();
        c.section_t_for_SQLScrpts_list = std::make_shared<plat::TLeaseLock>();
        {
            std::lock_guard connLock(gConnectionMutex);
            c.FDConnection_t = std::make_shared<TSqlConnection>(ConnectorSqlTarget(c.DB_driver, c.Parameters));
        }
        // The lease is taken here and handed to the thread, which releases it after the first
        // opening.
        t.threads.push_back(std::make_unique<TDB_thread>(i, c.section_t->Acquire(kLockTakeOver)));
    }
    // Started in a second loop, when the locks and connections of all connectors are in place.
    for (auto& th : t.threads) th->Start();
}

void Stop_SQL_threads() {
    TSqlThreads& t = Threads();
    std::lock_guard lock(t.mutex);
    // All are told to end before the first is waited for, so they wind down side by side and not
    // one after another.
    for (auto& th : t.threads) th->Terminate();
    t.threads.clear();
}

// Appends to the first connector whose name matches exactly, case included. True means queued, not
// executed, and it is also returned when older statements had to be dropped; an unknown name gives
// false.
bool AddSqlToConnectorQueue(std::string_view name, std::string statement) {
    TStore& store = Store();
    const std::int32_t count = std::min<std::int32_t>(store.Connector_count,
                                                      static_cast<std::int32_t>(store.Connectors.size()) - 1);
    for (std::int32_t i = 1; i <= count; ++i) {
        TDatabase_connections& c = store.Connectors[i];
        if (c.Name_c != name) continue;
        // The lock exists only after Start_SQL_threads has prepared the connector; until then
        // statements are refused.
        if (!c.section_t_for_SQLScrpts_list) return false;
        std::size_t dropped = 0;
        {
            TLeaseGuard guard(*c.section_t_for_SQLScrpts_list);
            c.SQLScrpts.push_back(std::move(statement));
            dropped = ApplyQueueBound(c);
        }
        if (dropped > 0) AddDropped(i, dropped);  // the connector's thread logs them
        return true;
    }
    return false;
}

// The shared pointer is copied under the mutex, so the object stays alive for its user even if a
// take-over replaces it. The cast is unchecked: FDConnection_t must hold nothing but a
// TSqlConnection.
std::shared_ptr<TSqlConnection> Connector_connection(const TDatabase_connections& connector) {
    std::lock_guard lock(gConnectionMutex);
    return std::static_pointer_cast<TSqlConnection>(connector.FDConnection_t);
}

TConnectorQuery::TConnectorQuery(TDatabase_connections& connector) : lock_(connector.section_t) {
    if (lock_) token_ = lock_->Acquire(kLockTakeOver, &tookOver_);
    connection_ = Connector_connection(connector);
    // Taken over between the two steps: what was read may already be the new holder's connection.
    if (lock_ && !lock_->Holds(token_)) {
        // Users must expect a null connection and give up, as Reopen and Run do.
        connection_.reset();
        return;
    }
    // Without a take-over the shared connection is used as it is. After one, the late holder may
    // still be running a statement on it, so a new connection to the same target replaces it.
    if (!tookOver_ || !connection_) return;
    auto fresh = std::make_shared<TSqlConnection>(connection_->Target());
    try {
        fresh->Open();
    } catch (const std::exception&) {
        // Left closed: the connector's thread opens it again.
    }
    {
        std::lock_guard lock(gConnectionMutex);
        connector.FDConnection_t = fresh;
    }
    connection_ = std::move(fresh);
}

TConnectorQuery::~TConnectorQuery() {
    if (lock_) lock_->Release(token_);
}

// Turns false once another thread has taken the lock over. A connector without a lock counts as
// held.
bool TConnectorQuery::StillHeld() const { return !lock_ || lock_->Holds(token_); }

}  // namespace tarvik::core
