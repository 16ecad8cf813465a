// The checks of a parsed script and its compilation into typed nodes, in one walk of the tree.
// Every name is resolved here (scopes, overloads, host functions and variables, the resolver),
// every operand type checked and every implicit Integer-to-Float conversion made explicit, so
// the nodes need no look-up or type test when they run.
#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"
#include "scripting/pascal/source/code_page.h"
#include "scripting/pascal/eval/aggregate.h"
#include "scripting/pascal/eval/objects.h"
#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/check/symbols.h"

namespace tarvik::pascal {

namespace {

struct TAbortCheck {};

bool IsStandard(const THostFunction* f) {
    for (const TDialect d : {TDialect::Dws, TDialect::Ps}) {
        const std::vector<THostFunction>& table = StandardRoutines(d);
        if (f >= table.data() && f < table.data() + table.size()) return true;
    }
    return false;
}

// A static array given where an "array of T" of the same elements is taken (by value).
bool OpenArrayFits(const TTypeDesc* have, const TTypeDesc* want) {
    return have != nullptr && want != nullptr && have->kind == TTypeDesc::TKind::StaticArray &&
           want->kind == TTypeDesc::TKind::DynArray && SameType(have->elem, want->elem);
}

// Types whose values live in boxes and match by their descriptors.
bool Structured(TType type) {
    return type == TType::Array || type == TType::Record || type == TType::Object;
}

std::string Key(std::string_view name) {
    return rtl::AnsiLowerCase(name);
}

std::string Quote(std::string_view name) {
    return "'" + std::string(name) + "'";
}

std::string PosText(TPos pos) {
    return std::to_string(pos.line) + ":" + std::to_string(pos.col);
}

struct TRoutineSym;

struct TVarSym {
    std::string name;
    TPlace place;
    TPos pos;
    bool used = false;
    bool hint = true;  // reported when never used
    bool constParam = false;
    bool typedConst = false;             // "const A: array[..] of T = (...)": read only
    const TTypeDesc* desc = nullptr;
    const TRoutineSym* owner = nullptr;  // null: a global
};

struct TParamInfo {
    std::string name;
    TType type = TType::Integer;
    const TTypeDesc* desc = nullptr;
    TParamMode mode = TParamMode::Value;
    const TExprCode* def = nullptr;
};

struct TRoutineSym {
    std::string name;
    TPos pos;
    TRoutineCode* code = nullptr;
    std::vector<TParamInfo> params;
    TType result = TType::Void;
    const TTypeDesc* resultDesc = nullptr;
    bool isFunction = false;
    bool overload = false;
    bool defined = false;
    const TRoutineSym* parent = nullptr;  // the routine it is declared in; null: the main program
    int level = 0;                        // how many routines it is declared in
    TVarSym* resultVar = nullptr;         // functions, while the body is compiled
};

struct TSymbol {
    enum class TKind { Var, Const, Type, Routines, HostFunctions, HostVar, ExceptionClass };
    TSymbol(TKind k, TPos p) : kind(k), pos(p) {}
    TKind kind;
    TPos pos;
    TVarSym* var = nullptr;
    TValue value;
    TType type = TType::Void;
    const TTypeDesc* desc = nullptr;  // types; enumeration values
    std::vector<TRoutineSym*> routines;
    std::vector<const THostFunction*> hostFunctions;
    const THostVariable* hostVar = nullptr;
    int cls = 0;
    int dictIndex = -1;  // its entry in an editor's symbol dictionary
};

struct TScope {
    std::unordered_map<std::string, TSymbol> names;
    std::vector<TVarSym*> vars;
};

// What a candidate of an overloaded call asks of each argument.
struct TSigParam {
    TType type;
    bool byRef;
    bool hasDefault;
    const TTypeDesc* desc = nullptr;  // arrays, records, objects
};

class TCompiler {
  public:
    TCompiler(TProgramCode& program, TMessages& messages, const THostLibrary& library,
              TSymbolDictionary* dictionary = nullptr)
        : p_(program), messages_(messages), library_(library), dict_(dictionary) {}

    void CompileProgram(const TProgram& tree);

  private:
    // ---- messages
    void Error(TPos pos, std::string text) {
        if (!messages_.Add(TSeverity::Error, pos, std::move(text)) || messages_.Full()) throw TAbortCheck{};
    }
    void Hint(TPos pos, std::string text) {
        if (!messages_.Add(TSeverity::Hint, pos, std::move(text)) || messages_.Full()) throw TAbortCheck{};
    }

    // ---- scopes
    void DeclareBuiltins();
    void PushScope() { scopes_.emplace_back(); }
    void PopScope();
    // Declares in the innermost scope; false (after a message) when the name is taken there.
    TSymbol* Declare(const std::string& name, TPos pos, TSymbol symbol);
    TSymbol* Lookup(const std::string& name);
    const THostVariable* OwnHostVar(const THostVariable* v);
    TVarSym* NewVar(const std::string& name, TPos pos, TType type, bool hint);
    TVarSym* NewVar(const std::string& name, TPos pos, const TTypeDesc* desc, bool hint);

    // ---- the editor's symbol dictionary (all do nothing without one)
    int InfoOf(TSymbol& sym, const std::string& name);
    int HostFunctionInfo(const THostFunction* f, TSymbolKind kind, const THostClass* cls);
    int NewInfo(TSymbolInfo info);
    void NoteUse(TPos pos, const std::string& name, TSymbol* sym);
    void NoteInfo(TPos pos, const std::string& name, int info);
    void NoteBuiltins();

    // ---- types and constants
    const TTypeDesc* ResolveDesc(const TTypeNode* node);  // null after a message
    const TTypeDesc* EnumType(const TEnumType& node);
    const TTypeDesc* ArrayType(const TArrayType& node);
    const TTypeDesc* RecordType(const TRecordType& node);
    std::optional<TValue> Fold(const TExprCode* node, TPos pos);

    // ---- expressions
    const TExprCode* Expr(const TExpr* e);
    // `wide`: the target is an Int64 of ps (else a ps Integer target takes 32 bits of the value).
    // `card`: the target is a Cardinal of ps, which keeps the low 32 bits unsigned.
    const TExprCode* Convert(const TExprCode* node, TType type, TPos pos, bool wide = false, bool card = false);
    // An Integer value made a ps Cardinal: its low 32 bits, unsigned.
    const TExprCode* ToCardinal(const TExprCode* node);
    // To a value of `desc`: the structured types must match; scalars convert as Convert does.
    const TExprCode* ConvertTo(const TExprCode* node, const TTypeDesc* desc, TPos pos);
    // The value of an expression for a place of `desc`: "(1, 2)", "(X: 1)" and "[1, 2]" are
    // built as aggregates of that type.
    const TExprCode* ValueFor(const TExpr* e, const TTypeDesc* desc);
    const TExprCode* IndexExpr(const TIndex& e);
    const TExprCode* PartOf(const TExprCode* object, const TExpr* indexTree, TPos pos);
    const TExprCode* FieldOf(const TExprCode* object, const TIdent& member);
    // The place an assignment or a var argument writes: a variable and its parts. The var is
    // set to the variable written.
    // `charIndex`: where "s[i]" may end the place (an assignment), the index of the character.
    bool AddSteps(const TExpr* e, TPath& path, const TTypeDesc*& desc, TVarSym*& var, bool report,
                  const TExprCode** charIndex);
    const TTypeDesc* ClassDesc(const THostClass* cls);
    const TTypeDesc* NilDesc();
    // Members of a compiled value: record fields, exception members, object members.
    const TExprCode* MemberOf(const TExprCode* object, const TIdent& member, const std::vector<TExpr*>* args, TPos pos);
    const TExprCode* ArrayChange(const TMember& e, TPath path, const TTypeDesc* desc, TVarSym* var,
                                 const std::vector<TExpr*>* args, TPos pos);
    const TExprCode* ObjectMember(const TExprCode* object, const TIdent& member, const std::vector<TExpr*>* args,
                                  TPos pos);
    // "Obj.Prop := v", "Obj.Prop[i] := v", "Obj[i] := v"; null with `isObject` false when the
    // target is no property.
    const TStmtCode* PropertyAssign(const TAssign& a, bool& isObject);
    bool CompileArgs(const std::vector<TExpr*>& argTrees, std::vector<const TExprCode*>& args,
                     std::vector<std::optional<TPlace>>& places, std::vector<const TPath*>& paths);
    const TExprCode* Intrinsic(const std::string& name, const std::vector<TExpr*>& args, TPos pos,
                               bool asStatement, bool& handled);
    const TExprCode* NameExpr(const TName& e, bool asStatement);
    const TExprCode* Binary(const TBinary& e);
    // The node of a binary operator over compiled operands; null after a message.
    const TExprCode* Combine(TOp op, TPos pos, const TExprCode* a, const TExprCode* b);
    const TExprCode* Unary(const TUnary& e);
    const TExprCode* CallExpr(const TExpr* callee, const std::vector<TExpr*>& args, TPos pos,
                              bool asStatement);
    const TExprCode* MemberExpr(const TMember& e, const std::vector<TExpr*>* args, TPos pos);
    const TExprCode* ConstArray(const TSetCtor& set);
    const TExprCode* Load(TVarSym* var);
    std::optional<TPlace> PlaceOf(const TExpr* e);
    TPlace PlaceFor(const TVarSym* var) const;
    TVarSym* ResultOf(const TSymbol& routines) const;
    bool UseVar(TVarSym* var, TPos pos);
    int ChooseOverload(const std::string& name, TPos pos,
                       const std::vector<std::vector<TSigParam>>& candidates,
                       const std::vector<const TExprCode*>& args,
                       const std::vector<std::optional<TPlace>>& places);
    std::vector<TArgCode> BuildArgs(const std::vector<TSigParam>& sig,
                                    const std::vector<const TExprCode*>& args,
                                    const std::vector<std::optional<TPlace>>& places,
                                    const std::vector<const TPath*>& paths,
                                    const std::vector<const TExprCode*>& defaults, TPos pos, bool wideInts = false);
    template <class N>
    N* Node(TType type, TPos pos) {
        N* n = p_.New<N>();
        n->type = type;
        n->pos = pos;
        return n;
    }
    template <class N>
    const TExprCode* Bin(TType type, TPos pos, const TExprCode* a, const TExprCode* b) {
        N* n = Node<N>(type, pos);
        n->a = a;
        n->b = b;
        n->constant = a->constant && b->constant;
        return n;
    }
    // An Integer operation: in ps 32 bits unless an operand is an Int64; with a Cardinal (and no
    // Int64) unsigned 32 bits.
    template <TIntOp Op>
    const TExprCode* IntBin(TPos pos, const TExprCode* a, const TExprCode* b) {
        const bool wide = Wide(a) || Wide(b);
        if (wide && (Card(a) || Card(b)) && !(Wide(a) && !Card(a)) && !(Wide(b) && !Card(b)))
            return ToCardinal(Bin<TIntBinary<Op>>(TType::Integer, pos, a, b));
        TExprCode* n = p_.ansi && !wide ? const_cast<TExprCode*>(Bin<TIntBinary<Op, true>>(TType::Integer, pos, a, b))
                                        : const_cast<TExprCode*>(Bin<TIntBinary<Op>>(TType::Integer, pos, a, b));
        if (wide) n->desc = int64Desc_;
        return n;
    }
    // A host or standard function whose Integer result keeps 64 bits in ps.
    static bool WideResult(const THostFunction* f, bool standard) {
        const std::string name = Key(standard ? f->name : f->resultTypeName);
        if (standard) return name == "round" || name == "trunc" || name == "datetimetounix";
        return name == "int64" || name == "cardinal";  // a Cardinal is then made unsigned 32
    }
    // A ps Cardinal value.
    bool Card(const TExprCode* node) const {
        return p_.ansi && node != nullptr && node->type == TType::Integer && node->desc != nullptr &&
               node->desc == cardinalDesc_;
    }
    bool WideDesc(const TTypeDesc* desc) const {
        return desc != nullptr && (desc == int64Desc_ || desc == cardinalDesc_);
    }
    // A value wider than the ps dialect's 32-bit Integer: an Int64 or a Cardinal, or a constant
    // beyond 32 bits.
    bool Wide(const TExprCode* node) const {
        if (!p_.ansi || node == nullptr || node->type != TType::Integer) return false;
        if (node->desc != nullptr && (node->desc == int64Desc_ || node->desc == cardinalDesc_)) return true;
        const auto* c = dynamic_cast<const TConstNode*>(node);
        return c != nullptr && c->value.integer != Wrap32(c->value.integer);
    }
    template <TCmp C>
    const TExprCode* Cmp(TType t, TPos pos, const TExprCode* a, const TExprCode* b) {
        if (t == TType::Float) return Bin<TCompareNode<C, TType::Float>>(TType::Boolean, pos, a, b);
        if (t == TType::String) return Bin<TCompareNode<C, TType::String>>(TType::Boolean, pos, a, b);
        return Bin<TCompareNode<C, TType::Integer>>(TType::Boolean, pos, a, b);
    }

    // ---- statements and declarations
    const TStmtCode* Stmt(const TNode* s);
    const TStmtCode* Block(const std::vector<TNode*>& stmts, TPos pos);
    void StmtInto(const TNode* s, TBlockStmt& block);
    void Decl(const TNode* d, TBlockStmt* inits);
    void VarDecl(const TVarDecl& d, TBlockStmt* inits);
    void ConstDecl(const TConstDecl& d, TBlockStmt* inits);
    void RoutineDecl(const TRoutine& r);
    const TStmtCode* Assign(const TAssign& a);
    const TStmtCode* AssignPart(const TAssign& a);
    const TStmtCode* StoreTo(TVarSym* var, const TExprCode* value, TPos pos);
    // "x := x + y" as one node when the types allow it (String append, Integer, Float); null
    // when they do not, and the general form applies.
    const TStmtCode* Update(TVarSym* var, TOp op, const TExprCode* value, TPos pos);
    const TStmtCode* For(const TFor& f);
    const TStmtCode* Case(const TCase& c);
    const TStmtCode* Try(const TTry& t);
    const TStmtCode* Exit(const TExit& e);
    const TStmtCode* Empty() {
        if (empty_ == nullptr) empty_ = p_.New<TEmptyStmt>();
        return empty_;
    }

