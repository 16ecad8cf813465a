// The standard routines as a new user meets them: the README's table is the list. Every form in
// it is called in a script that pasrun checks in both dialects, and the interpreter has no
// routine the table does not list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/text.h"
#include "scripting/pascal/eval/code.h"
#include "scripting/pascal/tool/pasrun.h"

namespace tarvik::pascal {
namespace {

namespace fs = std::filesystem;

struct TFormParam {
    std::string name;
    std::string type;
    bool isVar = false;
};

struct TForm {
    std::string text;  // as the README writes it
    std::string name;
    std::vector<TFormParam> params;
    std::string result;  // empty for a procedure
};

std::string Strip(std::string s) {
    const auto first = s.find_first_not_of(' ');
    const auto last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// "Name(A: T; var B: T): R" -> its parts.
TForm ParseForm(const std::string& text) {
    TForm form;
    form.text = text;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    form.name = text.substr(0, open);
    const auto colon = text.find(':', close);
    if (colon != std::string::npos) form.result = Strip(text.substr(colon + 1));
    const std::string list = text.substr(open + 1, close - open - 1);
    std::stringstream in(list);
    for (std::string piece; std::getline(in, piece, ';');) {
        piece = Strip(piece);
        if (piece.empty()) continue;
        TFormParam p;
        if (piece.rfind("var ", 0) == 0) {
            p.isVar = true;
            piece = piece.substr(4);
        }
        const auto c = piece.find(':');
        p.name = Strip(piece.substr(0, c));
        p.type = Strip(piece.substr(c + 1));
        form.params.push_back(p);
    }
    return form;
}

// The forms of the README's table "Standard routines": the second column of its rows.
std::vector<TForm> ReadmeForms() {
    std::ifstream in(fs::path(TARVIK_PASCAL_TESTS).parent_path() / "README.md");
    std::vector<TForm> forms;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Standard routines";
        if (!inSection || line.rfind("| ", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Strip(cell));
        // "| family | `form` | notes |" splits into "", family, `form`, notes.
        if (cells.size() < 3 || cells[2].size() < 2 || cells[2].front() != '`' || cells[2].back() != '`') continue;
        forms.push_back(ParseForm(cells[2].substr(1, cells[2].size() - 2)));
    }
    return forms;
}

// The same signature, as text, from either side.
std::string Key(const std::string& name, std::vector<std::pair<std::string, bool>> params,
                const std::string& result) {
    auto norm = [](std::string t) {
        return t == "TDateTime" ? std::string("Float") : t == "TReplaceFlags" ? std::string("array of const") : t;
    };
    std::string key = rtl::LowerCase(name) + "(";
    for (const auto& [type, isVar] : params) key += (isVar ? "var " : "") + norm(type) + ";";
    return key + ")" + norm(result);
}

std::string Sample(const std::string& type) {
    if (type == "Integer") return "2";
    if (type == "Float") return "1.5";
    if (type == "TDateTime") return "45000.5";
    if (type == "Boolean") return "True";
    if (type == "array of const") return "[1]";
    if (type == "TReplaceFlags") return "[rfReplaceAll, rfIgnoreCase]";
    return "'a'";
}

int Check(const std::string& dialect, const std::string& text, std::string& messages) {
    const fs::path path = fs::temp_directory_path() / ("stdlib_test_" + std::to_string(getpid())) / "call.txt";
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::ostringstream out, err;
    const int code = RunPasrun({"--dialect=" + dialect, "--check", path.string()}, out, err);
    messages = out.str() + err.str();
    return code;
}

TEST(Stdlib, ReadmeListIsWhatTheInterpreterHas) {
    const std::vector<TForm> forms = ReadmeForms();
    ASSERT_GT(forms.size(), 50u) << "the README's table was not found";
    std::multiset<std::string> listed, present;
    for (const TForm& f : forms) {
        std::vector<std::pair<std::string, bool>> params;
        for (const TFormParam& p : f.params) params.emplace_back(p.type, p.isVar);
        listed.insert(Key(f.name, params, f.result));
    }
    for (const THostFunction& f : StandardRoutines()) {
        std::vector<std::pair<std::string, bool>> params;
        for (const THostParam& p : f.params) params.emplace_back(TypeName(p.type), p.isVar);
        present.insert(Key(f.name, params, f.result == TType::Void ? "" : TypeName(f.result)));
    }
    std::vector<std::string> missing, unlisted;
    std::set_difference(listed.begin(), listed.end(), present.begin(), present.end(), std::back_inserter(missing));
    std::set_difference(present.begin(), present.end(), listed.begin(), listed.end(), std::back_inserter(unlisted));
    EXPECT_EQ(missing, std::vector<std::string>()) << "listed in the README but not in the interpreter";
    EXPECT_EQ(unlisted, std::vector<std::string>()) << "in the interpreter but not listed in the README";
}

TEST(Stdlib, EveryListedFormIsAcceptedByPasrunInBothDialects) {
    for (const TForm& f : ReadmeForms()) {
        std::string vars, args;
        for (std::size_t k = 0; k < f.params.size(); ++k) {
            const TFormParam& p = f.params[k];
            std::string arg = Sample(p.type);
            if (p.isVar) {
                arg = "v" + std::to_string(k);
                vars += "var " + arg + ": " + p.type + ";\n";
            }
            args += (k == 0 ? "" : ", ") + arg;
        }
        const std::string call = f.name + "(" + args + ")";
        const std::string text =
            vars + "begin\n  " + (f.result.empty() ? call : "PrintLn(" + call + ")") + ";\nend.\n";
        for (const std::string dialect : {"dws", "ps"}) {
            std::string messages;
            EXPECT_EQ(Check(dialect, text, messages), 0) << dialect << ": " << f.text << "\n" << text << messages;
            EXPECT_EQ(messages, "") << dialect << ": " << f.text;
        }
    }
    // A routine of other Pascal libraries that the table does not list is an unknown name.
    std::string messages;
    EXPECT_EQ(Check("ps", "begin\n  PrintLn(AnsiQuotedStr('a', '\"'));\nend.\n", messages), 1);
    EXPECT_NE(messages.find("Unknown name 'AnsiQuotedStr'"), std::string::npos) << messages;
}

// The array routines of the README's section "Structured types": every name its table lists is
// called in a script that pasrun checks in both dialects.
TEST(Stdlib, ReadmeArrayRoutinesAreAcceptedByPasrunInBothDialects) {
    std::ifstream in(fs::path(TARVIK_PASCAL_TESTS).parent_path() / "README.md");
    std::set<std::string> names;
    bool inSection = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("## ", 0) == 0) inSection = line == "## Structured types";
        if (!inSection || line.rfind("| `", 0) != 0) continue;
        const std::string cell = line.substr(2, line.find('|', 2) - 2);
        for (std::size_t at = cell.find('`'); at != std::string::npos; at = cell.find('`', cell.find('`', at + 1) + 1))
            names.insert(cell.substr(at + 1, cell.find('(', at) - at - 1));
    }
    EXPECT_EQ(names, (std::set<std::string>{"Assigned", "High", "Length", "Low", "SetLength"}));
    const std::string text =
        "type TColor = (Red, Green);\n"
        "var D: array of Integer; S: array[1..3] of String; L: TStringList;\n"
        "begin\n"
        "  SetLength(D, 2);\n"
        "  PrintLn(Length(D) + Length(S) + High(D) + Low(S) + High(TColor) + Low(TColor));\n"
        "  L := nil;\n"
        "  PrintLn(Assigned(L));\n"
        "end.\n";
    for (const std::string dialect : {"dws", "ps"}) {
        std::string messages;
        EXPECT_EQ(Check(dialect, text, messages), 0) << dialect << "\n" << messages;
        EXPECT_EQ(messages, "") << dialect;
    }
}

}  // namespace
}  // namespace tarvik::pascal
