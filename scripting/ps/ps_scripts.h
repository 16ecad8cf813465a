// The Pascal Script host: set-up of the project's Pascal Script entries on the Pascal-dialect
// interpreter (ps dialect), their runs through the script frame (once a second, at start and
// stop, in a thread of their own) and as JSON answers of the web server, and the release at stop.
// An entry carries one run at a time: runs of the same entry take turns on its lock, within
// their own limit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/frame/script_entries.h"
#include "scripting/frame/script_frame.h"
#include "scripting/frame/stop_watch.h"

namespace tarvik::pascal {
class TProgramCode;
}

namespace tarvik::scripting::ps {

// The turn of one entry's runs: one run holds it at a time.
struct TPsTurn {
    std::mutex mutex;
    std::condition_variable freed;
    bool busy = false;
};

// A Pascal Script entry as set up: it runs once it compiled.
struct TPsEntry {
    std::string name;
    std::string json;
    std::int32_t mode = 0;
    std::shared_ptr<const pascal::TProgramCode> program;  // null: not compiled
    std::shared_ptr<TPsTurn> turn = std::make_shared<TPsTurn>();
    bool MayRun() const { return program != nullptr; }
};

class TPsScripts final : public TEntryScriptEngine<TPsEntry> {
  public:
    explicit TPsScripts(TScriptClock& clock = SystemScriptClock());
    ~TPsScripts() override;

    // Deletes log_scripts_ro.txt, compiles every entry on its own (a failure is logged there with
    // its messages and leaves the entry not compiled) and records the tags that name them.
    void PreparePascalScripts();
    void RunPascalScriptsAtStart() { Frame().RunAtStart(); }
    void StartIndependentPascalScripts() { Frame().StartOwnThreads(); }
    void StartPascalScriptThread() { Frame().StartCyclicThread(); }
    void RunPascalScriptsAtStop() { Frame().RunAtStop(); }
    // At stop, waits up to 2 s for the own-thread scripts to end on their own (they see
    // Terminated); then cancels every run, joins every Pascal Script thread and lets the compiled
    // programs go.
    void FreePascalScripts();

    // The JSON answer of every start-mode-4 entry with that JSON name that compiled, in index
    // order: InPutUserString is the query, the line added is OutPutUserString (or the run's error).
    void AnswerJson(const std::string& jsonName, std::string_view query, std::vector<std::string>& lines);

    std::string EngineName() const override { return "Pascal Script"; }
    TRunOutcome Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) override;

  private:
    TStopWatch watch_;
};

}  // namespace tarvik::scripting::ps
