/*
 * Keeps archive records in a deque behind one mutex and turns them into INSERT statements for a
 * given database form. Records stay neutral while queued, so quoting, date format and archive id
 * are chosen only when ArchiveRecordSql runs. TakeAll empties the queue for the writers, while
 * Snapshot formats a copy and leaves the queue as it was.
 */
#include "core/values/archive_queue.h"

#include <atomic>
#include <utility>

#include "core/store/store.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {

namespace {

// Gives two statements per event, one for each log table, from one column list and one value list.
// The lists match by position only, so a new column must be added at the same place in both, as
// disp_ev is.
std::vector<std::string> EventSql(const TArchiveEvent& e, const TArchiveSqlForm& form) {
    std::string columns = "millisec_p, dt_p, group_ev, sub_group_ev, object_ev, message_ev, ";
    if (e.disp) columns += "disp_ev, ";
    columns += "importance, value_ev";
    std::string values;
    const auto add = [&](const std::string& v) {
        if (!values.empty()) values += ", ";
        values += SqlQuoteValue(v, form);
    };
    add(rtl::FormatDateTime("zzz", e.time));
    add(rtl::FormatDateTime(form.format_for_reg_date_time, e.time));
    for (const std::string* v : {&e.group, &e.sub_group, &e.object, &e.message}) add(*v);
    if (e.disp) add(*e.disp);
    add(rtl::IntToStr(e.importance));
    add(rtl::IntToStr(e.value));
    std::vector<std::string> out;
    for (const char* table : {"events_log", "events_log_last"})
        out.push_back("INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + values + ");");
    return out;
}

}  // namespace

std::vector<std::string> ArchiveRecordSql(const TArchiveRecord& record, const TArchiveSqlForm& form,
                                          const std::function<std::int32_t(std::int32_t)>& idOf) {
    if (const auto* e = std::get_if<TArchiveEvent>(&record)) return EventSql(*e, form);
    const auto& c = std::get<TArchiveChange>(record);
    const std::int32_t id = idOf(c.nomer);
    if (id <= 0) return {};
    return {ChgInsertSql(form, id, c.quality, c.value, c.time, 0)};
}

void TArchiveQueue::Append(TArchiveRecord record) {
    std::lock_guard lock(Retro_events_lock);
    Retro_events_stl.push_back(std::move(record));
    // A loop, not a single test: after the writer count drops to 0 the queue may be far above the
    // cap, and the next append then trims it in one go.
    while (Writers == 0 && Retro_events_stl.size() > kArchiveQueueCap) {
        Retro_events_stl.pop_front();
        ++Dropped;
    }
}

void TArchiveQueue::SetWriters(std::size_t count) {
    std::lock_guard lock(Retro_events_lock);
    Writers = count;
}

std::deque<TArchiveRecord> TArchiveQueue::TakeAll() {
    std::deque<TArchiveRecord> taken;
    std::size_t dropped = 0;
    {
        std::lock_guard lock(Retro_events_lock);
        // Swapping keeps the lock short whatever the queue's length. The drop counter is fetched
        // and zeroed under the same lock, so a dropped record is reported once.
        taken.swap(Retro_events_stl);
        std::swap(dropped, Dropped);
    }
    // The queue fills without a writer only before the archive starts or after it stops.
    if (dropped > 0)
        plat::LogToFile("Очередь архива переполнена, удалено старых записей: " + rtl::IntToStr(static_cast<std::int64_t>(dropped)),
                        "log_service.txt");
    return taken;
}

std::vector<std::string> TArchiveQueue::Snapshot() {
    std::deque<TArchiveRecord> records;
    {
        std::lock_guard lock(Retro_events_lock);
        records = Retro_events_stl;
    }
    TStore& store = Store();
    TArchiveSqlForm form;
    if (!store.Archive_dbs.empty()) {
        const Tdatabase_connection_zeos& db = store.Archive_dbs[0];
        form = ArchiveSqlFormOf(db.Protocol);
        if (!db.kav_val.empty()) form.kav_val = db.kav_val;
        if (!db.format_for_reg_date_time.empty()) form.format_for_reg_date_time = db.format_for_reg_date_time;
    }
    const auto idOf = [&](std::int32_t n) {
        Tx2* tag = store.TagAt(n);
        // The id is read atomically because another thread may be assigning it. Relaxed order is
        // enough, since no other data is read on the strength of it.
        return tag ? std::atomic_ref<std::int32_t>(tag->id_p).load(std::memory_order_relaxed) : 0;
    };
    std::vector<std::string> out;
    for (const TArchiveRecord& r : records)
        for (std::string& s : ArchiveRecordSql(r, form, idOf)) out.push_back(std::move(s));
    return out;
}

std::size_t TArchiveQueue::Size() {
    std::lock_guard lock(Retro_events_lock);
    return Retro_events_stl.size();
}

void TArchiveQueue::Clear() {
    std::lock_guard lock(Retro_events_lock);
    // Dropped is left alone, so losses from before a clear are still logged by the next TakeAll.
    Retro_events_stl.clear();
}

TArchiveQueue& Retro_events() {
    static TArchiveQueue queue;  // lives until the process ends: writers may outlive stop-all
    return queue;
}

}  // namespace tarvik::core