    TProgramCode& p_;
    TMessages& messages_;
    const THostLibrary& library_;
    std::vector<TScope> scopes_;
    std::vector<std::unique_ptr<TVarSym>> varSyms_;
    std::vector<std::unique_ptr<TRoutineSym>> routineSyms_;
    std::unordered_map<const THostFunction*, const THostFunction*> hostCopies_;
    std::unordered_map<const THostVariable*, const THostVariable*> hostVarCopies_;
    std::unordered_map<const THostClass*, const TTypeDesc*> classDescs_;
    const TTypeDesc* nilDesc_ = nullptr;
    std::unordered_set<std::string> unresolved_;  // names the resolver did not know
    TRoutineSym* routine_ = nullptr;              // the routine being compiled, null in the main program
    TVarSym* result_ = nullptr;                   // its result, when it is a function
    TDialect dialect_ = TDialect::Dws;
    const TTypeDesc* int64Desc_ = nullptr;     // ps: the one 64-bit integer type
    const TTypeDesc* cardinalDesc_ = nullptr;  // ps: unsigned 32 bits, held in 64
    int nextSlot_ = 0;
    int loops_ = 0;
    int handlers_ = 0;
    const TEmptyStmt* empty_ = nullptr;
    TSymbolDictionary* dict_ = nullptr;
    std::unordered_map<const void*, int> memberInfos_;  // host functions and properties
    int dictScope_ = -1;        // the routine range being compiled
    bool declaringParams_ = false;
    int lastRange_ = -1;  // the range of the routine just compiled
    const TTypeDesc* pendingDesc_ = nullptr;  // of the variable NewVar declares
    // A routine reaches to where the next declaration or the body around it starts.
    void EndRange(TPos next) {
        if (dict_ != nullptr && lastRange_ >= 0) dict_->routines[static_cast<std::size_t>(lastRange_)].to = next;
        lastRange_ = -1;
    }
};

// ---- scopes

void TCompiler::DeclareBuiltins() {
    PushScope();
    TScope& s = scopes_.back();
    const std::pair<const char*, TType> types[] = {
        {"Integer", TType::Integer},      {"Int64", TType::Integer},     {"Cardinal", TType::Integer},
        {"LongInt", TType::Integer},      {"Byte", TType::Integer},      {"Word", TType::Integer},
        {"Float", TType::Float},          {"Double", TType::Float},      {"Real", TType::Float},
        {"Extended", TType::Float},       {"TDateTime", TType::Float},   {"Boolean", TType::Boolean},
        {"String", TType::String},        {"AnsiString", TType::String}, {"WideString", TType::String},
        {"UnicodeString", TType::String}, {"Single", TType::Float},      {"SmallInt", TType::Integer},
        {"ShortInt", TType::Integer}};
    if (p_.ansi) {
        TTypeDesc* wide = p_.NewType();
        wide->type = TType::Integer;
        wide->name = "Int64";
        int64Desc_ = wide;
        TTypeDesc* card = p_.NewType();
        card->type = TType::Integer;
        card->name = "Cardinal";
        cardinalDesc_ = card;
    }
    for (const auto& [name, type] : types) {
        TSymbol sym{TSymbol::TKind::Type, {}};
        sym.type = type;
        // ps: Integer and the smaller ones are 32 bits, Int64 64 and Cardinal unsigned 32.
        const std::string key = Key(name);
        if (p_.ansi && key == "int64") sym.desc = int64Desc_;
        if (p_.ansi && key == "cardinal") sym.desc = cardinalDesc_;
        s.names.emplace(key, sym);
    }
    for (int cls = 0; cls < kExcClassCount; ++cls) {
        TSymbol sym{TSymbol::TKind::ExceptionClass, {}};
        sym.cls = cls;
        sym.type = TType::Exception;
        s.names.insert_or_assign(Key(ExceptionClassName(cls)), sym);
    }
    TSymbol maxInt{TSymbol::TKind::Const, {}};
    maxInt.value = TValue::Int(2147483647);
    s.names.emplace("maxint", maxInt);
    // The flags of StringReplace, written as a set: "[rfReplaceAll, rfIgnoreCase]".
    TSymbol replaceAll{TSymbol::TKind::Const, {}};
    replaceAll.value = TValue::Int(0);
    s.names.emplace("rfreplaceall", replaceAll);
    TSymbol ignoreCase{TSymbol::TKind::Const, {}};
    ignoreCase.value = TValue::Int(1);
    s.names.emplace("rfignorecase", ignoreCase);
    auto addFunction = [&](const THostFunction* f) {
        TSymbol& sym =
            s.names.try_emplace(Key(f->name), TSymbol{TSymbol::TKind::HostFunctions, {}}).first->second;
        if (sym.kind != TSymbol::TKind::HostFunctions) sym = TSymbol{TSymbol::TKind::HostFunctions, {}};
        sym.hostFunctions.push_back(f);
    };
    for (const THostFunction& f : StandardRoutines(dialect_)) addFunction(&f);
    // The host's own functions hide standard ones of the same name.
    std::unordered_map<std::string, bool> hostNames;
    for (const THostFunction& f : library_.Functions()) {
        const std::string key = Key(f.name);
        if (!hostNames[key]) s.names.erase(key);
        hostNames[key] = true;
        addFunction(&f);
    }
    auto addClass = [&](const THostClass* cls) {
        TSymbol sym{TSymbol::TKind::Type, {}};
        sym.type = TType::Object;
        sym.desc = ClassDesc(cls);
        s.names.insert_or_assign(Key(cls->name), sym);
    };
    for (const THostClass* cls : StandardClasses()) addClass(cls);
    for (const auto& cls : library_.Classes()) {
        p_.hostClasses.push_back(cls);
        addClass(cls.get());
    }
    for (const THostVariable& v : library_.Variables()) {
        TSymbol sym{TSymbol::TKind::HostVar, {}};
        sym.hostVar = &v;
        s.names.insert_or_assign(Key(v.name), sym);
    }
}

void TCompiler::PopScope() {
    for (TVarSym* v : scopes_.back().vars)
        if (v->hint && !v->used) Hint(v->pos, "Variable " + Quote(v->name) + " declared but never used");
    scopes_.pop_back();
}

TSymbol* TCompiler::Declare(const std::string& name, TPos pos, TSymbol symbol) {
    symbol.pos = pos;
    auto [it, inserted] = scopes_.back().names.try_emplace(Key(name), std::move(symbol));
    if (!inserted) {
        Error(pos, "Name " + Quote(name) + " is already declared" +
                       (it->second.pos.line > 0 ? " at " + PosText(it->second.pos) : std::string()));
        return nullptr;
    }
    NoteUse(pos, name, &it->second);
    return &it->second;
}

// The program keeps its own copy of each host variable it uses, as of the host's functions, so the
// library may go away before the program. Those the resolver gave are the program's already.
const THostVariable* TCompiler::OwnHostVar(const THostVariable* v) {
    const std::vector<THostVariable>& declared = library_.Variables();
    if (declared.empty() || v < declared.data() || v >= declared.data() + declared.size()) return v;
    const THostVariable*& copy = hostVarCopies_[v];
    if (copy == nullptr) {
        p_.hostVariables.push_back(std::make_unique<THostVariable>(*v));
        copy = p_.hostVariables.back().get();
    }
    return copy;
}

TSymbol* TCompiler::Lookup(const std::string& name) {
    const std::string key = Key(name);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
        auto found = it->names.find(key);
        if (found != it->names.end()) return &found->second;
    }
    // A name nothing declares: the host may know it (the tag variables). Each name is asked once.
    if (!unresolved_.insert(key).second) return nullptr;
    if (std::optional<THostVariable> v = library_.Resolve(name)) {
        unresolved_.erase(key);
        p_.hostVariables.push_back(std::make_unique<THostVariable>(std::move(*v)));
        TSymbol sym{TSymbol::TKind::HostVar, {}};
        sym.hostVar = p_.hostVariables.back().get();
        return &scopes_.front().names.insert_or_assign(key, sym).first->second;
    }
    return nullptr;
}

TVarSym* TCompiler::NewVar(const std::string& name, TPos pos, const TTypeDesc* desc, bool hint) {
    pendingDesc_ = desc;
    TVarSym* var = NewVar(name, pos, desc->type, hint);
    pendingDesc_ = nullptr;
    var->desc = desc;
    return var;
}

TVarSym* TCompiler::NewVar(const std::string& name, TPos pos, TType type, bool hint) {
    auto var = std::make_unique<TVarSym>();
    var->name = name;
    var->pos = pos;
    var->hint = hint;
    var->owner = routine_;
    var->place.type = type;
    var->desc = pendingDesc_;
    if (routine_ != nullptr) {
        var->place.kind = TPlaceKind::Local;
        var->place.index = nextSlot_++;
        routine_->code->frameSize = std::max(routine_->code->frameSize, nextSlot_);
    } else {
        var->place.kind = TPlaceKind::Global;
        var->place.index = p_.globalCount++;
    }
    TSymbol sym{TSymbol::TKind::Var, pos};
    sym.var = var.get();
    if (Declare(name, pos, sym) == nullptr) {
        var->hint = false;
    } else {
        scopes_.back().vars.push_back(var.get());
        // The program's own scope: scope 0 holds the built-in names.
        if (routine_ == nullptr && scopes_.size() == 2)
            p_.namedGlobals.push_back({name, var->place.index, type});
    }
    varSyms_.push_back(std::move(var));
    return varSyms_.back().get();
}

// ---- types and constants

const TTypeDesc* TCompiler::ResolveDesc(const TTypeNode* node) {
    if (node == nullptr) return nullptr;
    switch (node->kind) {
        case TNodeKind::NamedType: {
            const auto* named = static_cast<const TNamedType*>(node);
            TSymbol* sym = Lookup(named->name.name);
            NoteUse(named->name.pos, named->name.name, sym);
            if (sym == nullptr) {
                Error(named->name.pos, "Unknown type " + Quote(named->name.name));
                return nullptr;
            }
            if (sym->kind != TSymbol::TKind::Type) {
                Error(named->name.pos, Quote(named->name.name) + " is not a type");
                return nullptr;
            }
            return sym->desc != nullptr ? sym->desc : ScalarDesc(sym->type);
        }
        case TNodeKind::ArrayType:
            return ArrayType(*static_cast<const TArrayType*>(node));
        case TNodeKind::RecordType:
            return RecordType(*static_cast<const TRecordType*>(node));
        default:
            return EnumType(*static_cast<const TEnumType*>(node));
    }
}

// "(Red, Green = 5, Blue)": the values are Integer constants of the scope, counted from 0 or
// from the value before.
const TTypeDesc* TCompiler::EnumType(const TEnumType& node) {
    TTypeDesc* desc = p_.NewType();
    desc->kind = TTypeDesc::TKind::Enum;
    desc->type = TType::Integer;
    desc->name = "enumeration";
    std::int64_t next = 0;
    for (const TEnumValue& v : node.values) {
        std::int64_t value = next;
        if (v.value != nullptr) {
            const std::optional<TValue> given = Fold(Convert(Expr(v.value), TType::Integer, v.value->pos), v.value->pos);
            if (!given) return nullptr;
            value = given->integer;
        }
        next = value + 1;
        desc->values.emplace_back(v.name.name, value);
        if (desc->values.size() == 1 || value < desc->low) desc->low = value;
        if (desc->values.size() == 1 || value > desc->high) desc->high = value;
        TSymbol sym{TSymbol::TKind::Const, v.name.pos};
        sym.value = TValue::Int(value);
        sym.desc = desc;
        Declare(v.name.name, v.name.pos, sym);
    }
    return desc;
}

// "array of T" (dynamic), "array[1..10] of T", "array[TColor] of T", "array[1..2, 1..3] of T"
// (an array of arrays).
const TTypeDesc* TCompiler::ArrayType(const TArrayType& node) {
    const TTypeDesc* elem = ResolveDesc(node.element);
    if (elem == nullptr) return nullptr;
    if (elem->type == TType::Exception) {
        Error(node.pos, "Arrays of exceptions are not supported");
        return nullptr;
    }
    if (node.ranges.empty()) {
        TTypeDesc* desc = p_.NewType();
        desc->kind = TTypeDesc::TKind::DynArray;
        desc->type = TType::Array;
        desc->elem = elem;
        desc->name = "array of " + elem->name;
        return desc;
    }
    for (auto it = node.ranges.rbegin(); it != node.ranges.rend(); ++it) {
        const TExpr* range = *it;
        std::int64_t low = 0;
        std::int64_t high = -1;
        if (const auto* r = As<TRange>(range)) {
            const std::optional<TValue> lo = Fold(Convert(Expr(r->low), TType::Integer, range->pos), range->pos);
            const std::optional<TValue> hi = Fold(Convert(Expr(r->high), TType::Integer, range->pos), range->pos);
            if (!lo || !hi) return nullptr;
            low = lo->integer;
            high = hi->integer;
        } else if (const auto* name = As<TName>(range)) {
            TSymbol* sym = Lookup(name->name);
            if (sym == nullptr || sym->kind != TSymbol::TKind::Type || sym->desc == nullptr ||
                sym->desc->kind != TTypeDesc::TKind::Enum) {
                Error(range->pos, "Index range or enumeration type expected");
                return nullptr;
            }
            low = sym->desc->low;
            high = sym->desc->high;
        } else {
            Error(range->pos, "Index range expected");
            return nullptr;
        }
        // A bound that keeps every aggregate small enough to make at once.
        constexpr std::int64_t kMaxStatic = 1 << 20;
        if (high < low || high - low >= kMaxStatic) {
            Error(range->pos, "Index range " + std::to_string(low) + ".." + std::to_string(high) +
                                  " must hold 1 to " + std::to_string(kMaxStatic) + " elements");
            return nullptr;
        }
        TTypeDesc* desc = p_.NewType();
        desc->kind = TTypeDesc::TKind::StaticArray;
        desc->type = TType::Array;
        desc->low = low;
        desc->high = high;
        desc->elem = elem;
        desc->name = "array[" + std::to_string(low) + ".." + std::to_string(high) + "] of " + elem->name;
        elem = desc;
    }
    return elem;
}

const TTypeDesc* TCompiler::RecordType(const TRecordType& node) {
    TTypeDesc* desc = p_.NewType();
    desc->kind = TTypeDesc::TKind::Record;
    desc->type = TType::Record;
    desc->name = "record";
    for (const TFieldDecl& f : node.fields) {
        const TTypeDesc* type = ResolveDesc(f.type);
        if (type == nullptr) return nullptr;
        if (type->type == TType::Exception) {
            Error(node.pos, "Fields of an exception type are not supported");
            return nullptr;
        }
        for (const TIdent& name : f.names) {
            for (const TTypeDesc::TField& other : desc->fields)
                if (Key(other.name) == Key(name.name)) {
                    Error(name.pos, "Field " + Quote(name.name) + " is already declared");
                    return nullptr;
                }
            desc->fields.push_back({name.name, type});
        }
    }
    return desc;
}

std::optional<TValue> TCompiler::Fold(const TExprCode* node, TPos pos) {
    if (node == nullptr) return std::nullopt;
    if (!node->constant) {
        Error(pos, "Constant expression expected");
        return std::nullopt;
    }
    TRun scratch(TRunOptions{}, 0);
    try {
        return EvalValue(*node, scratch);
    } catch (const TScriptException& e) {
        Error(pos, e.message);
        return std::nullopt;
    }
}

// ---- expressions

const TExprCode* TCompiler::ToCardinal(const TExprCode* node) {
    auto* n = Node<TIntNarrow>(TType::Integer, node->pos);
    n->a = node;
    n->unsigned32 = true;
    n->desc = cardinalDesc_;
    n->constant = node->constant;
    if (n->constant) {
        if (std::optional<TValue> v = Fold(n, node->pos)) return p_.New<TConstNode>(*v);
        return nullptr;
    }
    return n;
}

const TExprCode* TCompiler::Convert(const TExprCode* node, TType type, TPos pos, bool wide, bool card) {
    if (node == nullptr) return nullptr;
    if (card && type == TType::Integer && node->type == TType::Integer) return Card(node) ? node : ToCardinal(node);
    if (node->type == type && type == TType::Integer && !wide && Wide(node)) {
        auto* n = Node<TIntNarrow>(TType::Integer, node->pos);
        n->a = node;
        n->constant = node->constant;
        if (n->constant) {
            if (std::optional<TValue> v = Fold(n, pos)) return p_.New<TConstNode>(*v);
            return nullptr;
        }
        return n;
    }
    if (node->type == type) return node;
    if (node->type == TType::Integer && type == TType::Float) {
        if (const auto* c = dynamic_cast<const TConstNode*>(node))
            return p_.New<TConstNode>(TValue::Float(static_cast<double>(c->value.integer)));
        auto* n = Node<TIntToFloat>(TType::Float, node->pos);
        n->a = node;
        return n;
    }
    Error(pos, "Incompatible types: " + std::string(TypeName(type)) + " expected but " +
                   TypeName(node->type) + " found");
    return nullptr;
}

const TExprCode* TCompiler::ConvertTo(const TExprCode* node, const TTypeDesc* desc, TPos pos) {
    if (node == nullptr || desc == nullptr) return nullptr;
    if (desc->type != TType::Array && desc->type != TType::Record && desc->type != TType::Object)
        return Convert(node, desc->type, pos, WideDesc(desc), desc == cardinalDesc_ && desc != nullptr);
    if (node->type == desc->type && SameType(node->desc, desc)) return node;
    if (OpenArrayFits(node->desc, desc)) {
        auto* n = Node<TStaticToDynamic>(TType::Array, node->pos);
        n->desc = desc;
        n->a = node;
        n->count = node->desc->Count();
        return n;
    }
    if (desc->type == TType::Object && node->type == TType::Object && node->desc != nullptr &&
        (node->desc->kind == TTypeDesc::TKind::Nil ||
         (node->desc->cls != nullptr && desc->cls != nullptr && node->desc->cls->InheritsFrom(desc->cls))))
        return node;
    Error(pos, "Incompatible types: " + desc->name + " expected but " +
                   (node->desc != nullptr ? node->desc->name : std::string(TypeName(node->type))) + " found");
    return nullptr;
}

const TExprCode* TCompiler::ValueFor(const TExpr* e, const TTypeDesc* desc) {
    if (e == nullptr || desc == nullptr) return nullptr;
    const auto* list = As<TArrayConst>(e);
    const auto* set = As<TSetCtor>(e);
    if (desc->type == TType::Array && (list != nullptr || set != nullptr)) {
        const std::vector<TExpr*>& elements = list != nullptr ? list->elements : set->elements;
        if (desc->kind == TTypeDesc::TKind::StaticArray && elements.size() != desc->Count()) {
            Error(e->pos, std::to_string(desc->Count()) + " elements expected but " +
                              std::to_string(elements.size()) + " found");
            return nullptr;
        }
        auto* n = Node<TAggregateCtor>(TType::Array, e->pos);
        n->desc = desc;
        for (const TExpr* el : elements) {
            if (As<TRange>(el) != nullptr) {
                Error(el->pos, "A range cannot be an element of an array");
                return nullptr;
            }
            const TExprCode* item = ValueFor(el, desc->elem);
            if (item == nullptr) return nullptr;
            n->items.push_back(item);
        }
        return n;
    }
    if (desc->type == TType::Record) {
        if (const auto* rec = As<TRecordConst>(e)) {
            auto* n = Node<TAggregateCtor>(TType::Record, e->pos);
            n->desc = desc;
            n->items.assign(desc->fields.size(), nullptr);
            for (const TRecordConst::TFieldValue& f : rec->fields) {
                std::size_t k = 0;
                while (k < desc->fields.size() && Key(desc->fields[k].name) != Key(f.name.name)) ++k;
                if (k == desc->fields.size()) {
                    Error(f.name.pos, "Unknown field " + Quote(f.name.name) + " of " + desc->name);
                    return nullptr;
                }
                n->items[k] = ValueFor(f.value, desc->fields[k].desc);
                if (n->items[k] == nullptr) return nullptr;
            }
            return n;
        }
    }
    return ConvertTo(Expr(e), desc, e->pos);
}

const TExprCode* TCompiler::IndexExpr(const TIndex& e) {
    // "Obj.Prop[i]" and "Obj[i]": indexed properties.
    const TExprCode* object = nullptr;
    const THostProperty* prop = nullptr;
    TPos propPos = e.pos;
    if (const auto* member = As<TMember>(e.object)) {
        const TExprCode* base = Expr(member->object);
        if (base == nullptr) return nullptr;
        const THostProperty* named = base->type == TType::Object && base->desc != nullptr && base->desc->cls != nullptr
                                         ? base->desc->cls->FindProperty(member->member.name)
                                         : nullptr;
        if (named != nullptr && named->indexed) {
            prop = named;
            object = base;
            propPos = member->member.pos;
        } else {
            object = MemberOf(base, member->member, nullptr, member->pos);
            if (object == nullptr) return nullptr;
        }
    } else {
        object = Expr(e.object);
    }
    // "Obj[i]": the default property of the object's class.
    if (prop == nullptr) {
        if (object != nullptr && object->type == TType::Object && object->desc != nullptr &&
            object->desc->cls != nullptr) {
            prop = object->desc->cls->defaultProperty.empty()
                       ? nullptr
                       : object->desc->cls->FindProperty(object->desc->cls->defaultProperty);
            if (prop == nullptr) {
                Error(e.pos, object->desc->cls->name + " has no default property");
                return nullptr;
            }
        }
    }
    if (prop != nullptr) {
        if (e.indexes.size() != 1) {
            Error(e.pos, "Property " + Quote(prop->name) + " takes one index");
            return nullptr;
        }
        auto* n = Node<TPropertyLoad>(prop->type, propPos);
        n->ansi = p_.ansi;
        n->desc = prop->cls != nullptr ? ClassDesc(prop->cls) : nullptr;
        n->object = object;
        n->property = prop;
        n->index = Convert(Expr(e.indexes[0]), prop->indexType, e.indexes[0]->pos);
        return n->index == nullptr ? nullptr : n;
    }
    for (const TExpr* index : e.indexes) {
        if (object == nullptr) return nullptr;
        object = PartOf(object, index, e.pos);
    }
    return object;
}

const TExprCode* TCompiler::PartOf(const TExprCode* object, const TExpr* indexTree, TPos pos) {
    const TExprCode* index = Convert(Expr(indexTree), TType::Integer, indexTree->pos);
    if (index == nullptr) return nullptr;
    if (object->type == TType::String) {
        auto* n = Node<TCharLoad>(TType::String, pos);
        n->bytes = p_.ansi;
        n->text = object;
        n->index = index;
        return n;
    }
    if (object->type != TType::Array || object->desc == nullptr) {
        Error(pos, std::string("Indexes apply to arrays and strings, not to ") + TypeName(object->type));
        return nullptr;
    }
    auto* n = Node<TPartLoad>(object->desc->elem->type, pos);
    n->desc = object->desc->elem;
    n->object = object;
    n->step = TStep{object->desc, 0, index, pos};
    return n;
}

const TExprCode* TCompiler::FieldOf(const TExprCode* object, const TIdent& member) {
    const TTypeDesc* desc = object->desc;
    for (std::size_t k = 0; k < desc->fields.size(); ++k) {
        if (Key(desc->fields[k].name) != Key(member.name)) continue;
        auto* n = Node<TPartLoad>(desc->fields[k].desc->type, member.pos);
        n->desc = desc->fields[k].desc;
        n->object = object;
        n->step = TStep{desc, static_cast<int>(k), nullptr, member.pos};
        return n;
    }
    Error(member.pos, "Unknown field " + Quote(member.name) + " of " + desc->name);
    return nullptr;
}

bool TCompiler::AddSteps(const TExpr* e, TPath& path, const TTypeDesc*& desc, TVarSym*& var, bool report,
                         const TExprCode** charIndex) {
    if (const auto* name = As<TName>(e)) {
        TSymbol* sym = Lookup(name->name);
        NoteUse(name->pos, name->name, sym);
        if (sym != nullptr && sym->kind == TSymbol::TKind::Var)
            var = sym->var;
        else if (sym != nullptr && sym->kind == TSymbol::TKind::Routines)
            var = ResultOf(*sym);
        if (var == nullptr) {
            if (report) Error(name->pos, "Cannot assign to " + Quote(name->name));
            return false;
        }
        var->used = true;
        path.base = PlaceFor(var);
        desc = var->desc != nullptr ? var->desc : ScalarDesc(var->place.type);
        return true;
    }
    if (const auto* index = As<TIndex>(e)) {
        if (!AddSteps(index->object, path, desc, var, report, nullptr)) return false;
        for (std::size_t k = 0; k < index->indexes.size(); ++k) {
            const TExpr* i = index->indexes[k];
            const bool last = k + 1 == index->indexes.size();
            if (desc->type == TType::String && last && charIndex != nullptr) {
                *charIndex = Convert(Expr(i), TType::Integer, i->pos);
                return *charIndex != nullptr;
            }
            if (desc->type != TType::Array) {
                if (report) Error(i->pos, std::string("Indexes apply to arrays and strings, not to ") + TypeName(desc->type));
                return false;
            }
            const TExprCode* code = Convert(Expr(i), TType::Integer, i->pos);
            if (code == nullptr) return false;
            path.steps.push_back(TStep{desc, 0, code, index->pos});
            desc = desc->elem;
        }
        return true;
    }
    if (const auto* member = As<TMember>(e)) {
        if (!AddSteps(member->object, path, desc, var, report, nullptr)) return false;
        if (desc->type != TType::Record) {
            if (report) Error(member->member.pos, "Only fields of records can be assigned");
            return false;
        }
        for (std::size_t k = 0; k < desc->fields.size(); ++k) {
            if (Key(desc->fields[k].name) != Key(member->member.name)) continue;
            path.steps.push_back(TStep{desc, static_cast<int>(k), nullptr, member->member.pos});
            desc = desc->fields[k].desc;
            return true;
        }
        if (report) Error(member->member.pos, "Unknown field " + Quote(member->member.name) + " of " + desc->name);
        return false;
    }
    if (report) Error(e != nullptr ? e->pos : TPos{}, "Only variables can be assigned");
    return false;
}

bool TCompiler::UseVar(TVarSym* var, TPos) {
    var->used = true;
    return true;
}

// The place of a variable as seen from the routine being compiled: a variable of an enclosing
// routine is reached through the static links, one per level of nesting between the two.
TPlace TCompiler::PlaceFor(const TVarSym* var) const {
    TPlace pl = var->place;
    if (var->owner == nullptr || var->owner == routine_ || routine_ == nullptr) return pl;
    pl.hops = routine_->level - var->owner->level;
    pl.kind = pl.kind == TPlaceKind::Ref ? TPlaceKind::OuterRef : TPlaceKind::Outer;
    return pl;
}

// The result of the function being compiled or of one around it, when `routines` names it.
TVarSym* TCompiler::ResultOf(const TSymbol& routines) const {
    for (const TRoutineSym* r = routine_; r != nullptr; r = r->parent) {
        if (r->resultVar == nullptr) continue;
        for (const TRoutineSym* named : routines.routines)
            if (named == r) return r->resultVar;
    }
    return nullptr;
}

const TExprCode* TCompiler::Load(TVarSym* var) {
    const TPlace pl = PlaceFor(var);
    TExprCode* n = nullptr;
    if (pl.type == TType::Integer && pl.kind == TPlaceKind::Local) {
        auto* l = p_.New<TLocalInt>();
        l->k = pl.index;
        n = l;
    } else if (pl.type == TType::Integer && pl.kind == TPlaceKind::Global) {
        auto* l = p_.New<TGlobalInt>();
        l->k = pl.index;
        n = l;
    } else if (pl.type == TType::Float && pl.kind == TPlaceKind::Local) {
        auto* l = p_.New<TLocalFloat>();
        l->k = pl.index;
        n = l;
    } else if (pl.type == TType::Float && pl.kind == TPlaceKind::Global) {
        auto* l = p_.New<TGlobalFloat>();
        l->k = pl.index;
        n = l;
    } else {
        auto* l = p_.New<TLoadNode>();
        l->place = pl;
        l->shareEmpty = !p_.ansi && var->desc != nullptr && var->desc->kind == TTypeDesc::TKind::DynArray;
        n = l;
    }
    n->type = pl.type;
    n->desc = var->desc;
    n->pos = var->pos;
    return n;
}

const TExprCode* TCompiler::Expr(const TExpr* e) {
    if (e == nullptr) return nullptr;
    switch (e->kind) {
        case TNodeKind::IntLit:
            return p_.New<TConstNode>(TValue::Int(static_cast<const TIntLit*>(e)->value));
        case TNodeKind::RealLit:
            return p_.New<TConstNode>(TValue::Float(static_cast<const TRealLit*>(e)->value));
        case TNodeKind::StrLit: {
            // ps strings are bytes of the ANSI code page; the text passed through it already.
            const std::string& text = static_cast<const TStrLit*>(e)->value;
            return p_.New<TConstNode>(TValue::Str(p_.ansi ? rtl::Utf8ToAnsi(text) : text));
        }
        case TNodeKind::BoolLit:
            return p_.New<TConstNode>(TValue::Bool(static_cast<const TBoolLit*>(e)->value));
        case TNodeKind::Name:
            return NameExpr(*static_cast<const TName*>(e), false);
        case TNodeKind::Binary:
            return Binary(*static_cast<const TBinary*>(e));
        case TNodeKind::Unary:
            return Unary(*static_cast<const TUnary*>(e));
        case TNodeKind::Call: {
            const auto* c = static_cast<const TCall*>(e);
            return CallExpr(c->callee, c->args, c->pos, false);
        }
        case TNodeKind::Member:
            return MemberExpr(*static_cast<const TMember*>(e), nullptr, e->pos);
        case TNodeKind::NilLit: {
            auto* n = p_.New<TConstNode>(TValue::Box(TType::Object, {}));
            n->desc = NilDesc();
            n->pos = e->pos;
            return n;
        }
        case TNodeKind::Index:
            return IndexExpr(*static_cast<const TIndex*>(e));
        default:
            Error(e->pos, "A constructor needs the type of the place it is assigned to");
            return nullptr;
    }
}

const TExprCode* TCompiler::NameExpr(const TName& e, bool asStatement) {
    TSymbol* sym = Lookup(e.name);
    NoteUse(e.pos, e.name, sym);
    if (sym == nullptr) {
        Error(e.pos, "Unknown name " + Quote(e.name));
        return nullptr;
    }
    switch (sym->kind) {
        case TSymbol::TKind::Var: {
            if (!UseVar(sym->var, e.pos)) return nullptr;
            if (asStatement) {
                Error(e.pos, "Statement expected but variable " + Quote(e.name) + " found");
                return nullptr;
            }
            TExprCode* n = const_cast<TExprCode*>(Load(sym->var));
            n->pos = e.pos;
            return n;
        }
        case TSymbol::TKind::Const: {
            auto* n = p_.New<TConstNode>(sym->value);
            n->desc = sym->desc;
            n->pos = e.pos;
            return n;
        }
        case TSymbol::TKind::Routines:
        case TSymbol::TKind::HostFunctions:
            return CallExpr(&e, {}, e.pos, asStatement);
        case TSymbol::TKind::HostVar: {
            auto* n = Node<THostLoad>(sym->hostVar->type, e.pos);
            n->var = OwnHostVar(sym->hostVar);
            n->ansi = p_.ansi;
            return n;
        }
        default:
            Error(e.pos, Quote(e.name) + " is a type, not a value");
            return nullptr;
    }
}

const TExprCode* TCompiler::Unary(const TUnary& e) {
    const TExprCode* a = Expr(e.operand);
    if (a == nullptr) return nullptr;
    TExprCode* n = nullptr;
    if (e.op == TOp::Not && a->type == TType::Boolean) {
        auto* x = Node<TBoolNot>(TType::Boolean, e.pos);
        x->a = a;
        n = x;
    } else if (e.op == TOp::Not && a->type == TType::Integer) {
        auto* x = Node<TIntNot>(TType::Integer, e.pos);
        x->a = a;
        if (Card(a)) return ToCardinal(x);
        n = x;
    } else if (e.op == TOp::Neg && a->type == TType::Integer) {
        auto* x = Node<TIntNeg>(TType::Integer, e.pos);
        x->a = a;
        x->narrow = p_.ansi && !Wide(a);
        if (Card(a)) return ToCardinal(x);
        if (Wide(a)) x->desc = int64Desc_;
        n = x;
    } else if (e.op == TOp::Neg && a->type == TType::Float) {
        auto* x = Node<TFloatNeg>(TType::Float, e.pos);
        x->a = a;
        n = x;
    } else if (e.op == TOp::Plus && (a->type == TType::Integer || a->type == TType::Float)) {
        return a;
    } else {
        Error(e.pos, "Operator " + Quote(OpSpelling(e.op)) + " cannot be applied to " + TypeName(a->type));
        return nullptr;
    }
    n->constant = a->constant;
    if (n->constant) {
        if (std::optional<TValue> v = Fold(n, e.pos)) return p_.New<TConstNode>(*v);
        return nullptr;
    }
    return n;
}

const TExprCode* TCompiler::Binary(const TBinary& e) {
    if (e.op == TOp::In) {
        const TExprCode* a = Expr(e.left);
        const auto* set = As<TSetCtor>(e.right);
        if (set == nullptr) {
            Error(e.pos, "'in' is supported with a set constructor of integers only");
            return nullptr;
        }
        // Sets of small ordinals: Integers and enumerations, or one-character strings.
        auto build = [&](auto* n, TType type) -> const TExprCode* {
            n->a = a == nullptr ? nullptr : Convert(a, type, e.left->pos);
            for (const TExpr* el : set->elements) {
                if (const auto* range = As<TRange>(el)) {
                    n->ranges.emplace_back(Convert(Expr(range->low), type, el->pos),
                                           Convert(Expr(range->high), type, el->pos));
                } else {
                    n->ranges.emplace_back(Convert(Expr(el), type, el->pos), nullptr);
                }
                if (n->ranges.back().first == nullptr || (As<TRange>(el) && n->ranges.back().second == nullptr))
                    return nullptr;
            }
            return n->a == nullptr ? nullptr : n;
        };
        if (a != nullptr && a->type == TType::String) return build(Node<TStrIn>(TType::Boolean, e.pos), TType::String);
        return build(Node<TIntIn>(TType::Boolean, e.pos), TType::Integer);
    }
    if (e.op == TOp::Is || e.op == TOp::As) {
        Error(e.pos, Quote(OpSpelling(e.op)) + " is not supported");
        return nullptr;
    }
    const TExprCode* a = Expr(e.left);
    const TExprCode* b = Expr(e.right);
    if (a == nullptr || b == nullptr) return nullptr;
    return Combine(e.op, e.pos, a, b);
}

const TExprCode* TCompiler::Combine(TOp op, TPos pos, const TExprCode* a, const TExprCode* b) {
    const TType ta = a->type;
    const TType tb = b->type;
    const bool ints = ta == TType::Integer && tb == TType::Integer;
    const bool numbers =
        (ta == TType::Integer || ta == TType::Float) && (tb == TType::Integer || tb == TType::Float);
    const bool bools = ta == TType::Boolean && tb == TType::Boolean;
    const bool strings = ta == TType::String && tb == TType::String;
    const TExprCode* n = nullptr;
    if (ta == TType::Object && tb == TType::Object && (op == TOp::Eq || op == TOp::Ne)) {
        auto* same = Node<TObjectSame>(TType::Boolean, pos);
        same->a = a, same->b = b, same->negate = op == TOp::Ne;
        return same;
    }
    auto fa = [&] { return Convert(a, TType::Float, pos); };
    auto fb = [&] { return Convert(b, TType::Float, pos); };
    switch (op) {
        case TOp::Add:
            if (ints)
                n = IntBin<TIntOp::Add>(pos, a, b);
            else if (numbers)
                n = Bin<TFloatBinary<TFloatOp::Add>>(TType::Float, pos, fa(), fb());
            else if (strings)
                n = Bin<TStrConcat>(TType::String, pos, a, b);
            break;
        case TOp::Sub:
            if (ints)
                n = IntBin<TIntOp::Sub>(pos, a, b);
            else if (numbers)
                n = Bin<TFloatBinary<TFloatOp::Sub>>(TType::Float, pos, fa(), fb());
            break;
        case TOp::Mul:
            if (ints)
                n = IntBin<TIntOp::Mul>(pos, a, b);
            else if (numbers)
                n = Bin<TFloatBinary<TFloatOp::Mul>>(TType::Float, pos, fa(), fb());
            break;
        case TOp::Divide:
            if (numbers) n = Bin<TFloatBinary<TFloatOp::Divide>>(TType::Float, pos, fa(), fb());
            break;
        case TOp::Div:
            if (ints) n = IntBin<TIntOp::Div>(pos, a, b);
            break;
        case TOp::Mod:
            if (ints) n = IntBin<TIntOp::Mod>(pos, a, b);
            break;
        case TOp::Shl:
            if (ints) n = IntBin<TIntOp::Shl>(pos, a, b);
            break;
        case TOp::Shr:
            if (ints) n = IntBin<TIntOp::Shr>(pos, a, b);
            break;
        case TOp::And:
            if (bools)
                n = Bin<TBoolBinary<TBoolOp::And>>(TType::Boolean, pos, a, b);
            else if (ints)
                n = IntBin<TIntOp::And>(pos, a, b);
            break;
        case TOp::Or:
            if (bools)
                n = Bin<TBoolBinary<TBoolOp::Or>>(TType::Boolean, pos, a, b);
            else if (ints)
                n = IntBin<TIntOp::Or>(pos, a, b);
            break;
        case TOp::Xor:
            if (bools)
                n = Bin<TBoolBinary<TBoolOp::Xor>>(TType::Boolean, pos, a, b);
            else if (ints)
                n = IntBin<TIntOp::Xor>(pos, a, b);
            break;
        case TOp::Eq:
        case TOp::Ne:
        case TOp::Lt:
        case TOp::Gt:
        case TOp::Le:
        case TOp::Ge: {
            TType t = TType::Void;
            if (ints || bools)
                t = TType::Integer;
            else if (numbers)
                t = TType::Float, a = fa(), b = fb();
            else if (strings)
                t = TType::String;
            if (t == TType::Void) break;
            switch (op) {
                case TOp::Eq:
                    n = Cmp<TCmp::Eq>(t, pos, a, b);
                    break;
                case TOp::Ne:
                    n = Cmp<TCmp::Ne>(t, pos, a, b);
                    break;
                case TOp::Lt:
                    n = Cmp<TCmp::Lt>(t, pos, a, b);
                    break;
                case TOp::Gt:
                    n = Cmp<TCmp::Gt>(t, pos, a, b);
                    break;
                case TOp::Le:
                    n = Cmp<TCmp::Le>(t, pos, a, b);
                    break;
                default:
                    n = Cmp<TCmp::Ge>(t, pos, a, b);
                    break;
            }
            break;
        }
        default:
            break;
    }
    if (n == nullptr) {
        Error(pos, "Operator " + Quote(OpSpelling(op)) + " cannot be applied to " + TypeName(ta) + " and " +
                       TypeName(tb));
        return nullptr;
    }
    return n;
}

std::optional<TPlace> TCompiler::PlaceOf(const TExpr* e) {
    const auto* name = As<TName>(e);
    if (name == nullptr) return std::nullopt;
    TSymbol* sym = Lookup(name->name);
    if (sym == nullptr || sym->kind != TSymbol::TKind::Var || sym->var->typedConst) return std::nullopt;
    return PlaceFor(sym->var);
}

int TCompiler::ChooseOverload(const std::string& name, TPos pos,
                              const std::vector<std::vector<TSigParam>>& candidates,
                              const std::vector<const TExprCode*>& args,
                              const std::vector<std::optional<TPlace>>& places) {
    int best = -1;
    int bestCost = 0;
    bool ambiguous = false;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const std::vector<TSigParam>& sig = candidates[c];
        if (args.size() > sig.size()) continue;
        int cost = 0;
        bool fits = true;
        for (std::size_t k = 0; k < sig.size() && fits; ++k) {
            if (k >= args.size()) {
                fits = sig[k].hasDefault;
                continue;
            }
            const TType at = args[k]->type;
            const TTypeDesc* want = sig[k].desc;
            const TTypeDesc* have = args[k]->desc;
            const bool sameShape =
                want == nullptr || !Structured(sig[k].type) || SameType(have, want) ||
                (!sig[k].byRef && OpenArrayFits(have, want)) ||
                (want->type == TType::Object && have != nullptr &&
                 (have->kind == TTypeDesc::TKind::Nil ||
                  (have->cls != nullptr && want->cls != nullptr && have->cls->InheritsFrom(want->cls))));
            if (sig[k].byRef)
                fits = at == sig[k].type && sameShape && places[k].has_value();
            else if (at == sig[k].type && sameShape)
                continue;
            else if (at == TType::Integer && sig[k].type == TType::Float)
                ++cost;
            else
                fits = false;
        }
        if (!fits) continue;
        if (best < 0 || cost < bestCost) {
            best = static_cast<int>(c);
            bestCost = cost;
            ambiguous = false;
        } else if (cost == bestCost) {
            ambiguous = true;
        }
    }
    if (best >= 0 && ambiguous) {
        Error(pos, "Ambiguous call of " + Quote(name) + ": more than one overload fits");
        return -1;
    }
    if (best >= 0) return best;
    if (candidates.size() == 1) {
        const std::vector<TSigParam>& sig = candidates[0];
        std::size_t required = 0;
        while (required < sig.size() && !sig[required].hasDefault) ++required;
        if (args.size() < required || args.size() > sig.size()) {
            Error(pos, Quote(name) + " takes " +
                           (required == sig.size()
                                ? std::to_string(required)
                                : std::to_string(required) + " to " + std::to_string(sig.size())) +
                           " argument" + (sig.size() == 1 && required == 1 ? "" : "s") + ", " +
                           std::to_string(args.size()) + " given");
            return -1;
        }
        for (std::size_t k = 0; k < args.size(); ++k) {
            if (sig[k].byRef && !places[k]) {
                Error(pos, "Argument " + std::to_string(k + 1) + " of " + Quote(name) +
                               " must be a variable of the script (var parameter)");
                return -1;
            }
            if (sig[k].byRef ? args[k]->type != sig[k].type
                             : !(args[k]->type == sig[k].type ||
                                 (args[k]->type == TType::Integer && sig[k].type == TType::Float))) {
                Error(pos, "Argument " + std::to_string(k + 1) + " of " + Quote(name) + ": " +
                               TypeName(sig[k].type) + " expected but " + TypeName(args[k]->type) + " found");
                return -1;
            }
        }
    }
    std::string types;
    for (const TExprCode* a : args) types += (types.empty() ? "" : ", ") + std::string(TypeName(a->type));
    Error(pos, "No overload of " + Quote(name) + " takes (" + types + ")");
    return -1;
}

