// Turns a script text (UTF-8) into tokens, one at a time. Comments and blanks are skipped; what
// is wrong in the text (an unterminated string or comment, a character that has no place in
// it, bytes that are not UTF-8) is reported to the message list and skipped.
#pragma once

#include <cstddef>
#include <string_view>

#include "scripting/pascal/lexer/token.h"
#include "scripting/pascal/source/messages.h"

namespace tarvik::pascal {

class TLexer {
  public:
    TLexer(std::string_view text, TDialect dialect, TMessages& messages);

    // The next token; TTok::Eof at the end, again on every later call.
    TToken Next();

  private:
    bool AtEnd() const { return i_ >= text_.size(); }
    // The byte k places ahead, or -1 past the end.
    int At(std::size_t k = 0) const;
    // Moves over one character, keeping the line and column; reports a NUL or a byte that is
    // not UTF-8 (the first of each kind in the text). Returns the character (U+FFFD for a bad
    // byte).
    char32_t Advance();
    bool AtLineEnd() const { return At() == '\n' || At() == '\r'; }
    TPos Here() const { return {line_, col_}; }
    void Report(TPos pos, std::string text);

    bool SkipBlanksAndComments();  // false when an unterminated comment ran to the end
    void SkipComment(std::size_t closeLength, char close1, char close2);
    void ScanIdentifier(TToken& token);
    void ScanNumber(TToken& token);
    void ScanHexNumber(TToken& token);
    void ScanString(TToken& token);
    bool ScanQuoted(TToken& token, char quote);  // false when unterminated
    void ScanCharCode(TToken& token);
    bool ScanSymbol(TToken& token);

    std::string_view text_;
    TDialect dialect_;
    TMessages& messages_;
    std::size_t i_ = 0;
    int line_ = 1;
    int col_ = 1;
    bool badUtf8Reported_ = false;
    bool nulReported_ = false;
    bool endBroken_ = false;  // the text ends inside an unterminated comment
};

// Letters of identifiers: ASCII letters, "_" and Cyrillic letters; digits after the first.
bool IsIdentifierStart(char32_t c);
bool IsIdentifierPart(char32_t c);

}  // namespace tarvik::pascal
