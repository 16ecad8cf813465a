/*
 * Writes the archive of tag values to SQL databases, one object for each, with row building and
 * writing joined by queues. The row builders turn tag values into INSERT texts in list_insert_,
 * while change records come from a shared queue and are dealt out to all registered databases. The
 * writer's pass reconnects, brings the schema in line with the tag store, then takes a batch of
 * both kinds and runs it in transactions. The ids and the part layout, guarded by parts_mutex_,
 * decide which rows can be built. A batch cut by a lost connection stays and resumes where it
 * stopped.
 */
#include "core/archive/archive_db.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <unordered_map>

#include "core/store/store.h"
#include "core/values/archive_queue.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::core {

namespace {

constexpr std::size_t kQueueWarn = 2000;      // a longer archive queue is reported
constexpr std::size_t kInsertWarn = 6;        // a longer list_insert is reported
constexpr std::size_t kLogFileMaxBytes = 900000;
constexpr std::size_t kSlowLogChars = 2000;
constexpr std::int32_t kPeriodicLogMinutes = 30;
constexpr rtl::TDateTime kPurgeDay = 1.0 - 1.0 / rtl::kMSecsPerDay;  // 23:59:59.999
constexpr std::int32_t kEventsLogLastDays = 65;

// The running archive databases, each of which gets every statement of the shared queue.
std::mutex gRegistryMutex;
std::vector<TArchiveDb*> gRegistry;

// A tag of this name, in any letter case, gets neither a periodic column nor a change table.
bool IsDtP(std::string_view name) { return rtl::SameText(name, "dt_p"); }

bool WantsPeriodic(const Tx2& tag) {
    return tag.diskr_perem ? tag.archiv_to_bd_TS : tag.archiv_to_bd;
}

std::string Lower(std::string_view s) { return rtl::AnsiLowerCase(s); }

}  // namespace

// Tests the fields of the clock, not the time since the last row, so a call must fall within the
// due second or that row is missed. Type 1 with interval 5 is due at 12:10:00 but not at 12:10:01.
// Type 2 with interval 7 is due at seconds 0, 7 and so on to 56, then at 0 again after only 4
// seconds. Milliseconds are ignored, so two calls in one second are both due.
bool PeriodicDue(const Tretrospektiva& r, rtl::TDateTime dt) {
    // An interval of 0 or less counts as 1, which also keeps the remainders below from dividing by
    // zero.
    const int interval = std::max(1, r.Interval_arch);
    int h = 0, m = 0, s = 0, ms = 0;
    rtl::DecodeTime(dt, h, m, s, ms);
    switch (r.type_arch) {
        case 0: return m == 0 && s == 0 && h % interval == 0;
        case 1: return s == 0 && m % interval == 0;
        case 2: return s % interval == 0;
        default: return false;
    }
}

TArchiveDb::TArchiveDb(std::int32_t nom_thr) : nom_thr_(nom_thr) {
    const Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(nom_thr));
    form_ = ArchiveSqlFormOf(db.Protocol);
    conn_.SetTarget(ArchiveSqlTarget(db));
    sleep_ = [](int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    };
    // Registration comes last: from here on another database's thread may append to retro_ of this
    // object. The queue is told the new number of writers under the same lock.
    std::lock_guard lock(gRegistryMutex);
    gRegistry.push_back(this);
    Retro_events().SetWriters(gRegistry.size());
}

TArchiveDb::~TArchiveDb() {
    // Distribution holds this mutex for its whole run, so once the object is out of the registry
    // no other thread appends to it through there.
    std::lock_guard lock(gRegistryMutex);
    gRegistry.erase(std::remove(gRegistry.begin(), gRegistry.end(), this), gRegistry.end());
    Retro_events().SetWriters(gRegistry.size());
}

std::string TArchiveDb::LogFileName() const { return "log_arch_" + rtl::IntToStr(nom_thr_) + ".txt"; }

void TArchiveDb::Log(const std::string& text) {
    plat::AppendLogLine(LogFileName(), rtl::DateTimeToStr(rtl::Now()) + text);
}

bool TArchiveDb::Wait(int ms) { return sleep_(ms); }

// Empties the shared queue into the retro_ list of each registered database, so a call by one
// database serves them all. The registry lock covers both taking and appending, which keeps the
// records in order when two databases call at once. Lock order is the registry first, then a
// retro_lock_.
void TArchiveDb::Distribute_retro_events() {
    std::lock_guard reg(gRegistryMutex);
    if (gRegistry.empty()) return;  // the queue keeps them (bounded) until a writer runs
    std::deque<TArchiveRecord> taken = Retro_events().TakeAll();
    if (taken.empty()) return;
    for (std::size_t i = 0; i < gRegistry.size(); ++i) {
        TArchiveDb* db = gRegistry[i];
        std::lock_guard lock(db->retro_lock_);
        // Each database but the last gets copies; the last takes the originals, which spares one
        // copy of the records.
        if (i + 1 == gRegistry.size())
            std::move(taken.begin(), taken.end(), std::back_inserter(db->retro_));
        else
            db->retro_.insert(db->retro_.end(), taken.begin(), taken.end());
    }
}

