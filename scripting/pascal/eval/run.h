// Compiling a script once and running it any number of times, from any number of threads at
// once. Each run has its own globals, stack, output, deadline and cancel token.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scripting/pascal/eval/host.h"
#include "scripting/pascal/source/messages.h"

namespace tarvik::pascal {

class TProgramCode;  // the typed nodes of a checked script; immutable once compiled

struct TCompileResult {
    TMessages messages;  // the front end's and the checks'; any message makes a dws script not good
    std::shared_ptr<const TProgramCode> program;  // null when there is an error
};

// Parses, checks and compiles. Never throws for any text.
TCompileResult Compile(std::string_view text, TDialect dialect, const THostLibrary& library);
struct TSymbolDictionary;
// The same, filling `dictionary` (scripting/pascal/check/symbols.h) for an editor as far as the
// checks get, also when the text has errors after the front end.
TCompileResult Compile(std::string_view text, TDialect dialect, const THostLibrary& library,
                       TSymbolDictionary* dictionary);

// Set by another thread to end a run at its next check.
class TCancelToken {
  public:
    void Cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> cancelled_{false};
};

struct TRunLimits {
    int maxDepth = 1024;                     // script routine calls open at once
    std::size_t maxStackBytes = 2u << 20;    // native stack a run may use below its start
    std::size_t maxStringBytes = 64u << 20;  // one string value
    std::size_t maxOutputBytes = 64u << 20;  // Print and PrintLn together
};

struct TRunOptions {
    using TClock = std::chrono::steady_clock;
    TClock::time_point deadline = TClock::time_point::max();
    long long limitMs = 0;  // what the stop message names; set by WithTimeLimit
    const TCancelToken* cancel = nullptr;
    std::vector<std::string> params;
    TRunLimits limits;
    void* user = nullptr;
    // Globals of the script (its own or the host's THostGlobal) set by name, without regard to
    // case, before the main part runs. A name the script does not have, or a value of another
    // type (but an Integer for a Float), is passed over.
    std::vector<std::pair<std::string, TValue>> globals;
    // Globals read by name after the run, however it ended, into TRunResult::globals.
    std::vector<std::string> readGlobals;

    // A deadline `ms` milliseconds from now.
    TRunOptions& WithTimeLimit(long long ms) {
        deadline = TClock::now() + std::chrono::milliseconds(ms);
        limitMs = ms;
        return *this;
    }
};

enum class TRunEnd { Done, Error, Deadline, Cancelled };

struct TRunResult {
    TRunEnd end = TRunEnd::Done;
    std::string output;
    // Error: "Runtime error <line>:<column>: <text>"; Deadline, Cancelled: "Script stopped
    // at <line>:<column>: ..." naming the limit. Empty when the run ended normally.
    std::string message;
    // Where the run ended by an error or a stop, the error's own text and its exception class
    // ("EDivByZero", ...), for hosts that report them apart.
    TPos pos;
    std::string errorText;
    std::string errorClass;
    // The kind of the error as a log line names it: "Exception", "Division by zero", "Out of
    // range", "Convert error", "Stack overflow", "Out of memory", "Access violation"; for a stop
    // "Time limit" or "Cancelled".
    std::string errorKind;
    // The routine the error was raised in: 0 for the main part, else its number (the script's
    // routines counted from 1 in the order of their declarations) and its name.
    int routine = 0;
    std::string routineName;
    // The values of TRunOptions::readGlobals, in that order; Void for a name the script lacks.
    std::vector<std::pair<std::string, TValue>> globals;
};

// Runs the main part of the program. The budget is checked at every loop back-edge and call;
// a stop is no exception a script can catch, and it does not run "finally" parts.
TRunResult Run(const TProgramCode& program, TRunOptions options);

}  // namespace tarvik::pascal
