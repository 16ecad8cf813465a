// The parser on tables of small texts: operator precedence, the messages and their places, what
// each dialect allows, and the shape of the tree where the corpus does not show it.
#include "scripting/pascal/parser/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "scripting/pascal/tree/dump.h"

namespace tarvik::pascal {
namespace {

std::string Messages(const std::string& text, TDialect dialect) {
    const TParseResult r = Parse(text, dialect);
    std::string out;
    for (const TMessage& m : r.messages.Sorted()) out += (out.empty() ? "" : "\n") + FormatMessage(m);
    return out;
}

// An expression in prefix form: (+ a (* b c)).
std::string Prefix(const TExpr* e) {
    if (e == nullptr) return "?";
    const auto list = [](const std::string& head, const std::vector<TExpr*>& items) {
        std::string s = "(" + head;
        for (const TExpr* i : items) s += " " + Prefix(i);
        return s + ")";
    };
    switch (e->kind) {
        case TNodeKind::Name:
            return static_cast<const TName*>(e)->name;
        case TNodeKind::IntLit:
            return std::to_string(static_cast<const TIntLit*>(e)->value);
        case TNodeKind::RealLit:
            return static_cast<const TRealLit*>(e)->text;
        case TNodeKind::StrLit:
            return QuoteString(static_cast<const TStrLit*>(e)->value);
        case TNodeKind::BoolLit:
            return static_cast<const TBoolLit*>(e)->value ? "true" : "false";
        case TNodeKind::NilLit:
            return "nil";
        case TNodeKind::Unary: {
            const auto* u = static_cast<const TUnary*>(e);
            return std::string("(") + OpSpelling(u->op) + " " + Prefix(u->operand) + ")";
        }
        case TNodeKind::Binary: {
            const auto* b = static_cast<const TBinary*>(e);
            return std::string("(") + OpSpelling(b->op) + " " + Prefix(b->left) + " " + Prefix(b->right) +
                   ")";
        }
        case TNodeKind::Member: {
            const auto* m = static_cast<const TMember*>(e);
            return "(. " + Prefix(m->object) + " " + m->member.name + ")";
        }
        case TNodeKind::Index: {
            const auto* x = static_cast<const TIndex*>(e);
            return list("[] " + Prefix(x->object), x->indexes);
        }
        case TNodeKind::Call: {
            const auto* c = static_cast<const TCall*>(e);
            return list("call " + Prefix(c->callee), c->args);
        }
        case TNodeKind::SetCtor:
            return list("set", static_cast<const TSetCtor*>(e)->elements);
        case TNodeKind::ArrayConst:
            return list("tuple", static_cast<const TArrayConst*>(e)->elements);
        case TNodeKind::Range: {
            const auto* r = static_cast<const TRange*>(e);
            return "(.. " + Prefix(r->low) + " " + Prefix(r->high) + ")";
        }
        default:
            return "?";
    }
}

TEST(Parser, OperatorPrecedence) {
    const struct {
        const char* expr;
        const char* prefix;
    } cases[] = {
        {"a + b * c", "(+ a (* b c))"},
        {"a - b - c", "(- (- a b) c)"},
        {"a * b / c div d mod e", "(mod (div (/ (* a b) c) d) e)"},
        {"a = b + c", "(= a (+ b c))"},
        {"a < b and c", "(< a (and b c))"},  // Pascal: "and" binds before "<"
        {"(a < b) and (c >= d)", "(and (< a b) (>= c d))"},
        {"not a = b", "(= (not a) b)"},
        {"a or b and c xor d", "(xor (or a (and b c)) d)"},
        {"-a * b", "(* (- a) b)"},
        {"- - a", "(- (- a))"},
        {"a shl 2 + b shr 1", "(+ (shl a 2) (shr b 1))"},
        {"x in [1, 3..5, y]", "(in x (set 1 (.. 3 5) y))"},
        {"not (x in [])", "(not (in x (set)))"},
        {"E is Exception", "(is E Exception)"},
        {"Q.SQL.Add('s') + 1", "(+ (call (. (. Q SQL) Add) 's') 1)"},
        {"TZQuery.Create(nil)", "(call (. TZQuery Create) nil)"},
        {"a[i, j].x[2](3)", "(call ([] (. ([] a i j) x) 2) 3)"},
        {"f()", "(call f)"},
        {"(1, 2)", "(tuple 1 2)"},
        {"'a'#13'b' + #65", "(+ 'a'#13'b' 'A')"},
        {"$10 + 1.5e1 - true", "(- (+ 16 1.5e1) true)"},
    };
    for (const auto& c : cases) {
        const TParseResult r = Parse(std::string("x := ") + c.expr + ";", TDialect::Dws);
        ASSERT_FALSE(r.messages.HasErrors()) << c.expr << "\n" << Messages(c.expr, TDialect::Dws);
        const auto* assign = As<TAssign>(r.tree.program->items.at(0));
        ASSERT_NE(assign, nullptr) << c.expr;
        EXPECT_EQ(Prefix(assign->value), c.prefix) << c.expr;
    }
}

struct TMessageCase {
    TDialect dialect;
    const char* text;
    const char* messages;
};

TEST(Parser, MessagesPointAtTheirPlace) {
    const TMessageCase cases[] = {
        // a ";" forgotten at a line end: reported, the next line still read
        {TDialect::Dws, "x := 1\ny := ;\n",
         "Error 1:7: ';' expected but identifier 'y' found\n"
         "Error 2:6: Expression expected but ';' found"},
        // on one line the rest of the statement is skipped up to its ";"
        {TDialect::Dws, "x := 1 2 3; y := ;",
         "Error 1:8: ';' expected but number 2 found\n"
         "Error 1:18: Expression expected but ';' found"},
        // "=" for ":=" becomes the assignment, so nothing more is said about it
        {TDialect::Dws, "a[1].b = c + 1;", "Error 1:8: ':=' expected but '=' found"},
        {TDialect::Dws, "if x then\n  y := 1\nelse\n  y := 2", ""},
        {TDialect::Dws, "if x > 0 PrintLn('a');",
         "Error 1:10: 'then' expected but identifier 'PrintLn' found"},
        {TDialect::Dws, "while x > 0 PrintLn('a');",
         "Error 1:13: 'do' expected but identifier 'PrintLn' found"},
        {TDialect::Dws, "for i := 1 do x := i;", "Error 1:12: 'to' expected but 'do' found"},
        {TDialect::Dws, "PrintLn('a'", "Error 1:12: ')' expected but end of text found"},
        {TDialect::Dws, "x := [1, 2;", "Error 1:11: ']' expected but ';' found"},
        {TDialect::Dws, "begin x := 1;\ny := 2;\n",
         "Error 2:8: 'end' expected for 'begin' at 1:1 but end of text found"},
        {TDialect::Dws, "repeat x := 1;",
         "Error 1:15: 'until' expected for 'repeat' at 1:1 but end of text found"},
        {TDialect::Dws, "case x of 1: y := 1;",
         "Error 1:21: 'end' expected for 'case' at 1:1 but end of text found"},
        {TDialect::Dws, "try x := 1; end;", "Error 1:13: 'except' or 'finally' expected but 'end' found"},
        {TDialect::Dws, "end;\nx := 1;", "Error 1:1: Statement expected but 'end' found"},
        {TDialect::Dws, "x := 1; ) y := 2;\nz := 3;", "Error 1:9: Statement expected but ')' found"},
        {TDialect::Dws, "procedure P(a: Integer;\nbegin end;",
         "Error 2:1: Identifier expected but 'begin' found"},
        {TDialect::Dws, "function F: Integer;\nx := 1;",
         "Error 2:1: 'begin' expected but identifier 'x' found"},
        {TDialect::Dws, "type T = record a: Integer;",
         "Error 1:28: 'end' expected for 'record' at 1:10 but end of text found"},
        {TDialect::Dws, "type T = (a, b;", "Error 1:15: ')' expected but ';' found"},
        {TDialect::Dws, "var a: array[1..2] Integer;",
         "Error 1:20: 'of' expected but identifier 'Integer' found"},
        {TDialect::Dws, "var a: ;", "Error 1:8: Type expected but ';' found"},
        {TDialect::Dws, "x := 'a\ny := 'b';\nz := ;",
         "Error 1:6: Unterminated string\n"
         "Error 3:6: Expression expected but ';' found"},
        {TDialect::Dws, "x := (* open", "Error 1:6: Unterminated comment"},
        // left out, and said so
        {TDialect::Dws, "type T = class end;\nx := 1;", "Error 1:10: User classes are not supported"},
        {TDialect::Dws, "type T = class;", "Error 1:10: User classes are not supported"},
        {TDialect::Dws, "type R = record procedure P; end;",
         "Error 1:17: Methods of records are not supported"},
        {TDialect::Dws, "type R = record case Integer of 1: (a: Integer); end;",
         "Error 1:17: Variant records are not supported"},
        {TDialect::Dws, "type P = procedure(a: Integer) of object;",
         "Error 1:10: Procedural types are not supported"},
        {TDialect::Dws, "type S = 1..9;", "Error 1:10: Subrange types are not supported"},
        {TDialect::Dws, "var s: string[10];", "Error 1:14: Strings of a fixed length are not supported"},
        {TDialect::Dws, "var f: file of Integer;", "Error 1:8: File types are not supported"},
        {TDialect::Dws, "procedure P(a: array of const); begin end;",
         "Error 1:25: 'array of const' is not supported"},
        {TDialect::Dws, "x := @y; z := y^;",
         "Error 1:6: Pointers are not supported\n"
         "Error 1:16: Pointers are not supported"},
        {TDialect::Dws, "constructor Create; begin end;", "Error 1:1: User classes are not supported"},
        {TDialect::Dws, "threadvar t: Integer;", "Error 1:1: 'threadvar' is not supported"},
        {TDialect::Dws, "L1: x := 1;", "Error 1:1: Labels are not supported"},
        {TDialect::Dws, "raise E at Addr;", "Error 1:9: 'raise ... at' is not supported"},
    };
    for (const TMessageCase& c : cases) EXPECT_EQ(Messages(c.text, c.dialect), c.messages) << c.text;
}

TEST(Parser, DialectForms) {
    const struct {
        const char* text;
        const char* dws;
        const char* ps;
    } cases[] = {
        {"var x := 1; begin end.", "", "Error 1:7: Variables have no initial value in the ps dialect"},
        {"var x: Integer = 1; begin end.", "",
         "Error 1:16: Variables have no initial value in the ps dialect"},
        {"begin var y: Integer; end.", "",
         "Error 1:7: Declarations among statements are not allowed in the ps dialect"},
        {"begin x += 1; end.", "", "Error 1:9: '+=' is not available in the ps dialect; write x := x + y"},
        {"begin for var i := 1 to 2 do ; end.", "",
         "Error 1:11: Declarations among statements are not allowed in the ps dialect"},
        {"program P; begin end.", "Error 1:1: 'program' is not used in the dws dialect", ""},
        {"uses A; begin end.", "Error 1:1: 'uses' is not used in the dws dialect", ""},
        {"x := 1;", "",
         "Error 1:1: 'begin' expected but identifier 'x' found\n"
         "Error 1:8: 'begin' expected but end of text found"},
        {"begin end", "", "Error 1:10: '.' expected but end of text found"},
        {"begin end. x", "Warning 1:12: Text after the final 'end.' is ignored",
         "Warning 1:12: Text after the final 'end.' is ignored"},
        {"begin x := \"a\" end.", "",
         "Error 1:12: Illegal character '\"'\nError 1:14: Illegal character '\"'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Messages(c.text, TDialect::Dws), c.dws) << c.text;
        EXPECT_EQ(Messages(c.text, TDialect::Ps), c.ps) << c.text;
    }
}

TEST(Parser, MessagesQuoteLongNamesShort) {
    const std::string name = "Очень_длинное_имя_переменной_" + std::string(100, 'x');
    EXPECT_EQ(Messages("x := 1 " + name + ";", TDialect::Dws),
              "Error 1:8: ';' expected but identifier 'Очень_длинное_имя_переменной_xxxxxxxxxxx...' found");
}

TEST(Parser, StopsAtTwentyMessages) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "x := ;\n";
    const TParseResult r = Parse(text, TDialect::Dws);
    const auto messages = r.messages.Sorted();
    ASSERT_EQ(messages.size(), 20u);
    EXPECT_EQ(FormatMessage(messages.back()), "Error 20:6: Expression expected but ';' found");
}

std::string Dump(const std::string& text, TDialect dialect = TDialect::Dws) {
    const TParseResult r = Parse(text, dialect);
    EXPECT_FALSE(r.messages.HasErrors()) << text;
    return DumpTree(*r.tree.program);
}

TEST(Parser, ElseIfChainsAreOneNode) {
    EXPECT_EQ(Dump("if a then x else if b then y else z;"),
              "Program dws @1:1\n"
              "  If @1:1\n"
              "    cond: Name a @1:4\n"
              "    then: CallStmt @1:11\n"
              "      Name x @1:11\n"
              "    cond: Name b @1:21\n"
              "    then: CallStmt @1:28\n"
              "      Name y @1:28\n"
              "    else: CallStmt @1:35\n"
              "      Name z @1:35\n");
}

TEST(Parser, ElseBelongsToTheNearestIf) {
    EXPECT_EQ(Dump("if a then if b then x else y"),
              "Program dws @1:1\n"
              "  If @1:1\n"
              "    cond: Name a @1:4\n"
              "    then: If @1:11\n"
              "      cond: Name b @1:14\n"
              "      then: CallStmt @1:21\n"
              "        Name x @1:21\n"
              "      else: CallStmt @1:28\n"
              "        Name y @1:28\n");
}

TEST(Parser, EmptyStatements) {
    EXPECT_EQ(Dump("if a then else ;;; while b do;"),
              "Program dws @1:1\n"
              "  If @1:1\n"
              "    cond: Name a @1:4\n"
              "    then: (empty)\n"
              "    else: (empty)\n"
              "  While @1:20\n"
              "    cond: Name b @1:26\n"
              "    body: (empty)\n");
}

TEST(Parser, PsProgramHeader) {
    EXPECT_EQ(Dump("Program Demo; USES Classes, DB;\nBEGIN END.", TDialect::Ps),
              "Program ps @1:1\n"
              "  name: Demo @1:9\n"
              "  uses: Classes @1:20\n"
              "  uses: DB @1:29\n"
              "  main: Compound @2:1\n");
}

TEST(Parser, DwsVarSectionEndsAtAStatement) {
    // After "var x := 1;" the assignment is a statement, not a declaration without a type.
    EXPECT_EQ(Dump("var x := 1;\n    y: Integer;\nx := 2;"),
              "Program dws @1:1\n"
              "  Var x @1:5\n"
              "    init: Int 1 @1:10\n"
              "  Var y @2:5\n"
              "    type: NamedType Integer @2:8\n"
              "  Assign := @3:1\n"
              "    target: Name x @3:1\n"
              "    value: Int 2 @3:6\n");
}

TEST(Parser, HandlersWithoutAVariable) {
    EXPECT_EQ(Dump("try except on EConvertError do ; end;"),
              "Program dws @1:1\n"
              "  Try @1:1\n"
              "    body:\n"
              "    On EConvertError @1:12\n"
              "      do: (empty)\n");
}

}  // namespace
}  // namespace tarvik::pascal
