// Threads in the manner of the system's thread classes: a derived class implements Execute,
// the thread is created suspended and runs once Start is called, Terminate asks it to end
// (Execute checks Terminated), WaitFor joins it. With FreeOnTerminate the object deletes itself
// when Execute is over; nobody may touch it after Start then.
//
// Execute cannot run before the derived object is complete, so a thread never starts from its
// constructor: create it, then call Start (a final class may call Start at the end of its own
// constructor).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvik::plat {

class TThread {
  public:
    TThread() = default;
    // Asks the thread to end and joins it. A derived class whose Execute uses its own members
    // must do the same (Terminate(); WaitFor();) in its own destructor. Deleting the object from
    // its own Execute (or OnTerminate handler) is allowed: the thread is detached and ends
    // without touching the object again (OnTerminate is then not called).
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();  // starts a suspended thread; later calls do nothing
    void Terminate();
    bool Terminated() const { return terminated_.load(); }
    // Joins the thread (at once when it never started) and returns ReturnValue.
    // Not for a FreeOnTerminate thread, nor from the thread itself.
    int WaitFor();
    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }

    // Set before Start.
    void SetFreeOnTerminate(bool value) { freeOnTerminate_.store(value); }
    bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
    // Called on the thread itself after Execute, also when Execute threw.
    void SetOnTerminate(std::function<void(TThread&)> handler) { onTerminate_ = std::move(handler); }

    int ReturnValue() const { return returnValue_.load(); }
    // The text of an exception that escaped Execute ("" when none). It is also reported to the
    // main loop's exception hook; it never ends the process.
    std::string FatalException() const;

    // Runs fn on the main loop thread (TMainLoop::Current) and waits for it; an exception of fn is
    // thrown again here. False, with fn not run, when no loop runs or the loop stops first.
    static bool Synchronize(const std::function<void()>& fn);

  protected:
    virtual void Execute() = 0;
    void SetReturnValue(int value) { returnValue_.store(value); }
    // Waits ms milliseconds or until Terminate; false when cut short by Terminate.
    bool Sleep(int ms);

  private:
    // Outlives the object while Run is on the stack, so Run notices a delete from Execute.
    struct TRunState {
        std::atomic<bool> destroyed{false};
    };

    void Run();

    std::shared_ptr<TRunState> runState_ = std::make_shared<TRunState>();
    std::thread thread_;
    std::mutex threadMutex_;  // guards thread_ (start, join, detach)
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> freeOnTerminate_{false};
    std::atomic<int> returnValue_{0};
    std::string fatalException_;
    std::function<void(TThread&)> onTerminate_;
};

// Lowers the calling thread one step below the normal priority (its nice value + 1; raising the
// nice value needs no rights). A failure leaves the priority as it was.
void LowerCallingThreadPriority();

}  // namespace tarvik::plat
