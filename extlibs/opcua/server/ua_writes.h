// What carries a client's Write to the owner of the address space: one worker thread per session
// that runs the write handler (so a slow handler holds up its own session only), and the written
// values that the write callback of the entry points reads back while it runs (writes to one
// node wait for each other).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {

class TUaSessionWorkers {
  public:
    TUaSessionWorkers() = default;
    // Finishes every queued job and joins every worker.
    ~TUaSessionWorkers();
    TUaSessionWorkers(const TUaSessionWorkers&) = delete;
    TUaSessionWorkers& operator=(const TUaSessionWorkers&) = delete;

    // Runs `job` on the worker of `session` (made on first use), after the jobs queued before it.
    void Post(const TNodeId& session, std::function<void()> job);
    // The worker of `session` finishes its queue and ends; it is joined by Reap or at the end.
    void End(const TNodeId& session);
    // Joins the ended workers that have finished.
    void Reap();
    std::size_t Count() const { return workers_.size(); }

  private:
    struct TWorker {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool ending = false;
        std::atomic<bool> finished{false};
        std::thread thread;
        void Run();
        void Stop();
    };
    std::map<TNodeId, std::unique_ptr<TWorker>> workers_;
    std::vector<std::unique_ptr<TWorker>> ended_;
};

// The value of each node's latest write, for the write callback to read back.
class TUaWrittenValues {
  public:
    using TCallback = void (*)(std::int32_t);
    // Sets `value` as node `id`'s written value and calls `callback(id)`; a second write to the
    // same node waits until the first callback has returned.
    void Deliver(std::uint32_t id, const TVariant& value, TCallback callback);
    // The value of the write whose callback runs for node `id` (the last one after it); a
    // Null variant when the node was never written.
    TVariant Current(std::uint32_t id) const;

  private:
    struct TSlot {
        std::mutex serial;
        TVariant value;
    };
    TSlot& SlotOf(std::uint32_t id);
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::unique_ptr<TSlot>> slots_;
};

// A written value as the three read-backs give it.
std::int32_t UaWrittenInt32(const TVariant& v);
double UaWrittenDouble(const TVariant& v);
bool UaWrittenBool(const TVariant& v);

}  // namespace tarvik::opcua