std::size_t TArchiveDb::InsertCount() {
    std::lock_guard lock(list_insert_critical_section_);
    // TakeFront sets the batch count under this same lock, so entries on their way into a batch
    // are not missing from the sum.
    return list_insert_.size() + batchInserts_.load();
}

std::size_t TArchiveDb::RetroCount() {
    std::lock_guard lock(retro_lock_);
    return retro_.size() + batchRecords_.load();
}

std::int32_t TArchiveDb::ArchiveId(std::int32_t nomer) {
    std::lock_guard lock(parts_mutex_);
    // 0 stands for "no id", both for an index out of range and for a tag that got none.
    return nomer >= 0 && nomer < static_cast<std::int32_t>(ids_.size()) ? ids_[static_cast<std::size_t>(nomer)] : 0;
}

std::int32_t TArchiveDb::PartCount() {
    std::lock_guard lock(parts_mutex_);
    // Element 0 is unused: parts 1 to 3 make a vector of 4.
    return parts_.empty() ? 0 : static_cast<std::int32_t>(parts_.size()) - 1;
}

// --- Connection

void TArchiveDb::Prepare_connection() {
    std::error_code ec;
    // The log starts empty with each preparation. A failed opening is only logged here;
    // Connect_archive_db tries again later.
    std::filesystem::remove(plat::HomePath(LogFileName()), ec);
    Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    conn_.SetTarget(ArchiveSqlTarget(db));
    try {
        conn_.Open();
        Is_connect_to_DB_ = true;
    } catch (const std::exception& e) {
        Log(" " + std::string("   Error = ") + e.what());
    }
}

// Returns true once the connection stands, and false only when a wait reports that the thread is
// to end. A failed round costs two waits, the pause before opening and a longer or shorter one
// after the failure. A successful opening goes round once more, so the recovery is logged at the
// top.
bool TArchiveDb::Connect_archive_db() {
    bool lost = false;
    for (;;) {
        if (conn_.Connected()) {
            if (lost) Log(" Восстановление соединения");
            Is_connect_to_DB_ = true;
            return true;
        }
        lost = true;
        Is_connect_to_DB_ = false;
        conn_.Close();
        if (!Wait(kReconnectPauseMs)) return false;
        int wait = 0;
        try {
            conn_.Open();
            if (!conn_.Connected()) wait = kReconnectFailedWaitMs;
        } catch (const std::exception&) {
            wait = kReconnectErrorWaitMs;
        }
        // Archive_step is not reached while this loop runs, so the buffer caps have to be applied
        // from here.
        Archive_buffer_watchdog(conn_.Connected());
        if (wait > 0 && !Wait(wait)) return false;
    }
}

void TArchiveDb::LogIfSlow(std::int64_t ms, const std::string& sql) {
    // Statements up to the limit are not logged. The seconds are cut, not rounded: 2999 ms is
    // shown as 2.
    if (ms <= kSlowStatementMs) return;
    const std::string shown = sql.size() > kSlowLogChars ? sql.substr(0, kSlowLogChars) + "..." : sql;
    Log(" Долгое выполнение запроса " + rtl::IntToStr(ms / 1000) + " сек " + shown + "  ");
}

