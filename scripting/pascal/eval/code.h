// The typed nodes a checked script is compiled into. Every name is resolved to a frame slot, a
// global slot, a host variable or a routine, and every operator to the node of its operand
// types, so a run does no look-up and no type test. Nodes are immutable and owned by their
// TProgramCode in one flat list; many runs share them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scripting/pascal/eval/run.h"
#include "scripting/pascal/eval/types.h"

namespace tarvik::pascal {

// Exception classes a script can name. All derive from Exception.
enum TExceptionClass : int {
    kExcException,
    kExcConvertError,
    kExcDivByZero,
    kExcStackOverflow,
    kExcOutOfMemory,
    kExcRangeError,
    kExcAccessViolation,
    kExcClassCount
};
const char* ExceptionClassName(int cls);

// One storage place: a variable, a parameter, a function result. A var parameter's slot holds
// the address of the variable passed; an exception object keeps its message in `s` and its class
// in `i`. Booleans live in `i` as 0 or 1. Arrays, records and host objects live in `box`; a null
// box is an empty dynamic array, a record or static array of default values, or nil.
struct TSlot {
    union {
        std::int64_t i = 0;
        double f;
        TSlot* ref;
    };
    std::string s;
    TBoxRef box;
};

// The parts of a record (one per field) or an array (one per element).
struct TAggregate final : TBox {
    std::vector<TSlot> slots;
};

// Thrown by the standard conversion routines: an EConvertError of the script.
class TConvertError : public TScriptError {
  public:
    using TScriptError::TScriptError;
};

// Thrown by standard routines for an index or a count outside what is allowed: an ERangeError.
class TRangeError : public TScriptError {
  public:
    using TScriptError::TScriptError;
};

// Thrown by standard routines whose result would pass the bound of a string: an EOutOfMemory.
class TStringTooLong : public TScriptError {
  public:
    explicit TStringTooLong(std::size_t bound)
        : TScriptError("String longer than " + std::to_string(bound) + " bytes") {}
};

// The standard routines every script has; the list is the table "Standard routines" of the
// interpreter's README.
const std::vector<THostFunction>& StandardRoutines();
// The routines of a dialect: the same list; in ps they count bytes of the ANSI code page.
const std::vector<THostFunction>& StandardRoutines(TDialect dialect);
// Calls `f` from a ps script: String arguments (also in an array of const) go to it as UTF-8,
// String results and var arguments come back as bytes of the ANSI code page.
void AnsiBoundary(const THostFunction& f, THostCall& c);

// A script exception on its way to a handler.
struct TRoutineCode;

struct TScriptException {
    int cls = kExcException;
    std::string message;
    TPos pos;
    const TRoutineCode* routine = nullptr;  // where it was raised; null: the main part
};

// The end of a run by its budget; no handler catches it.
struct TRunStop {
    TRunEnd why = TRunEnd::Deadline;
    TPos pos;
};

// The state of one run.
class TRun final : public TRunContext {
  public:
    TRun(const TRunOptions& options, std::size_t globalCount);
    void CheckBudget() override;

    // At loop back-edges and calls: the clock and the token are read every kTicks steps.
    void Tick(TPos pos) {
        if (--ticks_ <= 0) Poll(pos);
    }
    // Copying a long string costs steps in proportion, one per 4 KiB, so a loop that moves
    // megabytes each turn still reads the clock within a turn or two of its deadline.
    void Charge(std::size_t bytes) { ticks_ -= static_cast<std::int64_t>(bytes >> 12); }
    void Poll(TPos pos);
    [[noreturn]] void Fault(TPos pos, int cls, std::string message) const;
    void CheckString(const std::string& s, TPos pos) const {
        if (s.size() > limits.maxStringBytes) StringTooLarge(pos);
    }
    [[noreturn]] void StringTooLarge(TPos pos) const;

    std::vector<TSlot> globals;
    TSlot* frame = nullptr;
    const TRoutineCode* routine = nullptr;  // the routine running; null: the main part
    int depth = 0;
    const char* stackBase = nullptr;
    const TScriptException* handling = nullptr;  // the exception a handler runs for ("raise;")
    TRunLimits limits;
    TPos lastPos;  // where the last budget check was made