std::vector<TArgCode> TCompiler::BuildArgs(const std::vector<TSigParam>& sig,
                                           const std::vector<const TExprCode*>& args,
                                           const std::vector<std::optional<TPlace>>& places,
                                           const std::vector<const TPath*>& paths,
                                           const std::vector<const TExprCode*>& defaults, TPos pos, bool wideInts) {
    std::vector<TArgCode> out(sig.size());
    for (std::size_t k = 0; k < sig.size(); ++k) {
        if (k >= args.size()) {
            out[k].value = defaults[k];
        } else if (sig[k].byRef) {
            out[k].place = *places[k];
            out[k].path = paths[k];
            out[k].byRef = true;
            out[k].narrow = p_.ansi && sig[k].type == TType::Integer && !Wide(args[k]);
            out[k].unsigned32 = sig[k].type == TType::Integer && Card(args[k]);
        } else {
            out[k].value = sig[k].desc != nullptr ? ConvertTo(args[k], sig[k].desc, pos)
                                                  : Convert(args[k], sig[k].type, pos, wideInts);
        }
    }
    return out;
}

bool TCompiler::CompileArgs(const std::vector<TExpr*>& argTrees, std::vector<const TExprCode*>& args,
                            std::vector<std::optional<TPlace>>& places, std::vector<const TPath*>& paths) {
    bool failed = false;
    for (const TExpr* a : argTrees) {
        const auto* set = As<TSetCtor>(a);
        args.push_back(set != nullptr ? ConstArray(*set) : Expr(a));
        places.push_back(PlaceOf(a));
        paths.push_back(nullptr);
        // A part of an array or a record may be a var argument.
        if (args.back() != nullptr && !places.back() && (As<TIndex>(a) != nullptr || As<TMember>(a) != nullptr)) {
            auto* holder = p_.New<TPathCode>();
            TVarSym* var = nullptr;
            const TTypeDesc* desc = nullptr;
            if (AddSteps(a, holder->path, desc, var, false, nullptr) && !var->constParam && !var->typedConst) {
                places.back() = holder->path.base;
                places.back()->type = desc->type;
                holder->path.base.type = desc->type;
                paths.back() = &holder->path;
            }
        }
        failed = failed || args.back() == nullptr;
    }
    return !failed;
}