namespace {

std::int64_t MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Runs one statement outside a transaction of ours and sorts the outcome in three. Done and Failed
// both leave a usable connection, and a Failed statement is logged with its text; Lost tells the
// caller to keep the statement for after the reconnection.
TArchiveDb::TExec TArchiveDb::Exec_archive_sql(const std::string& sql) {
    Is_connect_to_DB_ = true;
    Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    // An SQLite file is shared with the scripts and the web server's archive reads.
    plat::TLeaseLock* sqliteLock = form_.dialect == TSqlDialect::Sqlite ? db.crit_sect_sqlite.get() : nullptr;
    // 2.0 / 1440.0 is two minutes as a fraction of a day.
    plat::TLeaseLock::TToken token = sqliteLock ? sqliteLock->Acquire(2.0 / 1440.0) : plat::TLeaseLock::kNoLease;
    // The clock starts after the lock is taken, so waiting for other users of the file does not
    // make a statement look slow.
    const auto start = std::chrono::steady_clock::now();
    try {
        conn_.Execute(sql);
    } catch (const TSqlError& e) {
        if (sqliteLock) sqliteLock->Release(token);
        if (e.connectionLost()) {
            Is_connect_to_DB_ = false;
            Log(std::string(" ping error   .Error = ") + e.what());
            return TExec::Lost;
        }
        Log(" script=" + sql + "   .Error = " + e.what());
        return TExec::Failed;
    }
    // Released before the slow statement is logged, so that writing the log does not hold up the
    // other users of the file.
    if (sqliteLock) sqliteLock->Release(token);
    LogIfSlow(MsSince(start), sql);
    return TExec::Done;
}

// Runs statements [from, to) as one transaction, all or nothing; the range must not be empty. On a
// refusal `failed` gets the index of the refused statement. Texts are joined in groups: with 100
// to a text, 0 to 250 goes out as texts starting at 0, 100 and 200, the last with 50 statements.
TArchiveDb::TExec TArchiveDb::Transaction(const std::vector<std::string>& statements, std::size_t from,
                                          std::size_t to, std::size_t& failed, bool joined) {
    // PostgreSQL runs every statement of one text: a text of many statements is one round trip.
    const std::size_t perText = joined && form_.dialect == TSqlDialect::Postgres ? kStatementsPerText : 1;
    const auto textOf = [&](std::size_t i, std::size_t n) {
        if (n == 1) return statements[i];
        // Only a line feed is put between statements, so each has to bring its own semicolon.
        std::string text;
        for (std::size_t k = i; k < i + n; ++k) (text += statements[k]) += '\n';
        return text;
    };
    Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    plat::TLeaseLock* sqliteLock = form_.dialect == TSqlDialect::Sqlite ? db.crit_sect_sqlite.get() : nullptr;
    const auto token = sqliteLock ? sqliteLock->Acquire(2.0 / 1440.0) : plat::TLeaseLock::kNoLease;
    struct TTime {
        std::int64_t ms;
        std::size_t first, count;
    };
    // Times are kept and logged after the commit and outside the lock. A rolled back attempt logs
    // none, as its statements are run again.
    std::vector<TTime> times;
    TExec result = TExec::Done;
    std::string error;
    std::size_t i = from, n = 1;
    try {
        conn_.Begin();
        for (; i < to; i += n) {
            n = std::min(perText, to - i);
            if (batchHook_)
                for (std::size_t k = i; k < i + n; ++k) batchHook_(k);
            const auto start = std::chrono::steady_clock::now();
            if (n == 1)
                conn_.Execute(statements[i]);
            else
                conn_.Execute(textOf(i, n));
            times.push_back({MsSince(start), i, n});
        }
        // Prepares for a refused commit: i blames the last statement, and n = 1 keeps the joined
        // text from being run again one by one below.
        i = to - 1;
        n = 1;
        conn_.Commit();
    } catch (const TSqlError& e) {
        conn_.Rollback();
        // A refused commit counts as a refusal of the last statement.
        result = e.connectionLost() || !conn_.Connected() ? TExec::Lost : TExec::Failed;
        failed = i;
        error = e.what();
    }
    if (sqliteLock) sqliteLock->Release(token);
    if (result == TExec::Lost) {
        Is_connect_to_DB_ = false;
        Log(" ping error   .Error = " + error);
    }
    // A text of many statements was refused: nothing was committed, so the statements run again
    // one to a text to find the refused one.
    if (result == TExec::Failed && n > 1) return Transaction(statements, from, to, failed, false);
    if (result == TExec::Done)
        for (const TTime& t : times)
            if (t.ms > kSlowStatementMs) LogIfSlow(t.ms, textOf(t.first, t.count));
    return result;
}

// Carries out the statements from `done` on, dropping only those refused on their own. `done`
// moves past finished statements, so after Lost the caller can call again with the same value.
// With five statements and number 3 (from 0) refused, the first transaction fails, 0 to 2 commit
// in a second one, 3 is tried alone and dropped, and 4 runs alone. The result is Failed when at
// least one was dropped.
TArchiveDb::TExec TArchiveDb::RunInTransactions(const std::vector<std::string>& statements,
                                                std::size_t& done) {
    TExec result = TExec::Done;
    while (done < statements.size()) {
        const std::size_t end = statements.size();
        if (end - done > 1) {  // a single statement runs alone at once
            std::size_t failed = done;
            const TExec r = Transaction(statements, done, end, failed);
            if (r == TExec::Done) {
                done = end;
                break;
            }
            if (r == TExec::Lost) return r;
            // Nothing was committed: the statements before the refused one go in their own
            // transaction, which may find an earlier refusal.
            while (failed > done) {
                // Each turn either commits the statements before `failed` or moves `failed` to an
                // earlier refusal, so the loop ends. If statement 0 itself is refused, `failed`
                // equals `done` and the loop is not entered.
                std::size_t earlier = done;
                const TExec before = Transaction(statements, done, failed, earlier);
                if (before == TExec::Lost) return before;
                if (before == TExec::Done)
                    done = failed;
                else
                    failed = earlier;
            }
        }
        // The refused statement once more, alone: logged and dropped when it fails again.
        const TExec alone = Exec_archive_sql(statements[done]);
        if (alone == TExec::Lost) return alone;
        if (alone == TExec::Failed) result = alone;
        // Counts for a dropped statement as well, otherwise one bad statement would block all
        // behind it.
        ++done;
    }
    return result;
}

// Progress is not kept after a lost connection. The schema sync can afford that, as it builds its
// lists anew from what tags_all then holds.
TArchiveDb::TExec TArchiveDb::ExecAll(const std::vector<std::string>& statements) {
    std::size_t done = 0;
    return RunInTransactions(statements, done);
}

std::vector<std::vector<std::string>> TArchiveDb::ReadRows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    for (const TSqlRow& r : conn_.Query(sql)) {
        std::vector<std::string> row;
        // An SQL NULL becomes an empty text, so a tag with an empty description compares equal to
        // it.
        for (const auto& v : r) row.push_back(v.value_or(""));
        rows.push_back(std::move(row));
    }
    return rows;
}

