#include "configurator/model/lua_highlighter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvik::conf {
namespace {

constexpr std::array<std::pair<std::string_view, TtkTokenKind>, 27> kWords{{
    {"and", TtkTokenKind::tkKey},      {"assert", TtkTokenKind::tkLibrary}, {"break", TtkTokenKind::tkKey},
    {"do", TtkTokenKind::tkKey},       {"else", TtkTokenKind::tkKey},       {"elseif", TtkTokenKind::tkKey},
    {"end", TtkTokenKind::tkKey},      {"error", TtkTokenKind::tkLibrary},  {"false", TtkTokenKind::tkKey},
    {"for", TtkTokenKind::tkKey},      {"function", TtkTokenKind::tkKey},   {"if", TtkTokenKind::tkKey},
    {"in", TtkTokenKind::tkKey},       {"local", TtkTokenKind::tkKey},      {"math", TtkTokenKind::tkLibrary},
    {"nil", TtkTokenKind::tkKey},      {"not", TtkTokenKind::tkKey},        {"or", TtkTokenKind::tkKey},
    {"print", TtkTokenKind::tkLibrary}, {"repeat", TtkTokenKind::tkKey},    {"return", TtkTokenKind::tkKey},
    {"string", TtkTokenKind::tkLibrary}, {"table", TtkTokenKind::tkLibrary}, {"then", TtkTokenKind::tkKey},
    {"true", TtkTokenKind::tkKey},     {"until", TtkTokenKind::tkKey},      {"while", TtkTokenKind::tkKey},
}};

constexpr TLuaAttribute kComment{"Comment", "Comment", 0x008000, false, true};
constexpr TLuaAttribute kIdentifier{"Identifier", "Identifier", -1, false, false};
constexpr TLuaAttribute kReserved{"ReservedWord", "Reserved Word", 0x000080, true, false};
constexpr TLuaAttribute kLibrary{"Library", "Library", 0x800080, false, false};
constexpr TLuaAttribute kSpace{"Space", "Space", -1, false, false};
constexpr TLuaAttribute kString{"String", "String", 0x008080, false, false};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

}  // namespace

std::string TSynLuaSyn::KeyWords() {
    std::string out;
    for (const auto& [word, kind] : kWords) {
        if (!out.empty()) out += ',';
        out += word;
    }
    return out;
}

std::string TSynLuaSyn::SampleSource() {
    return "-- defines a factorial function\n"
           "function fact (n)\n"
           "  if n == 0 then\n"
           "    return 1\n"
           "  else\n"
           "    return n * fact(n-1)\n"
           "  end\n"
           "end\n"
           "print(fact(10))\n"
           "-- the same, tail-recursive\n"
           "function fact2 (n, acc)\n"
           "  if n == 0 then return acc end\n"
           "  return fact2(n-1, n*acc)\n"
           "end\n";
}

bool TSynLuaSyn::IsIdentChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

TtkTokenKind TSynLuaSyn::WordKind(std::string_view word) {
    const auto it = std::lower_bound(kWords.begin(), kWords.end(), word,
                                     [](const auto& entry, std::string_view w) { return entry.first < w; });
    return it != kWords.end() && it->first == word ? it->second : TtkTokenKind::tkIdentifier;
}

const TLuaAttribute* TSynLuaSyn::TokenAttribute(TtkTokenKind kind) {
    switch (kind) {
        case TtkTokenKind::tkComment: return &kComment;
        case TtkTokenKind::tkIdentifier:
        case TtkTokenKind::tkUnknown: return &kIdentifier;
        case TtkTokenKind::tkKey: return &kReserved;
        case TtkTokenKind::tkLibrary: return &kLibrary;
        case TtkTokenKind::tkSpace: return &kSpace;
        case TtkTokenKind::tkString: return &kString;
        case TtkTokenKind::tkNull: return nullptr;
    }
    return nullptr;
}

const TLuaAttribute* TSynLuaSyn::DefaultAttribute(int index) {
    switch (index) {
        case 0: return &kComment;
        case 1: return &kIdentifier;
        case 2: return &kReserved;
        case 3: return &kString;
        case 4: return &kSpace;
        default: return nullptr;
    }
}

const TLuaAttribute* TSynLuaSyn::LibraryAttribute() { return &kLibrary; }

void TSynLuaSyn::SetLine(std::string_view line) {
    line_ = line;
    run_ = 0;
    Next();
}

std::string_view TSynLuaSyn::GetToken() const {
    return tokenPos_ < line_.size() ? line_.substr(tokenPos_, std::min(run_, line_.size()) - tokenPos_)
                                    : std::string_view{};
}

void TSynLuaSyn::BlockCommentToken() {
    kind_ = TtkTokenKind::tkComment;
    while (run_ < line_.size()) {
        if (line_[run_] == ']' && At(run_ + 1) == ']') {
            run_ += 2;
            range_ = TRangeState::rsUnKnown;
            return;
        }
        ++run_;
    }
}

void TSynLuaSyn::QuotedToken(char quote, TRangeState open) {
    kind_ = TtkTokenKind::tkString;
    ++run_;
    while (run_ < line_.size()) {
        if (line_[run_++] == quote) {
            range_ = TRangeState::rsUnKnown;
            return;
        }
    }
    range_ = open;
}

void TSynLuaSyn::Next() {
    tokenPos_ = run_;
    if (run_ >= line_.size()) {  // end of line: one tkNull token, then the scan is past the line
        kind_ = TtkTokenKind::tkNull;
        ++run_;
        return;
    }
    const char c = line_[run_];
    if (range_ == TRangeState::rsBlockComment && c != '\n' && c != '\r') return BlockCommentToken();
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
        kind_ = TtkTokenKind::tkSpace;
        ++run_;
    } else if (c == '\r') {
        kind_ = TtkTokenKind::tkSpace;
        run_ += At(run_ + 1) == '\n' ? 2 : 1;
    } else if (u >= 1 && u <= 32) {
        kind_ = TtkTokenKind::tkSpace;
        ++run_;
        while (run_ < line_.size() && static_cast<unsigned char>(line_[run_]) <= 32 && line_[run_] != '\n' &&
               line_[run_] != '\r' && line_[run_] != '\0')
            ++run_;
    } else if (c == '"') {
        QuotedToken('"', TRangeState::rsDoubleString);
    } else if (c == '\'') {
        QuotedToken('\'', TRangeState::rsSingleString);
    } else if (c == '-' && At(run_ + 1) == '-') {
        kind_ = TtkTokenKind::tkComment;
        range_ = TRangeState::rsLineComment;
        run_ = line_.size();
    } else if (IsLetter(c)) {
        while (run_ < line_.size() && IsIdentChar(line_[run_])) ++run_;
        kind_ = WordKind(line_.substr(tokenPos_, run_ - tokenPos_));
    } else if (c == '[' && At(run_ + 1) == '[') {
        kind_ = TtkTokenKind::tkComment;
        range_ = TRangeState::rsBlockComment;
        run_ += 2;
    } else {
        kind_ = c == '-' || c == '[' ? TtkTokenKind::tkIdentifier : TtkTokenKind::tkUnknown;
        ++run_;
    }
}

}  // namespace tarvik::conf