const TExprCode* TCompiler::CallExpr(const TExpr* callee, const std::vector<TExpr*>& argTrees, TPos pos,
                                     bool asStatement) {
    if (const auto* member = As<TMember>(callee)) return MemberExpr(*member, &argTrees, pos);
    const auto* name = As<TName>(callee);
    if (name == nullptr) {
        Error(pos, "Only routines can be called");
        return nullptr;
    }
    TSymbol* sym = Lookup(name->name);
    NoteUse(name->pos, name->name, sym);
    // The array routines take arrays of any type, and types: unless the script or its host
    // declares a routine of that name.
    const std::string key = Key(name->name);
    if ((key == "high" || key == "low" || key == "setlength" || key == "length" || key == "assigned") &&
        (sym == nullptr || (sym->kind == TSymbol::TKind::HostFunctions && IsStandard(sym->hostFunctions.front())))) {
        bool handled = false;
        const TExprCode* n = Intrinsic(name->name, argTrees, pos, asStatement, handled);
        if (handled) return n;
    }
    if (sym == nullptr) {
        Error(name->pos, "Unknown name " + Quote(name->name));
        return nullptr;
    }
    if (sym->kind != TSymbol::TKind::Routines && sym->kind != TSymbol::TKind::HostFunctions) {
        Error(name->pos, Quote(name->name) + " is not a routine");
        return nullptr;
    }
    std::vector<const TExprCode*> args;
    std::vector<std::optional<TPlace>> places;
    std::vector<const TPath*> paths;
    if (!CompileArgs(argTrees, args, places, paths)) return nullptr;
    std::vector<std::vector<TSigParam>> candidates;
    if (sym->kind == TSymbol::TKind::Routines) {
        for (const TRoutineSym* r : sym->routines) {
            std::vector<TSigParam> sig;
            for (const TParamInfo& prm : r->params)
                sig.push_back({prm.type, prm.mode == TParamMode::Var || prm.mode == TParamMode::Out,
                               prm.def != nullptr,
                               Structured(prm.type) || WideDesc(prm.desc) ? prm.desc
                                                                                                        : nullptr});
            candidates.push_back(std::move(sig));
        }
    } else {
        for (const THostFunction* f : sym->hostFunctions) {
            std::vector<TSigParam> sig;
            for (const THostParam& prm : f->params)
                sig.push_back({prm.type, prm.isVar, false, prm.cls != nullptr ? ClassDesc(prm.cls) : nullptr});
            candidates.push_back(std::move(sig));
        }
    }
    const int chosen = ChooseOverload(name->name, pos, candidates, args, places);
    if (chosen < 0) return nullptr;
    const std::vector<TSigParam>& sig = candidates[static_cast<std::size_t>(chosen)];
    TType result;
    TExprCode* node;
    if (sym->kind == TSymbol::TKind::Routines) {
        const TRoutineSym* r = sym->routines[static_cast<std::size_t>(chosen)];
        std::vector<const TExprCode*> defaults;
        for (const TParamInfo& prm : r->params) defaults.push_back(prm.def);
        auto* call = Node<TCallNode>(r->result, pos);
        call->desc = r->resultDesc;
        call->routine = r->code;
        // The callee is declared in the caller or in a routine around it.
        if (r->parent != nullptr && routine_ != nullptr) call->linkHops = routine_->level - r->level + 1;
        call->args = BuildArgs(sig, args, places, paths, defaults, pos);
        result = r->result;
        node = call;
    } else {
        const THostFunction* f = sym->hostFunctions[static_cast<std::size_t>(chosen)];
        // The program keeps its own copy of the host's functions; the standard ones live forever.
        const bool standard = IsStandard(f);
        if (!standard) {
            const THostFunction*& copy = hostCopies_[f];
            if (copy == nullptr) {
                p_.hostFunctions.push_back(std::make_unique<THostFunction>(*f));
                copy = p_.hostFunctions.back().get();
            }
            f = copy;
        }
        auto* call = Node<THostCallNode>(f->result, pos);
        call->function = f;
        call->quick = standard;
        call->ansi = p_.ansi && !standard;
        // ps: an Integer result is 32 bits, except where the routine gives an Int64 (Round, Trunc
        // and DateTimeToUnix, as in Pascal Script; a declaration that says Int64 or Cardinal).
        if (p_.ansi && f->result == TType::Integer) {
            if (WideResult(f, standard)) call->desc = int64Desc_;
            else call->narrow = true;
        }
        // The standard routines take 64-bit integers in both dialects (IntToStr of an Int64).
        call->args = BuildArgs(sig, args, places, paths, std::vector<const TExprCode*>(sig.size()), pos, standard);
        result = f->result;
        node = call;
        if (p_.ansi && !standard && f->result == TType::Integer && Key(f->resultTypeName) == "cardinal")
            node = const_cast<TExprCode*>(ToCardinal(call));
    }
    if (result == TType::Void && !asStatement) {
        Error(pos, "Procedure " + Quote(name->name) + " has no value");
        return nullptr;
    }
    return node;
}

