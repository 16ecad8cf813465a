#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>

#include "platform/mainloop.h"

namespace tarvik::plat {

TThread::~TThread() {
    Terminate();
    std::lock_guard lock(threadMutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        runState_->destroyed.store(true);  // deleted from its own Execute: Run returns at once
        thread_.detach();
    } else {
        thread_.join();
    }
}

void TThread::Start() {
    std::lock_guard lock(threadMutex_);
    if (started_.exchange(true)) return;
    thread_ = std::thread(&TThread::Run, this);
}

void TThread::Terminate() {
    {
        std::lock_guard lock(mutex_);
        terminated_.store(true);
    }
    wake_.notify_all();
}

int TThread::WaitFor() {
    assert(!FreeOnTerminate());
    std::lock_guard lock(threadMutex_);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return ReturnValue();
}

std::string TThread::FatalException() const {
    std::lock_guard lock(mutex_);
    return fatalException_;
}

bool TThread::Synchronize(const std::function<void()>& fn) {
    TMainLoop* loop = TMainLoop::Current();
    return loop != nullptr && loop->Synchronize(fn);
}

bool TThread::Sleep(int ms) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return Terminated(); });
}

void TThread::Run() {
    const std::shared_ptr<TRunState> state = runState_;
    try {
        Execute();
    } catch (...) {
        std::string text = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
        }
        if (!state->destroyed.load()) {
            std::lock_guard lock(mutex_);
            fatalException_ = std::move(text);
        }
        TMainLoop::ReportCurrentException("TThread.Execute");
    }
    if (state->destroyed.load()) return;
    if (onTerminate_) TMainLoop::Guarded("TThread.OnTerminate", [this] { onTerminate_(*this); });
    if (state->destroyed.load()) return;
    if (FreeOnTerminate()) {
        {
            std::lock_guard lock(threadMutex_);  // Start has finished storing thread_
            thread_.detach();
        }
        delete this;
        return;
    }
    finished_.store(true);
}

void LowerCallingThreadPriority() {
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, nice + 1);
}

}  // namespace tarvik::plat
