#include "scripting/frame/stop_watch.h"

#include <chrono>

namespace tarvik::scripting {

TStopWatch::~TStopWatch() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::uint64_t TStopWatch::Add(TRunControl* control, std::function<void()> cancel) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = ++next_;
    runs_.push_back({id, control, std::move(cancel)});
    if (!thread_.joinable()) thread_ = std::thread([this] { Body(); });
    wake_.notify_all();
    return id;
}

void TStopWatch::Remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    runs_.remove_if([id](const TRun& r) { return r.id == id; });
}

void TStopWatch::Body() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (runs_.empty()) {
            wake_.wait(lock, [this] { return quit_ || !runs_.empty(); });
            continue;
        }
        for (TRun& r : runs_)
            if (r.control->ShouldStop()) r.cancel();
        wake_.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace tarvik::scripting