// "[a, b, ...]" as the argument of an "array of const" parameter: scalars of any type.
const TExprCode* TCompiler::ConstArray(const TSetCtor& set) {
    auto* n = Node<TConstArrayNode>(TType::ConstArray, set.pos);
    for (const TExpr* el : set.elements) {
        if (As<TRange>(el) != nullptr) {
            Error(el->pos, "A range cannot be an element of an array of const");
            return nullptr;
        }
        const TExprCode* item = Expr(el);
        if (item == nullptr) return nullptr;
        if (item->type != TType::Integer && item->type != TType::Float && item->type != TType::Boolean &&
            item->type != TType::String) {
            Error(el->pos, std::string("An array of const cannot hold a value of the type ") + TypeName(item->type));
            return nullptr;
        }
        n->items.push_back(item);
    }
    return n;
}

// Length, High and Low of arrays and enumeration types, SetLength of dynamic arrays and strings.
// `handled` is false when the standard routine of the name applies instead (Length of a string).
const TExprCode* TCompiler::Intrinsic(const std::string& name, const std::vector<TExpr*>& args, TPos pos,
                                      bool asStatement, bool& handled) {
    handled = true;
    const std::string key = Key(name);
    if (key == "setlength") {
        if (args.size() != 2) {
            Error(pos, "'SetLength' takes 2 arguments, " + std::to_string(args.size()) + " given");
            return nullptr;
        }
        TPath path;
        const TTypeDesc* desc = nullptr;
        TVarSym* var = nullptr;
        if (!AddSteps(args[0], path, desc, var, true, nullptr)) return nullptr;
        if (desc->kind != TTypeDesc::TKind::DynArray && desc->type != TType::String) {
            Error(args[0]->pos, "'SetLength' needs a dynamic array or a string, not " + desc->name);
            return nullptr;
        }
        if (var->constParam || var->typedConst) {
            Error(args[0]->pos, "Constant " + Quote(var->name) + " cannot be changed");
            return nullptr;
        }
        const TExprCode* count = Convert(Expr(args[1]), TType::Integer, args[1]->pos);
        if (count == nullptr) return nullptr;
        if (!asStatement) {
            Error(pos, "Procedure 'SetLength' has no value");
            return nullptr;
        }
        auto* st = p_.New<TSetLength>();
        st->bytes = p_.ansi;
        st->pos = pos;
        st->path = std::move(path);
        st->desc = desc->type == TType::String ? nullptr : desc;
        st->count = count;
        auto* n = Node<TStmtExpr>(TType::Void, pos);
        n->stmt = st;
        return n;
    }
    if (key == "assigned") {
        if (args.size() != 1) {
            Error(pos, "'Assigned' takes 1 argument, " + std::to_string(args.size()) + " given");
            return nullptr;
        }
        const TExprCode* object = Expr(args[0]);
        if (object == nullptr) return nullptr;
        if (object->type != TType::Object) {
            Error(args[0]->pos, std::string("'Assigned' needs an object, not ") + TypeName(object->type));
            return nullptr;
        }
        auto* nil = p_.New<TConstNode>(TValue::Box(TType::Object, {}));
        nil->desc = NilDesc();
        auto* n = Node<TObjectSame>(TType::Boolean, pos);
        n->a = object, n->b = nil, n->negate = true;
        return n;
    }
    if (args.size() != 1) {
        if (key == "length") {
            handled = false;
            return nullptr;
        }
        Error(pos, Quote(name) + " takes 1 argument, " + std::to_string(args.size()) + " given");
        return nullptr;
    }
    // High(TColor), Low(TTable): a type.
    const TTypeDesc* desc = nullptr;
    const TExprCode* value = nullptr;
    if (const auto* typeName = As<TName>(args[0])) {
        TSymbol* t = Lookup(typeName->name);
        if (t != nullptr && t->kind == TSymbol::TKind::Type) desc = t->desc != nullptr ? t->desc : ScalarDesc(t->type);
    }
    if (desc == nullptr) {
        value = Expr(args[0]);
        if (value == nullptr) return nullptr;
        desc = value->desc != nullptr ? value->desc : ScalarDesc(value->type);
    }
    auto constant = [&](std::int64_t v) {
        auto* c = p_.New<TConstNode>(TValue::Int(v));
        c->pos = pos;
        return c;
    };
    if (desc->kind == TTypeDesc::TKind::StaticArray)
        return constant(key == "length" ? desc->high - desc->low + 1 : key == "high" ? desc->high : desc->low);
    if (desc->kind == TTypeDesc::TKind::Enum && key != "length") return constant(key == "high" ? desc->high : desc->low);
    if (desc->kind == TTypeDesc::TKind::DynArray && value != nullptr) {
        if (key == "low") return constant(0);
        TExprCode* n = key == "length" ? static_cast<TExprCode*>(Node<TDynBound<TArrayBound::Length>>(TType::Integer, pos))
                                       : Node<TDynBound<TArrayBound::High>>(TType::Integer, pos);
        if (key == "length")
            static_cast<TDynBound<TArrayBound::Length>*>(n)->array = value;
        else
            static_cast<TDynBound<TArrayBound::High>*>(n)->array = value;
        return n;
    }
    if (key == "length") {
        handled = false;
        return nullptr;
    }
    Error(pos, Quote(name) + " needs an array, or an array or enumeration type");
    return nullptr;
}

const TTypeDesc* TCompiler::ClassDesc(const THostClass* cls) {
    const TTypeDesc*& desc = classDescs_[cls];
    if (desc == nullptr) {
        TTypeDesc* d = p_.NewType();
        d->kind = TTypeDesc::TKind::Class;
        d->type = TType::Object;
        d->cls = cls;
        d->name = cls->name;
        desc = d;
    }
    return desc;
}

const TTypeDesc* TCompiler::NilDesc() {
    if (nilDesc_ == nullptr) {
        TTypeDesc* d = p_.NewType();
        d->kind = TTypeDesc::TKind::Nil;
        d->type = TType::Object;
        d->name = "nil";
        nilDesc_ = d;
    }
    return nilDesc_;
}

const TExprCode* TCompiler::MemberExpr(const TMember& e, const std::vector<TExpr*>* args, TPos pos) {
    if (const auto* objName = As<TName>(e.object)) {
        TSymbol* sym = Lookup(objName->name);
        NoteUse(objName->pos, objName->name, sym);
        if (sym != nullptr && sym->kind == TSymbol::TKind::ExceptionClass) {
            if (!rtl::AnsiSameText(e.member.name, "Create")) {
                Error(e.member.pos, "Exception classes offer only 'Create'");
                return nullptr;
            }
            if (args == nullptr || args->size() != 1) {
                Error(pos, "'Create' takes 1 argument, the message");
                return nullptr;
            }
            const TExprCode* message = Convert(Expr((*args)[0]), TType::String, pos);
            if (message == nullptr) return nullptr;
            auto* n = Node<TExceptionCreate>(TType::Exception, pos);
            n->ansi = p_.ansi;
            n->cls = sym->cls;
            n->message = message;
            return n;
        }
        // "TStringList.Create", "TComponent.Create(AOwner)".
        if (sym != nullptr && sym->kind == TSymbol::TKind::Type && sym->desc != nullptr &&
            sym->desc->kind == TTypeDesc::TKind::Class) {
            const THostClass* cls = sym->desc->cls;
            if (!rtl::AnsiSameText(e.member.name, "Create")) {
                Error(e.member.pos, "Classes offer only 'Create'; " + Quote(e.member.name) + " needs an object");
                return nullptr;
            }
            if (!cls->create) {
                Error(e.member.pos, "Objects of the class " + Quote(cls->name) + " cannot be created");
                return nullptr;
            }
            const std::size_t want = cls->createTakesOwner ? 1 : 0;
            const std::size_t given = args != nullptr ? args->size() : 0;
            if (given != want) {
                Error(pos, "'" + cls->name + ".Create' takes " +
                               (want == 1 ? std::string("1 argument, the owner") : std::string("no arguments")) +
                               ", " + std::to_string(given) + " given");
                return nullptr;
            }
            auto* n = Node<TObjectCreate>(TType::Object, pos);
            n->desc = ClassDesc(cls);
            n->cls = cls;
            if (want == 1) {
                n->owner = ConvertTo(Expr((*args)[0]), ClassDesc(StandardClasses()[1]), (*args)[0]->pos);
                if (n->owner == nullptr) return nullptr;
            }
            return n;
        }
    }
    // dws: the methods of dynamic arrays; those that change the array need its place.
    if (dialect_ == TDialect::Dws) {
        static const char* const kChanging[] = {"Add", "Push", "Insert", "Delete", "Clear", "SetLength"};
        bool changing = false;
        for (const char* m : kChanging) changing = changing || rtl::AnsiSameText(e.member.name, m);
        TPath path;
        const TTypeDesc* desc = nullptr;
        TVarSym* var = nullptr;
        if (changing && AddSteps(e.object, path, desc, var, false, nullptr) &&
            desc->kind == TTypeDesc::TKind::DynArray)
            return ArrayChange(e, std::move(path), desc, var, args, pos);
    }
    const TExprCode* object = Expr(e.object);
    if (object == nullptr) return nullptr;
    return MemberOf(object, e.member, args, pos);
}

const TExprCode* TCompiler::ArrayChange(const TMember& e, TPath path, const TTypeDesc* desc, TVarSym* var,
                                        const std::vector<TExpr*>* args, TPos pos) {
    if (var->constParam || var->typedConst) {
        Error(e.object->pos, "Constant " + Quote(var->name) + " cannot be changed");
        return nullptr;
    }
    const std::string name = Key(e.member.name);
    const std::size_t given = args != nullptr ? args->size() : 0;
    auto argCount = [&](std::size_t low, std::size_t high) {
        if (given >= low && given <= high) return true;
        Error(pos, Quote(e.member.name) + " takes " + std::to_string(low) +
                       (high > low ? " or " + std::to_string(high) : std::string()) + " argument" +
                       (high == 1 ? "" : "s") + ", " + std::to_string(given) + " given");
        return false;
    };
    auto* expr = Node<TStmtExpr>(TType::Void, pos);
    if (name == "setlength") {
        if (!argCount(1, 1)) return nullptr;
        const TExprCode* count = Convert(Expr((*args)[0]), TType::Integer, (*args)[0]->pos);
        if (count == nullptr) return nullptr;
        auto* st = p_.New<TSetLength>();
        st->pos = pos, st->path = std::move(path), st->desc = desc, st->count = count;
        expr->stmt = st;
        return expr;
    }
    auto* st = p_.New<TArrayChange>();
    st->pos = pos;
    st->path = std::move(path);
    if (name == "add" || name == "push") {
        if (!argCount(1, 1)) return nullptr;
        st->op = TArrayChange::TOp::Add;
        st->value = ValueFor((*args)[0], desc->elem);
        if (st->value == nullptr) return nullptr;
    } else if (name == "insert") {
        if (!argCount(2, 2)) return nullptr;
        st->op = TArrayChange::TOp::Insert;
        st->index = Convert(Expr((*args)[0]), TType::Integer, (*args)[0]->pos);
        st->value = ValueFor((*args)[1], desc->elem);
        if (st->index == nullptr || st->value == nullptr) return nullptr;
    } else if (name == "delete") {
        if (!argCount(1, 2)) return nullptr;
        st->op = TArrayChange::TOp::Delete;
        st->index = Convert(Expr((*args)[0]), TType::Integer, (*args)[0]->pos);
        if (st->index == nullptr) return nullptr;
        if (given == 2) {
            st->count = Convert(Expr((*args)[1]), TType::Integer, (*args)[1]->pos);
            if (st->count == nullptr) return nullptr;
        }
    } else {
        if (!argCount(0, 0)) return nullptr;
        st->op = TArrayChange::TOp::Clear;
    }
    expr->stmt = st;
    return expr;
}

const TExprCode* TCompiler::MemberOf(const TExprCode* object, const TIdent& member, const std::vector<TExpr*>* args,
                                     TPos pos) {
    if (object->type == TType::Record) {
        if (args != nullptr) {
            Error(pos, "Fields of records cannot be called");
            return nullptr;
        }
        return FieldOf(object, member);
    }
    if (object->type == TType::Object) return ObjectMember(object, member, args, pos);
    // dws: the members of dynamic arrays that read them.
    if (object->type == TType::Array && dialect_ == TDialect::Dws && object->desc != nullptr &&
        object->desc->kind == TTypeDesc::TKind::DynArray) {
        const std::string name = Key(member.name);
        const std::size_t given = args != nullptr ? args->size() : 0;
        if ((name == "length" || name == "count" || name == "high" || name == "low") && given == 0) {
            if (name == "low") return p_.New<TConstNode>(TValue::Int(0));
            if (name == "high") {
                auto* n = Node<TDynBound<TArrayBound::High>>(TType::Integer, member.pos);
                n->array = object;
                return n;
            }
            auto* n = Node<TDynBound<TArrayBound::Length>>(TType::Integer, member.pos);
            n->array = object;
            return n;
        }
        if (name == "indexof" && given == 1) {
            const TTypeDesc* elem = object->desc->elem;
            if (elem->type != TType::Integer && elem->type != TType::Float && elem->type != TType::String &&
                elem->type != TType::Boolean) {
                Error(member.pos, "'IndexOf' takes arrays of Integer, Float, Boolean or String");
                return nullptr;
            }
            auto* n = Node<TArrayIndexOf>(TType::Integer, member.pos);
            n->array = object;
            n->value = ValueFor((*args)[0], elem);
            return n->value == nullptr ? nullptr : n;
        }
        Error(member.pos, "Unknown member " + Quote(member.name) + " of " + object->desc->name +
                              " (Add, Push, Insert, Delete, Clear, SetLength, IndexOf, Length, Count, High, Low)");
        return nullptr;
    }
    if (object->type != TType::Exception) {
        Error(member.pos, "Members are supported on records, objects and exceptions only");
        return nullptr;
    }
    if (args != nullptr && !args->empty()) {
        Error(pos, Quote(member.name) + " takes no arguments");
        return nullptr;
    }
    if (rtl::AnsiSameText(member.name, "Message")) {
        auto* n = Node<TExceptionMessage>(TType::String, member.pos);
        n->ansi = p_.ansi;
        n->object = object;
        return n;
    }
    if (rtl::AnsiSameText(member.name, "ClassName")) {
        auto* n = Node<TExceptionClassName>(TType::String, member.pos);
        n->object = object;
        return n;
    }
    Error(member.pos, "Unknown member " + Quote(member.name) + " of an exception");
    return nullptr;
}

