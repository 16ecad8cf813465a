// The editor services over one compiled script: one table of (text, caret) to the parameter
// hint's lines and the suggestions, and the symbol at a line and column.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scripting/pascal/editor/editor_services.h"

namespace tarvik::pascal {
namespace {

const char* const kScript =
    "function F(a: Integer): Integer; overload;\n"     // 1
    "begin\n"                                          // 2
    "  Result := a;\n"                                 // 3
    "end;\n"                                           // 4
    "function F(a, b: Integer): Integer; overload;\n"  // 5
    "begin\n"                                          // 6
    "  var inner := a;\n"                              // 7
    "  Result := inner + b;\n"                         // 8
    "end;\n"                                           // 9
    "function G0: Integer;\n"                          // 10
    "begin\n"                                          // 11
    "  Result := 1;\n"                                 // 12
    "end;\n"                                           // 13
    "var L := TStringList.Create;\n"                   // 14
    "L.Add('x');\n"                                    // 15
    "PrintLn(F(F(1, 2), 3));\n"                        // 16
    "PrintLn(G0());\n"                                 // 17
    "PrintLn(IntToStr(L.Count));\n";                   // 18

// The script with line `n` replaced, as the editor holds it while the engineer types.
std::string WithLine(int n, const std::string& line) {
    std::string out;
    std::string text = kScript;
    int at = 1;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        out += (at == n ? line : text.substr(from, nl - from)) + "\n";
        from = nl + 1;
        ++at;
    }
    return out;
}

class EditorServicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        program = TEditorProgram::Compile(kScript, TDialect::Dws, library);
        ASSERT_NE(program->Result().program, nullptr);
        ASSERT_TRUE(program->Result().messages.Sorted().empty());
    }
    THostLibrary library;
    std::shared_ptr<const TEditorProgram> program;
};

TEST_F(EditorServicesTest, HintLinesAtACaret) {
    const std::string kTwo = "\"a: Integer;\",\"b: Integer;\"";
    const struct {
        const char* what;
        std::string text;
        int line, col;
        std::vector<std::string> lines;
        int highlight;
    } cases[] = {
        {"standard overloads and one without parameters", kScript, 16, 9,
         {"\"<no parameters required>\"", "\"Value: Integer;\"", "\"Value: Float;\"", "\"Value: Boolean;\"",
          "\"Value: String;\""},
         0},
        {"script overloads", kScript, 16, 11, {"\"a: Integer;\"", kTwo}, 0},
        {"the second parameter leaves one overload", kScript, 16, 16, {kTwo}, 1},
        {"nested brackets are skipped", kScript, 16, 21, {kTwo}, 1},
        {"no parameters", kScript, 17, 12, {"\"<no parameters required>\""}, 0},
        {"a method of the class's ancestor", kScript, 15, 7, {"\"S: String;\""}, 0},
        {"a caret past the line's end", WithLine(16, "PrintLn(F(F(1, 2), "), 16, 200, {kTwo}, 1},
        {"unbalanced brackets give nothing", WithLine(16, "PrintLn(F(F(1, 2)))), "), 16, 200, {}, 0},
        {"a bracket's own comma ends there", WithLine(16, "PrintLn(F((1, "), 16, 200, {kTwo}, 1},
        {"a comma inside a bracket of no routine does not count", WithLine(16, "PrintLn(1 + (2, "), 16, 200,
         {"\"<no parameters required>\"", "\"Value: Integer;\"", "\"Value: Float;\"", "\"Value: Boolean;\"",
          "\"Value: String;\""},
         0},
        {"outside any call", kScript, 14, 5, {}, 0},
        {"a line past the text", kScript, 400, 1, {}, 0},
    };
    for (const auto& c : cases) {
        const TParameterHint hint = program->ParameterHint(c.text, c.line, c.col);
        EXPECT_EQ(hint.lines, c.lines) << c.what;
        if (!c.lines.empty()) {
            EXPECT_EQ(hint.highlight, c.highlight) << c.what;
        }
    }
}