// --- Schema

void TArchiveDb::Refresh_table_names() {
    Tdatabase_connection_zeos& db = Store().Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    int y = 0, mo = 0, d = 0;
    rtl::DecodeDate(rtl::Now(), y, mo, d);
    // Set before the reads, so a failed read is logged once and not repeated on each pass through
    // the year check.
    Now_Year_ = y;
    try {
        table_names_ = conn_.TableNames();
        if (std::find(table_names_.begin(), table_names_.end(), "tags_all") == table_names_.end())
            for (std::string& s : TagsAllCreateSql(form_)) list_of_request_CREATE_.push_back(std::move(s));
        // The statements are only queued here; Archive_step runs them.
        list_of_request_CREATE_.push_back(EventsLogCreateSql(form_, false));
        list_of_request_CREATE_.push_back(EventsLogCreateSql(form_, true));
        db.table_names1 = conn_.TableNames();
    } catch (const std::exception& e) {
        Log(std::string(" Error = ") + e.what());
    }
}

// The order matters: the first call queues the missing tables, Archive_step creates them, and the
// sync then reads tags_all. No purge is asked for, since the parts may not be known yet.
void TArchiveDb::Start_schema() {
    Refresh_table_names();
    Archive_step(false);
    Sync_archive_schema();
}

// Brings tags_all, the ids, the periodic tables with their columns and the change tables in line
// with the tag store, in that order, as each step needs the one before. It starts from the
// beginning each time and adds only what it finds missing, so it can be cut short by a lost
// connection and repeated.
void TArchiveDb::Sync_archive_schema() {
    TStore& store = Store();
    Tdatabase_connection_zeos& db = store.Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    // Archive database 0 also publishes the ids in the tag store for other readers; the writers
    // use each database's own ids.
    const bool first = nom_thr_ == 0;
    const std::int32_t total = store.Total;
    schemaPending_ = true;
    // Ends the sync: a lost connection leaves it pending for the next pass after the reconnection;
    // any other failure ends it as it stands.
    const auto stop = [&](bool lost) {
        if (lost) return;
        schemaPending_ = false;
        std::lock_guard lock(parts_mutex_);
        // Set after a failure too, so that change records stop waiting and are built with the ids
        // there are.
        idsLoaded_ = true;
    };
    // On failure it has already ended the sync through stop, so callers just return.
    const auto read = [&](const std::string& sql, std::vector<std::vector<std::string>>& rows) {
        try {
            rows = ReadRows(sql);
            return true;
        } catch (const TSqlError& e) {
            Log(" script=" + sql + "   .Error = " + e.what());
            stop(e.connectionLost() || !conn_.Connected());
            return false;
        }
    };
    if (form_.dialect == TSqlDialect::MySql && Exec_archive_sql("SET NAMES 'utf8mb4';") == TExec::Lost)
        return stop(true);

    // 1. Which tags tags_all lists, and whose descriptions differ.
    std::vector<std::vector<std::string>> rows;
    if (!read("SELECT name_p, name_rus, group_p, podgroup FROM tags_all;", rows)) return;
    std::vector<std::uint8_t> listed(static_cast<std::size_t>(total) + 1, 0), differs(listed);
    std::unordered_map<std::string, std::vector<std::int32_t>> byName;
    // Several tags may share a name; one row then marks them all as listed, and each is compared
    // with its own texts.
    for (std::int32_t h = 1; h <= total; ++h) byName[store.Tags[h].perem.str()].push_back(h);
    for (const auto& row : rows) {
        if (row.size() < 4) continue;
        const auto found = byName.find(row[0]);
        if (found == byName.end()) continue;
        for (const std::int32_t h : found->second) {
            const Tx2& tag = store.Tags[h];
            listed[h] = 1;
            if (tag.Rus_name != row[1] || tag.Obj_Rus_Name != row[2] || tag.Pod_Group != row[3]) differs[h] = 1;
        }
    }
    std::vector<std::string> inserts, updates;
    for (std::int32_t h = 1; h <= total; ++h) {
        Tx2& tag = store.Tags[h];
        // Bit 0 says the tag is listed, bit 1 that its description differs, so 3 is a listed tag
        // to be updated. Other threads may read the field, hence the atomic store.
        if (first)
            std::atomic_ref<std::uint32_t>(tag.tx_db).store((listed[h] ? 1u : 0u) | (differs[h] ? 2u : 0u),
                                                            std::memory_order_relaxed);
        if (tag.perem.empty()) continue;
        if (!listed[h])
            inserts.push_back(TagsAllInsertSql(form_, tag.perem.str(), tag.Rus_name, tag.Obj_Rus_Name, tag.Pod_Group));
        else if (differs[h])
            updates.push_back(TagsAllUpdateSql(form_, tag.perem.str(), tag.Rus_name, tag.Obj_Rus_Name, tag.Pod_Group));
    }
    // A refused row does not end the sync; that tag simply finds no id in the next step.
    if (ExecAll(inserts) == TExec::Lost || ExecAll(updates) == TExec::Lost) return stop(true);

    // 2. The archive ids. A name listed twice takes the id of its last row.
    if (!read("SELECT id_p, name_p, name_rus, group_p, podgroup FROM tags_all;", rows)) return;
    std::vector<std::int32_t> ids(static_cast<std::size_t>(total) + 1, 0);
    std::int32_t maxId = 0;
    for (const auto& row : rows) {
        if (row.size() < 2) continue;
        const std::int32_t id = static_cast<std::int32_t>(rtl::StrToInt64Def(row[0], 0));
        // Taken before names without a tag are skipped, so the part count covers the highest id in
        // the table.
        maxId = std::max(maxId, id);
        const auto found = byName.find(row[1]);
        if (found == byName.end() || id <= 0) continue;
        // Further tags of the same name keep id 0 and so get no column and no change table.
        ids[found->second.front()] = id;  // the first tag of that name
    }
    {
        std::lock_guard lock(parts_mutex_);
        ids_ = ids;
        idsLoaded_ = true;  // change rows can be written from now on
    }
    if (first)
        for (std::int32_t h = 1; h <= total; ++h)
            std::atomic_ref<std::int32_t>(store.Tags[h].id_p).store(ids[h], std::memory_order_relaxed);

    // 3. The periodic tables of every part, main and "_last".
    const std::int32_t partCount = PeriodicPartOf(maxId);
    const auto known = [&](const std::string& table) {
        return std::find(db.table_names1.begin(), db.table_names1.end(), table) != db.table_names1.end();
    };
    // Two intervals and three parts make 12 tables: each part has a main and a "_last" table for
    // each interval.
    for (std::int32_t j = 1; j <= store.Retro_count; ++j) {
        const Tretrospektiva& r = store.Retro[j];
        for (std::int32_t p = 1; p <= partCount; ++p) {
            for (const bool last : {false, true}) {
                const std::string table = PeriodicTableName(r.Interval_arch, r.type_arch, p, last);
                if (Exec_archive_sql(PeriodicCreateSql(form_, table, j, p, last)) == TExec::Lost) return stop(true);
                if (known(table)) continue;
                // A new table of a higher part is filled from part 1's table of the same interval
                // and kind. That one exists by now, because p rises from 1.
                if (p > 1 &&
                    Exec_archive_sql(CopyPeriodsSql(form_, table, PeriodicTableName(r.Interval_arch, r.type_arch, 1, last))) ==
                        TExec::Lost)
                    return stop(true);
                db.table_names1.push_back(table);
            }
        }
    }

    // 4. Every archived tag gets a column in each periodic table of its part; a tag whose column
    // is missing in any of them gets no slot, so the rows of its part stay valid.
    std::vector<std::int32_t> periodicTags;
    std::vector<std::uint8_t> columnOk(static_cast<std::size_t>(total) + 1, 0);
    for (std::int32_t h = 1; h <= total; ++h) {
        const Tx2& tag = store.Tags[h];
        if (ids[h] <= 0 || !WantsPeriodic(tag) || IsDtP(tag.perem.str())) continue;
        periodicTags.push_back(h);
        columnOk[h] = 1;
    }
    for (const bool last : {false, true}) {
        for (std::int32_t j = 1; j <= store.Retro_count; ++j) {
            const Tretrospektiva& r = store.Retro[j];
            for (std::int32_t p = 1; p <= partCount; ++p) {
                const std::string table = PeriodicTableName(r.Interval_arch, r.type_arch, p, last);
                // Names are compared in lower case, so a column that differs from the tag's name
                // only in letter case counts as present.
                std::set<std::string> columns;
                try {
                    for (const std::string& c : conn_.ColumnNames(table)) columns.insert(Lower(c));
                } catch (const TSqlError& e) {
                    Log(std::string(" Error = ") + e.what());
                    if (e.connectionLost() || !conn_.Connected()) return stop(true);
                    // With the columns unknown, a row naming them might be refused, so all tags of
                    // this part lose their slot.
                    for (const std::int32_t h : periodicTags)
                        if (PeriodicPartOf(ids[h]) == p) columnOk[h] = 0;
                    continue;
                }
                for (const std::int32_t h : periodicTags) {
                    if (PeriodicPartOf(ids[h]) != p) continue;
                    const std::string name = store.Tags[h].perem.str();
                    if (columns.count(Lower(name))) continue;
                    const TExec added = Exec_archive_sql(AddColumnSql(form_, table, name));
                    if (added == TExec::Lost) return stop(true);
                    if (added == TExec::Failed) {
                        // One missing column is enough to leave the tag out of all tables of its
                        // part, since they share one slot list.
                        columnOk[h] = 0;
                        continue;
                    }
                    columns.insert(Lower(name));
                }
            }
        }
    }
    // parts[p] lists tag numbers from slot 1; slot 0 and part 0 are unused and 0 marks an empty
    // slot. Tags 5 and 9 in part 1 and tag 7 in part 2 give {0, 5, 9, 0, ...} and {0, 7, 0, ...}.
    std::vector<std::vector<std::int32_t>> parts(static_cast<std::size_t>(partCount) + 1,
                                                 std::vector<std::int32_t>(kPartSlots, 0));
    std::vector<std::int32_t> nextSlot(static_cast<std::size_t>(partCount) + 1, 1);
    for (const std::int32_t h : periodicTags) {
        const std::int32_t p = PeriodicPartOf(ids[h]);
        // Once a part has kPartColumns tags, further ones are left out of the periodic rows.
        if (!columnOk[h] || nextSlot[p] > kPartColumns) continue;
        parts[p][nextSlot[p]++] = h;
        if (first) std::atomic_ref<std::int32_t>(store.Tags[h].nomer_table_zeos).store(p, std::memory_order_relaxed);
    }
    db.Kol_database_tables_inf = partCount;
    db.database_tables_inf.assign(static_cast<std::size_t>(partCount) + 1, {});
    for (std::int32_t p = 1; p <= partCount; ++p) db.database_tables_inf[p].noms_tx = parts[p];
    {
        // Published only after the tables and columns were made, so the row thread does not build
        // rows for columns still to come. Until the first time PartCount is 0 and no periodic rows
        // are built.
        std::lock_guard lock(parts_mutex_);
        parts_ = std::move(parts);
    }

    // 5. The change tables.
    for (std::int32_t h = 1; h <= total; ++h) {
        const Tx2& tag = store.Tags[h];
        if (ids[h] <= 0 || !tag.archiv_to_bd_on_changing || IsDtP(tag.perem.str())) continue;
        const std::string table = ChgTableName(ids[h]);
        if (known(table)) continue;
        const TExec r = Exec_archive_sql(ChgCreateTableSql(form_, table, tag.perem.str()));
        if (r == TExec::Lost) return stop(true);
        // A refused table is not noted as known, so a later sync tries it again.
        if (r == TExec::Done) db.table_names1.push_back(table);
    }
    stop(false);
}

