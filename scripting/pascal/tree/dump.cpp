#include "scripting/pascal/tree/dump.h"

#include <string_view>

#include "platform/rtl/text.h"

namespace tarvik::pascal {

namespace {

const char* AssignSpelling(TAssignOp op) {
    switch (op) {
        case TAssignOp::Assign:
            return ":=";
        case TAssignOp::Add:
            return "+=";
        case TAssignOp::Sub:
            return "-=";
        case TAssignOp::Mul:
            return "*=";
        case TAssignOp::Divide:
            return "/=";
    }
    return "?";
}

const char* ModeSpelling(TParamMode mode) {
    switch (mode) {
        case TParamMode::Value:
            return "";
        case TParamMode::Var:
            return "var ";
        case TParamMode::Const:
            return "const ";
        case TParamMode::Out:
            return "out ";
    }
    return "";
}

std::string JoinNames(const std::vector<TIdent>& names) {
    std::string out;
    for (const TIdent& n : names) out += (out.empty() ? "" : ", ") + n.name;
    return out;
}

std::string At(TPos pos) {
    return " @" + std::to_string(pos.line) + ":" + std::to_string(pos.col);
}

TPos FirstPos(const std::vector<TIdent>& names) {
    return names.empty() ? TPos{} : names.front().pos;
}

// The line of one node without its children: "Assign := @3:1". Kept out of the walk (and out
// of line) so that the frames of the recursion hold no texts.
[[gnu::noinline]] std::string Head(const TNode& node) {
    const std::string at = At(node.pos);
    switch (node.kind) {
        case TNodeKind::Program:
            return "Program " + std::string(DialectName(static_cast<const TProgram&>(node).dialect)) + at;
        case TNodeKind::VarDecl:
            return "Var " + JoinNames(static_cast<const TVarDecl&>(node).names) + at;
        case TNodeKind::ConstDecl:
            return "Const " + static_cast<const TConstDecl&>(node).name.name + at;
        case TNodeKind::TypeDecl:
            return "Type " + static_cast<const TTypeDecl&>(node).name.name + at;
        case TNodeKind::Routine: {
            const auto& r = static_cast<const TRoutine&>(node);
            return (r.isFunction ? "Function " : "Procedure ") + r.name.name +
                   (r.overload ? " overload" : "") + (r.forward ? " forward" : "") + at;
        }
        case TNodeKind::NamedType:
            return "NamedType " + static_cast<const TNamedType&>(node).name.name + at;
        case TNodeKind::ArrayType:
            return "ArrayType" + at;
        case TNodeKind::RecordType:
            return "RecordType" + at;
        case TNodeKind::EnumType:
            return "EnumType" + at;
        case TNodeKind::Compound:
            return "Compound" + at;
        case TNodeKind::Assign:
            return std::string("Assign ") + AssignSpelling(static_cast<const TAssign&>(node).op) + at;
        case TNodeKind::CallStmt:
            return "CallStmt" + at;
        case TNodeKind::If:
            return "If" + at;
        case TNodeKind::Case:
            return "Case" + at;
        case TNodeKind::For: {
            const auto& f = static_cast<const TFor&>(node);
            return std::string("For ") + (f.declaresVar ? "var " : "") + f.var.name +
                   (f.downto ? " downto" : " to") + at;
        }
        case TNodeKind::While:
            return "While" + at;
        case TNodeKind::Repeat:
            return "Repeat" + at;
        case TNodeKind::Break:
            return "Break" + at;
        case TNodeKind::Continue:
            return "Continue" + at;
        case TNodeKind::Exit:
            return "Exit" + at;
        case TNodeKind::Try:
            return "Try" + at;
        case TNodeKind::Raise:
            return "Raise" + at;
        case TNodeKind::IntLit:
            return "Int " + std::to_string(static_cast<const TIntLit&>(node).value) + at;
        case TNodeKind::RealLit:
            return "Real " + static_cast<const TRealLit&>(node).text + at;
        case TNodeKind::StrLit:
            return "Str " + QuoteString(static_cast<const TStrLit&>(node).value) + at;
        case TNodeKind::BoolLit:
            return std::string("Bool ") + (static_cast<const TBoolLit&>(node).value ? "true" : "false") + at;
        case TNodeKind::NilLit:
            return "Nil" + at;
        case TNodeKind::Name:
            return "Name " + static_cast<const TName&>(node).name + at;
        case TNodeKind::Member:
            return "Member " + static_cast<const TMember&>(node).member.name + at;
        case TNodeKind::Index:
            return "Index" + at;
        case TNodeKind::Call:
            return "Call" + at;
        case TNodeKind::Unary:
            return std::string("Unary ") + OpSpelling(static_cast<const TUnary&>(node).op) + at;
        case TNodeKind::Binary:
            return std::string("Binary ") + OpSpelling(static_cast<const TBinary&>(node).op) + at;
        case TNodeKind::SetCtor:
            return "Set" + at;
        case TNodeKind::Range:
            return "Range" + at;
        case TNodeKind::ArrayConst:
            return "ArrayConst" + at;
        case TNodeKind::RecordConst:
            return "RecordConst" + at;
    }
    return "?" + at;
}

// Lines of the parts that are no nodes of their own: "name: Demo @1:9", "Field a, b @2:3".
[[gnu::noinline]] std::string IdentLine(std::string_view kind, const std::string& names, TPos pos) {
    return std::string(kind) + names + At(pos);
}

// Walks the tree; its depth is bounded by the parser's nesting limit.
class TDumper {
  public:
    std::string out;

