// The concrete typed nodes. Each operator has one node per operand type, each variable access
// one node per kind of place, so the run does the least possible work per node.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scripting/pascal/eval/code.h"

namespace tarvik::pascal {

// ---- literals

struct TConstNode final : TExprCode {
    explicit TConstNode(TValue v) : value(std::move(v)) {
        type = value.type;
        constant = true;
    }
    TBoxRef Box(TRun&) const override { return value.object; }  // nil
    std::int64_t Int(TRun&) const override { return value.integer; }
    double Float(TRun&) const override { return value.real; }
    std::string Str(TRun&) const override { return value.text; }
    TValue value;
};

// ---- variables of the script

struct TLocalInt final : TExprCode {
    int k = 0;
    std::int64_t Int(TRun& r) const override { return r.frame[k].i; }
};
struct TGlobalInt final : TExprCode {
    int k = 0;
    std::int64_t Int(TRun& r) const override { return r.globals[static_cast<std::size_t>(k)].i; }
};
struct TLocalFloat final : TExprCode {
    int k = 0;
    double Float(TRun& r) const override { return r.frame[k].f; }
};
struct TGlobalFloat final : TExprCode {
    int k = 0;
    double Float(TRun& r) const override { return r.globals[static_cast<std::size_t>(k)].f; }
};
// Any place and type (var parameters, strings, booleans, exception objects).
struct TLoadNode final : TExprCode {
    TPlace place;
    // dws: a dynamic array variable is a reference even while empty, so an empty one read to be
    // shared gets its store first ("b := a; a.Add(x)" changes b too).
    bool shareEmpty = false;
    std::int64_t Int(TRun& r) const override { return place.At(r).i; }
    double Float(TRun& r) const override { return place.At(r).f; }
    std::string Str(TRun& r) const override {
        const std::string& s = place.At(r).s;
        r.Charge(s.size());
        return s;
    }
    int Class(TRun& r) const override { return static_cast<int>(place.At(r).i); }
    TBoxRef Box(TRun& r) const override;
};

// ---- host variables

struct THostLoad final : TExprCode {
    const THostVariable* var = nullptr;
    bool ansi = false;  // ps: a String comes from the host as UTF-8
    TValue Read(TRun& r) const;
    std::int64_t Int(TRun& r) const override { return Read(r).integer; }
    double Float(TRun& r) const override { return Read(r).real; }
    std::string Str(TRun& r) const override { return Read(r).text; }
    TBoxRef Box(TRun& r) const override { return Read(r).object; }
};

// ---- conversions and operators

struct TIntToFloat final : TExprCode {
    const TExprCode* a = nullptr;
    double Float(TRun& r) const override { return static_cast<double>(a->Int(r)); }
};

// The ps dialect's Integer is 32 bits: its operations wrap around at 32 bits.
inline std::int64_t Wrap32(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// Pascal Script's Cardinal is unsigned 32 bits: its values are 0 .. 4294967295.
inline std::int64_t WrapU32(std::int64_t v) {
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

enum class TIntOp : std::uint8_t { Add, Sub, Mul, Div, Mod, And, Or, Xor, Shl, Shr };
template <TIntOp Op, bool Narrow = false>
struct TIntBinary final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    std::int64_t Int(TRun& r) const override {
        if constexpr (Narrow) return Wrap32(Wide(r));
        return Wide(r);
    }
    std::int64_t Wide(TRun& r) const {
        const std::int64_t x = a->Int(r);
        const std::int64_t y = b->Int(r);
        const auto ux = static_cast<std::uint64_t>(x);
        const auto uy = static_cast<std::uint64_t>(y);
        if constexpr (Op == TIntOp::Add) return static_cast<std::int64_t>(ux + uy);
        if constexpr (Op == TIntOp::Sub) return static_cast<std::int64_t>(ux - uy);
        if constexpr (Op == TIntOp::Mul) return static_cast<std::int64_t>(ux * uy);
        if constexpr (Op == TIntOp::Div || Op == TIntOp::Mod) {
            if (y == 0) r.Fault(pos, kExcDivByZero, "Division by zero");
            if (y == -1) return Op == TIntOp::Div ? static_cast<std::int64_t>(0 - ux) : 0;
            return Op == TIntOp::Div ? x / y : x % y;
        }
        if constexpr (Op == TIntOp::And) return x & y;
        if constexpr (Op == TIntOp::Or) return x | y;
        if constexpr (Op == TIntOp::Xor) return x ^ y;
        if constexpr (Op == TIntOp::Shl && Narrow) return static_cast<std::int64_t>(ux << (uy & 31));
        if constexpr (Op == TIntOp::Shr && Narrow)
            return static_cast<std::int64_t>(static_cast<std::uint32_t>(ux) >> (uy & 31));
        if constexpr (Op == TIntOp::Shl) return static_cast<std::int64_t>(ux << (uy & 63));
        if constexpr (Op == TIntOp::Shr) return static_cast<std::int64_t>(ux >> (uy & 63));
        return 0;
    }
};

enum class TFloatOp : std::uint8_t { Add, Sub, Mul, Divide };
template <TFloatOp Op>
struct TFloatBinary final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    double Float(TRun& r) const override {
        const double x = a->Float(r);
        const double y = b->Float(r);
        if constexpr (Op == TFloatOp::Add) return x + y;
        if constexpr (Op == TFloatOp::Sub) return x - y;
        if constexpr (Op == TFloatOp::Mul) return x * y;
        if constexpr (Op == TFloatOp::Divide) {
            if (y == 0) r.Fault(pos, kExcDivByZero, "Division by zero");
            return x / y;
        }
        return 0;
    }
};

enum class TCmp : std::uint8_t { Eq, Ne, Lt, Gt, Le, Ge };
template <TCmp C, class T>
inline bool Compare(const T& x, const T& y) {
    if constexpr (C == TCmp::Eq) return x == y;
    if constexpr (C == TCmp::Ne) return x != y;
    if constexpr (C == TCmp::Lt) return x < y;
    if constexpr (C == TCmp::Gt) return x > y;
    if constexpr (C == TCmp::Le) return x <= y;
    return x >= y;
}
// Integers and booleans compare as integers, Float as doubles, strings by bytes (the order of
// code points).
template <TCmp C, TType T>
struct TCompareNode final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    std::int64_t Int(TRun& r) const override { return Bool(r) ? 1 : 0; }
    bool Bool(TRun& r) const override {
        if constexpr (T == TType::Float) return Compare<C>(a->Float(r), b->Float(r));
        if constexpr (T == TType::String) return Compare<C>(a->Str(r), b->Str(r));
        return Compare<C>(a->Int(r), b->Int(r));
    }
};