  private:
    static constexpr std::int64_t kTicks = 1024;
    std::int64_t ticks_ = kTicks;
    TRunOptions::TClock::time_point deadline_;
    const TCancelToken* cancel_;
};

enum class TFlow : std::uint8_t { Next, Break, Continue, Exit };

struct TCode {
    virtual ~TCode() = default;
};

struct TExprCode : TCode {
    TType type = TType::Void;
    const TTypeDesc* desc = nullptr;  // arrays, records, objects, enumerations
    TPos pos;
    // Set on literals and on operators over constants: const declarations, case labels and
    // default arguments are folded from such nodes at compile time.
    bool constant = false;

    // Only the accessor of the node's own type is called.
    virtual std::int64_t Int(TRun& r) const;
    virtual double Float(TRun& r) const;
    virtual bool Bool(TRun& r) const { return Int(r) != 0; }
    virtual std::string Str(TRun& r) const;
    // Exceptions: the class; the message is Str().
    virtual int Class(TRun& r) const;
    // Arrays, records, host objects.
    virtual TBoxRef Box(TRun& r) const;
    // Evaluates for effect (a call used as a statement).
    virtual void Discard(TRun& r) const;
};

struct TStmtCode : TCode {
    TPos pos;
    virtual TFlow Exec(TRun& r) const = 0;
};

// Where a variable lives, resolved at compile time. A routine's frame keeps in slot -1 the
// static link: the frame of the latest activation of the routine it is declared in (unused for
// routines of the main program). A variable of an enclosing routine is reached by following the
// link `hops` times; `hops` is fixed at compile time by how deep the two routines are nested.
enum class TPlaceKind : std::uint8_t { Local, Global, Ref, Host, Outer, OuterRef };
struct TPlace {
    TPlaceKind kind = TPlaceKind::Local;
    int index = 0;
    TType type = TType::Integer;
    int hops = 0;  // Outer and OuterRef

    TSlot& At(TRun& r) const {
        switch (kind) {
            case TPlaceKind::Local:
                return r.frame[index];
            case TPlaceKind::Global:
                return r.globals[static_cast<std::size_t>(index)];
            case TPlaceKind::Outer:
                return Up(r.frame, hops)[index];
            case TPlaceKind::OuterRef:
                return *Up(r.frame, hops)[index].ref;
            default:
                return *r.frame[index].ref;
        }
    }
    // The frame `hops` static links above `frame`.
    static TSlot* Up(TSlot* frame, int hops) {
        for (; hops > 0; --hops) frame = frame[-1].ref;
        return frame;
    }
};

// A routine of the script: its frame layout and body. The body is set when the routine's
// definition is compiled (after a forward declaration, later than its calls).
struct TRoutineCode {
    std::string name;
    int number = 0;  // from 1, in the order of declaration
    int frameSize = 0;
    int resultSlot = -1;  // functions
    TType result = TType::Void;
    const TStmtCode* body = nullptr;
};

class TProgramCode {
  public:
    template <class T, class... A>
    T* New(A&&... args) {
        auto node = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = node.get();
        nodes_.push_back(std::move(node));
        return raw;
    }
    TRoutineCode* NewRoutine() {
        routines_.push_back(std::make_unique<TRoutineCode>());
        routines_.back()->number = static_cast<int>(routines_.size());
        return routines_.back().get();
    }

    // A global of the main program's scope that hosts reach by name.
    struct TNamedGlobal {
        std::string name;
        int index = 0;
        TType type = TType::Integer;
    };
    const TNamedGlobal* FindGlobal(std::string_view name) const;

    TTypeDesc* NewType() {
        types_.push_back(std::make_unique<TTypeDesc>());
        return types_.back().get();
    }

    int globalCount = 0;
    bool ansi = false;  // ps: strings are bytes of the ANSI code page; hosts see UTF-8
    std::vector<TNamedGlobal> namedGlobals;
    const TStmtCode* main = nullptr;
    std::vector<std::unique_ptr<THostVariable>> hostVariables;
    std::vector<std::unique_ptr<THostFunction>> hostFunctions;
    std::vector<std::shared_ptr<const THostClass>> hostClasses;  // the host's classes it uses

  private:
    std::vector<std::unique_ptr<TCode>> nodes_;
    std::vector<std::unique_ptr<TRoutineCode>> routines_;
    std::vector<std::unique_ptr<TTypeDesc>> types_;
};

// The value of a node as a TValue of its type.
TValue EvalValue(const TExprCode& node, TRun& r);
// Evaluates a node of any type into a slot.
void EvalInto(const TExprCode& node, TRun& r, TSlot& out);

}  // namespace tarvik::pascal