    void Node(std::string_view role, const TNode* node, int indent) {
        if (node == nullptr) return Text(role, "(empty)", indent);
        Text(role, Head(*node), indent);
        Children(*node, indent + 1);
    }

  private:
    void Text(std::string_view role, std::string_view text, int indent) {
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
        if (!role.empty()) out.append(role).append(": ");
        out.append(text).append("\n");
    }

    void Expr(std::string_view role, const TExpr* e, int indent) {
        if (e == nullptr) return Text(role, "(error)", indent);
        Node(role, e, indent);
    }

    // "role:" on a line of its own, then the nodes one level deeper.
    void List(std::string_view role, const std::vector<TNode*>& nodes, int indent) {
        out.append(static_cast<std::size_t>(indent) * 2, ' ').append(role).append(":\n");
        for (const TNode* n : nodes) Node("", n, indent + 1);
    }

    void Children(const TNode& node, int indent) {
        switch (node.kind) {
            case TNodeKind::Program:
                return Program(static_cast<const TProgram&>(node), indent);
            case TNodeKind::VarDecl: {
                const auto& v = static_cast<const TVarDecl&>(node);
                if (v.type != nullptr) Node("type", v.type, indent);
                if (v.init != nullptr) Expr("init", v.init, indent);
                return;
            }
            case TNodeKind::ConstDecl: {
                const auto& c = static_cast<const TConstDecl&>(node);
                if (c.type != nullptr) Node("type", c.type, indent);
                return Expr("value", c.value, indent);
            }
            case TNodeKind::TypeDecl:
                return Node("type", static_cast<const TTypeDecl&>(node).type, indent);
            case TNodeKind::Routine:
                return Routine(static_cast<const TRoutine&>(node), indent);
            case TNodeKind::ArrayType: {
                const auto& t = static_cast<const TArrayType&>(node);
                for (const TExpr* r : t.ranges) Expr("range", r, indent);
                return Node("element", t.element, indent);
            }
            case TNodeKind::RecordType:
                for (const TFieldDecl& f : static_cast<const TRecordType&>(node).fields) {
                    Text("", IdentLine("Field ", JoinNames(f.names), FirstPos(f.names)), indent);
                    Node("type", f.type, indent + 1);
                }
                return;
            case TNodeKind::EnumType:
                for (const TEnumValue& v : static_cast<const TEnumType&>(node).values) {
                    Text("", IdentLine("Item ", v.name.name, v.name.pos), indent);
                    if (v.value != nullptr) Expr("value", v.value, indent + 1);
                }
                return;
            default:
                return Statement(node, indent);
        }
    }

    void Program(const TProgram& p, int indent) {
        if (!p.name.name.empty()) Text("name", IdentLine("", p.name.name, p.name.pos), indent);
        for (const TIdent& u : p.uses) Text("uses", IdentLine("", u.name, u.pos), indent);
        for (const TNode* item : p.items) Node("", item, indent);
        if (p.main != nullptr) Node("main", p.main, indent);
    }

    void Routine(const TRoutine& r, int indent) {
        for (const TParam& p : r.params) {
            Text("param", IdentLine(ModeSpelling(p.mode), JoinNames(p.names), FirstPos(p.names)), indent);
            Node("type", p.type, indent + 1);
            if (p.defaultValue != nullptr) Expr("default", p.defaultValue, indent + 1);
        }
        if (r.result != nullptr) Node("result", r.result, indent);
        for (const TNode* d : r.decls) Node("", d, indent);
        if (r.body != nullptr) Node("body", r.body, indent);
    }