// --- The pass of the connection thread

void TArchiveDb::ExecFront(std::deque<std::string>& list, std::mutex* lock) {
    std::string sql;
    {
        std::unique_lock guard = lock ? std::unique_lock(*lock) : std::unique_lock<std::mutex>();
        if (list.empty()) return;
        sql = list.front();
    }
    if (Exec_archive_sql(sql) == TExec::Lost) return;  // kept for the next pass
    std::unique_lock guard = lock ? std::unique_lock(*lock) : std::unique_lock<std::mutex>();
    if (!list.empty()) list.pop_front();
}

namespace {

// Moves up to kArchiveBatch entries from the front of `list` into `to`, under `lock`, and counts
// them in `taken` before the lock is let go (the lists' counts include what a batch holds).
template <class T, class To>
void TakeFront(std::mutex& lock, std::deque<T>& list, To& to, std::atomic<std::size_t>& taken) {
    std::lock_guard guard(lock);
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(list.size(), kArchiveBatch));
    to.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(end));
    taken = to.size();
    list.erase(list.begin(), end);
}

}  // namespace

// Fills an empty batch with waiting inserts first and change rows after them. One record may give
// several statements, so batch_ can be longer than the two counts together.
void TArchiveDb::TakeBatch() {
    if (!batch_.empty()) return;  // a batch cut by a lost connection runs again first
    TakeFront(list_insert_critical_section_, list_insert_, batch_, batchInserts_);
    {
        std::lock_guard lock(parts_mutex_);
        if (!idsLoaded_) return;  // change rows wait for this database's ids
    }
    std::vector<TArchiveRecord> records;
    TakeFront(retro_lock_, retro_, records, batchRecords_);
    std::vector<std::int32_t> ids;
    {
        std::lock_guard lock(parts_mutex_);
        // Copied so that the lock is not held while the SQL texts are built.
        ids = ids_;
    }
    const auto idOf = [&ids](std::int32_t n) {
        return n >= 0 && n < static_cast<std::int32_t>(ids.size()) ? ids[static_cast<std::size_t>(n)] : 0;
    };
    for (const TArchiveRecord& r : records)
        for (std::string& sql : ArchiveRecordSql(r, form_, idOf)) batch_.push_back(std::move(sql));
}

