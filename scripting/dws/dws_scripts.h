// The DWScript host: set-up of the project's DWScript entries on the Pascal-dialect interpreter
// (the catalogue's functions and the tags as variables), the binding of the tags that name them,
// their runs through the script frame (once a second, per tag, at start and stop, in a thread of
// their own) and the release at stop. A compiled program is shared by every run; each run has its
// own globals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripting/frame/script_frame.h"
#include "scripting/frame/stop_watch.h"

namespace tarvik::pascal {
class TProgramCode;
}  // namespace tarvik::pascal

namespace tarvik::scripting::dws {

class TDwsScripts final : public TScriptEngine {
  public:
    explicit TDwsScripts(TScriptClock& clock = SystemScriptClock());
    ~TDwsScripts() override;

    // Compiles every entry, each on its own whatever its name (a script with any message does not
    // run but per tag; the messages go to log_scripts.txt), and binds the tags that name them.
    void PrepareDwsScripts();
    void RunDwsScriptsAtStart() { frame_.RunAtStart(); }
    void RunDwsScriptsAtStop() { frame_.RunAtStop(); }
    void StartIndependentDwsScripts() { frame_.StartOwnThreads(); }
    void StartDwsScriptThread() { frame_.StartCyclicThread(); }
    // The tag's script for a change of its value, on the calling thread, with the tag's value
    // text (or "NULL"), name, display name (or name) and importance as ParamStr(0..3).
    void RunTagScriptDws(std::int32_t nomer);
    // Cancels every run and joins every DWScript thread.
    void FreeDwsScripts();

    TScriptFrame& Frame() { return frame_; }
    const TScriptFrame& Frame() const { return frame_; }

    std::string EngineName() const override { return "DWScript"; }
    std::int32_t ScriptCount() const override;
    std::string ScriptName(std::int32_t index) const override;
    std::int32_t StartMode(std::int32_t index) const override;
    bool MayRun(std::int32_t index) const override;
    TRunOutcome Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) override;

  private:
    struct TEntry {
        std::string name;
        std::int32_t mode = 0;
        bool good = false;
        std::shared_ptr<const pascal::TProgramCode> program;  // null when the compile failed
    };
    using TEntries = std::vector<TEntry>;  // from index 1
    std::shared_ptr<const TEntries> Entries() const;

    std::shared_ptr<const TEntries> entries_;
    TStopWatch watch_;
    TScriptFrame frame_;
};

}  // namespace tarvik::scripting::dws