    void Statement(const TNode& node, int indent) {
        switch (node.kind) {
            case TNodeKind::Compound:
                for (const TNode* s : static_cast<const TCompound&>(node).stmts) Node("", s, indent);
                return;
            case TNodeKind::Assign: {
                const auto& a = static_cast<const TAssign&>(node);
                Expr("target", a.target, indent);
                return Expr("value", a.value, indent);
            }
            case TNodeKind::CallStmt:
                return Expr("", static_cast<const TCallStmt&>(node).expr, indent);
            case TNodeKind::If: {
                const auto& s = static_cast<const TIf&>(node);
                for (const TIfBranch& b : s.branches) {
                    Expr("cond", b.cond, indent);
                    Node("then", b.then, indent);
                }
                if (s.hasElse) Node("else", s.elseStmt, indent);
                return;
            }
            case TNodeKind::Case:
                return Case(static_cast<const TCase&>(node), indent);
            case TNodeKind::For: {
                const auto& f = static_cast<const TFor&>(node);
                Expr("from", f.from, indent);
                Expr("to", f.to, indent);
                return Node("body", f.body, indent);
            }
            case TNodeKind::While: {
                const auto& w = static_cast<const TWhile&>(node);
                Expr("cond", w.cond, indent);
                return Node("body", w.body, indent);
            }
            case TNodeKind::Repeat: {
                const auto& r = static_cast<const TRepeat&>(node);
                for (const TNode* s : r.stmts) Node("", s, indent);
                return Expr("until", r.cond, indent);
            }
            case TNodeKind::Exit: {
                const auto& e = static_cast<const TExit&>(node);
                if (e.value != nullptr) Expr("value", e.value, indent);
                return;
            }
            case TNodeKind::Try:
                return Try(static_cast<const TTry&>(node), indent);
            case TNodeKind::Raise: {
                const auto& r = static_cast<const TRaise&>(node);
                if (r.exception != nullptr) Expr("exception", r.exception, indent);
                return;
            }
            default:
                return Expression(node, indent);
        }
    }

    void Case(const TCase& c, int indent) {
        Expr("selector", c.selector, indent);
        for (const TCaseBranch& b : c.branches) {
            Text("", "Branch", indent);
            for (const TExpr* label : b.labels) Expr("label", label, indent + 1);
            Node("do", b.stmt, indent + 1);
        }
        if (c.hasElse) List("else", c.elseStmts, indent);
    }

    void Try(const TTry& t, int indent) {
        List("body", t.body, indent);
        if (t.hasExcept) {
            for (const THandler& h : t.handlers) {
                Text("", IdentLine("On ", (h.var.name.empty() ? "" : h.var.name + ": ") + h.type.name, h.pos),
                     indent);
                Node("do", h.stmt, indent + 1);
            }
            if (t.handlers.empty() || !t.exceptStmts.empty())
                List(t.handlers.empty() ? "except" : "else", t.exceptStmts, indent);
        }
        if (t.hasFinally) List("finally", t.finallyStmts, indent);
    }

    void Expression(const TNode& node, int indent) {
        switch (node.kind) {
            case TNodeKind::Member:
                return Expr("object", static_cast<const TMember&>(node).object, indent);
            case TNodeKind::Index: {
                const auto& x = static_cast<const TIndex&>(node);
                Expr("object", x.object, indent);
                for (const TExpr* i : x.indexes) Expr("index", i, indent);
                return;
            }
            case TNodeKind::Call: {
                const auto& c = static_cast<const TCall&>(node);
                Expr("callee", c.callee, indent);
                for (const TExpr* a : c.args) Expr("arg", a, indent);
                return;
            }
            case TNodeKind::Unary:
                return Expr("", static_cast<const TUnary&>(node).operand, indent);
            case TNodeKind::Binary: {
                const auto& b = static_cast<const TBinary&>(node);
                Expr("left", b.left, indent);
                return Expr("right", b.right, indent);
            }
            case TNodeKind::SetCtor:
                for (const TExpr* e : static_cast<const TSetCtor&>(node).elements) Expr("", e, indent);
                return;
            case TNodeKind::Range: {
                const auto& r = static_cast<const TRange&>(node);
                Expr("low", r.low, indent);
                return Expr("high", r.high, indent);
            }
            case TNodeKind::ArrayConst:
                for (const TExpr* e : static_cast<const TArrayConst&>(node).elements) Expr("", e, indent);
                return;
            case TNodeKind::RecordConst:
                for (const TRecordConst::TFieldValue& f : static_cast<const TRecordConst&>(node).fields)
                    Expr(f.name.name, f.value, indent);
                return;
            default:
                return;  // literals and names have no children
        }
    }
};

}  // namespace

std::string QuoteString(const std::string& value) {
    std::string out;
    bool open = false;
    std::size_t i = 0;
    while (i < value.size()) {
        const rtl::TUtf8Char c = rtl::DecodeUtf8At(value, i);
        const bool control = c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F);
        if (control) {
            if (open) out += '\'';
            open = false;
            out += "#" + std::to_string(static_cast<unsigned>(c.cp));
        } else {
            if (!open) out += '\'';
            open = true;
            if (c.cp == '\'') out += '\'';
            out.append(value, i, static_cast<std::size_t>(c.bytes));
        }
        i += static_cast<std::size_t>(c.bytes);
    }
    if (out.empty()) return "''";
    if (open) out += '\'';
    return out;
}

std::string DumpTree(const TProgram& program) {
    TDumper dumper;
    dumper.Node("", &program, 0);
    return dumper.out;
}

}  // namespace tarvik::pascal