struct TStrConcat final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    std::string Str(TRun& r) const override {
        std::string s = a->Str(r);
        const std::string t = b->Str(r);
        if (s.size() + t.size() > r.limits.maxStringBytes) r.StringTooLarge(pos);
        r.Charge(s.size() + t.size());
        return s.append(t);
    }
};

// Short-circuit "and" and "or" of booleans, "xor".
enum class TBoolOp : std::uint8_t { And, Or, Xor };
template <TBoolOp Op>
struct TBoolBinary final : TExprCode {
    const TExprCode* a = nullptr;
    const TExprCode* b = nullptr;
    std::int64_t Int(TRun& r) const override { return Bool(r) ? 1 : 0; }
    bool Bool(TRun& r) const override {
        if constexpr (Op == TBoolOp::And) return a->Bool(r) && b->Bool(r);
        if constexpr (Op == TBoolOp::Or) return a->Bool(r) || b->Bool(r);
        return a->Bool(r) != b->Bool(r);
    }
};

struct TBoolNot final : TExprCode {
    const TExprCode* a = nullptr;
    std::int64_t Int(TRun& r) const override { return a->Bool(r) ? 0 : 1; }
    bool Bool(TRun& r) const override { return !a->Bool(r); }
};
struct TIntNot final : TExprCode {
    const TExprCode* a = nullptr;
    std::int64_t Int(TRun& r) const override { return ~a->Int(r); }
};
struct TIntNeg final : TExprCode {
    const TExprCode* a = nullptr;
    bool narrow = false;  // ps: 32 bits
    std::int64_t Int(TRun& r) const override {
        const auto v = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(a->Int(r)));
        return narrow ? Wrap32(v) : v;
    }
};
// A 64-bit value for a 32-bit place of the ps dialect (a Cardinal: unsigned).
struct TIntNarrow final : TExprCode {
    const TExprCode* a = nullptr;
    bool unsigned32 = false;
    std::int64_t Int(TRun& r) const override {
        const std::int64_t v = a->Int(r);
        return unsigned32 ? WrapU32(v) : Wrap32(v);
    }
};
struct TFloatNeg final : TExprCode {
    const TExprCode* a = nullptr;
    double Float(TRun& r) const override { return -a->Float(r); }
};

