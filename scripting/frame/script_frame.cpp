#include "scripting/frame/script_frame.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/start_stop_flags.h"
#include "core/store/tx2.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/thread.h"

namespace tarvik::scripting {
namespace {

constexpr const char* kScriptLog = "log_script.txt";
constexpr const char* kServiceLog = "log_service.txt";

class TSystemClock final : public TScriptClock {
  public:
    rtl::TDateTime Now() override { return rtl::Now(); }
    std::chrono::steady_clock::time_point Steady() override { return std::chrono::steady_clock::now(); }
    void Sleep(int ms, const std::atomic<bool>& wake) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!wake.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= end) return;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
        }
    }
};

// The runs under way on this thread, so that a per-tag script that changes its own tag is not
// run again inside itself.
struct TTagRun {
    const TScriptFrame* frame;
    std::int32_t tag;
};
thread_local std::vector<TTagRun> tTagRuns;

int SecondOf(rtl::TDateTime t) {
    int h = 0, m = 0, s = 0, ms = 0;
    rtl::DecodeTime(t, h, m, s, ms);
    return s;
}

std::string ExceptionText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "неизвестная ошибка";
    }
}

// A line of an own-thread script's log in the home folder; a log over the limit is started anew.
void WriteThreadScriptLog(const std::string& scriptName, const std::string& text) {
    try {
        const std::string file = ScriptLogFileName(scriptName);
        std::error_code ec;
        const auto path = plat::HomePath(file);
        if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > kOwnThreadLogLimit)
            std::filesystem::remove(path, ec);
        plat::LogToFile(text, file);
    } catch (...) {
        // The log must never end the script's thread.
    }
}

}  // namespace

TScriptClock& SystemScriptClock() {
    static TSystemClock clock;
    return clock;
}

TRunControl::TRunControl(TScriptClock& clock, int limitMs, const std::atomic<bool>* cancel, bool stopAware)
    : clock_(clock),
      limitMs_(limitMs),
      cancel_(cancel),
      stopAware_(stopAware && !core::Stopping.load()) {
    if (limitMs > 0) deadline_ = clock.Steady() + std::chrono::milliseconds(limitMs);
}

bool TRunControl::ShouldStop() {
    if (reason_.load() != TStopReason::kNone) return true;
    TStopReason reason = TStopReason::kNone;
    if ((cancel_ && cancel_->load()) || (stopAware_ && core::Stopping.load()))
        reason = TStopReason::kCancelled;
    else if (deadline_ && clock_.Steady() >= *deadline_)
        reason = TStopReason::kTimeLimit;
    if (reason == TStopReason::kNone) return false;
    TStopReason none = TStopReason::kNone;
    reason_.compare_exchange_strong(none, reason);
    return true;
}

TRunParams TagRunParams(const core::Tx2& tag) {
    TRunParams params;
    std::string text = tag.GetText();
    if (text == "??" || text == "???" || text.empty()) text = "NULL";
    params[0] = std::move(text);
    params[1] = tag.perem.Get();
    return params;
}

std::string ScriptLogFileName(const std::string& scriptName) {
    std::string name = scriptName;
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    if (name.empty() || name[0] == '.') name.insert(name.begin(), '_');
    return name + ".txt";
}

