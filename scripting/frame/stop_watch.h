// Ends runs from outside: for each run under way, a cancel action that a thread of the watch
// calls once the run's TRunControl says stop (the server's stop, the release of the engine, the
// time limit). For engines whose runs poll a flag of their own rather than the control.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "scripting/frame/script_frame.h"

namespace tarvik::scripting {

class TStopWatch {
  public:
    TStopWatch() = default;
    ~TStopWatch();
    TStopWatch(const TStopWatch&) = delete;
    TStopWatch& operator=(const TStopWatch&) = delete;

    // Watches `control` until Remove(id); `cancel` may be called from the watch's thread.
    std::uint64_t Add(TRunControl* control, std::function<void()> cancel);
    void Remove(std::uint64_t id);

    // Add on construction, Remove on destruction.
    class TWatched {
      public:
        TWatched(TStopWatch& watch, TRunControl& control, std::function<void()> cancel)
            : watch_(watch), id_(watch.Add(&control, std::move(cancel))) {}
        ~TWatched() { watch_.Remove(id_); }
        TWatched(const TWatched&) = delete;
        TWatched& operator=(const TWatched&) = delete;

      private:
        TStopWatch& watch_;
        std::uint64_t id_;
    };

  private:
    struct TRun {
        std::uint64_t id;
        TRunControl* control;
        std::function<void()> cancel;
    };
    void Body();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<TRun> runs_;
    std::uint64_t next_ = 0;
    std::thread thread_;
    bool quit_ = false;
};

}  // namespace tarvik::scripting
