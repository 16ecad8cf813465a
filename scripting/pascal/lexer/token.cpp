#include "scripting/pascal/lexer/token.h"

#include <algorithm>

#include "platform/rtl/text.h"

namespace tarvik::pascal {

namespace {

struct TSpelled {
    TTok kind;
    std::string_view spelling;
};

#define TARVIK_PASCAL_ENTRY(name, spelling) TSpelled{TTok::name, spelling},
constexpr TSpelled kSymbols[] = {TARVIK_PASCAL_SYMBOLS(TARVIK_PASCAL_ENTRY)};
constexpr TSpelled kKeywords[] = {TARVIK_PASCAL_KEYWORDS(TARVIK_PASCAL_ENTRY)};
#undef TARVIK_PASCAL_ENTRY

constexpr auto kFirstKeyword = TTok::And;

}  // namespace

bool IsKeyword(TTok kind) {
    return kind >= kFirstKeyword;
}

std::string Spell(TTok kind) {
    switch (kind) {
        case TTok::Eof:
            return "end of text";
        case TTok::Ident:
            return "identifier";
        case TTok::Int:
        case TTok::Real:
            return "number";
        case TTok::Str:
            return "string constant";
        default:
            break;
    }
    for (const TSpelled& s : kSymbols)
        if (s.kind == kind) return "'" + std::string(s.spelling) + "'";
    for (const TSpelled& s : kKeywords)
        if (s.kind == kind) return "'" + std::string(s.spelling) + "'";
    return "token";
}

namespace {

// A name or number as a message quotes it: at most 40 characters.
std::string Quoted(const std::string& text) {
    constexpr int kMax = 40;
    return rtl::Length(text) <= kMax ? text : rtl::Copy(text, 1, kMax) + "...";
}

}  // namespace

std::string Describe(const TToken& token) {
    switch (token.kind) {
        case TTok::Ident:
            return "identifier '" + Quoted(token.text) + "'";
        case TTok::Int:
            return "number " + std::to_string(token.intValue);
        case TTok::Real:
            return "number " + Quoted(token.text);
        default:
            return Spell(token.kind);
    }
}

TTok KeywordOf(std::string_view lowerAscii) {
    // The table is in alphabetical order.
    const auto* it = std::lower_bound(std::begin(kKeywords), std::end(kKeywords), lowerAscii,
                                      [](const TSpelled& s, std::string_view w) { return s.spelling < w; });
    return it != std::end(kKeywords) && it->spelling == lowerAscii ? it->kind : TTok::Ident;
}

TTok MatchSymbol(std::string_view text, std::size_t& length) {
    TTok best = TTok::Eof;
    length = 0;
    for (const TSpelled& s : kSymbols) {
        if (s.spelling.size() > length && text.substr(0, s.spelling.size()) == s.spelling) {
            best = s.kind;
            length = s.spelling.size();
        }
    }
    return best;
}

}  // namespace tarvik::pascal
