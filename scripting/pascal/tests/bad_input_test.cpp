// Texts made to break a parser: huge literals, nesting far past the limit, over-long texts,
// bytes that are no text. Each gives messages, never a crash or a stack overflow.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/tree/dump.h"

namespace tarvik::pascal {
namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

std::string OnlyMessage(const TParseResult& r) {
    const auto messages = r.messages.Sorted();
    return messages.size() == 1 ? FormatMessage(messages[0]) : std::to_string(messages.size()) + " messages";
}

TEST(BadInput, TenMegabyteLiteral) {
    const std::string value(10 * 1024 * 1024, 'x');
    const TParseResult r = Parse("s := '" + value + "';", TDialect::Dws);
    EXPECT_EQ(r.messages.Sorted().size(), 0u);
    const auto* assign = As<TAssign>(r.tree.program->items.at(0));
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(As<TStrLit>(assign->value)->value.size(), value.size());

    const TParseResult open = Parse("s := '" + value, TDialect::Dws);
    EXPECT_EQ(OnlyMessage(open), "Error 1:6: Unterminated string");
}

TEST(BadInput, TextOverTheSizeLimit) {
    const std::string text(kMaxTextBytes + 1, ' ');
    const TParseResult r = Parse(text, TDialect::Ps);
    EXPECT_EQ(OnlyMessage(r), "Error 1:1: The text is too long: 16777217 bytes, at most 16777216");
    EXPECT_TRUE(r.tree.program->items.empty());
}

// Each text nests 100000 deep; the parse stops with one message at the level past the limit.
TEST(BadInput, DeepNestingStopsWithAMessage) {
    const int deep = 100000;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"brackets", "x := " + Repeat("(", deep) + "1" + Repeat(")", deep) + ";"},
        {"set brackets", "x := " + Repeat("[", deep)},
        {"calls", "x := " + Repeat("f(", deep)},
        {"unary", "x := " + Repeat("not -", deep) + "a;"},
        {"operator chain", "x := a" + Repeat(" + a", deep) + ";"},
        {"designator chain", "x := a" + Repeat(".b[1]", deep) + ";"},
        {"blocks", Repeat("begin ", deep) + Repeat("end; ", deep)},
        {"if", Repeat("if a then ", deep) + "x := 1;"},
        {"while", Repeat("while a do ", deep) + ";"},
        {"try", Repeat("try ", deep)},
        {"case", Repeat("case a of 1: ", deep)},
        {"repeat", Repeat("repeat ", deep)},
        {"array types", "var a: " + Repeat("array of ", deep) + "Integer;"},
        {"record types", "type R = " + Repeat("record a: ", deep)},
        {"routines", Repeat("procedure P; ", deep)},
    };
    for (const auto& c : cases) {
        const TParseResult r = Parse(c.text, TDialect::Dws);
        bool found = false;
        for (const TMessage& m : r.messages.Sorted())
            found = found || m.text == "The text nests too deep: more than 500 levels";
        EXPECT_TRUE(found) << c.name << ": " << OnlyMessage(r);
        DumpTree(*r.tree.program);  // what was read is walked without trouble
    }
}

TEST(BadInput, NestingWithinTheLimitIsRead) {
    const TParseResult r = Parse("x := " + Repeat("(", 100) + "1" + Repeat(")", 100) + ";", TDialect::Dws);
    EXPECT_EQ(r.messages.Sorted().size(), 0u);
    const TParseResult chain = Parse("x := a" + Repeat(" + 'b'", 400) + ";", TDialect::Dws);
    EXPECT_EQ(chain.messages.Sorted().size(), 0u);
}

TEST(BadInput, UnterminatedCommentsAndStringsAtTheirStart) {
    EXPECT_EQ(OnlyMessage(Parse("begin\n  x := 1; { no end\n  y := 2;\nend.", TDialect::Ps)),
              "Error 2:11: Unterminated comment");
    EXPECT_EQ(OnlyMessage(Parse("x := 1;\n(* no end", TDialect::Dws)), "Error 2:1: Unterminated comment");
    EXPECT_EQ(OnlyMessage(Parse("begin\n  PrintLn('no end);\nend.", TDialect::Ps)),
              "Error 2:11: Unterminated string");
}

TEST(BadInput, BytesThatAreNoText) {
    std::string text = "x := 1;\n";
    for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
    text += "\ny := 2;";
    for (const TDialect dialect : {TDialect::Dws, TDialect::Ps}) {
        const TParseResult r = Parse(text, dialect);
        EXPECT_TRUE(r.messages.HasErrors());
        EXPECT_LE(r.messages.Sorted().size(), static_cast<std::size_t>(kMaxMessages));
    }
}

// Token soup from a fixed seed: every parse ends with at most 20 messages and a tree that dumps.
TEST(BadInput, TokenSoup) {
    const char* const pieces[] = {"begin",     "end",      "if",   "then",   "else",    "x",  ":=",  "=",
                                  ";",         "(",        ")",    "[",      "]",       "1",  "'s'", "case",
                                  "of",        ":",        "try",  "except", "finally", "on", "do",  "var",
                                  "procedure", "function", "type", "record", "array",   "..", ",",   ".",
                                  "repeat",    "until",    "for",  "to",     "while",   "{",  "}",   "'",
                                  "#",         "$",        "\n"};
    std::mt19937 random(29);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (int i = 0; i < 200; ++i) text += std::string(pieces[pick(random)]) + " ";
        for (const TDialect dialect : {TDialect::Dws, TDialect::Ps}) {
            const TParseResult r = Parse(text, dialect);
            EXPECT_LE(r.messages.Sorted().size(), static_cast<std::size_t>(kMaxMessages));
            DumpTree(*r.tree.program);
        }
    }
}

}  // namespace
}  // namespace tarvik::pascal
