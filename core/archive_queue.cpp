#include "core/archive_queue.h"

#include <utility>

namespace tarvik::core {

void TArchiveQueue::Append(std::string statement) {
    std::lock_guard lock(Retro_events_lock);
    Retro_events_stl.push_back(std::move(statement));
}

void TArchiveQueue::AppendAll(std::vector<std::string> statements) {
    std::lock_guard lock(Retro_events_lock);
    for (auto& s : statements) Retro_events_stl.push_back(std::move(s));
}

std::optional<std::string> TArchiveQueue::TakeFirst() {
    std::lock_guard lock(Retro_events_lock);
    if (Retro_events_stl.empty()) return std::nullopt;
    std::string first = std::move(Retro_events_stl.front());
    Retro_events_stl.pop_front();
    return first;
}

std::vector<std::string> TArchiveQueue::Snapshot() {
    std::lock_guard lock(Retro_events_lock);
    return {Retro_events_stl.begin(), Retro_events_stl.end()};
}

std::size_t TArchiveQueue::Size() {
    std::lock_guard lock(Retro_events_lock);
    return Retro_events_stl.size();
}

void TArchiveQueue::Clear() {
    std::lock_guard lock(Retro_events_lock);
    Retro_events_stl.clear();
}

TArchiveQueue& Retro_events() {
    static TArchiveQueue queue;  // lives until the process ends: writers may outlive stop-all
    return queue;
}

}  // namespace tarvik::core
