#include "platform/mainloop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

namespace tarvik::plat {
namespace {

std::atomic<TMainLoop*> gCurrent{nullptr};
std::mutex gHookMutex;
TMainLoop::TExceptionHook gHook;

void Report(const char* where, const std::exception* e) noexcept {
    TMainLoop::TExceptionHook hook;
    {
        std::lock_guard lock(gHookMutex);
        hook = gHook;
    }
    try {
        if (hook) {
            hook(where, e);
            return;
        }
    } catch (...) {
        // The hook is the last resort; what it throws itself is dropped.
    }
    std::fprintf(stderr, "%s: %s\n", where, e ? e->what() : "unknown exception");
}

}  // namespace

struct TMainLoop::TImpl {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    mutable std::mutex mutex;
    std::condition_variable changed;  // a Synchronize finished, or the loop stopped
    bool running = false;
    bool stopped = false;
    bool syncClosed = false;  // CloseSynchronize was called
    std::atomic<std::thread::id> loopThread{};
};

TMainLoop::TMainLoop() : impl_(std::make_unique<TImpl>()) {}

TMainLoop::~TMainLoop() {
    Stop();
    TMainLoop* self = this;
    gCurrent.compare_exchange_strong(self, nullptr);
}

void TMainLoop::Run() {
    bool madeCurrent = false;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped || impl_->running) return;
        // Current before running: a thread that sees the loop running finds it for Synchronize.
        TMainLoop* none = nullptr;
        madeCurrent = gCurrent.compare_exchange_strong(none, this);
        impl_->running = true;
        impl_->loopThread = std::this_thread::get_id();
    }
    for (;;) {
        try {
            impl_->io.run();
            break;
        } catch (...) {
            // An asio handler threw; report it and go on with the rest of the work.
            ReportCurrentException("TMainLoop");
        }
    }
    if (madeCurrent) {
        TMainLoop* self = this;
        gCurrent.compare_exchange_strong(self, nullptr);
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->running = false;
        impl_->stopped = true;
        impl_->loopThread = std::thread::id();
    }
    impl_->changed.notify_all();
}

bool TMainLoop::RunReady() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) {
            impl_->running = false;
            return false;
        }
        if (!impl_->running) {
            impl_->running = true;
            impl_->loopThread = std::this_thread::get_id();
        }
    }
    try {
        impl_->io.poll();
    } catch (...) {
        ReportCurrentException("TMainLoop");
    }
    if (impl_->io.stopped() && !Stopped()) impl_->io.restart();
    return true;
}

void TMainLoop::Stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->changed.notify_all();
    impl_->io.stop();
}

bool TMainLoop::Running() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->running;
}

bool TMainLoop::Stopped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopped;
}

void TMainLoop::CloseSynchronize() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->syncClosed = true;
    }
    impl_->changed.notify_all();
}

bool TMainLoop::SynchronizeClosed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->syncClosed;
}

bool TMainLoop::IsLoopThread() const {
    return impl_->loopThread.load() == std::this_thread::get_id();
}

asio::io_context& TMainLoop::Context() {
    return impl_->io;
}

void TMainLoop::Post(std::function<void()> fn) {
    asio::post(impl_->io, [fn = std::move(fn)] { Guarded("TMainLoop::Post", fn); });
}

bool TMainLoop::Synchronize(const std::function<void()>& fn) {
    return Synchronize(fn, std::chrono::steady_clock::duration::max());
}

