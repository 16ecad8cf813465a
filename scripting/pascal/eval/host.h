// What a host gives the scripts it compiles: functions with typed parameters, global variables
// with read and write handlers, and a resolver for names a script uses without declaring them.
// One library serves any number of compiles; the programs it compiles keep copies of what they
// use, so a library may go away before its programs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "scripting/pascal/eval/value.h"

namespace tarvik::pascal {

// Thrown by a host function or variable handler: becomes a script exception of the class
// Exception with this message, which the script may catch.
class TScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The part of a run that host functions and handlers see. Each run has its own.
class TRunContext {
  public:
    virtual ~TRunContext() = default;

    void* user = nullptr;             // the host's own data for this run
    std::vector<std::string> params;  // ParamCount, ParamStr
    std::string output;               // what Print and PrintLn wrote

    // Appends to the output; a script exception when the output would pass its bound.
    void Write(std::string_view text);
    // Ends the run here when its deadline has passed or it was cancelled; for host functions
    // that take long. The stop unwinds through the host function; do not catch it (it is no
    // std::exception).
    virtual void CheckBudget() = 0;
    // The bound of one string value; a host function that builds a long text checks its size
    // against it before it builds it.
    std::size_t MaxStringBytes() const { return maxStringBytes_; }

  protected:
    std::size_t maxOutputBytes_ = 0;
    std::size_t maxStringBytes_ = 0;
};

struct THostClass;

struct THostParam {
    std::string name;
    TType type = TType::Integer;
    bool isVar = false;  // the argument must be a variable of the script; the function may change it
    const THostClass* cls = nullptr;  // an Object parameter: its class (null: any object)
    std::string typeName{};           // as a declaration wrote it ("double"), for catalogues
};

class THostObject;

struct THostCall {
    TRunContext& run;
    std::vector<TValue>& args;  // converted to the parameter types; var arguments are written back
    TValue result;              // set by functions (its type is set to the result type before)
    THostObject* self;          // methods and properties: the object, never nil or freed
};

struct THostFunction {
    std::string name;
    std::vector<THostParam> params;
    TType result = TType::Void;  // Void: a procedure
    std::function<void(THostCall&)> call;
    std::string resultTypeName{};  // as a declaration wrote it
};

// An object of a host class as a script holds it. It lives while a variable of the run refers to
// it; "Free" releases what it holds at once (and the objects it owns), after which any use of it
// is an EAccessViolation. A host derives its objects from this class.
class THostObject : public TBox {
  public:
    explicit THostObject(const THostClass* cls) : cls_(cls) {}
    ~THostObject() override;

    const THostClass* Class() const { return cls_; }
    bool Freed() const { return freed_; }
    THostObject* Owner() const { return owner_; }
    // Makes `owner` free this object when it is freed (TComponent.Create(AOwner)).
    void SetOwner(THostObject* owner);
    // Releases what the object holds, then the objects it owns; the first call only.
    void Free();

  protected:
    // What Free releases of a derived object (a connection, a list): called once.
    virtual void Release() {}

  private:
    const THostClass* cls_;
    bool freed_ = false;
    THostObject* owner_ = nullptr;
    std::vector<TBoxRef> owned_;
};

// A property: "SL.Count", "SL.Strings[I]", "SL.Values['Key']", "C.Connected". The read and write
// handlers get the object in THostCall::self and, for an indexed property, the index in args[0].
struct THostProperty {
    std::string name;
    TType type = TType::String;
    const THostClass* cls = nullptr;  // an Object property: its class
    bool indexed = false;             // one index
    std::function<void(THostCall&)> read;                       // sets call.result
    std::function<void(THostCall&, const TValue& value)> write;  // null: read only
    TType indexType = TType::Integer;  // of the index: Integer or String
};

// A class scripts can use: its properties and methods (THostFunction whose call gets `self`),
// the parent's too. Scripts make objects with "TName.Create" or "TName.Create(AOwner)".
struct THostClass {
    std::string name;
    const THostClass* parent = nullptr;
    std::vector<THostProperty> properties;
    std::vector<THostFunction> methods;
    std::string defaultProperty;  // an indexed property that "Obj[I]" stands for
    // Makes a new object; null: scripts cannot create objects of the class (TStrings).
    std::function<TBoxRef(TRunContext&)> create;
    bool createTakesOwner = false;  // "Create(AOwner: TComponent)"

