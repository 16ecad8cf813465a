// The archive queue: complete SQL statements for the archive databases, appended by the change
// handler and the events log on any thread and taken from the front by the archive writers.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::core {

struct TArchiveQueue {
    std::mutex Retro_events_lock;
    std::deque<std::string> Retro_events_stl;  // guarded by Retro_events_lock

    void Append(std::string statement);
    // Several statements that must stay together, in order.
    void AppendAll(std::vector<std::string> statements);
    std::optional<std::string> TakeFirst();
    std::vector<std::string> Snapshot();
    std::size_t Size();
    void Clear();
};

TArchiveQueue& Retro_events();

}  // namespace tarvik::core
