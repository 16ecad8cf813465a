#include <cstdlib>
#include <new>

#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/pascal/eval/aggregate.h"

namespace tarvik::pascal {

namespace {

std::string At(TPos pos) {
    return std::to_string(pos.line) + ":" + std::to_string(pos.col);
}

// A value from a host as the declared type: an Integer where a Float is declared is converted;
// other fields are taken as they are.
TValue Coerce(TValue v, TType type) {
    if (type == TType::Float && v.type == TType::Integer) v.real = static_cast<double>(v.integer);
    if (type == TType::Boolean) v.integer = v.integer != 0 ? 1 : 0;
    v.type = type;
    return v;
}

void StoreValue(TSlot& slot, const TValue& v) {
    switch (v.type) {
        case TType::Float:
            slot.f = v.real;
            break;
        case TType::String:
            slot.s = v.text;
            break;
        case TType::Array:
        case TType::Record:
        case TType::Object:
            slot.box = v.object;
            break;
        default:
            slot.i = v.integer;
            break;
    }
}

TValue SlotValue(const TSlot& slot, TType type) {
    switch (type) {
        case TType::Float:
            return TValue::Float(slot.f);
        case TType::String:
            return TValue::Str(slot.s);
        case TType::Boolean:
            return TValue::Bool(slot.i != 0);
        case TType::Array:
        case TType::Record:
        case TType::Object:
            return TValue::Box(type, slot.box);
        default:
            return {type, slot.i, 0, {}, {}, {}};
    }
}

void Unreachable() {
    std::abort();  // a node asked for a type it does not have: a fault of the compiler
}

}  // namespace

const char* TypeName(TType type) {
    switch (type) {
        case TType::Void:
            return "no value";
        case TType::Integer:
            return "Integer";
        case TType::Float:
            return "Float";
        case TType::Boolean:
            return "Boolean";
        case TType::String:
            return "String";
        case TType::Exception:
            return "Exception";
        case TType::ConstArray:
            return "array of const";
        case TType::Array:
            return "array";
        case TType::Record:
            return "record";
        case TType::Object:
            return "object";
    }
    return "?";
}

std::string ValueToText(const TValue& value) {
    switch (value.type) {
        case TType::Integer:
            return rtl::IntToStr(value.integer);
        case TType::Float:
            return rtl::FloatToStr(value.real);
        case TType::Boolean:
            return value.integer != 0 ? "True" : "False";
        default:
            return value.text;
    }
}

const char* ExceptionClassName(int cls) {
    static const char* const kNames[kExcClassCount] = {"Exception",      "EConvertError", "EDivByZero",
                                                       "EStackOverflow", "EOutOfMemory",  "ERangeError",
                                                       "EAccessViolation"};
    return cls >= 0 && cls < kExcClassCount ? kNames[cls] : "Exception";
}

void TRunContext::Write(std::string_view text) {
    if (output.size() + text.size() > maxOutputBytes_)
        throw TScriptError("Output larger than " + std::to_string(maxOutputBytes_) + " bytes");
    output.append(text);
}

// ---- the run

TRun::TRun(const TRunOptions& options, std::size_t globalCount)
    : globals(globalCount), limits(options.limits), deadline_(options.deadline), cancel_(options.cancel) {
    user = options.user;
    params = options.params;
    maxOutputBytes_ = options.limits.maxOutputBytes;
    maxStringBytes_ = options.limits.maxStringBytes;
}

void TRun::Poll(TPos pos) {
    ticks_ = kTicks;
    lastPos = pos;
    if (cancel_ != nullptr && cancel_->Cancelled()) throw TRunStop{TRunEnd::Cancelled, pos};
    if (deadline_ != TRunOptions::TClock::time_point::max() && TRunOptions::TClock::now() >= deadline_)
        throw TRunStop{TRunEnd::Deadline, pos};
}

void TRun::CheckBudget() {
    Poll(lastPos);
}

void TRun::Fault(TPos pos, int cls, std::string message) const {
    throw TScriptException{cls, std::move(message), pos, routine};
}

void TRun::StringTooLarge(TPos pos) const {
    Fault(pos, kExcOutOfMemory, "String longer than " + std::to_string(limits.maxStringBytes) + " bytes");
}

// ---- defaults of the typed accessors

std::int64_t TExprCode::Int(TRun&) const {
    Unreachable();
    return 0;
}
double TExprCode::Float(TRun&) const {
    Unreachable();
    return 0;
}
std::string TExprCode::Str(TRun&) const {
    Unreachable();
    return {};
}
int TExprCode::Class(TRun&) const {
    return kExcException;
}
TBoxRef TExprCode::Box(TRun&) const {
    Unreachable();
    return {};
}
void TExprCode::Discard(TRun& r) const {
    (void)EvalValue(*this, r);
}

TValue EvalValue(const TExprCode& node, TRun& r) {
    switch (node.type) {
        case TType::Integer:
            return TValue::Int(node.Int(r));
        case TType::Float:
            return TValue::Float(node.Float(r));
        case TType::Boolean:
            return TValue::Bool(node.Bool(r));
        case TType::String:
            return TValue::Str(node.Str(r));
        case TType::Exception:
            return {TType::Exception, node.Class(r), 0, node.Str(r), {}, {}};
        case TType::ConstArray: {
            TValue v{TType::ConstArray, 0, 0, {}, {}, {}};
            for (const TExprCode* item : static_cast<const TConstArrayNode&>(node).items)
                v.items.push_back(EvalValue(*item, r));
            return v;
        }
        case TType::Array:
        case TType::Record:
        case TType::Object:
            return TValue::Box(node.type, node.Box(r));
        case TType::Void:
            node.Discard(r);
            break;
    }
    return {};
}

void EvalInto(const TExprCode& node, TRun& r, TSlot& out) {
    switch (node.type) {
        case TType::Float:
            out.f = node.Float(r);
            break;
        case TType::String:
            out.s = node.Str(r);
            break;
        case TType::Exception:
            out.s = node.Str(r);
            out.i = node.Class(r);
            break;
        case TType::Array:
        case TType::Record:
        case TType::Object:
            out.box = node.Box(r);
            break;
        default:
            out.i = node.Int(r);
            break;
    }
}

TBoxRef TLoadNode::Box(TRun& r) const {
    TSlot& slot = place.At(r);
    if (shareEmpty && !slot.box) slot.box = NewAggregate(0);
    return Detached(slot.box, desc);
}

std::string TExceptionCreate::Str(TRun& r) const {
    std::string text = message->Str(r);
    return ansi ? rtl::AnsiToUtf8(text) : text;
}

std::string TExceptionMessage::Str(TRun& r) const {
    std::string text = object->Str(r);
    return ansi ? rtl::Utf8ToAnsi(text) : text;
}

// ---- host variables

TValue THostLoad::Read(TRun& r) const {
    try {
        TValue v = Coerce(var->read(r), type);
        if (ansi && v.type == TType::String) v.text = rtl::Utf8ToAnsi(v.text);
        if (v.type == TType::String) {
            r.CheckString(v.text, pos);
            r.Charge(v.text.size());
        }
        return v;
    } catch (const std::bad_alloc&) {
        r.Fault(pos, kExcOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        r.Fault(pos, kExcException, e.what());
    }
}

TFlow THostAssign::Exec(TRun& r) const {
    TValue v = EvalValue(*value, r);
    if (ansi && v.type == TType::String) v.text = rtl::AnsiToUtf8(v.text);
    try {
        var->write(r, v);
    } catch (const std::exception& e) {
        r.Fault(pos, kExcException, e.what());
    }
    return TFlow::Next;
}

// ---- calls

namespace {

// Counts the depth of script calls and bounds the native stack a run uses.
class TDepth {
  public:
    TDepth(TRun& r, TPos pos) : r_(r) {
        const char* here = static_cast<const char*>(__builtin_frame_address(0));
        const std::size_t used = r.stackBase > here ? static_cast<std::size_t>(r.stackBase - here) : 0;
        if (r.depth >= r.limits.maxDepth || used > r.limits.maxStackBytes)
            r.Fault(pos, kExcStackOverflow,
                    "Stack overflow: more than " + std::to_string(r.depth) + " nested calls");
        ++r.depth;
    }
    ~TDepth() { --r_.depth; }
    TDepth(const TDepth&) = delete;
    TDepth& operator=(const TDepth&) = delete;

  private:
    TRun& r_;
};

class TFrameSwitch {
  public:
    TFrameSwitch(TRun& r, TSlot* frame, const TRoutineCode* routine)
        : r_(r), saved_(r.frame), savedRoutine_(r.routine) {
        r.frame = frame;
        r.routine = routine;
    }
    ~TFrameSwitch() {
        r_.frame = saved_;
        r_.routine = savedRoutine_;
    }
    TFrameSwitch(const TFrameSwitch&) = delete;
    TFrameSwitch& operator=(const TFrameSwitch&) = delete;

  private:
    TRun& r_;
    TSlot* saved_;
    const TRoutineCode* savedRoutine_;
};

constexpr int kInlineSlots = 8;

}  // namespace

void TCallNode::Invoke(TRun& r, TSlot* result) const {
    r.Tick(pos);
    TDepth depth(r, pos);
    // Slot 0 of the storage is the static link, frame[-1].
    TSlot inlineSlots[kInlineSlots + 1];
    std::unique_ptr<TSlot[]> heapSlots;
    TSlot* frame = inlineSlots + 1;
    if (routine->frameSize > kInlineSlots) {
        heapSlots = std::make_unique<TSlot[]>(static_cast<std::size_t>(routine->frameSize) + 1);
        frame = heapSlots.get() + 1;
    }
    if (linkHops >= 0) frame[-1].ref = TPlace::Up(r.frame, linkHops);
    std::vector<TPin> pins;  // the aggregates that var arguments point into
    for (std::size_t k = 0; k < args.size(); ++k) {
        const TArgCode& arg = args[k];
        TSlot& slot = frame[k];
        if (arg.path != nullptr) {
            slot.ref = &arg.path->At(r, &pins);
            continue;
        }
        if (arg.byRef) {
            slot.ref = &arg.place.At(r);
            continue;
        }
        EvalInto(*arg.value, r, slot);
    }
    {
        TFrameSwitch sw(r, frame, routine);
        routine->body->Exec(r);
    }
    if (result != nullptr && routine->resultSlot >= 0) *result = std::move(frame[routine->resultSlot]);
}

std::int64_t TCallNode::Int(TRun& r) const {
    TSlot result;
    Invoke(r, &result);
    return result.i;
}
double TCallNode::Float(TRun& r) const {
    TSlot result;
    Invoke(r, &result);
    return result.f;
}
std::string TCallNode::Str(TRun& r) const {
    TSlot result;
    Invoke(r, &result);
    return std::move(result.s);
}
TBoxRef TCallNode::Box(TRun& r) const {
    TSlot result;
    Invoke(r, &result);
    return std::move(result.box);
}

TValue THostCallNode::Invoke(TRun& r) const {
    // A host function may take long (a sleep, a query): the clock is read before each one. A
    // standard routine's time is linear in its texts, which it is charged for like a copy.
    if (!quick) r.Poll(pos);
    TBoxRef keep;  // the object of a method, alive through the call
    THostObject* object = self != nullptr ? LiveObject(r, *self, keep, pos) : nullptr;
    std::vector<TValue> values;
    values.reserve(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) {
        const TArgCode& arg = args[k];
        values.push_back(arg.path != nullptr ? SlotValue(arg.path->At(r), arg.place.type)
                         : arg.byRef         ? SlotValue(arg.place.At(r), arg.place.type)
                                             : EvalValue(*arg.value, r));
        if (quick) r.Charge(values.back().text.size());
    }
    if (quick) r.Tick(pos);
    THostCall call{r, values, TValue{function->result, 0, 0, {}, {}, {}}, object};
    try {
        if (ansi)
            AnsiBoundary(*function, call);
        else
            function->call(call);
    } catch (const TConvertError& e) {
        r.Fault(pos, kExcConvertError, e.what());
    } catch (const TRangeError& e) {
        r.Fault(pos, kExcRangeError, e.what());
    } catch (const TStringTooLong& e) {
        r.Fault(pos, kExcOutOfMemory, e.what());
    } catch (const std::bad_alloc&) {
        r.Fault(pos, kExcOutOfMemory, "Out of memory");
    } catch (const std::exception& e) {
        r.Fault(pos, kExcException, e.what());
    }
    for (std::size_t k = 0; k < args.size(); ++k) {
        if (!args[k].byRef) continue;
        TValue v = Coerce(values[k], args[k].place.type);
        if (args[k].narrow) v.integer = Wrap32(v.integer);
        if (args[k].unsigned32) v.integer = WrapU32(v.integer);
        if (v.type == TType::String) r.CheckString(v.text, pos);
        StoreValue(args[k].path != nullptr ? args[k].path->At(r) : args[k].place.At(r), v);
    }
    TValue result = Coerce(std::move(call.result), function->result);
    if (narrow) result.integer = Wrap32(result.integer);
    if (quick) r.Charge(result.text.size());
    if (result.type == TType::String) r.CheckString(result.text, pos);
    return result;
}

// ---- statements

TFlow TCaseStmt::Exec(TRun& r) const {
    if (selector->type == TType::String) {
        const std::string s = selector->Str(r);
        for (const TLabel& l : labels) {
            if (l.high.type == TType::Void ? s == l.low.text : (s >= l.low.text && s <= l.high.text))
                return l.stmt->Exec(r);
        }
    } else {
        const std::int64_t v = selector->Int(r);
        for (const TLabel& l : labels) {
            if (l.high.type == TType::Void ? v == l.low.integer : (v >= l.low.integer && v <= l.high.integer))
                return l.stmt->Exec(r);
        }
    }
    return otherwise != nullptr ? otherwise->Exec(r) : TFlow::Next;
}

TFlow TRaiseStmt::Exec(TRun& r) const {
    if (exception == nullptr) {
        if (r.handling != nullptr) throw TScriptException(*r.handling);
        r.Fault(pos, kExcException, "Re-raise outside an exception handler");
    }
    std::string message = exception->Str(r);
    throw TScriptException{exception->Class(r), std::move(message), pos, r.routine};
}

TFlow TTryExceptStmt::Exec(TRun& r) const {
    try {
        return body->Exec(r);
    } catch (const TScriptException& e) {
        const TScriptException* saved = r.handling;
        struct TRestore {
            TRun& r;
            const TScriptException* saved;
            ~TRestore() { r.handling = saved; }
        } restore{r, saved};
        r.handling = &e;
        for (const THandlerCode& h : handlers) {
            if (h.cls != kExcException && h.cls != e.cls) continue;
            if (h.slot >= 0) {
                TSlot& slot = h.global ? r.globals[static_cast<std::size_t>(h.slot)] : r.frame[h.slot];
                slot.i = e.cls;
                slot.s = e.message;
            }
            return h.stmt->Exec(r);
        }
        if (otherwise != nullptr) return otherwise->Exec(r);
        throw;
    }
}

TFlow TTryFinallyStmt::Exec(TRun& r) const {
    TFlow flow;
    try {
        flow = body->Exec(r);
    } catch (const TScriptException&) {
        finally->Exec(r);
        throw;
    }
    const TFlow after = finally->Exec(r);
    return after != TFlow::Next ? after : flow;
}

// ---- one run

const TProgramCode::TNamedGlobal* TProgramCode::FindGlobal(std::string_view name) const {
    for (const TNamedGlobal& g : namedGlobals)
        if (rtl::AnsiSameText(g.name, name)) return &g;
    return nullptr;
}

bool THostLibrary::KnowsUnit(std::string_view unit) const {
    return uses_ ? uses_(unit) : rtl::AnsiSameText(unit, "System");
}

TRunResult Run(const TProgramCode& program, TRunOptions options) {
    TRun r(options, static_cast<std::size_t>(program.globalCount));
    r.stackBase = static_cast<const char*>(__builtin_frame_address(0));
    for (const auto& [name, value] : options.globals) {
        const TProgramCode::TNamedGlobal* g = program.FindGlobal(name);
        if (g == nullptr || !(value.type == g->type || (value.type == TType::Integer && g->type == TType::Float)))
            continue;
        TValue v = Coerce(value, g->type);
        if (program.ansi && v.type == TType::String) v.text = rtl::Utf8ToAnsi(v.text);
        StoreValue(r.globals[static_cast<std::size_t>(g->index)], v);
    }
    TRunResult result;
    try {
        program.main->Exec(r);
    } catch (const TScriptException& e) {
        result.end = TRunEnd::Error;
        result.message = "Runtime error " + At(e.pos) + ": " + e.message;
        result.pos = e.pos;
        result.errorText = e.message;
        result.errorClass = ExceptionClassName(e.cls);
        static const char* const kKinds[kExcClassCount] = {"Exception",      "Convert error", "Division by zero",
                                                           "Stack overflow", "Out of memory", "Out of range",
                                                           "Access violation"};
        result.errorKind = e.cls >= 0 && e.cls < kExcClassCount ? kKinds[e.cls] : "Exception";
        if (e.routine != nullptr) {
            result.routine = e.routine->number;
            result.routineName = e.routine->name;
        }
    } catch (const TRunStop& stop) {
        result.end = stop.why;
        result.pos = stop.pos;
        result.errorKind = stop.why == TRunEnd::Cancelled ? "Cancelled" : "Time limit";
        result.message =
            "Script stopped at " + At(stop.pos) + ": " +
            (stop.why == TRunEnd::Cancelled ? std::string("cancelled")
             : options.limitMs > 0 ? "time limit of " + std::to_string(options.limitMs) + " ms reached"
                                   : std::string("deadline reached"));
    } catch (const std::bad_alloc&) {
        result.end = TRunEnd::Error;
        result.errorKind = "Out of memory";
        result.message = "Runtime error " + At(r.lastPos) + ": Out of memory";
    } catch (const std::exception& e) {
        // Nothing of the run should let one through; should it happen, the run still ends cleanly.
        result.end = TRunEnd::Error;
        result.message = "Runtime error " + At(r.lastPos) + ": " + e.what();
    }
    result.output = std::move(r.output);
    for (const std::string& name : options.readGlobals) {
        const TProgramCode::TNamedGlobal* g = program.FindGlobal(name);
        TValue v = g != nullptr ? SlotValue(r.globals[static_cast<std::size_t>(g->index)], g->type) : TValue{};
        if (program.ansi && v.type == TType::String) v.text = rtl::AnsiToUtf8(v.text);
        result.globals.emplace_back(name, std::move(v));
    }
    return result;
}

}  // namespace tarvik::pascal
