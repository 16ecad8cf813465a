// Waits of the tests: each polls for its condition (a value, a log line, a file, a socket with
// input, a process that ended) up to a bound generous enough for a loaded machine many times
// slower than an idle one, rather than sleeping a fixed time that stands for the condition.
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tarvik::peers {

// The bound of a wait for something that takes moments on an idle machine.
inline constexpr std::chrono::milliseconds kWaitBound{60000};

// Calls `done` until it holds or `bound` has passed, `every` apart; its last answer.
template <class Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds bound = kWaitBound,
               std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

// True once `fd` has input to read (or its peer has gone) within `bound`; nothing is read.
inline bool WaitReadable(int fd, std::chrono::milliseconds bound = kWaitBound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// Waits up to `bound` for the child process `pid` to end: its exit code (128 when a signal ended
// it), or -1 while it still runs (or when it is no child of this process).
inline int WaitExit(pid_t pid, std::chrono::milliseconds bound = kWaitBound) {
    int code = -1;
    WaitUntil(
        [&] {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return r != 0;
        },
        bound);
    return code;
}

}  // namespace tarvik::peers
