// The Lua host: set-up of the project's Lua scripts, their runs through the script frame (once a
// second, per tag, at start, in a thread of their own) and the release at stop. Every run but
// the one at start gets a new TMyLua with a fresh state.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "scripting/frame/script_entries.h"
#include "scripting/frame/script_frame.h"

namespace tarvik::scripting::lua {

class TMyLua;

// A Lua script as set up; it runs once its text loaded.
struct TLuaEntry {
    std::string name;
    std::string text;  // the lines joined with line breaks
    std::int32_t mode = 0;
    bool good = false;
    std::shared_ptr<TMyLua> setup;  // the chunk loaded at set-up, run at start
    bool MayRun() const { return good; }
};

class TLuaScripts final : public TEntryScriptEngine<TLuaEntry> {
  public:
    explicit TLuaScripts(TScriptClock& clock = SystemScriptClock());
    ~TLuaScripts() override;

    // Reads the project's Lua entries, loads each text once (a syntax error is logged to
    // log_scripts.txt and the script does not run) and binds the tags that name them.
    void PrepareLuaScripts();
    void RunLuaScriptsAtStart();
    void StartIndependentLuaScripts();
    void StartLuaScriptThread();
    // The tag's script for a change of its value, on the calling thread.
    void RunTagScriptLua(std::int32_t nomer);
    // Cancels every run and joins every Lua thread.
    void FreeLuaScripts();

    std::string EngineName() const override { return "Lua"; }
    TRunOutcome Run(std::int32_t index, TRunKind kind, const TRunParams& params, TRunControl& control) override;
    bool RestartsOwnThread() const override { return false; }
    bool RunsAtStop() const override { return false; }

  private:
    // The memory cap of every state, read from platform.ini once per set-up (not once per run).
    std::atomic<std::size_t> memoryLimit_{0};
};

}  // namespace tarvik::scripting::lua
