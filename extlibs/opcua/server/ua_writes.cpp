#include "extlibs/opcua/server/ua_writes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvik::opcua {

void TUaSessionWorkers::TWorker::Run() {
    std::unique_lock lock(mutex);
    while (true) {
        wake.wait(lock, [&] { return ending || !jobs.empty(); });
        if (jobs.empty()) break;
        std::function<void()> job = std::move(jobs.front());
        jobs.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
    finished = true;
}

void TUaSessionWorkers::TWorker::Stop() {
    {
        std::lock_guard lock(mutex);
        ending = true;
    }
    wake.notify_one();
}

TUaSessionWorkers::~TUaSessionWorkers() {
    for (auto& [session, w] : workers_) w->Stop();
    for (auto& [session, w] : workers_) w->thread.join();
    for (auto& w : ended_) w->thread.join();
}

void TUaSessionWorkers::Post(const TNodeId& session, std::function<void()> job) {
    auto& slot = workers_[session];
    if (!slot) {
        slot = std::make_unique<TWorker>();
        TWorker* w = slot.get();
        w->thread = std::thread([w] { w->Run(); });
    }
    {
        std::lock_guard lock(slot->mutex);
        slot->jobs.push_back(std::move(job));
    }
    slot->wake.notify_one();
}

void TUaSessionWorkers::End(const TNodeId& session) {
    const auto it = workers_.find(session);
    if (it == workers_.end()) return;
    it->second->Stop();
    ended_.push_back(std::move(it->second));
    workers_.erase(it);
}

void TUaSessionWorkers::Reap() {
    std::erase_if(ended_, [](std::unique_ptr<TWorker>& w) {
        if (!w->finished) return false;
        w->thread.join();
        return true;
    });
}

TUaWrittenValues::TSlot& TUaWrittenValues::SlotOf(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[id];
    if (!slot) slot = std::make_unique<TSlot>();
    return *slot;
}

void TUaWrittenValues::Deliver(std::uint32_t id, const TVariant& value, TCallback callback) {
    TSlot& slot = SlotOf(id);  // slots are never removed: the reference stays valid
    std::lock_guard serial(slot.serial);
    {
        std::lock_guard lock(mutex_);
        slot.value = value;
    }
    if (callback) callback(static_cast<std::int32_t>(id));
}

TVariant TUaWrittenValues::Current(std::uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto it = slots_.find(id);
    return it == slots_.end() ? TVariant{} : it->second->value;
}

namespace {

double AsDouble(const TVariant& v) {
    if (v.isArray || v.values.size() != 1) return 0;
    const TUaScalar& x = v.values.front();
    if (const auto* b = std::get_if<bool>(&x)) return *b ? 1 : 0;
    if (const auto* i = std::get_if<std::int64_t>(&x)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&x)) return static_cast<double>(*u);
    if (const auto* d = std::get_if<double>(&x)) return *d;
    return 0;
}

}  // namespace

std::int32_t UaWrittenInt32(const TVariant& v) {
    const double d = AsDouble(v);
    if (std::isnan(d)) return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::trunc(std::clamp(d, lo, hi)));
}

double UaWrittenDouble(const TVariant& v) {
    return AsDouble(v);
}

bool UaWrittenBool(const TVariant& v) {
    const double d = AsDouble(v);
    return d != 0 && !std::isnan(d);
}

}  // namespace tarvik::opcua
