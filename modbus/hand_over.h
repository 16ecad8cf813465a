// A hand-over of work from a worker thread to the main loop that the worker may give up: the
// worker waits until the main loop has run the work, or until it is asked to end (or the loop
// stops taking work) while the work has not started yet; the work is then never run. So the main
// thread may join a worker that waits on it without a deadlock.
#pragma once

#include <functional>

namespace tarvik::plat {
class TMainLoop;
}

namespace tarvik::modbus {

// Runs fn on `loop` and waits for it; true once it has run. False, fn not run, when the loop is
// missing, no longer runs, closed its Synchronize, or `cancelled` turns true before fn started.
// Work that has started is always waited for (it runs on the main thread and ends by itself).
bool HandOver(plat::TMainLoop* loop, const std::function<void()>& fn, const std::function<bool()>& cancelled);

}  // namespace tarvik::modbus
