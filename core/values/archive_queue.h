// The archive queue: neutral records of what is to be archived (change rows and events log
// rows), appended by the change handler and the events log on any thread and handed to every
// archive database, whose writer builds its own statements with its own quoting, date formats
// and archive ids.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/values/archive_sql.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

// A change of a tag archived on change: a row of its change table.
struct TArchiveChange {
    std::int32_t nomer = 0;  // tag number; each database maps it to its own archive id
    std::int32_t quality = 0;
    double value = 0;
    rtl::TDateTime time = 0;
};

// A row of events_log and events_log_last.
struct TArchiveEvent {
    rtl::TDateTime time = 0;
    std::string group, sub_group, object, message;
    std::optional<std::string> disp;  // the column is left out when absent
    std::int32_t importance = 0;
    std::int32_t value = 0;
};

using TArchiveRecord = std::variant<TArchiveChange, TArchiveEvent>;

// The statements of one record for one database; `idOf` gives the archive id of a tag number in
// that database (0 = none: a change of that tag gets no row there).
std::vector<std::string> ArchiveRecordSql(const TArchiveRecord& record, const TArchiveSqlForm& form,
                                          const std::function<std::int32_t(std::int32_t)>& idOf);

// While no archive writer takes the records (before the archive starts, after it stops) the
// queue keeps at most this many, dropping the oldest. While writers run, they take every record
// and bound their own copies while their database is away.
constexpr std::size_t kArchiveQueueCap = 20400;

struct TArchiveQueue {
    std::mutex Retro_events_lock;
    std::deque<TArchiveRecord> Retro_events_stl;  // guarded by Retro_events_lock
    std::size_t Dropped = 0;                       // records dropped past the cap since the last take
    std::size_t Writers = 0;                       // archive writers that take records (guarded)

    void Append(TArchiveRecord record);
    void SetWriters(std::size_t count);
    // Takes every record, in order.
    std::deque<TArchiveRecord> TakeAll();
    // The queued records as the statements for archive database 0 (its protocol, its value quote
    // and date format when set), change rows with the tag's `id_p`: for diagnostics and tests.
    std::vector<std::string> Snapshot();
    std::size_t Size();
    void Clear();
};

TArchiveQueue& Retro_events();

}  // namespace tarvik::core