// "x in [1, 3..5, y]" over integers.
struct TIntIn final : TExprCode {
    const TExprCode* a = nullptr;
    std::vector<std::pair<const TExprCode*, const TExprCode*>> ranges;  // high null: one value
    std::int64_t Int(TRun& r) const override { return Bool(r) ? 1 : 0; }
    bool Bool(TRun& r) const override {
        const std::int64_t x = a->Int(r);
        for (const auto& [low, high] : ranges) {
            const std::int64_t lo = low->Int(r);
            if (high == nullptr ? x == lo : (x >= lo && x <= high->Int(r))) return true;
        }
        return false;
    }
};

// ---- exceptions as values

// "Exception.Create(message)", "EConvertError.Create(message)".
// Exception messages are UTF-8; a ps script's strings are converted on their way in and out.
struct TExceptionCreate final : TExprCode {
    int cls = kExcException;
    const TExprCode* message = nullptr;
    bool ansi = false;
    std::string Str(TRun& r) const override;
    int Class(TRun&) const override { return cls; }
};
struct TExceptionMessage final : TExprCode {
    const TExprCode* object = nullptr;
    bool ansi = false;
    std::string Str(TRun& r) const override;
};
struct TExceptionClassName final : TExprCode {
    const TExprCode* object = nullptr;
    std::string Str(TRun& r) const override { return ExceptionClassName(object->Class(r)); }
};

// ---- calls

struct TPath;
struct TArgCode {
    const TExprCode* value = nullptr;  // value and const parameters
    TPlace place;                      // var and out parameters
    const TPath* path = nullptr;       // var and out parameters that are parts: "a[i]", "r.f"
    bool byRef = false;
    bool narrow = false;      // ps: a 32-bit Integer variable that a host function writes
    bool unsigned32 = false;  // ps: a Cardinal variable that a host function writes
};

// A routine of the script. Arguments are evaluated in the caller's frame into the new frame,
// which lives on the native stack for small routines.
struct TCallNode final : TExprCode {
    const TRoutineCode* routine = nullptr;
    // A routine declared inside another: how many static links to follow from the caller's frame
    // to the frame of the routine around the callee (0: the caller is that routine). -1: a
    // routine of the main program, which needs no link.
    int linkHops = -1;
    std::vector<TArgCode> args;

    void Invoke(TRun& r, TSlot* result) const;
    std::int64_t Int(TRun& r) const override;
    double Float(TRun& r) const override;
    std::string Str(TRun& r) const override;
    TBoxRef Box(TRun& r) const override;
    void Discard(TRun& r) const override { Invoke(r, nullptr); }
};

// "[a, b, ...]" handed to an "array of const" parameter; read only through EvalValue.
struct TConstArrayNode final : TExprCode {
    std::vector<const TExprCode*> items;
};

// The object `node` gives, held in `keep`; an EAccessViolation at `pos` (the member used) when
// it is nil or freed.
THostObject* LiveObject(TRun& r, const TExprCode& node, TBoxRef& keep, TPos pos);

struct THostCallNode final : TExprCode {
    const THostFunction* function = nullptr;
    std::vector<TArgCode> args;
    // A standard routine: quick and linear in its arguments, so it counts as a step like a loop
    // turn instead of reading the clock as a host function (which may sleep or wait) does.
    bool quick = false;
    bool ansi = false;                // ps: strings cross as UTF-8 (AnsiBoundary)
    bool narrow = false;              // ps: an Integer result is 32 bits
    const TExprCode* self = nullptr;  // a method: the object it is called on

