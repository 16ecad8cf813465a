// Tokens of both dialects. Keywords are matched without regard to case; their spelling here is
// the lower-case form that messages quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scripting/pascal/source/source.h"

namespace tarvik::pascal {

// Symbols: kind and spelling.
// clang-format off
#define TARVIK_PASCAL_SYMBOLS(X)                                                              \
    X(Plus, "+") X(Minus, "-") X(Star, "*") X(Slash, "/") X(Eq, "=") X(Ne, "<>") X(Lt, "<")   \
    X(Gt, ">") X(Le, "<=") X(Ge, ">=") X(LParen, "(") X(RParen, ")") X(LBracket, "[")         \
    X(RBracket, "]") X(Dot, ".") X(DotDot, "..") X(Comma, ",") X(Semicolon, ";") X(Colon, ":") \
    X(Assign, ":=") X(PlusAssign, "+=") X(MinusAssign, "-=") X(StarAssign, "*=")              \
    X(SlashAssign, "/=") X(Caret, "^") X(At, "@")

// Reserved words: kind and spelling, in alphabetical order. Words the front end leaves out are
// reserved too, so that a script using them gets a message that names them.
#define TARVIK_PASCAL_KEYWORDS(X)                                                             \
    X(And, "and") X(Array, "array") X(As, "as") X(Asm, "asm") X(Begin, "begin")               \
    X(Break, "break") X(Case, "case") X(Class, "class") X(Const, "const")                     \
    X(Constructor, "constructor") X(Continue, "continue") X(Destructor, "destructor")         \
    X(Dispinterface, "dispinterface") X(Div, "div") X(Do, "do") X(Downto, "downto")           \
    X(Else, "else") X(End, "end") X(Except, "except") X(Exit, "exit") X(Exports, "exports")   \
    X(False, "false") X(File, "file") X(Finalization, "finalization") X(Finally, "finally")   \
    X(For, "for") X(Function, "function") X(Goto, "goto") X(If, "if")                         \
    X(Implementation, "implementation") X(In, "in") X(Inherited, "inherited")                 \
    X(Initialization, "initialization") X(Interface, "interface") X(Is, "is")                 \
    X(Label, "label") X(Library, "library") X(Mod, "mod") X(Nil, "nil") X(Not, "not")         \
    X(Object, "object") X(Of, "of") X(Or, "or") X(Packed, "packed")                           \
    X(Procedure, "procedure") X(Program, "program") X(Property, "property")                   \
    X(Raise, "raise") X(Record, "record") X(Repeat, "repeat")                                 \
    X(Resourcestring, "resourcestring") X(Set, "set") X(Shl, "shl") X(Shr, "shr")             \
    X(Then, "then") X(Threadvar, "threadvar") X(To, "to") X(True, "true") X(Try, "try")       \
    X(Type, "type") X(Unit, "unit") X(Until, "until") X(Uses, "uses") X(Var, "var")           \
    X(While, "while") X(With, "with") X(Xor, "xor")
// clang-format on

#define TARVIK_PASCAL_ENUM(name, spelling) name,
enum class TTok : std::uint8_t {
    Eof,
    Ident,
    Int,
    Real,
    Str,
    TARVIK_PASCAL_SYMBOLS(TARVIK_PASCAL_ENUM) TARVIK_PASCAL_KEYWORDS(TARVIK_PASCAL_ENUM)
};
#undef TARVIK_PASCAL_ENUM

struct TToken {
    TTok kind = TTok::Eof;
    TPos pos;
    TPos end;  // just after its last character
    // Ident: the name as written; Str: the value (UTF-8); Real: the number as written.
    std::string text;
    std::int64_t intValue = 0;
    double realValue = 0;
    // The lexer reported a fault in this token or right before it (an unterminated string, a
    // character it skipped, the end of a text that an unterminated comment swallowed); the
    // parser adds no message of its own about it.
    bool broken = false;
};

// Spelling of a symbol or keyword ("'end'", "':='"); for the other kinds a word ("identifier").
std::string Spell(TTok kind);
// How a message names a token it found: "'end'", "identifier 'x'", "number 12", "string
// constant", "end of text".
std::string Describe(const TToken& token);
// The keyword spelled by the lower-case ASCII word, or TTok::Ident.
TTok KeywordOf(std::string_view lowerAscii);
// The longest symbol that `text` starts with and its length; TTok::Eof and 0 when none does.
TTok MatchSymbol(std::string_view text, std::size_t& length);
bool IsKeyword(TTok kind);

}  // namespace tarvik::pascal