    bool InheritsFrom(const THostClass* other) const {
        for (const THostClass* c = this; c != nullptr; c = c->parent)
            if (c == other) return true;
        return false;
    }
    const THostProperty* FindProperty(std::string_view name) const;
    // The methods of that name, this class's first.
    std::vector<const THostFunction*> FindMethods(std::string_view name) const;
};

// The classes every script has: TObject, TComponent, TStrings, TStringList. They live as long as
// the process.
const std::vector<const THostClass*>& StandardClasses();
// A new TStringList, for a host's TStrings properties (a query's SQL lines).
TBoxRef NewStringList();
// The lines (UTF-8) of a TStringList; null for an object of another class.
std::vector<std::string>* StringListLines(THostObject* object);

// A global variable of the script that the host declares: each run has its own, as with the
// script's own globals; the host sets and reads it by name around a run (TRunOptions::globals).
struct THostGlobal {
    std::string name;
    TType type = TType::String;
};

struct THostVariable {
    std::string name;
    TType type = TType::Float;
    std::function<TValue(TRunContext&)> read;                // converted to `type`
    std::function<void(TRunContext&, const TValue&)> write;  // null: the variable is read-only
};

class THostLibrary;

// A function from its declaration as a script would write it, e.g. "function GetStrValue(str1:
// string): string;": its name, parameters (var ones too) with the type names as written, and
// result. The types are those of the scripts (integer, double, string, Boolean, TDateTime, ...)
// and the classes of `library`. For host functions and the methods of host classes. Throws
// std::invalid_argument naming what is wrong.
THostFunction DeclaredFunction(std::string_view declaration, const THostLibrary& library,
                               std::function<void(THostCall&)> call);

class THostLibrary {
  public:
    // Functions of one name with different parameter lists are overloads.
    void AddFunction(THostFunction function) { functions_.push_back(std::move(function)); }
    // AddFunction(DeclaredFunction(declaration, *this, call)).
    void AddDeclared(std::string_view declaration, std::function<void(THostCall&)> call) {
        AddFunction(DeclaredFunction(declaration, *this, std::move(call)));
    }
    void AddVariable(THostVariable variable) { variables_.push_back(std::move(variable)); }
    void AddGlobal(THostGlobal global) { globals_.push_back(std::move(global)); }
    // A class scripts can use by name; the program keeps it alive. A parent must be added
    // before its children, or be one of StandardClasses().
    void AddClass(std::shared_ptr<const THostClass> cls) { classes_.push_back(std::move(cls)); }
    // Asked for every unit a script names in "uses"; false makes the compile fail with "Unit 'X'
    // not found". Without a handler only System is known.
    void SetUsesHandler(std::function<bool(std::string_view unit)> handler) { uses_ = std::move(handler); }
    // Asked once per compile for each name the script uses that nothing declares.
    void SetResolver(std::function<std::optional<THostVariable>(std::string_view name)> resolver) {
        resolver_ = std::move(resolver);
    }

    const std::vector<THostFunction>& Functions() const { return functions_; }
    const std::vector<THostVariable>& Variables() const { return variables_; }
    const std::vector<THostGlobal>& Globals() const { return globals_; }
    const std::vector<std::shared_ptr<const THostClass>>& Classes() const { return classes_; }
    bool KnowsUnit(std::string_view unit) const;
    std::optional<THostVariable> Resolve(std::string_view name) const {
        return resolver_ ? resolver_(name) : std::nullopt;
    }

  private:
    std::vector<THostFunction> functions_;
    std::vector<THostVariable> variables_;
    std::vector<THostGlobal> globals_;
    std::vector<std::shared_ptr<const THostClass>> classes_;
    std::function<bool(std::string_view)> uses_;
    std::function<std::optional<THostVariable>(std::string_view)> resolver_;
};

}  // namespace tarvik::pascal