bool TMainLoop::Synchronize(const std::function<void()>& fn, std::chrono::steady_clock::duration startWithin) {
    if (IsLoopThread()) {
        fn();
        return true;
    }
    enum class TState { Pending, Running, Done, Cancelled };
    struct TCall {
        TState state = TState::Pending;
        std::exception_ptr error;
    };
    auto call = std::make_shared<TCall>();
    TImpl& impl = *impl_;
    std::unique_lock lock(impl.mutex);
    if (!impl.running || impl.stopped || impl.syncClosed) return false;
    // fn is taken by reference: the waiter below leaves only when fn has finished or will never run.
    asio::post(impl.io, [&impl, call, &fn] {
        {
            std::lock_guard hold(impl.mutex);
            if (call->state == TState::Cancelled) return;
            call->state = TState::Running;
        }
        try {
            fn();
        } catch (...) {
            call->error = std::current_exception();
        }
        {
            std::lock_guard hold(impl.mutex);
            call->state = TState::Done;
        }
        impl.changed.notify_all();
    });
    const auto ended = [&] {
        return call->state == TState::Done ||
               (call->state == TState::Pending && (impl.stopped || !impl.running || impl.syncClosed));
    };
    if (startWithin == std::chrono::steady_clock::duration::max())
        impl.changed.wait(lock, ended);
    else if (!impl.changed.wait_for(lock, startWithin, ended) && call->state == TState::Running)
        impl.changed.wait(lock, ended);
    if (call->state != TState::Done) {
        call->state = TState::Cancelled;
        return false;
    }
    lock.unlock();
    if (call->error) std::rethrow_exception(call->error);
    return true;
}

TMainLoop* TMainLoop::Current() {
    return gCurrent.load();
}

void TMainLoop::SetCurrent(TMainLoop* loop) {
    gCurrent.store(loop);
}

void TMainLoop::SetExceptionHook(TExceptionHook hook) {
    std::lock_guard lock(gHookMutex);
    gHook = std::move(hook);
}

void TMainLoop::ReportCurrentException(const char* where) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        Report(where, &e);
    } catch (...) {
        Report(where, nullptr);
    }
}

bool TMainLoop::Guarded(const char* where, const std::function<void()>& fn) noexcept {
    try {
        if (fn) fn();
        return true;
    } catch (...) {
        ReportCurrentException(where);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

struct TTimer::TImpl : std::enable_shared_from_this<TTimer::TImpl> {
    TImpl(TMainLoop& l, int ms, std::function<void()> fn)
        : loop(l), timer(l.Context()), interval(ms), onTimer(std::move(fn)) {}

    void CheckThread() const { assert(loop.IsLoopThread() || !loop.Running()); }

    // Starts a fresh period when enabled; a tick of an earlier period is dropped by its number.
    void Arm() {
        ++period;
        timer.cancel();
        if (!alive || !enabled || interval <= 0) return;
        timer.expires_after(std::chrono::milliseconds(interval));
        timer.async_wait([self = weak_from_this(), n = period](const std::error_code& ec) {
            if (auto impl = self.lock()) impl->Tick(n, ec);
        });
    }

    void Tick(std::uint64_t n, const std::error_code& ec) {
        if (ec || !alive || !enabled || n != period) return;
        auto fn = onTimer;  // the handler may replace it while it runs
        TMainLoop::Guarded("TTimer", fn);
        if (n == period) Arm();  // unless the handler itself re-armed or disabled the timer
    }

    TMainLoop& loop;
    asio::steady_timer timer;
    int interval;
    bool enabled = false;
    bool alive = true;
    std::uint64_t period = 0;
    std::function<void()> onTimer;
};

TTimer::TTimer(TMainLoop& loop, int intervalMs, std::function<void()> onTimer, bool enabled)
    : impl_(std::make_shared<TImpl>(loop, intervalMs, std::move(onTimer))) {
    impl_->CheckThread();
    impl_->enabled = enabled;
    impl_->Arm();
}

TTimer::~TTimer() {
    impl_->CheckThread();
    impl_->alive = false;
    impl_->Arm();  // drops the pending tick
}

void TTimer::SetEnabled(bool enabled) {
    impl_->CheckThread();
    if (enabled == impl_->enabled) return;
    impl_->enabled = enabled;
    impl_->Arm();
}

bool TTimer::Enabled() const {
    return impl_->enabled;
}

void TTimer::SetInterval(int intervalMs) {
    impl_->CheckThread();
    if (intervalMs == impl_->interval) return;
    impl_->interval = intervalMs;
    if (impl_->enabled) impl_->Arm();
}

int TTimer::Interval() const {
    return impl_->interval;
}

void TTimer::SetOnTimer(std::function<void()> onTimer) {
    impl_->CheckThread();
    impl_->onTimer = std::move(onTimer);
}

}  // namespace tarvik::plat
