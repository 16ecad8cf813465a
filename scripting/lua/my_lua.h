// TMyLua: one Lua 5.3 state with the standard libraries and the server's functions for scripts
// (tags, time, parameters, print). Texts cross into Lua in the ANSI code page and come back as
// UTF-8. A run may carry a TRunControl: a count hook then ends it once the control says so, with
// an error that pcall cannot keep, and sleeplua wakes up for it. Every state has a memory cap.
// No C++ exception crosses a Lua frame: the functions turn them into Lua errors.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "scripting/frame/script_frame.h"

struct lua_State;

namespace tarvik::scripting::lua {

class TMyLua {
  public:
    // memoryLimit: bytes the state may hold; 0 takes platform.ini's lua_memory_mb.
    explicit TMyLua(std::size_t memoryLimit = 0);
    ~TMyLua();
    TMyLua(const TMyLua&) = delete;
    TMyLua& operator=(const TMyLua&) = delete;

    std::string Name_script;
    std::string Err_message;  // the last text given to the error handler
    std::string OUTMsg;       // the text of the last print
    std::array<std::string, 11> Params_lua;
    int ParamCount_lua = 0;
    // Called by Run with the error text when the chunk fails.
    std::function<void(const std::string&)> OnError;
    // The print handler of the server: keeps the text of the last print.
    void OnPrint2(const std::string& msg) { OUTMsg = msg; }
    // Called with every print's text as well (the configurator's result list takes each).
    std::function<void(const std::string&)> OnPrint;
    // The error handler of the server: keeps the text and adds it to "<Name_script>.txt" in the
    // home folder (a name that cannot leave it).
    void OnErr2(const std::string& msg);
    void Clear_printBuff() {
        OUTMsg.clear();
        Err_message.clear();
    }
    const std::string& GetPrintResult() const { return OUTMsg; }

    // The control of the runs that follow (null: no limit); it must outlive them.
    void SetControl(TRunControl* control) { control_ = control; }

    // Load and run the text (UTF-8); 0 on success, else the Lua status with LastError set.
    int DoString(const std::string& text);
    // Load the text as the chunk that Run calls; 0 on success (the syntax error in LastError).
    int LoadString(const std::string& text);
    // Run the chunk that LoadString loaded (again); a failure goes to OnError.
    int Run();
    // The error text of the last failed call (UTF-8), with its chunk name and line.
    const std::string& LastError() const { return lastError_; }
    // True when the last failure was the end that the control asked for.
    bool StoppedByControl() const { return stopped_; }
    std::size_t MemoryInUse() const { return used_; }

    // Used by the state's functions.
    TRunControl* Control() const { return control_; }
    void MarkStopped() { stopped_ = true; }

  private:
    static void* Alloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize);
    void Open();
    int Call(int status);

    lua_State* L_ = nullptr;
    std::size_t limit_;
    std::size_t used_ = 0;
    TRunControl* control_ = nullptr;
    bool stopped_ = false;
    bool refused_ = false;  // the cap refused an allocation during the current call
    bool chunkLoaded_ = false;
    std::string lastError_;
};

// Registers the server's functions as globals of the state (done by every TMyLua).
void RegisterServerFunctions(lua_State* L);

// The chunk name under which a script runs ("=<name>", so messages read "<name>:<line>: ...").
std::string ChunkName(const std::string& scriptName);

}  // namespace tarvik::scripting::lua