TEST_F(EditorServicesTest, SuggestionsAtACaret) {
    const auto has = [](const std::vector<TSuggestion>& list, const std::string& code, TSymbolKind kind) {
        return std::any_of(list.begin(), list.end(),
                           [&](const TSuggestion& s) { return s.code == code && s.category == kind; });
    };
    const auto members = program->Suggestions(kScript, 15, 3);  // "L." : TStringList and TStrings
    EXPECT_TRUE(has(members, "Add", TSymbolKind::Method));
    EXPECT_TRUE(has(members, "Sorted", TSymbolKind::Property));
    EXPECT_TRUE(has(members, "Count", TSymbolKind::Property));
    EXPECT_TRUE(has(members, "Free", TSymbolKind::Destructor));
    EXPECT_FALSE(has(members, "PrintLn", TSymbolKind::Procedure));

    EXPECT_TRUE(has(program->Suggestions(kScript, 14, 22), "Create", TSymbolKind::Constructor));

    const auto typed = program->Suggestions(WithLine(18, "PrintLn(IntTo"), 18, 14);
    ASSERT_FALSE(typed.empty());
    for (const TSuggestion& s : typed) EXPECT_EQ(s.code.rfind("IntTo", 0), 0u) << s.code;
    EXPECT_TRUE(has(typed, "IntToStr", TSymbolKind::Function));
    const auto intToStr = std::find_if(typed.begin(), typed.end(), [](auto& s) { return s.code == "IntToStr"; });
    EXPECT_EQ(intToStr->caption, "IntToStr(Value: Integer) : String");
    EXPECT_EQ(CaptionRest(*intToStr), "(Value: Integer) : String");

    const auto inside = program->Suggestions(kScript, 8, 3);
    EXPECT_TRUE(has(inside, "inner", TSymbolKind::Variable));
    EXPECT_TRUE(has(inside, "b", TSymbolKind::Parameter));
    EXPECT_TRUE(has(inside, "F", TSymbolKind::Function));
    EXPECT_TRUE(has(inside, "G0", TSymbolKind::Function));
    EXPECT_TRUE(has(inside, "PrintLn", TSymbolKind::Procedure));
    EXPECT_TRUE(has(inside, "Length", TSymbolKind::Special));
    EXPECT_TRUE(has(inside, "TStringList", TSymbolKind::Class));
    EXPECT_TRUE(has(inside, "Integer", TSymbolKind::Type));
    const auto outside = program->Suggestions(kScript, 17, 1);
    EXPECT_FALSE(has(outside, "inner", TSymbolKind::Variable));
    EXPECT_TRUE(has(outside, "L", TSymbolKind::Variable));
}

TEST_F(EditorServicesTest, SymbolAtAndCandidates) {
    const TSymbolInfo* f = program->SymbolAt(16, 9);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->name, "F");
    EXPECT_EQ(program->Candidates(*f).size(), 2u);
    const TSymbolInfo* l = program->SymbolAt(15, 1);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->kind, TSymbolKind::Variable);
    ASSERT_NE(l->cls, nullptr);
    EXPECT_EQ(l->cls->name, "TStringList");
    const TSymbolInfo* add = program->SymbolAt(15, 4);  // "Add" of TStrings
    ASSERT_NE(add, nullptr);
    const std::vector<TCandidate> adds = program->Candidates(*add);
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].name, "TStrings.Add");
    EXPECT_EQ(program->SymbolAt(16, 8), nullptr);  // the bracket
    EXPECT_EQ(program->SymbolAt(1, 1), nullptr);   // "function"

    // A text with errors after the front end keeps what the checks reached; a text the front end
    // refuses has only what every script sees.
    const auto bad = TEditorProgram::Compile("var x: Integer;\nx := Nope(1);\n", TDialect::Dws, library);
    EXPECT_EQ(bad->Result().program, nullptr);
    ASSERT_NE(bad->SymbolAt(2, 1), nullptr);
    const auto broken = TEditorProgram::Compile("PrintLn((((", TDialect::Dws, library);
    EXPECT_FALSE(broken->Dictionary().compiled);
    EXPECT_TRUE(broken->Suggestions("PrintLn((((", 1, 12).empty());
}

}  // namespace
}  // namespace tarvik::pascal
