// The frame that every script engine of the server shares: start modes, the runners (once a
// second on the engine's cyclic thread, per tag on the thread that delivered the value, at start
// and stop, in a thread of its own), the time limit of each run and the script log files. An
// engine host fills TScriptEngine (prepare is its own business; the frame only runs what may run).
//
// Every run carries a TRunControl: a deadline where the run has a limit, and the frame's cancel,
// which the stop of the server and the release of the engine raise. Engines poll ShouldStop often
// enough to end a run within a few milliseconds of it turning true.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/datetime.h"

namespace tarvik::core {
struct Tx2;
}  // namespace tarvik::core

namespace tarvik::scripting {

// Start modes of scripts.
enum TStartMode : std::int32_t {
    kEverySecond = 0,
    kOnTagChange = 1,
    kAtStart = 2,
    kAtStop = 3,
    kJsonAnswer = 4,
    kOwnThread = 5,
};

// What started a run (shown in the limit line and the error lines).
enum class TRunKind { kCyclic, kPerTag, kAtStart, kAtStop, kOwnThread, kJson };

// Time as the frame sees it; tests replace it.
class TScriptClock {
  public:
    virtual ~TScriptClock() = default;
    virtual rtl::TDateTime Now() = 0;
    virtual std::chrono::steady_clock::time_point Steady() = 0;
    // Waits ms milliseconds or until `wake` turns true (looked at at least every 50 ms).
    virtual void Sleep(int ms, const std::atomic<bool>& wake) = 0;
};
TScriptClock& SystemScriptClock();

// Why a run was stopped from outside.
enum class TStopReason { kNone, kTimeLimit, kCancelled };

class TRunControl {
  public:
    // limitMs <= 0: no limit. cancel: the frame's cancel flag (may be null). stopAware: the run
    // also ends once the server's stop begins (when it was not under way at the run's start).
    TRunControl(TScriptClock& clock, int limitMs, const std::atomic<bool>* cancel, bool stopAware);
    // True once the run must end; the reason stays as the first one seen.
    bool ShouldStop();
    TStopReason Reason() const { return reason_.load(); }
    int LimitMs() const { return limitMs_; }
    TScriptClock& Clock() { return clock_; }

  private:
    TScriptClock& clock_;
    int limitMs_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    const std::atomic<bool>* cancel_;
    bool stopAware_;
    std::atomic<TStopReason> reason_{TStopReason::kNone};
};

constexpr int kRunParamCount = 11;
using TRunParams = std::array<std::string, kRunParamCount>;

// The first parameters of a run for a change of `tag`: its value text ("NULL" where it has none
// or it is unknown) and its name. An engine adds its own after them.
TRunParams TagRunParams(const core::Tx2& tag);

// The result of one run. `error` holds the engine's message (with its line where it has one).
struct TRunOutcome {
    bool ok = true;
    std::string error;
    std::string output{};  // what the run printed (JSON answers read it)
};

// What an engine host offers to the frame. Indices run from 1 to ScriptCount. Run may be called
// from several threads at once, for different or the same script; it never throws.
class TScriptEngine {
  public:
    virtual ~TScriptEngine() = default;
    virtual std::string EngineName() const = 0;  // "Lua", ...
    virtual std::int32_t ScriptCount() const = 0;
    virtual std::string ScriptName(std::int32_t index) const = 0;
    virtual std::int32_t StartMode(std::int32_t index) const = 0;
    virtual bool MayRun(std::int32_t index) const = 0;
    virtual TRunOutcome Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) = 0;
    // An own-thread script that returns is started again 15 s later (true), or runs once.
    virtual bool RestartsOwnThread() const { return true; }
    // The engine has at-stop runs (mode 3).
    virtual bool RunsAtStop() const { return true; }
};

// Limits of the runs (milliseconds).
struct TRunLimits {
    int run = 10000;      // cyclic, per tag, JSON answers
    int at_start = 10000;
    int at_stop = 4000;
};