// A batch with refused statements counts as finished, since those were logged and dropped. After
// Lost, batch_ and batchDone_ stay: with 120 of 300 done, the next pass goes on at index 120. The
// counts are cleared last, so the waiting numbers include the batch until it is through.
void TArchiveDb::RunBatch() {
    TakeBatch();
    if (RunInTransactions(batch_, batchDone_) == TExec::Lost) return;  // kept for the reconnection
    batch_.clear();
    batchDone_ = 0;
    batchInserts_ = 0;
    batchRecords_ = 0;
}

// One round of the writer: connection, then schema, then data. It returns false when the wait for
// a connection was told to end. The table names are read again when the year changes.
bool TArchiveDb::Writer_pass() {
    if (!Connect_archive_db()) return false;
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(rtl::Now(), y, m, d);
    if (schemaPending_)
        Start_schema();
    else if (y != Now_Year_)
        Refresh_table_names();
    Archive_step(true);
    return true;
}

// Tables are created before the batch, whose rows need them. The minute's work at the end comes
// after the data.
void TArchiveDb::Archive_step(bool withPurge) {
    Distribute_retro_events();
    if (!list_of_request_CREATE_.empty()) {
        bool anyDone = false, lost = false;
        for (const std::string& s : list_of_request_CREATE_) {
            const TExec r = Exec_archive_sql(s);
            anyDone = anyDone || r == TExec::Done;
            if (r == TExec::Lost) {
                lost = true;
                break;
            }
        }
        // The list is dropped once a statement succeeded and the connection held, refused ones
        // included. If all were refused or the connection went, the whole list runs again on the
        // next pass.
        if (anyDone && !lost) list_of_request_CREATE_.clear();
    }
    RunBatch();
    // More than a batch waits: the next pass comes without the pause.
    NOT_SLEEP_ = (RetroCount() > 0 || InsertCount() > 0) && conn_.Connected();

    const rtl::TDateTime now = rtl::Now();
    if (now - rtl::kOneMinute > Last_log_wd_dt_) {
        Archive_buffer_watchdog(true);
        // Must follow the watchdog call, which tests this same time and would return at once.
        Last_log_wd_dt_ = now;
        if (withPurge && now - Last_delete_old_data_ > 1.0) {
            Log(" Удаление старых записей");
            Queue_archive_purge();
        }
        // One DELETE a minute spreads the purge out: 100 queued tables take about 100 minutes.
        ExecFront(list_of_request_DELETE_, nullptr);
    }
}