const TExprCode* TCompiler::ObjectMember(const TExprCode* object, const TIdent& member,
                                         const std::vector<TExpr*>* args, TPos pos) {
    if (object->desc == nullptr || object->desc->cls == nullptr) {
        Error(member.pos, "nil has no members");
        return nullptr;
    }
    const THostClass* cls = object->desc->cls;
    const bool noArgs = args == nullptr || args->empty();
    if (rtl::AnsiSameText(member.name, "Free") || rtl::AnsiSameText(member.name, "ClassName")) {
        if (!noArgs) {
            Error(pos, Quote(member.name) + " takes no arguments");
            return nullptr;
        }
        if (rtl::AnsiSameText(member.name, "Free")) {
            auto* n = Node<TObjectFree>(TType::Void, member.pos);
            n->object = object;
            return n;
        }
        auto* n = Node<TObjectClassName>(TType::String, member.pos);
        n->object = object;
        return n;
    }
    if (const THostProperty* prop = cls->FindProperty(member.name)) {
        if (dict_ != nullptr) {
            auto [it, added] = memberInfos_.try_emplace(prop, 0);
            if (added) {
                TSymbolInfo info;
                info.name = prop->name;
                info.kind = TSymbolKind::Property;
                info.typeName = prop->cls != nullptr ? prop->cls->name : TypeName(prop->type);
                info.cls = cls;
                it->second = NewInfo(std::move(info));
            }
            NoteInfo(member.pos, member.name, it->second);
        }
        if (args != nullptr) {
            Error(pos, "Property " + Quote(member.name) + " cannot be called");
            return nullptr;
        }
        if (prop->indexed) {
            Error(member.pos, "Property " + Quote(member.name) + " needs an index");
            return nullptr;
        }
        auto* n = Node<TPropertyLoad>(prop->type, member.pos);
        n->ansi = p_.ansi;
        n->desc = prop->cls != nullptr ? ClassDesc(prop->cls) : nullptr;
        n->object = object;
        n->property = prop;
        return n;
    }
    const std::vector<const THostFunction*> methods = cls->FindMethods(member.name);
    if (methods.empty()) {
        Error(member.pos, "Unknown member " + Quote(member.name) + " of " + cls->name);
        return nullptr;
    }
    if (dict_ != nullptr) NoteInfo(member.pos, member.name, HostFunctionInfo(methods.front(), TSymbolKind::Method, cls));
    std::vector<const TExprCode*> argCodes;
    std::vector<std::optional<TPlace>> places;
    std::vector<const TPath*> paths;
    if (args != nullptr && !CompileArgs(*args, argCodes, places, paths)) return nullptr;
    std::vector<std::vector<TSigParam>> candidates;
    for (const THostFunction* f : methods) {
        std::vector<TSigParam> sig;
        for (const THostParam& prm : f->params) sig.push_back({prm.type, prm.isVar, false});
        candidates.push_back(std::move(sig));
    }
    const int chosen = ChooseOverload(cls->name + "." + member.name, pos, candidates, argCodes, places);
    if (chosen < 0) return nullptr;
    const THostFunction* f = methods[static_cast<std::size_t>(chosen)];
    auto* call = Node<THostCallNode>(f->result, member.pos);
    call->function = f;
    call->self = object;
    call->ansi = p_.ansi;
    call->narrow = p_.ansi && f->result == TType::Integer;
    // The standard classes' methods are quick, as the standard routines are.
    for (const THostClass* standard : StandardClasses()) call->quick = call->quick || cls == standard;
    call->args = BuildArgs(candidates[static_cast<std::size_t>(chosen)], argCodes, places, paths,
                           std::vector<const TExprCode*>(f->params.size()), pos);
    return call;
}

const TStmtCode* TCompiler::PropertyAssign(const TAssign& a, bool& isObject) {
    isObject = false;
    const TExprCode* object = nullptr;
    const TExpr* indexTree = nullptr;
    std::string name;
    TPos namePos = a.target->pos;
    if (const auto* member = As<TMember>(a.target)) {
        if (As<TName>(member->object) != nullptr || As<TMember>(member->object) != nullptr ||
            As<TIndex>(member->object) != nullptr || As<TCall>(member->object) != nullptr) {
            object = Expr(member->object);
            if (object == nullptr || object->type != TType::Object) return nullptr;
        }
        name = member->member.name;
        namePos = member->member.pos;
    } else if (const auto* index = As<TIndex>(a.target)) {
        if (index->indexes.size() != 1) return nullptr;
        indexTree = index->indexes[0];
        if (const auto* inner = As<TMember>(index->object)) {
            object = Expr(inner->object);
            if (object == nullptr) return nullptr;
            if (object->type != TType::Object) return nullptr;
            name = inner->member.name;
            namePos = inner->member.pos;
            // "Q.SQL[0] := ...": a property that is no indexed one gives the object indexed.
            const THostProperty* named =
                object->desc != nullptr && object->desc->cls != nullptr ? object->desc->cls->FindProperty(name) : nullptr;
            if (named != nullptr && !named->indexed) {
                object = MemberOf(object, inner->member, nullptr, inner->pos);
                if (object == nullptr) {
                    isObject = true;
                    return nullptr;
                }
                if (object->type != TType::Object) return nullptr;
                name.clear();
            }
        } else {
            object = Expr(index->object);
            if (object == nullptr || object->type != TType::Object) return nullptr;
        }
    }
    if (object == nullptr) return nullptr;
    isObject = true;
    if (object->desc == nullptr || object->desc->cls == nullptr) {
        Error(namePos, "nil has no members");
        return nullptr;
    }
    const THostClass* cls = object->desc->cls;
    if (name.empty()) name = cls->defaultProperty;
    const THostProperty* prop = name.empty() ? nullptr : cls->FindProperty(name);
    if (prop == nullptr) {
        Error(namePos, name.empty() ? cls->name + " has no default property" : "Unknown property " + Quote(name) + " of " + cls->name);
        return nullptr;
    }
    if (prop->indexed != (indexTree != nullptr)) {
        Error(namePos, "Property " + Quote(prop->name) + (prop->indexed ? " needs an index" : " takes no index"));
        return nullptr;
    }
    if (!prop->write) {
        Error(namePos, "Property " + Quote(prop->name) + " is read-only");
        return nullptr;
    }
    if (a.op != TAssignOp::Assign) {
        Error(a.pos, "Properties take ':=' only");
        return nullptr;
    }
    auto* n = p_.New<TPropertyStore>();
    n->pos = namePos;
    n->ansi = p_.ansi;
    n->object = object;
    n->property = prop;
    if (indexTree != nullptr) {
        n->index = Convert(Expr(indexTree), prop->indexType, indexTree->pos);
        if (n->index == nullptr) return nullptr;
    }
    n->value = ValueFor(a.value, prop->cls != nullptr ? ClassDesc(prop->cls) : ScalarDesc(prop->type));
    return n->value == nullptr ? nullptr : n;
}

// ---- statements

const TStmtCode* TCompiler::Block(const std::vector<TNode*>& stmts, TPos pos) {
    auto* block = p_.New<TBlockStmt>();
    block->pos = pos;
    PushScope();
    for (const TNode* s : stmts) StmtInto(s, *block);
    PopScope();
    if (block->stmts.size() == 1) return block->stmts.front();
    return block;
}

void TCompiler::StmtInto(const TNode* s, TBlockStmt& block) {
    if (s == nullptr) return;
    if (s->kind == TNodeKind::VarDecl || s->kind == TNodeKind::ConstDecl || s->kind == TNodeKind::TypeDecl ||
        s->kind == TNodeKind::Routine) {
        Decl(s, &block);
        return;
    }
    if (const TStmtCode* code = Stmt(s)) block.stmts.push_back(code);
}

const TStmtCode* TCompiler::Stmt(const TNode* s) {
    if (s == nullptr) return Empty();
    switch (s->kind) {
        case TNodeKind::Compound:
            return Block(static_cast<const TCompound*>(s)->stmts, s->pos);
        case TNodeKind::Assign:
            return Assign(*static_cast<const TAssign*>(s));
        case TNodeKind::CallStmt: {
            const TExpr* e = static_cast<const TCallStmt*>(s)->expr;
            const TExprCode* code = nullptr;
            if (const auto* call = As<TCall>(e))
                code = CallExpr(call->callee, call->args, call->pos, true);
            else if (const auto* name = As<TName>(e))
                code = NameExpr(*name, true);
            else if (const auto* member = As<TMember>(e))
                code = MemberExpr(*member, nullptr, member->pos);
            else
                Error(s->pos, "Statement expected but expression found");
            if (code == nullptr) return nullptr;
            auto* n = p_.New<TExprStmt>();
            n->pos = s->pos;
            n->expr = code;
            return n;
        }
        case TNodeKind::If: {
            const auto* i = static_cast<const TIf*>(s);
            auto* n = p_.New<TIfStmt>();
            n->pos = s->pos;
            for (const TIfBranch& b : i->branches) {
                const TExprCode* cond = Expr(b.cond);
                if (cond != nullptr) cond = Convert(cond, TType::Boolean, b.cond->pos);
                const TStmtCode* then = Stmt(b.then);
                n->branches.emplace_back(cond, then == nullptr ? Empty() : then);
            }
            if (i->hasElse) n->otherwise = Stmt(i->elseStmt);
            return n;
        }
        case TNodeKind::Case:
            return Case(*static_cast<const TCase*>(s));
        case TNodeKind::For:
            return For(*static_cast<const TFor*>(s));
        case TNodeKind::While: {
            const auto* w = static_cast<const TWhile*>(s);
            auto* n = p_.New<TWhileStmt>();
            n->pos = s->pos;
            const TExprCode* cond = Expr(w->cond);
            n->cond = cond == nullptr ? nullptr : Convert(cond, TType::Boolean, w->cond->pos);
            ++loops_;
            n->body = Stmt(w->body);
            --loops_;
            if (n->body == nullptr) n->body = Empty();
            return n;
        }
        case TNodeKind::Repeat: {
            const auto* w = static_cast<const TRepeat*>(s);
            auto* n = p_.New<TRepeatStmt>();
            n->pos = s->pos;
            ++loops_;
            n->body = Block(w->stmts, s->pos);
            --loops_;
            const TExprCode* cond = Expr(w->cond);
            n->cond =
                cond == nullptr ? nullptr : Convert(cond, TType::Boolean, w->cond ? w->cond->pos : s->pos);
            return n;
        }
        case TNodeKind::Break:
        case TNodeKind::Continue: {
            const bool isBreak = s->kind == TNodeKind::Break;
            if (loops_ == 0) {
                Error(s->pos, std::string(isBreak ? "'break'" : "'continue'") + " outside a loop");
                return nullptr;
            }
            auto* n = p_.New<TFlowStmt>();
            n->pos = s->pos;
            n->flow = isBreak ? TFlow::Break : TFlow::Continue;
            return n;
        }
        case TNodeKind::Exit:
            return Exit(*static_cast<const TExit*>(s));
        case TNodeKind::Try:
            return Try(*static_cast<const TTry*>(s));
        case TNodeKind::Raise: {
            const auto* r = static_cast<const TRaise*>(s);
            auto* n = p_.New<TRaiseStmt>();
            n->pos = s->pos;
            if (r->exception == nullptr) {
                if (handlers_ == 0)
                    Error(s->pos, "'raise' without an exception is allowed only in an exception handler");
                return n;
            }
            const TExprCode* e = Expr(r->exception);
            if (e != nullptr && e->type != TType::Exception) {
                Error(r->exception->pos,
                      "Exception object expected but " + std::string(TypeName(e->type)) + " found");
                return nullptr;
            }
            n->exception = e;
            return n;
        }
        default:
            Error(s->pos, "Statement expected");
            return nullptr;
    }
}

const TStmtCode* TCompiler::StoreTo(TVarSym* var, const TExprCode* value, TPos pos) {
    const TPlace pl = PlaceFor(var);
    const bool slot = pl.kind == TPlaceKind::Local || pl.kind == TPlaceKind::Global;
    if (pl.type == TType::Integer && slot) {
        if (pl.kind == TPlaceKind::Global) {
            auto* n = p_.New<TAssignIntSlot<true>>();
            n->k = pl.index, n->value = value, n->pos = pos;
            return n;
        }
        auto* n = p_.New<TAssignIntSlot<false>>();
        n->k = pl.index, n->value = value, n->pos = pos;
        return n;
    }
    if (pl.type == TType::Float && slot) {
        if (pl.kind == TPlaceKind::Global) {
            auto* n = p_.New<TAssignFloatSlot<true>>();
            n->k = pl.index, n->value = value, n->pos = pos;
            return n;
        }
        auto* n = p_.New<TAssignFloatSlot<false>>();
        n->k = pl.index, n->value = value, n->pos = pos;
        return n;
    }
    auto make = [&](auto* n) {
        n->place = pl, n->value = value, n->pos = pos;
        return n;
    };
    switch (pl.type) {
        case TType::Array:
            return make(p_.New<TAssignStmt<TType::Array>>());
        case TType::Record:
            return make(p_.New<TAssignStmt<TType::Record>>());
        case TType::Object:
            return make(p_.New<TAssignStmt<TType::Object>>());
        case TType::Float:
            return make(p_.New<TAssignStmt<TType::Float>>());
        case TType::String:
            return make(p_.New<TAssignStmt<TType::String>>());
        case TType::Exception:
            return make(p_.New<TAssignStmt<TType::Exception>>());
        default:
            return make(p_.New<TAssignStmt<TType::Integer>>());
    }
}

const TStmtCode* TCompiler::Update(TVarSym* var, TOp op, const TExprCode* value, TPos pos) {
    const TPlace pl = PlaceFor(var);
    const bool add = op == TOp::Add;
    if (pl.type == TType::String && add && value->type == TType::String) {
        auto* n = p_.New<TAppendStmt>();
        n->place = pl, n->value = value, n->pos = pos;
        return n;
    }
    if (pl.type == TType::Integer && value->type == TType::Integer) {
        auto* n = p_.New<TUpdateInt>();
        n->place = pl, n->value = value, n->pos = pos, n->add = add;
        n->narrow = p_.ansi && !WideDesc(var->desc);
        n->unsigned32 = p_.ansi && var->desc != nullptr && var->desc == cardinalDesc_;
        return n;
    }
    if (pl.type == TType::Float && (value->type == TType::Float || value->type == TType::Integer)) {
        auto* n = p_.New<TUpdateFloat>();
        n->place = pl, n->value = Convert(value, TType::Float, pos), n->pos = pos, n->add = add;
        return n;
    }
    return nullptr;
}