// Own-thread scripts of one engine: at most this many threads.
constexpr std::int32_t kOwnThreadSlots = 300;
// An own-thread log is deleted before a line is added once it is larger than this.
constexpr std::uintmax_t kOwnThreadLogLimit = 50000;
// An own-thread script that returned waits this long before it starts again.
constexpr int kOwnThreadRestartMs = 15000;

// A script log name of the home folder for a script name: a single file name that cannot leave
// the folder ("/", "\\" and a leading "." become "_"), with ".txt" added.
std::string ScriptLogFileName(const std::string& scriptName);

class TScriptFrame {
  public:
    TScriptFrame(TScriptEngine& engine, TRunLimits limits, TScriptClock& clock = SystemScriptClock());
    ~TScriptFrame();  // Stop()
    TScriptFrame(const TScriptFrame&) = delete;
    TScriptFrame& operator=(const TScriptFrame&) = delete;

    // Opens the frame for runs again after Stop (a new start of the service).
    void Reset();
    void SetLimits(TRunLimits limits);

    // Mode-2 scripts in index order, each with the start limit.
    void RunAtStart();
    // Mode-3 scripts in index order, each with the stop limit (engines without at-stop runs: none).
    void RunAtStop();
    // One thread for each mode-5 script that may run (at most kOwnThreadSlots; the rest are
    // logged as not started).
    void StartOwnThreads();
    // The cyclic thread: a pass for each new second while the server runs.
    void StartCyclicThread();
    // A run of script `index` for a change of tag `tag`, on the calling thread, with the run
    // limit. A tag whose script already runs on this thread (the script wrote its own tag) is not
    // run again. False when the run did not happen or did not end well.
    bool RunForTag(std::int32_t tag, std::int32_t index, const TRunParams& params);
    // A run on the calling thread with the run limit (JSON answers and the like).
    TRunOutcome RunWithLimit(std::int32_t index, TRunKind kind, const TRunParams& params);

    // Cancels every run now and later, ends the cyclic thread and joins every script thread.
    void Stop();

    // Diagnostics: passes made, the script that the cyclic thread runs now or ran last, and the
    // own threads started.
    std::int32_t Passes() const { return passes_.load(); }
    std::int32_t CurrentScript() const { return current_.load(); }
    std::int32_t OwnThreadCount() const;
    // Own threads whose script has not ended yet.
    std::int32_t OwnThreadsRunning() const;

  private:
    class TCyclicThread;
    class TOwnThread;
    friend class TCyclicThread;
    friend class TOwnThread;

    TRunOutcome RunOne(std::int32_t index, TRunKind kind, const TRunParams& params, int limitMs, bool stopAware);
    void CyclicPass(int& lastSecond, const std::atomic<bool>& terminated);
    void OwnThreadBody(std::int32_t index, const std::atomic<bool>& terminated);
    void ReportOutcome(std::int32_t index, TRunKind kind, const TRunOutcome& outcome, const TRunControl& control);

    TScriptEngine& engine_;
    TScriptClock& clock_;
    std::atomic<int> limitRun_, limitStart_, limitStop_;
    std::atomic<bool> cancel_{false};
    std::atomic<std::int32_t> passes_{0};
    std::atomic<std::int32_t> current_{0};
    mutable std::mutex threadsMutex_;
    std::unique_ptr<TCyclicThread> cyclic_;
    std::vector<std::unique_ptr<TOwnThread>> own_;
    // Scripts whose last run error was logged: logged again only after a clean run.
    std::mutex reportedMutex_;
    std::vector<bool> errorReported_;
};

// A script's text from its lines (str_sc), joined with line feeds.
std::string ScriptText(const std::vector<std::string>& lines);

// The text of a run kind with its start mode, for log lines: "режим 0" and the like.
std::string RunKindText(TRunKind kind);

}  // namespace tarvik::scripting