void TArchiveDb::Queue_archive_purge() {
    TStore& store = Store();
    const Tdatabase_connection_zeos& db = store.Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    const rtl::TDateTime now = rtl::Now();
    Last_delete_old_data_ = now;
    const std::int32_t partCount = PartCount();
    for (std::int32_t p = 1; p <= partCount; ++p) {
        for (const bool last : {false, true}) {
            for (std::int32_t j = 1; j <= store.Retro_count; ++j) {
                const Tretrospektiva& r = store.Retro[j];
                // A storage time of 0 keeps the main table for good; the "_last" table has no such
                // exception.
                if (!last && r.Time_storage == 0) continue;
                const std::int32_t days = last ? r.Time_storage_last : r.Time_storage;
                list_of_request_DELETE_.push_back(PurgeSql(
                    form_, PeriodicTableName(r.Interval_arch, r.type_arch, p, last), now - days * kPurgeDay));
            }
        }
    }
    // Each day is one millisecond short, so 65 days reach back 65 days less 65 ms.
    list_of_request_DELETE_.push_back(PurgeSql(form_, "events_log_last", now - kEventsLogLastDays * kPurgeDay));
    // Found by name and not by tag, so change tables of tags that are no longer archived are
    // purged as well.
    for (const std::string& table : db.table_names1)
        if (table.rfind("chg_", 0) == 0)
            list_of_request_DELETE_.push_back(PurgeSql(form_, table, now - db.Time_storage_chg_tables * kPurgeDay));
}

// Runs at most once a minute, whether called from the reconnection loop or from Archive_step. It
// applies the caps, limits the size of the log and reports the waiting numbers.
void TArchiveDb::Archive_buffer_watchdog(bool connected) {
    const rtl::TDateTime now = rtl::Now();
    if (!(now - rtl::kOneMinute > Last_log_wd_dt_)) return;
    Last_log_wd_dt_ = now;
    // Brings the shared queue into retro_, where the cap below can reach it while the database is
    // away.
    Distribute_retro_events();
    const std::string head = connected ? "" : " Нет соединения. ";
    // The caps hold while the database is away; a database that answers gets everything.
    {
        std::lock_guard lock(list_insert_critical_section_);
        // Over the cap the whole list goes, not just its oldest part. A batch already taken is not
        // counted or touched here.
        if (!connected && list_insert_.size() > kArchiveListCap) {
            Log(head + "Очищен буфер list_insert, т.к. он большой = " + rtl::IntToStr(list_insert_.size()));
            list_insert_.clear();
        }
    }
    if (!connected && RetroCount() > kArchiveListCap) {
        Log(head + "Подготовка к очистке буфера Retro_events_stl, т.к. он большой = " + rtl::IntToStr(RetroCount()));
        {
            std::lock_guard lock(retro_lock_);
            // Records of a batch already taken stay, so the number logged next need not be 0.
            retro_.clear();
        }
        Log(head + "Очищен буфер Retro_events_stl, т.к. он большой = " + rtl::IntToStr(RetroCount()));
    }
    std::error_code ec;
    const auto path = plat::HomePath(LogFileName());
    // Done before the counts are logged, so a fresh file begins with the current state. The error
    // code keeps a file problem from throwing.
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > kLogFileMaxBytes)
        std::filesystem::remove(path, ec);
    const std::string counts = "list_insert.Count=" + rtl::IntToStr(InsertCount()) +
                               "  list_of_request_INSERT=0  Retro_events=" + rtl::IntToStr(RetroCount());
    if (InsertCount() > kInsertWarn || RetroCount() > kQueueWarn)
        Log(head + " Возможно буфер начинает переполняться " + counts);
    // After a reset the count passes 30 on the 31st run, so the entry comes about every 31
    // minutes.
    if (++tik_tik_ > kPeriodicLogMinutes) {
        Log(head + " Периодическая запись в лог файл " + counts);
        tik_tik_ = 0;
    }
}

