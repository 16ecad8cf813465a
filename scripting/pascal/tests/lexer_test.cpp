// The lexer on tables of small texts: each token written as kind(text)@line:col, then the
// messages.
#include "scripting/pascal/lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::pascal {
namespace {

std::string Show(const TToken& t) {
    std::string s;
    switch (t.kind) {
        case TTok::Ident:
            s = "id(" + t.text + ")";
            break;
        case TTok::Int:
            s = "int(" + std::to_string(t.intValue) + ")";
            break;
        case TTok::Real:
            s = "real(" + t.text + ")";
            break;
        case TTok::Str:
            s = "str(" + t.text + ")";
            break;
        default:
            s = Spell(t.kind);
            break;
    }
    if (t.broken) s += "!";
    return s + "@" + std::to_string(t.pos.line) + ":" + std::to_string(t.pos.col);
}

std::string Lex(const std::string& text, TDialect dialect = TDialect::Dws) {
    TMessages messages;
    TLexer lexer(text, dialect, messages);
    std::string out;
    for (int n = 0; n < 100; ++n) {
        const TToken t = lexer.Next();
        if (t.kind == TTok::Eof) {
            if (t.broken) out += std::string(out.empty() ? "" : " ") + "eof!";
            break;
        }
        out += (out.empty() ? "" : " ") + Show(t);
    }
    for (const TMessage& m : messages.Sorted()) out += " | " + FormatMessage(m);
    return out;
}

struct TLexCase {
    const char* text;
    const char* tokens;
};

TEST(Lexer, Tokens) {
    const TLexCase cases[] = {
        // keywords in any case; identifiers keep their spelling
        {"BEGIN Begin begin x_1 _y", "'begin'@1:1 'begin'@1:7 'begin'@1:13 id(x_1)@1:19 id(_y)@1:23"},
        {"Exit True nil", "'exit'@1:1 'true'@1:6 'nil'@1:11"},
        // Cyrillic names; columns count characters
        {"Тег_1 := ёлка;", "id(Тег_1)@1:1 ':='@1:7 id(ёлка)@1:10 ';'@1:14"},
        // comments of three kinds, and a line break CR LF
        {"a // b\r\n{ c\n} d (* e *) f", "id(a)@1:1 id(d)@3:3 id(f)@3:13"},
        {"{ (* } x (* { *) y", "id(x)@1:8 id(y)@1:18"},
        // strings: doubled quotes, codes, adjacent pieces
        {"'It''s'#13#$0A'ok' ''", "str(It's\r\nok)@1:1 str()@1:20"},
        {"#65#$42 'a' 'b'", "str(AB)@1:1 str(a)@1:9 str(b)@1:13"},
        {"#1071#$44F", "str(Яя)@1:1"},
        {"'Котёл' x", "str(Котёл)@1:1 id(x)@1:9"},
        {"'\xF0\x9D\x84\x9E' x", "str(\xF0\x9D\x84\x9E)@1:1 id(x)@1:6"},  // U+1D11E is two columns
        // numbers
        {"42 $ff $7FFFFFFFFFFFFFFF 9223372036854775807",
         "int(42)@1:1 int(255)@1:4 int(9223372036854775807)@1:8 int(9223372036854775807)@1:26"},
        {"1.5 2e3 2.5E-2 7e+1", "real(1.5)@1:1 real(2e3)@1:5 real(2.5E-2)@1:9 real(7e+1)@1:16"},
        {"1..5 x.y 3.e",
         "int(1)@1:1 '..'@1:2 int(5)@1:4 id(x)@1:6 '.'@1:7 id(y)@1:8 int(3)@1:10 '.'@1:11 id(e)@1:12"},
        // symbols
        {":= += -= *= /= <> <= >= < > = ^ @ [ ] ( ) , ; :",
         "':='@1:1 '+='@1:4 '-='@1:7 '*='@1:10 '/='@1:13 '<>'@1:16 '<='@1:19 '>='@1:22 '<'@1:25 '>'@1:27 "
         "'='@1:29 '^'@1:31 '@'@1:33 '['@1:35 ']'@1:37 '('@1:39 ')'@1:41 ','@1:43 ';'@1:45 ':'@1:47"},
        // a byte-order mark is no character; tabs count one column
        {"\xEF\xBB\xBF\tx", "id(x)@1:2"},
    };
    for (const TLexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, DoubleQuotedStringsBelongToTheDwsDialect) {
    EXPECT_EQ(Lex("\"a\"\"b\"'c'", TDialect::Dws), "str(a\"bc)@1:1");
    EXPECT_EQ(Lex("\"a\"", TDialect::Ps),
              "id(a)!@1:2 eof! | Error 1:1: Illegal character '\"' | Error 1:3: Illegal character '\"'");
}

TEST(Lexer, FaultsAreReportedWhereTheyStart) {
    const TLexCase cases[] = {
        {"x := 'abc\ny", "id(x)@1:1 ':='@1:3 str(abc)!@1:6 id(y)@2:1 | Error 1:6: Unterminated string"},
        {"a { never closed\n\nb", "id(a)@1:1 eof! | Error 1:3: Unterminated comment"},
        {"a (* never closed", "id(a)@1:1 eof! | Error 1:3: Unterminated comment"},
        {"{$I inc.pas} (*$R+*) x",
         "id(x)@1:22 | Error 1:1: Compiler directives are not supported | Error 1:14: Compiler directives "
         "are not "
         "supported"},
        {"a % b ?",
         "id(a)@1:1 id(b)!@1:5 eof! | Error 1:3: Illegal character '%' | Error 1:7: Illegal character '?'"},
        {"a \x01 b é",
         "id(a)@1:1 id(b)!@1:5 eof! | Error 1:3: Illegal character #1 | Error 1:7: Illegal character 'é'"},
        // bytes that are not UTF-8: the first is reported, each becomes U+FFFD in a string
        {"'a\xFF' \xFE x '\xC0'",
         "str(a\xEF\xBF\xBD)@1:1 id(x)!@1:8 str(\xEF\xBF\xBD)@1:10 | Error 1:3: The text is "
         "not valid UTF-8"},
        {"99999999999999999999 $ $11112222333344445",
         "int(0)@1:1 int(0)@1:22 int(0)@1:24 | Error 1:1: Integer "
         "constant is too large | Error 1:22: Hexadecimal digits expected after '$' | Error 1:24: Integer "
         "constant "
         "is too large"},
        {"1e400 #1114112 #$D800 #",
         "real(1e400)@1:1 str()@1:7 str()@1:16 str()@1:23 | Error 1:1: Real constant out "
         "of range | Error 1:7: Character code out of range | Error 1:16: Character code out of range | "
         "Error 1:23: "
         "Character code expected after '#'"},
    };
    for (const TLexCase& c : cases) EXPECT_EQ(Lex(c.text), c.tokens) << c.text;
}

TEST(Lexer, NulBytesAreReportedOnce) {
    const std::string text("a \0 b '\0' \0", 11);
    EXPECT_EQ(Lex(text), std::string("id(a)@1:1 id(b)!@1:5 str(\0", 26) +
                             ")@1:7 eof! | Error 1:3: NUL character in the text");
}

TEST(Lexer, EndOfTextRepeats) {
    TMessages messages;
    TLexer lexer("x", TDialect::Ps, messages);
    EXPECT_EQ(lexer.Next().kind, TTok::Ident);
    EXPECT_EQ(lexer.Next().kind, TTok::Eof);
    const TToken again = lexer.Next();
    EXPECT_EQ(again.kind, TTok::Eof);
    EXPECT_EQ(again.pos.col, 2);
}

}  // namespace
}  // namespace tarvik::pascal
