// The Lua editor's highlighter: splits a line into tokens (comments, reserved and library words,
// strings, blanks, identifiers) and carries the block-comment range from line to line. Plain
// C++, so the editor's lexer and the tests share one scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::conf {

enum class TtkTokenKind { tkComment, tkIdentifier, tkKey, tkLibrary, tkNull, tkSpace, tkString, tkUnknown };
enum class TRangeState { rsUnKnown, rsBlockComment, rsLineComment, rsSingleString, rsDoubleString };

// A display attribute: storage name, friendly name and default look (colour -1: the editor's own).
struct TLuaAttribute {
    const char* Name;
    const char* FriendlyName;
    std::int32_t Rgb;
    bool Bold;
    bool Italic;
};

class TSynLuaSyn {
public:
    static constexpr const char* kLanguageName = "Lua";
    static constexpr const char* kDefaultFilter = "Lua Files (*.lua)|*.lua";
    // The 27 table words, alphabetical, joined by commas.
    static std::string KeyWords();
    static std::string SampleSource();
    static bool IsIdentChar(char c);
    // The kind of a word: a table word's own kind when it matches exactly (case included).
    static TtkTokenKind WordKind(std::string_view word);
    // The attribute that draws a kind; nullptr for tkNull.
    static const TLuaAttribute* TokenAttribute(TtkTokenKind kind);
    // Default attributes: 0 comment, 1 identifier, 2 reserved word, 3 string, 4 space; else none.
    static const TLuaAttribute* DefaultAttribute(int index);
    static const TLuaAttribute* LibraryAttribute();

    TRangeState GetRange() const { return range_; }
    void SetRange(TRangeState range) { range_ = range; }
    void ResetRange() { range_ = TRangeState::rsUnKnown; }

    // Starts scanning a line (without its line end) and reads its first token.
    void SetLine(std::string_view line);
    // True once the scan is one past the line's last character (the tkNull token was read).
    bool GetEol() const { return run_ > line_.size(); }
    void Next();
    TtkTokenKind GetTokenKind() const { return kind_; }
    std::size_t GetTokenPos() const { return tokenPos_; }
    std::size_t GetTokenLen() const { return run_ - tokenPos_; }
    std::string_view GetToken() const;

private:
    char At(std::size_t i) const { return i < line_.size() ? line_[i] : '\0'; }
    void BlockCommentToken();
    void QuotedToken(char quote, TRangeState open);

    std::string_view line_;
    std::size_t run_ = 0;
    std::size_t tokenPos_ = 0;
    TtkTokenKind kind_ = TtkTokenKind::tkNull;
    TRangeState range_ = TRangeState::rsUnKnown;
};

}  // namespace tarvik::conf
