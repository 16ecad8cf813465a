// The DWScript host: set-up of the project's DWScript entries on the Pascal-dialect interpreter
// (the catalogue's functions and the tags as variables), the binding of the tags that name them,
// their runs through the script frame (once a second, per tag, at start and stop, in a thread of
// their own) and the release at stop. A compiled program is shared by every run; each run has its
// own globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "scripting/frame/script_entries.h"
#include "scripting/frame/script_frame.h"
#include "scripting/frame/stop_watch.h"

namespace tarvik::pascal {
class TProgramCode;
}  // namespace tarvik::pascal

namespace tarvik::scripting::dws {

// A DWScript entry as set up: it runs once it compiled without a message.
struct TDwsEntry {
    std::string name;
    std::int32_t mode = 0;
    bool good = false;
    std::shared_ptr<const pascal::TProgramCode> program;  // null when the compile failed
    bool MayRun() const { return good; }
};

class TDwsScripts final : public TEntryScriptEngine<TDwsEntry> {
  public:
    explicit TDwsScripts(TScriptClock& clock = SystemScriptClock());
    ~TDwsScripts() override;

    // Compiles every entry, each on its own whatever its name (a script with any message does not
    // run but per tag; the messages go to log_scripts.txt), and binds the tags that name them.
    void PrepareDwsScripts();
    void RunDwsScriptsAtStart() { Frame().RunAtStart(); }
    void RunDwsScriptsAtStop() { Frame().RunAtStop(); }
    void StartIndependentDwsScripts() { Frame().StartOwnThreads(); }
    void StartDwsScriptThread() { Frame().StartCyclicThread(); }
    // The tag's script for a change of its value, on the calling thread, with the tag's value
    // text (or "NULL"), name, display name (or name) and importance as ParamStr(0..3).
    void RunTagScriptDws(std::int32_t nomer);
    // Cancels every run and joins every DWScript thread.
    void FreeDwsScripts();

    std::string EngineName() const override { return "DWScript"; }
    TRunOutcome Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) override;

  private:
    TStopWatch watch_;
};

}  // namespace tarvik::scripting::dws