const TStmtCode* TCompiler::AssignPart(const TAssign& a) {
    TPath path;
    const TTypeDesc* desc = nullptr;
    TVarSym* var = nullptr;
    const TExprCode* charIndex = nullptr;
    if (!AddSteps(a.target, path, desc, var, true, &charIndex)) return nullptr;
    if (var->constParam || var->typedConst) {
        Error(a.target->pos, "Constant " + Quote(var->name) + " cannot be changed");
        return nullptr;
    }
    const TTypeDesc* target = charIndex != nullptr ? ScalarDesc(TType::String) : desc;
    const TExprCode* value = nullptr;
    if (a.op == TAssignOp::Assign) {
        value = ValueFor(a.value, target);
    } else {
        const TExprCode* self = Expr(a.target);
        const TExprCode* rhs = Expr(a.value);
        if (self == nullptr || rhs == nullptr) return nullptr;
        const TOp op = a.op == TAssignOp::Add   ? TOp::Add
                       : a.op == TAssignOp::Sub ? TOp::Sub
                       : a.op == TAssignOp::Mul ? TOp::Mul
                                                : TOp::Divide;
        value = ConvertTo(Combine(op, a.pos, self, rhs), target, a.pos);
    }
    if (value == nullptr) return nullptr;
    if (charIndex != nullptr) {
        auto* n = p_.New<TCharStore>();
        n->bytes = p_.ansi;
        n->pos = a.pos, n->path = std::move(path), n->index = charIndex, n->value = value;
        return n;
    }
    auto make = [&](auto* n) {
        n->path = std::move(path), n->value = value, n->pos = a.pos;
        return n;
    };
    switch (desc->type) {
        case TType::Array:
            return make(p_.New<TAssignPart<TType::Array>>());
        case TType::Record:
            return make(p_.New<TAssignPart<TType::Record>>());
        case TType::Object:
            return make(p_.New<TAssignPart<TType::Object>>());
        case TType::Float:
            return make(p_.New<TAssignPart<TType::Float>>());
        case TType::String:
            return make(p_.New<TAssignPart<TType::String>>());
        case TType::Integer:
        case TType::Boolean:
            return make(p_.New<TAssignPart<TType::Integer>>());
        default:
            Error(a.target->pos, std::string("Values of the type ") + TypeName(desc->type) + " cannot be assigned here");
            return nullptr;
    }
}

const TStmtCode* TCompiler::Assign(const TAssign& a) {
    const auto* name = As<TName>(a.target);
    if (name == nullptr) {
        if (As<TIndex>(a.target) != nullptr || As<TMember>(a.target) != nullptr) {
            bool isObject = false;
            const TStmtCode* store = PropertyAssign(a, isObject);
            if (isObject || messages_.HasErrors()) return store;
            return AssignPart(a);
        }
        Error(a.target != nullptr ? a.target->pos : a.pos, "Only variables can be assigned");
        return nullptr;
    }
    TSymbol* sym = Lookup(name->name);
    NoteUse(name->pos, name->name, sym);
    TVarSym* var = nullptr;
    const THostVariable* hostVar = nullptr;
    if (sym == nullptr) {
        Error(name->pos, "Unknown name " + Quote(name->name));
        return nullptr;
    }
    if (sym->kind == TSymbol::TKind::Var) {
        var = sym->var;
        if (!UseVar(var, name->pos)) return nullptr;
        if (var->constParam) {
            Error(name->pos, "Constant parameter " + Quote(name->name) + " cannot be assigned");
            return nullptr;
        }
        if (var->typedConst) {
            Error(name->pos, "Constant " + Quote(name->name) + " cannot be changed");
            return nullptr;
        }
    } else if (sym->kind == TSymbol::TKind::HostVar) {
        hostVar = OwnHostVar(sym->hostVar);
        if (!hostVar->write) {
            Error(name->pos, "Variable " + Quote(name->name) + " is read-only");
            return nullptr;
        }
    } else if (TVarSym* result = sym->kind == TSymbol::TKind::Routines ? ResultOf(*sym) : nullptr) {
        // The name of the function being compiled, or of one around it, stands for its result.
        var = result;
        var->used = true;
    } else {
        Error(name->pos, "Cannot assign to " + Quote(name->name));
        return nullptr;
    }
    const TType type = var != nullptr ? var->place.type : hostVar->type;
    const TExprCode* value = nullptr;
    if (a.op == TAssignOp::Assign) {
        // "x := x + y" and "x := x - y" on a variable of the script: "s := s + t" appends in
        // place; Integer and Float variables update their slot with one node.
        const auto* bin = As<TBinary>(a.value);
        const auto* left =
            bin != nullptr && (bin->op == TOp::Add || bin->op == TOp::Sub) ? As<TName>(bin->left) : nullptr;
        if (var != nullptr && left != nullptr && Key(left->name) == Key(name->name) &&
            (type == TType::String || type == TType::Integer || type == TType::Float)) {
            const TExprCode* self = Load(var);
            const TExprCode* tail = Expr(bin->right);
            if (tail == nullptr) return nullptr;
            if (const TStmtCode* fused = Update(var, bin->op, tail, a.pos)) return fused;
            value = Convert(Combine(bin->op, bin->pos, self, tail), type, a.value->pos);
            if (value == nullptr) return nullptr;
            return StoreTo(var, value, a.pos);
        }
        value = ValueFor(a.value, var != nullptr && var->desc != nullptr ? var->desc : ScalarDesc(type));
    } else {
        const TExprCode* rhs = Expr(a.value);
        if (rhs == nullptr) return nullptr;
        if (var != nullptr && (a.op == TAssignOp::Add || a.op == TAssignOp::Sub)) {
            if (const TStmtCode* fused =
                    Update(var, a.op == TAssignOp::Add ? TOp::Add : TOp::Sub, rhs, a.pos))
                return fused;
        }
        // x op= y is x := x op y.
        const TExprCode* self = nullptr;
        if (var != nullptr) {
            self = Load(var);
        } else {
            auto* load = Node<THostLoad>(hostVar->type, name->pos);
            load->var = hostVar;
            load->ansi = p_.ansi;
            self = load;
        }
        const TOp op = a.op == TAssignOp::Add   ? TOp::Add
                       : a.op == TAssignOp::Sub ? TOp::Sub
                       : a.op == TAssignOp::Mul ? TOp::Mul
                                                : TOp::Divide;
        value = Convert(Combine(op, a.pos, self, rhs), type, a.pos);
    }
    if (value == nullptr) return nullptr;
    if (hostVar != nullptr) {
        auto* n = p_.New<THostAssign>();
        n->var = hostVar, n->value = value, n->pos = a.pos, n->ansi = p_.ansi;
        return n;
    }
    return StoreTo(var, value, a.pos);
}

const TStmtCode* TCompiler::For(const TFor& f) {
    PushScope();
    TVarSym* var = nullptr;
    if (f.declaresVar) {
        var = NewVar(f.var.name, f.var.pos, TType::Integer, false);
    } else {
        TSymbol* sym = Lookup(f.var.name);
        if (sym == nullptr)
            Error(f.var.pos, "Unknown name " + Quote(f.var.name));
        else if (sym->kind != TSymbol::TKind::Var || sym->var->place.type != TType::Integer)
            Error(f.var.pos, "The loop variable must be an Integer variable of the script");
        else if (UseVar(sym->var, f.var.pos))
            var = sym->var;
    }
    const TExprCode* from = Convert(Expr(f.from), TType::Integer, f.from ? f.from->pos : f.pos);
    const TExprCode* to = Convert(Expr(f.to), TType::Integer, f.to ? f.to->pos : f.pos);
    ++loops_;
    const TStmtCode* body = Stmt(f.body);
    --loops_;
    PopScope();
    if (var == nullptr || from == nullptr || to == nullptr) return nullptr;
    auto* n = p_.New<TForStmt>();
    n->pos = f.pos;
    n->var = PlaceFor(var);
    n->from = from;
    n->to = to;
    n->down = f.downto;
    n->body = body == nullptr ? Empty() : body;
    return n;
}

const TStmtCode* TCompiler::Case(const TCase& c) {
    const TExprCode* sel = Expr(c.selector);
    if (sel != nullptr && sel->type != TType::Integer && sel->type != TType::String &&
        sel->type != TType::Boolean) {
        Error(c.selector->pos, "Case selector must be an Integer, Boolean or String");
        sel = nullptr;
    }
    auto* n = p_.New<TCaseStmt>();
    n->pos = c.pos;
    n->selector = sel;
    for (const TCaseBranch& b : c.branches) {
        const TStmtCode* stmt = Stmt(b.stmt);
        for (const TExpr* label : b.labels) {
            const auto* range = As<TRange>(label);
            auto value = [&](const TExpr* e) -> std::optional<TValue> {
                const TExprCode* code = Expr(e);
                if (code == nullptr || sel == nullptr) return std::nullopt;
                // A ps Int64 or Cardinal selector takes its labels whole.
                code = Convert(code, sel->type, e->pos, Wide(sel));
                return code == nullptr ? std::nullopt : Fold(code, e->pos);
            };
            TCaseStmt::TLabel l;
            std::optional<TValue> low = value(range != nullptr ? range->low : label);
            std::optional<TValue> high =
                range != nullptr ? value(range->high) : std::optional<TValue>(TValue{});
            if (!low || !high) continue;
            l.low = *low;
            l.high = *high;
            l.stmt = stmt == nullptr ? Empty() : stmt;
            n->labels.push_back(std::move(l));
        }
    }
    if (c.hasElse) n->otherwise = Block(c.elseStmts, c.pos);
    return sel == nullptr ? nullptr : n;
}

const TStmtCode* TCompiler::Try(const TTry& t) {
    const TStmtCode* body = Block(t.body, t.pos);
    if (body == nullptr) body = Empty();
    if (t.hasExcept) {
        auto* n = p_.New<TTryExceptStmt>();
        n->pos = t.pos;
        n->body = body;
        ++handlers_;
        for (const THandler& h : t.handlers) {
            TTryExceptStmt::THandlerCode code;
            TSymbol* cls = Lookup(h.type.name);
            if (cls == nullptr || cls->kind != TSymbol::TKind::ExceptionClass) {
                Error(h.type.pos, "Unknown exception class " + Quote(h.type.name));
                continue;
            }
            code.cls = cls->cls;
            PushScope();
            if (!h.var.name.empty()) {
                TVarSym* var = NewVar(h.var.name, h.var.pos, TType::Exception, false);
                code.slot = var->place.index;
                code.global = var->place.kind == TPlaceKind::Global;
            }
            code.stmt = Stmt(h.stmt);
            if (code.stmt == nullptr) code.stmt = Empty();
            PopScope();
            n->handlers.push_back(code);
        }
        if (!t.exceptStmts.empty() || t.handlers.empty()) n->otherwise = Block(t.exceptStmts, t.pos);
        --handlers_;
        body = n;
    }
    if (t.hasFinally) {
        auto* n = p_.New<TTryFinallyStmt>();
        n->pos = t.pos;
        n->body = body;
        n->finally = Block(t.finallyStmts, t.pos);
        if (n->finally == nullptr) n->finally = Empty();
        return n;
    }
    return body;
}

const TStmtCode* TCompiler::Exit(const TExit& e) {
    auto* flow = p_.New<TFlowStmt>();
    flow->pos = e.pos;
    flow->flow = TFlow::Exit;
    if (e.value == nullptr) return flow;
    if (routine_ == nullptr || !routine_->isFunction) {
        Error(e.pos, "'exit' with a value is allowed only in a function");
        return nullptr;
    }
    const TExprCode* value =
        ValueFor(e.value, routine_->resultDesc != nullptr ? routine_->resultDesc : ScalarDesc(routine_->result));
    if (value == nullptr) return nullptr;
    auto* block = p_.New<TBlockStmt>();
    block->pos = e.pos;
    block->stmts = {StoreTo(result_, value, e.pos), flow};
    return block;
}

// ---- declarations

void TCompiler::Decl(const TNode* d, TBlockStmt* inits) {
    switch (d->kind) {
        case TNodeKind::VarDecl:
            VarDecl(*static_cast<const TVarDecl*>(d), inits);
            break;
        case TNodeKind::ConstDecl:
            ConstDecl(*static_cast<const TConstDecl*>(d), inits);
            break;
        case TNodeKind::TypeDecl: {
            const auto* t = static_cast<const TTypeDecl*>(d);
            if (const TTypeDesc* desc = ResolveDesc(t->type)) {
                // A type made by this declaration takes its name, for messages.
                if (t->type->kind != TNodeKind::NamedType) const_cast<TTypeDesc*>(desc)->name = t->name.name;
                TSymbol sym{TSymbol::TKind::Type, t->name.pos};
                sym.type = desc->type;
                sym.desc = desc->kind == TTypeDesc::TKind::Scalar && !WideDesc(desc) ? nullptr : desc;
                Declare(t->name.name, t->name.pos, sym);
            }
            break;
        }
        case TNodeKind::Routine:
            RoutineDecl(*static_cast<const TRoutine*>(d));
            break;
        default:
            break;
    }
}

void TCompiler::VarDecl(const TVarDecl& d, TBlockStmt* inits) {
    const TTypeDesc* desc = nullptr;
    const TExprCode* init = nullptr;
    if (d.type != nullptr) {
        desc = ResolveDesc(d.type);
        if (d.init != nullptr && desc != nullptr) init = ValueFor(d.init, desc);
    } else if (d.init != nullptr) {
        init = Expr(d.init);
        if (init != nullptr) desc = init->desc != nullptr ? init->desc : ScalarDesc(init->type);
    }
    if (desc != nullptr && (desc->type == TType::Exception || desc->type == TType::Void ||
                            desc->type == TType::ConstArray)) {
        Error(d.pos, std::string("Variables of the type ") + desc->name + " are not supported");
        desc = nullptr;
    }
    for (const TIdent& name : d.names) {
        const bool known = desc != nullptr;
        TVarSym* var = NewVar(name.name, name.pos, known ? desc : ScalarDesc(TType::Integer), known);
        if (init != nullptr && known && inits != nullptr) inits->stmts.push_back(StoreTo(var, init, d.pos));
    }
}

void TCompiler::ConstDecl(const TConstDecl& d, TBlockStmt* inits) {
    // A typed constant of an array or record type: a variable that the script cannot change.
    if (d.type != nullptr && d.type->kind != TNodeKind::NamedType) {
        const TTypeDesc* desc = ResolveDesc(d.type);
        if (desc == nullptr) return;
        const TExprCode* value = ValueFor(d.value, desc);
        if (value == nullptr) return;
        TVarSym* var = NewVar(d.name.name, d.name.pos, desc, false);
        var->typedConst = true;
        if (inits != nullptr) inits->stmts.push_back(StoreTo(var, value, d.pos));
        return;
    }
    if (d.type != nullptr) {
        const TTypeDesc* desc = ResolveDesc(d.type);
        if (desc == nullptr) return;
        if (desc->IsAggregate()) {
            const TExprCode* value = ValueFor(d.value, desc);
            if (value == nullptr) return;
            TVarSym* var = NewVar(d.name.name, d.name.pos, desc, false);
            var->typedConst = true;
            if (inits != nullptr) inits->stmts.push_back(StoreTo(var, value, d.pos));
            return;
        }
    }
    const TExprCode* code = Expr(d.value);
    if (code == nullptr) return;
    if (d.type != nullptr) {
        // By the descriptor: a ps Int64 or Cardinal constant keeps its width.
        const TTypeDesc* desc = ResolveDesc(d.type);
        if (desc == nullptr || desc->type == TType::Void) return;
        code = ConvertTo(code, desc, d.value->pos);
        if (code == nullptr) return;
    }
    std::optional<TValue> value = Fold(code, d.value->pos);
    if (!value) return;
    TSymbol sym{TSymbol::TKind::Const, d.name.pos};
    sym.value = *value;
    Declare(d.name.name, d.name.pos, sym);
}