// --- The row thread

void TArchiveDb::Build_second_rows(rtl::TDateTime dt_now) {
    TStore& store = Store();
    const std::int32_t partCount = PartCount();
    for (std::int32_t j = 1; j <= store.Retro_count; ++j)
        if (PeriodicDue(store.Retro[j], dt_now))
            for (std::int32_t p = 1; p <= partCount; ++p) Build_periodic_rows(j, p, dt_now);
    {
        std::lock_guard lock(list_insert_critical_section_);
        // The cap is applied here too, as rows keep coming while the writer sits in a wait.
        if (!Is_connect_to_DB_ && list_insert_.size() > kArchiveListCap) {
            Log(" Очищен буфер list_insert, т.к. он большой = " + rtl::IntToStr(list_insert_.size()));
            list_insert_.clear();
        }
    }
    Build_forced_chg_rows(dt_now);
}

// Builds one row from the current values of the part's tags and queues it for both the main and
// the "_last" table. Bad arguments, or a part without tags, queue nothing.
void TArchiveDb::Build_periodic_rows(std::int32_t j, std::int32_t part, rtl::TDateTime dt) {
    TStore& store = Store();
    if (j < 1 || j > store.Retro_count) return;
    std::vector<std::int32_t> slots;
    {
        std::lock_guard lock(parts_mutex_);
        if (part < 1 || part >= static_cast<std::int32_t>(parts_.size())) return;
        slots = parts_[part];
    }
    std::vector<std::pair<std::string, std::optional<double>>> columns;
    for (std::int32_t k = 1; k <= kPartColumns && k < static_cast<std::int32_t>(slots.size()); ++k) {
        const std::int32_t h = slots[k];
        if (h < 1 || h > store.Total) continue;
        const Tx2& tag = store.Tags[h];
        const TTagValue v = tag.GetValue();
        // A value of other than good quality is left empty but keeps its column, so the rows of a
        // part name the same columns.
        columns.emplace_back(tag.perem.str(),
                             v.Quality == kQualityGood ? std::optional<double>(v.AsFloat) : std::nullopt);
    }
    if (columns.empty()) return;
    const Tretrospektiva& r = store.Retro[j];
    std::lock_guard lock(list_insert_critical_section_);
    for (const bool last : {false, true})
        list_insert_.push_back(
            PeriodicInsertSql(form_, PeriodicTableName(r.Interval_arch, r.type_arch, part, last), dt, columns));
}

// Queues the present value of each tag archived on change, even if it has not changed, whenever
// more than Time_prinudit_arch seconds have passed. With 600 the next set comes after more than
// ten minutes. The time restarts from now, so a long gap gives one set and not several.
void TArchiveDb::Build_forced_chg_rows(rtl::TDateTime now) {
    TStore& store = Store();
    Tdatabase_connection_zeos& db = store.Archive_dbs.at(static_cast<std::size_t>(nom_thr_));
    if (!(now > db.Last_Time_prinudit_arch + db.Time_prinudit_arch * rtl::kOneSecond)) return;
    db.Last_Time_prinudit_arch = now;
    std::vector<std::int32_t> ids;
    {
        std::lock_guard lock(parts_mutex_);
        ids = ids_;
    }
    std::vector<std::string> rows;
    // Before the ids are loaded the copy is empty, so no rows are built.
    for (std::int32_t h = 1; h <= store.Total && h < static_cast<std::int32_t>(ids.size()); ++h) {
        const Tx2& tag = store.Tags[h];
        if (!tag.archiv_to_bd_on_changing || ids[h] <= 0 || IsDtP(tag.perem.str())) continue;
        const TTagValue v = tag.GetValue();
        // Bad quality does not hold the row back; the quality is written beside the value.
        rows.push_back(ChgInsertSql(form_, ids[h], v.Quality, v.AsFloat, now, 1));
    }
    // Taken only for the append, so the writer is not held up while values are read and texts
    // built.
    std::lock_guard lock(list_insert_critical_section_);
    for (std::string& s : rows) list_insert_.push_back(std::move(s));
}

}  // namespace tarvik::core
