#include "modbus/hand_over.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/mainloop.h"

namespace tarvik::modbus {

namespace {

enum class TStep { Pending, Running, Done, Given_up };

struct THandOverState {
    std::mutex mutex;
    std::condition_variable changed;
    TStep step = TStep::Pending;
};

}  // namespace

bool HandOver(plat::TMainLoop* loop, const std::function<void()>& fn, const std::function<bool()>& cancelled) {
    if (loop == nullptr || loop->Stopped() || loop->SynchronizeClosed()) return false;
    if (loop->IsLoopThread()) {
        fn();
        return true;
    }
    auto state = std::make_shared<THandOverState>();
    // The posted work holds the state, never the waiter's frame: it may run after the waiter
    // gave up, and then does nothing.
    loop->Post([state, &fn] {
        {
            std::lock_guard lock(state->mutex);
            if (state->step != TStep::Pending) return;
            state->step = TStep::Running;
        }
        try {
            fn();
        } catch (...) {
            plat::TMainLoop::ReportCurrentException("Modbus hand-over");
        }
        std::lock_guard lock(state->mutex);
        state->step = TStep::Done;
        state->changed.notify_all();
    });
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->step == TStep::Done) return true;
        if (state->step == TStep::Pending &&
            ((cancelled && cancelled()) || loop->Stopped() || loop->SynchronizeClosed())) {
            state->step = TStep::Given_up;
            return false;
        }
        state->changed.wait_for(lock, std::chrono::milliseconds(10));
    }
}

}  // namespace tarvik::modbus
