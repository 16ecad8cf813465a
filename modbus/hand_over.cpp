#include "modbus/hand_over.h"

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/mainloop.h"

namespace tarvik::modbus {

namespace {

// A waiting worker looks this often whether it is asked to end or the loop stopped.
constexpr std::chrono::milliseconds kWaitSlice{10};

struct TItem {
    std::int32_t worker;
    std::function<void()> fn;
    std::size_t items;
};

}  // namespace

struct THandOverQueue::TState {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TItem> gathered;                              // handed over, not taken by the loop yet
    std::unordered_map<std::int32_t, std::size_t> inFlight;  // by worker
    std::size_t total = 0;
    bool closed = false;
    bool armed = false;    // the loop will take what has gathered
    bool running = false;  // the loop runs taken items

    void Done(const TItem& item) {  // mutex held
        inFlight[item.worker] -= item.items;
        total -= item.items;
    }

    // On the loop: runs what has gathered, in order, until the queue is closed.
    static void Run(const std::shared_ptr<TState>& state) {
        std::deque<TItem> taken;
        {
            std::lock_guard lock(state->mutex);
            state->armed = false;
            taken.swap(state->gathered);
            state->running = true;
        }
        for (TItem& item : taken) {
            bool closed = false;
            {
                std::lock_guard lock(state->mutex);
                closed = state->closed;
            }
            if (!closed) {
                try {
                    item.fn();
                } catch (...) {
                    plat::TMainLoop::ReportCurrentException("Modbus hand-over");
                }
            }
            item.fn = nullptr;  // what the work holds goes now, on the loop
        }
        std::lock_guard lock(state->mutex);
        for (const TItem& item : taken) state->Done(item);
        state->running = false;
        state->changed.notify_all();
    }
};

THandOverQueue::THandOverQueue(plat::TMainLoop& loop, std::size_t limit, std::chrono::milliseconds gather)
    : loop_(loop), limit_(limit), gather_(gather), state_(std::make_shared<TState>()) {}

THandOverQueue::~THandOverQueue() {
    Close();
}

bool THandOverQueue::Post(std::int32_t worker, std::function<void()> fn, std::size_t items,
                          const std::function<bool()>& cancelled) {
    const auto loopGone = [this] { return loop_.Stopped() || loop_.SynchronizeClosed(); };
    if (loopGone()) return false;
    TState& s = *state_;
    if (loop_.IsLoopThread()) {
        {
            std::lock_guard lock(s.mutex);
            if (s.closed) return false;
        }
        fn();
        return true;
    }
    bool arm = false;
    {
        std::unique_lock lock(s.mutex);
        for (;;) {
            if (s.closed) return false;
            const std::size_t mine = s.inFlight[worker];
            if (mine == 0 || mine + items <= limit_) break;
            if ((cancelled && cancelled()) || loopGone()) return false;
            s.changed.wait_for(lock, kWaitSlice);
        }
        s.inFlight[worker] += items;
        s.total += items;
        s.gathered.push_back({worker, std::move(fn), items});
        arm = !s.armed;
        s.armed = true;
    }
    if (!arm) return true;
    // The loop takes what has gathered once the period is over: one wake-up for all of it.
    loop_.Post([state = state_, gather = gather_, &context = loop_.Context()] {
        if (gather.count() <= 0) return TState::Run(state);
        auto timer = std::make_shared<asio::steady_timer>(context, gather);
        timer->async_wait([state, timer](const std::error_code&) { TState::Run(state); });
    });
    return true;
}

void THandOverQueue::Close() {
    std::unique_lock lock(state_->mutex);
    state_->closed = true;
    state_->changed.notify_all();
    if (loop_.IsLoopThread()) return;  // nothing else runs on the loop meanwhile
    state_->changed.wait(lock, [this] { return !state_->running; });
}

std::size_t THandOverQueue::InFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->total;
}

}  // namespace tarvik::modbus