std::string ScriptText(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

std::string RunKindText(TRunKind kind) {
    switch (kind) {
        case TRunKind::kCyclic: return "режим 0";
        case TRunKind::kPerTag: return "по изменению тега";
        case TRunKind::kAtStart: return "режим 2";
        case TRunKind::kAtStop: return "режим 3";
        case TRunKind::kJson: return "режим 4";
        case TRunKind::kOwnThread: return "режим 5";
    }
    return "";
}

// --- Threads

class TScriptFrame::TCyclicThread final : public plat::TThread {
  public:
    explicit TCyclicThread(TScriptFrame& frame) : frame_(frame) {}
    ~TCyclicThread() override {
        Halt();
        WaitFor();
    }
    void Halt() {
        halt_ = true;
        Terminate();
    }

  protected:
    void Execute() override {
        int lastSecond = -1;
        while (!halt_.load()) {
            try {
                if (core::System_running.load()) frame_.CyclicPass(lastSecond, halt_);
                frame_.clock_.Sleep(100, halt_);
            } catch (...) {
                plat::LogToFile("Ошибка " + rtl::AnsiUpperCase(frame_.engine_.EngineName()) + ". Скрипт N " +
                                    rtl::IntToStr(frame_.current_.load()) + " " + ExceptionText(),
                                kServiceLog);
                frame_.clock_.Sleep(1000, halt_);
            }
        }
    }

  private:
    TScriptFrame& frame_;
    std::atomic<bool> halt_{false};
};

class TScriptFrame::TOwnThread final : public plat::TThread {
  public:
    TOwnThread(TScriptFrame& frame, std::int32_t index) : frame_(frame), index_(index) {}
    ~TOwnThread() override {
        Halt();
        WaitFor();
    }
    void Halt() {
        halt_ = true;
        Terminate();
    }

  protected:
    void Execute() override { frame_.OwnThreadBody(index_, halt_); }

  private:
    TScriptFrame& frame_;
    std::int32_t index_;
    std::atomic<bool> halt_{false};
};

// --- Frame

TScriptFrame::TScriptFrame(TScriptEngine& engine, TRunLimits limits, TScriptClock& clock)
    : engine_(engine), clock_(clock), limitRun_(limits.run), limitStart_(limits.at_start), limitStop_(limits.at_stop) {}

TScriptFrame::~TScriptFrame() {
    Stop();
}

void TScriptFrame::Reset() {
    Stop();
    cancel_ = false;
    passes_ = 0;
    current_ = 0;
    std::lock_guard lock(reportedMutex_);
    errorReported_.clear();
}

void TScriptFrame::SetLimits(TRunLimits limits) {
    limitRun_ = limits.run;
    limitStart_ = limits.at_start;
    limitStop_ = limits.at_stop;
}

TRunOutcome TScriptFrame::RunOne(std::int32_t index, TRunKind kind, const TRunParams& params, int limitMs,
                                 bool stopAware) {
    TRunControl control(clock_, limitMs, &cancel_, stopAware);
    if (control.ShouldStop() && control.Reason() == TStopReason::kCancelled) return {false, "cancelled"};
    TRunOutcome outcome;
    try {
        outcome = engine_.Run(index, kind, params, control);
    } catch (...) {
        outcome = {false, ExceptionText()};
    }
    ReportOutcome(index, kind, outcome, control);
    return outcome;
}

void TScriptFrame::ReportOutcome(std::int32_t index, TRunKind kind, const TRunOutcome& outcome,
                                 const TRunControl& control) {
    const std::string where = engine_.EngineName() + ", " + RunKindText(kind);
    if (control.Reason() == TStopReason::kTimeLimit)
        plat::LogToFile("Скрипт " + engine_.ScriptName(index) + " (" + where + ") прерван: превышен предел времени " +
                            rtl::IntToStr(control.LimitMs()) + " мс",
                        kScriptLog);
    if (control.Reason() != TStopReason::kNone || kind == TRunKind::kOwnThread) return;
    bool log = false;
    {
        std::lock_guard lock(reportedMutex_);
        if (errorReported_.size() <= static_cast<std::size_t>(index)) errorReported_.resize(index + 1, false);
        if (outcome.ok) {
            errorReported_[index] = false;
        } else if (!errorReported_[index]) {
            errorReported_[index] = true;
            log = true;
        }
    }
    if (log)
        plat::LogToFile("Ошибка скрипта " + engine_.ScriptName(index) + " (" + where + "): " + outcome.error,
                        kScriptLog);
}

void TScriptFrame::RunAtStart() {
    for (std::int32_t i = 1; i <= engine_.ScriptCount(); ++i)
        if (engine_.MayRun(i) && engine_.StartMode(i) == kAtStart)
            RunOne(i, TRunKind::kAtStart, {}, limitStart_.load(), true);
}

void TScriptFrame::RunAtStop() {
    if (!engine_.RunsAtStop()) return;
    for (std::int32_t i = 1; i <= engine_.ScriptCount(); ++i)
        if (engine_.MayRun(i) && engine_.StartMode(i) == kAtStop)
            RunOne(i, TRunKind::kAtStop, {}, limitStop_.load(), false);
}

void TScriptFrame::CyclicPass(int& lastSecond, const std::atomic<bool>& terminated) {
    const int second = SecondOf(clock_.Now());
    if (second == lastSecond) return;
    for (std::int32_t i = 1; i <= engine_.ScriptCount(); ++i) {
        if (!engine_.MayRun(i) || engine_.StartMode(i) != kEverySecond) continue;
        current_ = i;
        if (terminated.load()) break;
        RunOne(i, TRunKind::kCyclic, {}, limitRun_.load(), true);
    }
    passes_.fetch_add(1);
    lastSecond = second;
}

void TScriptFrame::StartCyclicThread() {
    std::lock_guard lock(threadsMutex_);
    if (cyclic_) return;  // one cyclic thread per engine
    cyclic_ = std::make_unique<TCyclicThread>(*this);
    cyclic_->Start();
}

void TScriptFrame::OwnThreadBody(std::int32_t index, const std::atomic<bool>& terminated) {
    const std::string name = engine_.ScriptName(index);
    const bool restarts = engine_.RestartsOwnThread();
    for (int pass = 0; !terminated.load(); ++pass) {
        if (pass > 0) {
            if (!restarts || core::Stopping.load()) break;
            clock_.Sleep(kOwnThreadRestartMs, terminated);
            if (terminated.load()) break;
            WriteThreadScriptLog(name, "Повторный запуск скрипта " + name + "  ");
        }
        const TRunOutcome outcome = RunOne(index, TRunKind::kOwnThread, {}, 0, false);
        if (!outcome.ok && !cancel_.load()) WriteThreadScriptLog(name, "Error in Script " + name + " " + outcome.error);
    }
}

void TScriptFrame::StartOwnThreads() {
    std::lock_guard lock(threadsMutex_);
    for (std::int32_t i = 1; i <= engine_.ScriptCount(); ++i) {
        if (engine_.StartMode(i) != kOwnThread || !engine_.MayRun(i)) continue;
        if (static_cast<std::int32_t>(own_.size()) >= kOwnThreadSlots) {
            plat::LogToFile("Скрипт " + engine_.ScriptName(i) + " (" + engine_.EngineName() +
                                ") не запущен: в отдельных потоках уже " + rtl::IntToStr(kOwnThreadSlots) + " скриптов",
                            kServiceLog);
            continue;
        }
        own_.push_back(std::make_unique<TOwnThread>(*this, i));
        own_.back()->Start();
    }
}

std::int32_t TScriptFrame::OwnThreadCount() const {
    std::lock_guard lock(threadsMutex_);
    return static_cast<std::int32_t>(own_.size());
}

std::int32_t TScriptFrame::OwnThreadsRunning() const {
    std::lock_guard lock(threadsMutex_);
    std::int32_t running = 0;
    for (const auto& t : own_) running += t->Finished() ? 0 : 1;
    return running;
}

bool TScriptFrame::RunForTag(std::int32_t tag, std::int32_t index, const TRunParams& params) {
    for (const TTagRun& r : tTagRuns)
        if (r.frame == this && r.tag == tag) return false;
    tTagRuns.push_back({this, tag});
    struct TPop {
        ~TPop() { tTagRuns.pop_back(); }
    } pop;
    return RunOne(index, TRunKind::kPerTag, params, limitRun_.load(), true).ok;
}

TRunOutcome TScriptFrame::RunWithLimit(std::int32_t index, TRunKind kind, const TRunParams& params) {
    return RunOne(index, kind, params, limitRun_.load(), true);
}

void TScriptFrame::Stop() {
    cancel_ = true;
    std::unique_ptr<TCyclicThread> cyclic;
    std::vector<std::unique_ptr<TOwnThread>> own;
    {
        std::lock_guard lock(threadsMutex_);
        cyclic = std::move(cyclic_);
        own = std::move(own_);
        own_.clear();
    }
    // Every thread is told first, then each is joined.
    if (cyclic) cyclic->Halt();
    for (auto& t : own) t->Halt();
    cyclic.reset();
    own.clear();
}

}  // namespace tarvik::scripting
