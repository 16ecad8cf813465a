// Work handed from worker threads to the main loop without waiting for it to run. The work of a
// worker runs on the loop in the order handed over. The loop takes what has gathered once per
// `gather` period, so many hand-overs cost it one wake-up. A worker waits only while `limit`
// items of its own are still waiting for the loop, and gives that wait up when it is asked to end
// or when the loop no longer takes work. Closing drops every item that has not started: nothing
// handed over runs after Close, so the owner may free what the work uses, and a worker never
// waits on a loop that stopped.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tarvik::plat {
class TMainLoop;
}

namespace tarvik::modbus {

class THandOverQueue {
  public:
    THandOverQueue(plat::TMainLoop& loop, std::size_t limit, std::chrono::milliseconds gather);
    ~THandOverQueue();  // closes
    THandOverQueue(const THandOverQueue&) = delete;
    THandOverQueue& operator=(const THandOverQueue&) = delete;

    // Hands fn of `worker` over as `items` items (a batch counts its parts). Waits for room
    // first: while items of this worker are in flight and these would pass the limit. False, fn
    // dropped, when `cancelled` turns true during that wait, when the queue is closed or the loop
    // no longer takes work. On the loop thread fn runs at once.
    bool Post(std::int32_t worker, std::function<void()> fn, std::size_t items,
              const std::function<bool()>& cancelled);
    // Drops the items not started yet and, from another thread, waits for the loop's run of
    // gathered items to end.
    void Close();
    // Items handed over and not yet run or dropped.
    std::size_t InFlight() const;

  private:
    struct TState;
    plat::TMainLoop& loop_;
    const std::size_t limit_;
    const std::chrono::milliseconds gather_;
    std::shared_ptr<TState> state_;  // shared with the loop's work, which may outlive the queue
};

}  // namespace tarvik::modbus