    TValue Invoke(TRun& r) const;
    std::int64_t Int(TRun& r) const override { return Invoke(r).integer; }
    double Float(TRun& r) const override { return Invoke(r).real; }
    std::string Str(TRun& r) const override { return std::move(Invoke(r).text); }
    TBoxRef Box(TRun& r) const override { return std::move(Invoke(r).object); }
    void Discard(TRun& r) const override { Invoke(r); }
};

// ---- statements

struct TBlockStmt final : TStmtCode {
    std::vector<const TStmtCode*> stmts;
    TFlow Exec(TRun& r) const override {
        for (const TStmtCode* s : stmts) {
            const TFlow flow = s->Exec(r);
            if (flow != TFlow::Next) return flow;
        }
        return TFlow::Next;
    }
};

struct TEmptyStmt final : TStmtCode {
    TFlow Exec(TRun&) const override { return TFlow::Next; }
};

struct TExprStmt final : TStmtCode {
    const TExprCode* expr = nullptr;
    TFlow Exec(TRun& r) const override {
        expr->Discard(r);
        return TFlow::Next;
    }
};

// Integer and Float variables of the script in the frame or the globals: the fast forms of the
// loops the scripts spend their time in.
template <bool Global>
struct TAssignIntSlot final : TStmtCode {
    int k = 0;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override {
        const std::int64_t v = value->Int(r);
        (Global ? r.globals[static_cast<std::size_t>(k)] : r.frame[k]).i = v;
        return TFlow::Next;
    }
};
template <bool Global>
struct TAssignFloatSlot final : TStmtCode {
    int k = 0;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override {
        const double v = value->Float(r);
        (Global ? r.globals[static_cast<std::size_t>(k)] : r.frame[k]).f = v;
        return TFlow::Next;
    }
};

// Any place (var parameters, strings, booleans, exception objects), one node per type.
template <TType T>
struct TAssignStmt final : TStmtCode {
    TPlace place;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override {
        if constexpr (T == TType::Float) {
            const double v = value->Float(r);
            place.At(r).f = v;
        } else if constexpr (T == TType::String) {
            std::string v = value->Str(r);
            place.At(r).s = std::move(v);
        } else if constexpr (T == TType::Exception) {
            std::string message = value->Str(r);
            const int cls = value->Class(r);
            TSlot& slot = place.At(r);
            slot.i = cls;
            slot.s = std::move(message);
        } else if constexpr (T == TType::Array || T == TType::Record || T == TType::Object) {
            TBoxRef v = value->Box(r);
            place.At(r).box = std::move(v);
        } else {
            const std::int64_t v = value->Int(r);
            place.At(r).i = v;
        }
        return TFlow::Next;
    }
};

// "s := s + x" and "s += x": appends in place instead of copying the string.
struct TAppendStmt final : TStmtCode {
    TPlace place;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override {
        const std::string tail = value->Str(r);
        std::string& s = place.At(r).s;
        if (s.size() + tail.size() > r.limits.maxStringBytes) r.StringTooLarge(pos);
        s += tail;
        return TFlow::Next;
    }
};

// "x := x + y", "x := x - y" (also "+=", "-=") on Integer and Float variables of the script.
struct TUpdateInt final : TStmtCode {
    TPlace place;
    const TExprCode* value = nullptr;
    bool add = true;
    bool narrow = false;      // ps: a 32-bit variable
    bool unsigned32 = false;  // ps: a Cardinal variable
    TFlow Exec(TRun& r) const override {
        const auto v = static_cast<std::uint64_t>(value->Int(r));
        std::int64_t& x = place.At(r).i;
        x = static_cast<std::int64_t>(add ? static_cast<std::uint64_t>(x) + v
                                          : static_cast<std::uint64_t>(x) - v);
        if (narrow) x = Wrap32(x);
        if (unsigned32) x = WrapU32(x);
        return TFlow::Next;
    }
};
struct TUpdateFloat final : TStmtCode {
    TPlace place;
    const TExprCode* value = nullptr;
    bool add = true;
    TFlow Exec(TRun& r) const override {
        const double v = value->Float(r);
        double& x = place.At(r).f;
        x = add ? x + v : x - v;
        return TFlow::Next;
    }
};

