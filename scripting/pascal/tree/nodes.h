// The syntax tree of both dialects. Every node carries the position of the token that defines it:
// statements and declarations their first token, literals and names their first character,
// operators their operator, calls their "(", indexes their "[", members the member's name.
// Nodes are owned by their TTree; the pointers between them are plain. A null statement is the
// empty statement; a null expression or type stands where the text had an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripting/pascal/source/source.h"

namespace tarvik::pascal {

enum class TNodeKind : std::uint8_t {
    Program,
    // declarations
    VarDecl,
    ConstDecl,
    TypeDecl,
    Routine,
    // types
    NamedType,
    ArrayType,
    RecordType,
    EnumType,
    // statements
    Compound,
    Assign,
    CallStmt,
    If,
    Case,
    For,
    While,
    Repeat,
    Break,
    Continue,
    Exit,
    Try,
    Raise,
    // expressions
    IntLit,
    RealLit,
    StrLit,
    BoolLit,
    NilLit,
    Name,
    Member,
    Index,
    Call,
    Unary,
    Binary,
    SetCtor,
    Range,
    ArrayConst,
    RecordConst,
};

struct TNode {
    virtual ~TNode() = default;
    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;

    const TNodeKind kind;
    const TPos pos;

  protected:
    TNode(TNodeKind k, TPos p) : kind(k), pos(p) {}
};

// The node as T when it is one, else nullptr.
template <class T>
T* As(TNode* node) {
    return node != nullptr && node->kind == T::kKind ? static_cast<T*>(node) : nullptr;
}
template <class T>
const T* As(const TNode* node) {
    return node != nullptr && node->kind == T::kKind ? static_cast<const T*>(node) : nullptr;
}

// A name as written, where it was written. Names compare without regard to case.
struct TIdent {
    std::string name;
    TPos pos;
};

#define TARVIK_PASCAL_NODE(Type, Base)                  \
    static constexpr TNodeKind kKind = TNodeKind::Type; \
    explicit T##Type(TPos p) : Base(kKind, p) {}

struct TExpr : TNode {
  protected:
    using TNode::TNode;
};
struct TTypeNode : TNode {
  protected:
    using TNode::TNode;
};

// ---- types

struct TNamedType : TTypeNode {
    TARVIK_PASCAL_NODE(NamedType, TTypeNode)
    TIdent name;
};

// Static when it has index ranges ("array[1..10, TColor] of"), dynamic or open when it has none.
// Each range is a TRange or an expression naming an ordinal type.
struct TArrayType : TTypeNode {
    TARVIK_PASCAL_NODE(ArrayType, TTypeNode)
    std::vector<TExpr*> ranges;
    TTypeNode* element = nullptr;
};

struct TFieldDecl {
    std::vector<TIdent> names;
    TTypeNode* type = nullptr;
};
struct TRecordType : TTypeNode {
    TARVIK_PASCAL_NODE(RecordType, TTypeNode)
    std::vector<TFieldDecl> fields;
};

struct TEnumValue {
    TIdent name;
    TExpr* value = nullptr;  // "(Low = 1, High)": the explicit value, or null
};
struct TEnumType : TTypeNode {
    TARVIK_PASCAL_NODE(EnumType, TTypeNode)
    std::vector<TEnumValue> values;
};

// ---- declarations

// "var a, b: Integer;", "var x := 5;" (dws), "var s: string = 'x';" (dws).
struct TVarDecl : TNode {
    TARVIK_PASCAL_NODE(VarDecl, TNode)
    std::vector<TIdent> names;
    TTypeNode* type = nullptr;  // null when the dws dialect infers it from the initial value
    TExpr* init = nullptr;
};

struct TConstDecl : TNode {
    TARVIK_PASCAL_NODE(ConstDecl, TNode)
    TIdent name;
    TTypeNode* type = nullptr;  // a typed constant: "const A: array[0..1] of Integer = (1, 2);"
    TExpr* value = nullptr;
};

struct TTypeDecl : TNode {
    TARVIK_PASCAL_NODE(TypeDecl, TNode)
    TIdent name;
    TTypeNode* type = nullptr;
};

enum class TParamMode : std::uint8_t { Value, Var, Const, Out };

struct TParam {
    TParamMode mode = TParamMode::Value;
    std::vector<TIdent> names;
    TTypeNode* type = nullptr;
    TExpr* defaultValue = nullptr;
};

struct TCompound;

struct TRoutine : TNode {
    TARVIK_PASCAL_NODE(Routine, TNode)
    bool isFunction = false;
    TIdent name;
    std::vector<TParam> params;
    TTypeNode* result = nullptr;  // functions; null when the text leaves it out
    bool overload = false;
    bool forward = false;
    std::vector<TNode*> decls;  // local declarations, nested routines included
    TCompound* body = nullptr;  // null for a forward declaration
};

// ---- statements

struct TCompound : TNode {
    TARVIK_PASCAL_NODE(Compound, TNode)
    std::vector<TNode*> stmts;  // dws: inline TVarDecl and TConstDecl too
};

enum class TAssignOp : std::uint8_t { Assign, Add, Sub, Mul, Divide };

struct TAssign : TNode {
    TARVIK_PASCAL_NODE(Assign, TNode)
    TAssignOp op = TAssignOp::Assign;
    TExpr* target = nullptr;
    TExpr* value = nullptr;
};

// A statement of one expression: a call, with or without brackets ("Q.Open;").
struct TCallStmt : TNode {
    TARVIK_PASCAL_NODE(CallStmt, TNode)
    TExpr* expr = nullptr;
};

struct TIfBranch {
    TExpr* cond = nullptr;
    TNode* then = nullptr;
};
// "if a then x else if b then y else z" is one node with two branches and an else.
struct TIf : TNode {
    TARVIK_PASCAL_NODE(If, TNode)
    std::vector<TIfBranch> branches;
    bool hasElse = false;
    TNode* elseStmt = nullptr;
};

struct TCaseBranch {
    std::vector<TExpr*> labels;  // values and TRange
    TNode* stmt = nullptr;
};
struct TCase : TNode {
    TARVIK_PASCAL_NODE(Case, TNode)
    TExpr* selector = nullptr;
    std::vector<TCaseBranch> branches;
    bool hasElse = false;
    std::vector<TNode*> elseStmts;
};

struct TFor : TNode {
    TARVIK_PASCAL_NODE(For, TNode)
    TIdent var;
    bool declaresVar = false;  // dws: "for var i := ..."
    TExpr* from = nullptr;
    TExpr* to = nullptr;
    bool downto = false;
    TNode* body = nullptr;
};

struct TWhile : TNode {
    TARVIK_PASCAL_NODE(While, TNode)
    TExpr* cond = nullptr;
    TNode* body = nullptr;
};

struct TRepeat : TNode {
    TARVIK_PASCAL_NODE(Repeat, TNode)
    std::vector<TNode*> stmts;
    TExpr* cond = nullptr;
};

struct TBreak : TNode {
    TARVIK_PASCAL_NODE(Break, TNode)
};
struct TContinue : TNode {
    TARVIK_PASCAL_NODE(Continue, TNode)
};
struct TExit : TNode {
    TARVIK_PASCAL_NODE(Exit, TNode)
    TExpr* value = nullptr;  // "Exit(x)"
};

// "on E: Exception do ..." (var empty when there is no "E:").
struct THandler {
    TPos pos;
    TIdent var;
    TIdent type;
    TNode* stmt = nullptr;
};
// try ... except [handlers [else ...] | statements] end, or try ... finally ... end.
struct TTry : TNode {
    TARVIK_PASCAL_NODE(Try, TNode)
    std::vector<TNode*> body;
    bool hasExcept = false;
    std::vector<THandler> handlers;
    std::vector<TNode*> exceptStmts;  // the statements of a plain except part, or the else part
    bool hasFinally = false;
    std::vector<TNode*> finallyStmts;
};

struct TRaise : TNode {
    TARVIK_PASCAL_NODE(Raise, TNode)
    TExpr* exception = nullptr;  // null re-raises the exception being handled
};

// ---- expressions

struct TIntLit : TExpr {
    TARVIK_PASCAL_NODE(IntLit, TExpr)
    std::int64_t value = 0;
};
struct TRealLit : TExpr {
    TARVIK_PASCAL_NODE(RealLit, TExpr)
    double value = 0;
    std::string text;  // as written
};
struct TStrLit : TExpr {
    TARVIK_PASCAL_NODE(StrLit, TExpr)
    std::string value;  // UTF-8
};
struct TBoolLit : TExpr {
    TARVIK_PASCAL_NODE(BoolLit, TExpr)
    bool value = false;
};
struct TNilLit : TExpr {
    TARVIK_PASCAL_NODE(NilLit, TExpr)
};
struct TName : TExpr {
    TARVIK_PASCAL_NODE(Name, TExpr)
    std::string name;
};
struct TMember : TExpr {
    TARVIK_PASCAL_NODE(Member, TExpr)
    TExpr* object = nullptr;
    TIdent member;
};
struct TIndex : TExpr {
    TARVIK_PASCAL_NODE(Index, TExpr)
    TExpr* object = nullptr;
    std::vector<TExpr*> indexes;
};
struct TCall : TExpr {
    TARVIK_PASCAL_NODE(Call, TExpr)
    TExpr* callee = nullptr;
    std::vector<TExpr*> args;
};

enum class TOp : std::uint8_t {
    Add,
    Sub,
    Mul,
    Divide,
    Div,
    Mod,
    And,
    Or,
    Xor,
    Shl,
    Shr,
    Eq,
    Ne,
    Lt,
    Gt,
    Le,
    Ge,
    In,
    Is,
    As,
    Not,
    Neg,
    Plus,
};
const char* OpSpelling(TOp op);

struct TUnary : TExpr {
    TARVIK_PASCAL_NODE(Unary, TExpr)
    TOp op = TOp::Neg;
    TExpr* operand = nullptr;
};
struct TBinary : TExpr {
    TARVIK_PASCAL_NODE(Binary, TExpr)
    TOp op = TOp::Add;
    TExpr* left = nullptr;
    TExpr* right = nullptr;
};
// "[1, 3..5, x]": a set constructor (an array literal where the dws dialect expects one).
struct TSetCtor : TExpr {
    TARVIK_PASCAL_NODE(SetCtor, TExpr)
    std::vector<TExpr*> elements;  // values and TRange
};
// "low..high" in set constructors, case labels and array bounds.
struct TRange : TExpr {
    TARVIK_PASCAL_NODE(Range, TExpr)
    TExpr* low = nullptr;
    TExpr* high = nullptr;
};
// "(1, 2, 3)": the value of a typed array constant.
struct TArrayConst : TExpr {
    TARVIK_PASCAL_NODE(ArrayConst, TExpr)
    std::vector<TExpr*> elements;
};

// "(X: 1; Y: 2)": the value of a typed record constant.
struct TRecordConst : TExpr {
    TARVIK_PASCAL_NODE(RecordConst, TExpr)
    struct TFieldValue {
        TIdent name;
        TExpr* value = nullptr;
    };
    std::vector<TFieldValue> fields;
};

// ---- the whole text

struct TProgram : TNode {
    TARVIK_PASCAL_NODE(Program, TNode)
    TDialect dialect = TDialect::Dws;
    TIdent name;               // ps: "program Name;", empty when absent
    std::vector<TIdent> uses;  // ps: "uses A, B;"
    // dws: declarations and statements in the order written; ps: the declarations.
    std::vector<TNode*> items;
    TCompound* main = nullptr;  // ps: the main block "begin ... end."
};

#undef TARVIK_PASCAL_NODE

}  // namespace tarvik::pascal
