// The main loop: one asio::io_context run by the main thread. It carries every timer of the
// system, the posted work of other threads and their Synchronize hand-overs. No exception ever
// leaves the loop: whatever escapes a timer handler, a posted function or an asio handler goes
// to the process-wide exception hook and the loop goes on.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace tarvik::plat {

class TMainLoop {
  public:
    // Receives what escaped a guarded step: where it happened and the exception (nullptr when it
    // was not a std::exception). Without a hook the text goes to stderr.
    using TExceptionHook = std::function<void(const char* where, const std::exception* e)>;

    TMainLoop();
    ~TMainLoop();
    TMainLoop(const TMainLoop&) = delete;
    TMainLoop& operator=(const TMainLoop&) = delete;

    // Runs posted work and timers on the calling thread until Stop, also while there is nothing
    // to do. Becomes Current() for its run when no other loop is current. A stopped loop stays
    // stopped: Run after Stop (or a Stop before Run) returns at once.
    void Run();
    // Drives the loop from another event loop (the configurator's Qt loop) instead of Run: the
    // first call makes the calling thread the loop thread, and every call runs the work and timers
    // that are due, without waiting. It does not become Current(). False, nothing run, once the
    // loop is stopped.
    bool RunReady();
    // From any thread. Ends Run and releases every Synchronize still waiting.
    void Stop();
    bool Running() const;
    bool Stopped() const;

    // Queues fn to run on the loop thread (queued work runs once Run starts).
    void Post(std::function<void()> fn);
    // Runs fn on the loop thread and waits until it is done; true then. An exception of fn is
    // thrown again to the caller. On the loop thread itself fn runs at once. False, with fn not
    // run, when the loop is not running, stops before fn started, or Synchronize is closed.
    bool Synchronize(const std::function<void()>& fn);
    // The same, but a call that the loop has not started within `startWithin` is withdrawn:
    // false, fn not run (a call that started is waited for to its end).
    bool Synchronize(const std::function<void()>& fn, std::chrono::steady_clock::duration startWithin);
    // From any thread, for good: every Synchronize still waiting for the loop is released with
    // false and later calls from other threads return false at once, while the loop itself goes
    // on running its work. The stop path calls it first, so that joining a thread that waits in
    // Synchronize cannot deadlock the loop thread.
    void CloseSynchronize();
    bool SynchronizeClosed() const;
    bool IsLoopThread() const;

    asio::io_context& Context();

    // The loop of TThread::Synchronize: set by Run (when none is set) or explicitly.
    static TMainLoop* Current();
    static void SetCurrent(TMainLoop* loop);

    static void SetExceptionHook(TExceptionHook hook);
    // Hands the exception being handled (call inside a catch block) to the hook.
    static void ReportCurrentException(const char* where) noexcept;
    // Runs fn and reports whatever escapes it; false when something did.
    static bool Guarded(const char* where, const std::function<void()>& fn) noexcept;

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// A timer on the main loop, like the VCL timer: while enabled, the handler runs on the loop
// thread every Interval milliseconds, the next tick at least Interval after the handler ended
// (ticks never pile up). An interval of 0 or less never ticks. Enabling a disabled timer starts
// a fresh period, disabling drops a pending tick, and setting the value a timer already has does
// nothing (so setting Enabled again and again does not hold a timer back). A handler may enable
// or disable its own or any other timer, and may destroy its own timer. What escapes the handler
// goes to the exception hook and the timer goes on. Timers are destroyed before their loop.
//
// A timer is created, changed and destroyed on the loop thread, or while the loop is not
// running (checked by assert in debug builds).
class TTimer {
  public:
    TTimer(TMainLoop& loop, int intervalMs, std::function<void()> onTimer, bool enabled = true);
    ~TTimer();
    TTimer(const TTimer&) = delete;
    TTimer& operator=(const TTimer&) = delete;

    void SetEnabled(bool enabled);
    bool Enabled() const;
    void SetInterval(int intervalMs);  // a new interval restarts the period when enabled
    int Interval() const;
    void SetOnTimer(std::function<void()> onTimer);

  private:
    struct TImpl;
    std::shared_ptr<TImpl> impl_;
};

}  // namespace tarvik::plat