struct THostAssign final : TStmtCode {
    const THostVariable* var = nullptr;
    bool ansi = false;
    const TExprCode* value = nullptr;
    TFlow Exec(TRun& r) const override;
};

struct TIfStmt final : TStmtCode {
    std::vector<std::pair<const TExprCode*, const TStmtCode*>> branches;
    const TStmtCode* otherwise = nullptr;
    TFlow Exec(TRun& r) const override {
        for (const auto& [cond, then] : branches)
            if (cond->Bool(r)) return then->Exec(r);
        return otherwise != nullptr ? otherwise->Exec(r) : TFlow::Next;
    }
};

struct TCaseStmt final : TStmtCode {
    struct TLabel {
        TValue low;
        TValue high;  // Void: a single value
        const TStmtCode* stmt = nullptr;
    };
    const TExprCode* selector = nullptr;
    std::vector<TLabel> labels;
    const TStmtCode* otherwise = nullptr;
    TFlow Exec(TRun& r) const override;
};

// The loops check the budget at each back-edge.
inline bool LoopEnds(TFlow flow, TFlow& out) {
    if (flow == TFlow::Break) return true;
    if (flow == TFlow::Exit) {
        out = TFlow::Exit;
        return true;
    }
    return false;
}

struct TWhileStmt final : TStmtCode {
    const TExprCode* cond = nullptr;
    const TStmtCode* body = nullptr;
    TFlow Exec(TRun& r) const override {
        TFlow out = TFlow::Next;
        while (cond->Bool(r)) {
            if (LoopEnds(body->Exec(r), out)) break;
            r.Tick(pos);
        }
        return out;
    }
};

struct TRepeatStmt final : TStmtCode {
    const TStmtCode* body = nullptr;
    const TExprCode* cond = nullptr;
    TFlow Exec(TRun& r) const override {
        TFlow out = TFlow::Next;
        for (;;) {
            if (LoopEnds(body->Exec(r), out)) break;
            if (cond->Bool(r)) break;
            r.Tick(pos);
        }
        return out;
    }
};

struct TForStmt final : TStmtCode {
    TPlace var;
    const TExprCode* from = nullptr;
    const TExprCode* to = nullptr;
    bool down = false;
    const TStmtCode* body = nullptr;
    TFlow Exec(TRun& r) const override {
        const std::int64_t first = from->Int(r);
        const std::int64_t last = to->Int(r);
        TFlow out = TFlow::Next;
        if (down ? first < last : first > last) return out;
        for (std::int64_t v = first;; down ? --v : ++v) {
            var.At(r).i = v;
            if (LoopEnds(body->Exec(r), out)) break;
            if (v == last) break;
            r.Tick(pos);
        }
        return out;
    }
};

struct TFlowStmt final : TStmtCode {
    TFlow flow = TFlow::Break;
    TFlow Exec(TRun&) const override { return flow; }
};

struct TRaiseStmt final : TStmtCode {
    const TExprCode* exception = nullptr;  // null: the exception being handled again
    TFlow Exec(TRun& r) const override;
};

struct TTryExceptStmt final : TStmtCode {
    struct THandlerCode {
        int cls = kExcException;
        int slot = -1;  // where "E" lives, or -1
        bool global = false;
        const TStmtCode* stmt = nullptr;
    };
    const TStmtCode* body = nullptr;
    std::vector<THandlerCode> handlers;
    const TStmtCode* otherwise = nullptr;  // the plain except part, or the else of the handlers
    TFlow Exec(TRun& r) const override;
};

struct TTryFinallyStmt final : TStmtCode {
    const TStmtCode* body = nullptr;
    const TStmtCode* finally = nullptr;
    TFlow Exec(TRun& r) const override;
};

}  // namespace tarvik::pascal