void TCompiler::RoutineDecl(const TRoutine& r) {
    // The signature.
    std::vector<TParamInfo> params;
    bool ok = true;
    for (const TParam& prm : r.params) {
        const TTypeDesc* desc = ResolveDesc(prm.type);
        const TType type = desc == nullptr ? TType::Void : desc->type;
        if (prm.type == nullptr) Error(r.name.pos, "Parameters need a type");
        if (type == TType::Void) {
            ok = false;
            continue;
        }
        const TExprCode* def = nullptr;
        if (prm.defaultValue != nullptr) {
            if (std::optional<TValue> v =
                    Fold(Convert(Expr(prm.defaultValue), type, prm.defaultValue->pos), prm.defaultValue->pos))
                def = p_.New<TConstNode>(*v);
        }
        for (const TIdent& n : prm.names) params.push_back({n.name, type, desc, prm.mode, def});
    }
    TType result = TType::Void;  // also a function whose result type is missing or wrong
    const TTypeDesc* resultDesc = nullptr;
    if (r.isFunction && r.result != nullptr) {
        resultDesc = ResolveDesc(r.result);
        if (resultDesc != nullptr) result = resultDesc->type;
    }
    // A definition after a forward declaration takes the routine declared there.
    TRoutineSym* sym = nullptr;
    TSymbol* existing = nullptr;
    {
        auto it = scopes_.back().names.find(Key(r.name.name));
        if (it != scopes_.back().names.end()) existing = &it->second;
    }
    auto sameParams = [&](const TRoutineSym* other) {
        if (other->params.size() != params.size()) return false;
        for (std::size_t k = 0; k < params.size(); ++k)
            if (other->params[k].type != params[k].type || other->params[k].mode != params[k].mode ||
                (Structured(params[k].type) && !SameType(other->params[k].desc, params[k].desc)))
                return false;
        return true;
    };
    if (existing != nullptr && existing->kind == TSymbol::TKind::Routines) {
        for (TRoutineSym* other : existing->routines) {
            if (!sameParams(other)) continue;
            if (!other->defined && !r.forward) {
                sym = other;
                if (r.isFunction && r.result == nullptr) result = other->result, resultDesc = other->resultDesc;
            } else {
                Error(r.name.pos, "Routine " + Quote(r.name.name) +
                                      " with these parameters is already declared at " + PosText(other->pos));
                return;
            }
        }
        if (sym == nullptr && !(r.overload && existing->routines.front()->overload)) {
            Error(r.name.pos, "Name " + Quote(r.name.name) + " is already declared at " +
                                  PosText(existing->pos) + " (add 'overload' to both to overload it)");
            return;
        }
    } else if (existing != nullptr) {
        Error(r.name.pos, "Name " + Quote(r.name.name) + " is already declared at " + PosText(existing->pos));
        return;
    }
    if (r.isFunction && result == TType::Void) {
        if (r.result == nullptr) Error(r.name.pos, "Function " + Quote(r.name.name) + " needs a result type");
        return;
    }
    if (!ok) return;
    if (sym == nullptr) {
        routineSyms_.push_back(std::make_unique<TRoutineSym>());
        sym = routineSyms_.back().get();
        sym->name = r.name.name;
        sym->pos = r.name.pos;
        sym->code = p_.NewRoutine();
        sym->code->name = r.name.name;
        sym->params = params;
        sym->result = result;
        sym->resultDesc = resultDesc;
        sym->isFunction = r.isFunction;
        sym->overload = r.overload;
        sym->parent = routine_;
        sym->level = routine_ != nullptr ? routine_->level + 1 : 0;
        sym->code->result = result;
        if (existing != nullptr) {
            existing->routines.push_back(sym);
            if (dict_ != nullptr) {  // each overload is a symbol of its own
                TSymbol one{TSymbol::TKind::Routines, r.name.pos};
                one.routines.push_back(sym);
                NoteInfo(r.name.pos, r.name.name, InfoOf(one, r.name.name));
            }
        } else {
            TSymbol s{TSymbol::TKind::Routines, r.name.pos};
            s.routines.push_back(sym);
            Declare(r.name.name, r.name.pos, s);
        }
    }
    if (r.forward || r.body == nullptr) return;
    sym->defined = true;

    // The body, in a frame of its own: parameters first, then the result, then the locals.
    TRoutineSym* savedRoutine = routine_;
    TVarSym* savedResult = result_;
    const int savedSlot = nextSlot_;
    const int savedLoops = loops_;
    const int savedHandlers = handlers_;
    routine_ = sym;
    nextSlot_ = 0;
    loops_ = 0;
    handlers_ = 0;
    PushScope();
    const int savedDictScope = dictScope_;
    if (dict_ != nullptr) {
        TSymbol* own = scopes_[scopes_.size() - 2].names.count(Key(r.name.name)) > 0
                           ? &scopes_[scopes_.size() - 2].names.at(Key(r.name.name))
                           : nullptr;
        TRoutineRange range;
        range.symbol = own != nullptr ? InfoOf(*own, r.name.name) : 0;
        range.from = r.pos;
        range.to = r.pos;
        range.parent = dictScope_;
        dict_->routines.push_back(range);
        dictScope_ = static_cast<int>(dict_->routines.size()) - 1;
    }
    declaringParams_ = true;
    for (const TParamInfo& prm : params) {
        TVarSym* var = NewVar(prm.name, r.name.pos, prm.desc, false);
        if (prm.mode == TParamMode::Var || prm.mode == TParamMode::Out) var->place.kind = TPlaceKind::Ref;
        var->constParam = prm.mode == TParamMode::Const;
    }
    declaringParams_ = false;
    result_ = nullptr;
    if (r.isFunction) {
        result_ = NewVar("Result", r.name.pos, sym->resultDesc != nullptr ? sym->resultDesc : ScalarDesc(result), false);
        sym->code->resultSlot = result_->place.index;
    }
    sym->resultVar = result_;
    auto* body = p_.New<TBlockStmt>();
    body->pos = r.pos;
    for (std::size_t i = 0; i < r.decls.size(); ++i) {
        lastRange_ = -1;
        Decl(r.decls[i], body);
        EndRange(i + 1 < r.decls.size() ? r.decls[i + 1]->pos : r.body->pos);
    }
    if (const TStmtCode* main = Stmt(r.body)) body->stmts.push_back(main);
    if (dict_ != nullptr) {
        lastRange_ = dictScope_;
        dictScope_ = savedDictScope;
    }
    PopScope();
    sym->resultVar = nullptr;
    sym->code->body = body;
    routine_ = savedRoutine;
    result_ = savedResult;
    nextSlot_ = savedSlot;
    loops_ = savedLoops;
    handlers_ = savedHandlers;
}


// ---- the editor's symbol dictionary

namespace {

std::string DescName(const TTypeDesc* desc, TType type) {
    if (desc != nullptr && desc->kind == TTypeDesc::TKind::Class && desc->cls != nullptr) return desc->cls->name;
    if (desc != nullptr && !desc->name.empty()) return desc->name;
    return TypeName(type);
}

// The names of the built-in types and constants as scripts write them.
std::string BuiltinName(const std::string& key) {
    static const char* const kNames[] = {"Integer", "Int64", "Cardinal", "LongInt", "Byte", "Word", "Float",
                                         "Double", "Real", "Extended", "TDateTime", "Boolean", "String",
                                         "AnsiString", "WideString", "UnicodeString", "Single", "SmallInt",
                                         "ShortInt", "MaxInt", "rfReplaceAll", "rfIgnoreCase"};
    for (const char* name : kNames)
        if (Key(name) == key) return name;
    return key;
}

// The routines the compiler handles itself: they take arrays of any type and types.
bool SpecialName(const std::string& key) {
    return key == "high" || key == "low" || key == "setlength" || key == "length" || key == "assigned";
}

}  // namespace

int TCompiler::NewInfo(TSymbolInfo info) {
    dict_->symbols.push_back(std::move(info));
    return static_cast<int>(dict_->symbols.size()) - 1;
}

int TCompiler::HostFunctionInfo(const THostFunction* f, TSymbolKind kind, const THostClass* cls) {
    auto [it, added] = memberInfos_.try_emplace(f, 0);
    if (!added) return it->second;
    TSymbolInfo info;
    info.name = f->name;
    info.kind = kind != TSymbolKind::Method ? (f->result == TType::Void ? TSymbolKind::Procedure : TSymbolKind::Function)
                                            : kind;
    if (kind == TSymbolKind::Function && SpecialName(Key(f->name))) info.kind = TSymbolKind::Special;
    info.typeName = HostResultText(*f);
    for (const THostParam& p : f->params) info.params.push_back(HostParamText(p));
    info.cls = cls;
    it->second = NewInfo(std::move(info));
    return it->second;
}

int TCompiler::InfoOf(TSymbol& sym, const std::string& name) {
    if (sym.dictIndex >= 0) return sym.dictIndex;
    TSymbolInfo info;
    info.name = name;
    info.pos = sym.pos;
    info.scope = dictScope_;
    switch (sym.kind) {
        case TSymbol::TKind::Var: {
            const TVarSym* v = sym.var;
            info.name = v->name;
            info.kind = declaringParams_ ? TSymbolKind::Parameter : TSymbolKind::Variable;
            if (v->typedConst) info.kind = TSymbolKind::Constant;
            info.typeName = DescName(v->desc, v->place.type);
            if (v->desc != nullptr && v->desc->kind == TTypeDesc::TKind::Class) info.cls = v->desc->cls;
            if (v->desc != nullptr && v->desc->kind == TTypeDesc::TKind::Record)
                for (const TTypeDesc::TField& f : v->desc->fields)
                    info.fields.push_back(f.name + ": " + DescName(f.desc, f.desc != nullptr ? f.desc->type : TType::Void));
            break;
        }
        case TSymbol::TKind::Const:
            info.kind = sym.desc != nullptr && sym.desc->kind == TTypeDesc::TKind::Enum ? TSymbolKind::Element
                                                                                       : TSymbolKind::Constant;
            info.typeName = sym.desc != nullptr ? sym.desc->name : TypeName(sym.value.type);
            break;
        case TSymbol::TKind::Type:
            info.kind = TSymbolKind::Type;
            if (sym.desc != nullptr) {
                switch (sym.desc->kind) {
                    case TTypeDesc::TKind::Class:
                        info.kind = TSymbolKind::Class;
                        info.cls = sym.desc->cls;
                        break;
                    case TTypeDesc::TKind::Record:
                        info.kind = TSymbolKind::Record;
                        break;
                    case TTypeDesc::TKind::Enum:
                        info.kind = TSymbolKind::Enum;
                        break;
                    default:
                        break;
                }
            }
            break;
        case TSymbol::TKind::Routines: {
            const TRoutineSym* r = sym.routines.front();
            info.name = r->name;
            info.kind = r->isFunction ? TSymbolKind::Function : TSymbolKind::Procedure;
            if (r->isFunction) info.typeName = DescName(r->resultDesc, r->result);
            for (const TParamInfo& p : r->params) {
                const char* mode = p.mode == TParamMode::Var     ? "var "
                                   : p.mode == TParamMode::Const ? "const "
                                   : p.mode == TParamMode::Out   ? "out "
                                                                 : "";
                info.params.push_back(mode + p.name + ": " + DescName(p.desc, p.type));
            }
            break;
        }
        case TSymbol::TKind::HostFunctions:
            for (std::size_t k = 1; k < sym.hostFunctions.size(); ++k)
                HostFunctionInfo(sym.hostFunctions[k], TSymbolKind::Function, nullptr);
            sym.dictIndex = HostFunctionInfo(sym.hostFunctions.front(), TSymbolKind::Function, nullptr);
            return sym.dictIndex;
        case TSymbol::TKind::HostVar:
            info.name = sym.hostVar->name;
            info.kind = TSymbolKind::Variable;
            info.typeName = TypeName(sym.hostVar->type);
            info.pos = {0, 0};
            break;
        case TSymbol::TKind::ExceptionClass:
            info.kind = TSymbolKind::Class;
            break;
    }
    sym.dictIndex = NewInfo(std::move(info));
    return sym.dictIndex;
}

void TCompiler::NoteInfo(TPos pos, const std::string& name, int info) {
    if (dict_ == nullptr) return;
    TSymbolUse use;
    use.pos = pos;
    use.length = static_cast<int>(rtl::Utf8ToUtf16(name).size());
    use.symbol = info;
    dict_->uses.push_back(use);
}

void TCompiler::NoteUse(TPos pos, const std::string& name, TSymbol* sym) {
    if (dict_ == nullptr || sym == nullptr) return;
    NoteInfo(pos, name, InfoOf(*sym, name));
}

void TCompiler::NoteBuiltins() {
    if (dict_ == nullptr) return;
    for (auto& [key, sym] : scopes_.front().names) {
        const std::string name = sym.kind == TSymbol::TKind::HostFunctions ? sym.hostFunctions.front()->name
                                 : sym.kind == TSymbol::TKind::Type && sym.desc != nullptr && sym.desc->cls != nullptr
                                     ? sym.desc->cls->name
                                 : sym.kind == TSymbol::TKind::ExceptionClass ? std::string(ExceptionClassName(sym.cls))
                                 : sym.kind == TSymbol::TKind::HostVar       ? sym.hostVar->name
                                                                             : BuiltinName(key);
        dict_->builtins.push_back(InfoOf(sym, name));
        if (sym.kind == TSymbol::TKind::HostFunctions)
            for (std::size_t k = 1; k < sym.hostFunctions.size(); ++k)
                dict_->builtins.push_back(memberInfos_.at(sym.hostFunctions[k]));
    }
}

void TCompiler::CompileProgram(const TProgram& tree) {
    dialect_ = tree.dialect;
    p_.ansi = dialect_ == TDialect::Ps;
    DeclareBuiltins();
    NoteBuiltins();
    PushScope();
    auto* main = p_.New<TBlockStmt>();
    main->pos = tree.pos;
    // The host decides which units it knows (the ps host: System only).
    for (const TIdent& unit : tree.uses)
        if (!library_.KnowsUnit(unit.name)) Error(unit.pos, "Unit " + Quote(unit.name) + " not found");
    for (const THostGlobal& g : library_.Globals()) NewVar(g.name, tree.pos, g.type, false);
    for (std::size_t i = 0; i < tree.items.size(); ++i) {
        lastRange_ = -1;
        StmtInto(tree.items[i], *main);
        EndRange(i + 1 < tree.items.size() ? tree.items[i + 1]->pos
                                           : tree.main != nullptr ? tree.main->pos : TPos{1 << 30, 1});
    }
    if (tree.main != nullptr) StmtInto(tree.main, *main);
    for (const auto& r : routineSyms_)
        if (!r->defined) Error(r->pos, "Forward declaration of " + Quote(r->name) + " has no definition");
    PopScope();
    p_.main = main;
}

}  // namespace

std::string HostParamText(const THostParam& p) {
    std::string type = !p.typeName.empty() ? p.typeName : p.cls != nullptr ? p.cls->name : TypeName(p.type);
    if (p.type == TType::ConstArray && p.typeName.empty()) type = "array of const";
    return (p.isVar ? "var " : "") + p.name + ": " + type;
}

std::string HostResultText(const THostFunction& f) {
    if (f.result == TType::Void) return {};
    return !f.resultTypeName.empty() ? f.resultTypeName : TypeName(f.result);
}

TCompileResult Compile(std::string_view text, TDialect dialect, const THostLibrary& library) {
    return Compile(text, dialect, library, nullptr);
}

TCompileResult Compile(std::string_view text, TDialect dialect, const THostLibrary& library,
                       TSymbolDictionary* dictionary) {
    TCompileResult result;
    std::string passed;
    if (dialect == TDialect::Ps && text.size() <= kMaxTextBytes) {
        passed = PassThroughCodePage(text, result.messages);
        text = passed;
    }
    TParseResult parsed = Parse(text, dialect);
    for (const TMessage& m : parsed.messages.Sorted()) result.messages.Add(m.severity, m.pos, m.text);
    if (parsed.messages.HasErrors() || parsed.tree.program == nullptr) return result;
    auto program = std::make_shared<TProgramCode>();
    try {
        if (dictionary != nullptr) dictionary->compiled = true;
        TCompiler(*program, result.messages, library, dictionary).CompileProgram(*parsed.tree.program);
    } catch (const TAbortCheck&) {
    }
    if (dictionary != nullptr)
        std::stable_sort(dictionary->uses.begin(), dictionary->uses.end(),
                         [](const TSymbolUse& a, const TSymbolUse& b) { return a.pos < b.pos; });
    if (!result.messages.HasErrors()) result.program = std::move(program);
    return result;
}

}  // namespace tarvik::pascal
