#include "scripting/pascal/lexer/lexer.h"

#include <charconv>
#include <system_error>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::pascal {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxCode = 0x10FFFF;

bool IsAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(int c) {
    return c >= '0' && c <= '9';
}
bool IsHexDigit(int c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int HexValue(int c) {
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
bool IsCyrillicLetter(char32_t c) {
    // The Cyrillic and Cyrillic Supplement blocks without the thousands sign and the combining
    // marks (U+0482..U+0489).
    return (c >= 0x0400 && c <= 0x0481) || (c >= 0x048A && c <= 0x052F);
}
bool IsBlank(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// "'%'" for a visible character, "#27" for a control character.
std::string ShowChar(char32_t c) {
    if (c < 0x20 || c == 0x7F) return "#" + std::to_string(static_cast<unsigned>(c));
    std::string out = "'";
    rtl::AppendUtf8(out, c);
    return out + "'";
}

}  // namespace

bool IsIdentifierStart(char32_t c) {
    return IsAsciiLetter(c) || c == '_' || IsCyrillicLetter(c);
}
bool IsIdentifierPart(char32_t c) {
    return IsIdentifierStart(c) || IsDigit(static_cast<int>(c));
}

TLexer::TLexer(std::string_view text, TDialect dialect, TMessages& messages)
    : text_(text), dialect_(dialect), messages_(messages) {
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;  // a byte-order mark is no character
}

int TLexer::At(std::size_t k) const {
    return i_ + k < text_.size() ? static_cast<unsigned char>(text_[i_ + k]) : -1;
}

void TLexer::Report(TPos pos, std::string text) {
    messages_.Add(TSeverity::Error, pos, std::move(text));
}

char32_t TLexer::Advance() {
    const int c = At();
    if (c == '\n' || c == '\r') {
        i_ += (c == '\r' && At(1) == '\n') ? 2 : 1;
        ++line_;
        col_ = 1;
        return '\n';
    }
    if (c == 0 && !nulReported_) {
        nulReported_ = true;
        Report(Here(), "NUL character in the text");
    }
    const rtl::TUtf8Char ch = rtl::DecodeUtf8At(text_, i_);
    if (ch.cp == kReplacement && ch.bytes == 1 && !badUtf8Reported_) {
        badUtf8Reported_ = true;
        Report(Here(), "The text is not valid UTF-8");
    }
    i_ += static_cast<std::size_t>(ch.bytes);
    col_ += ch.cp >= 0x10000 ? 2 : 1;
    return ch.cp;
}

bool TLexer::SkipBlanksAndComments() {
    while (!AtEnd()) {
        const int c = At();
        if (IsBlank(c)) {
            Advance();
        } else if (c == '/' && At(1) == '/') {
            while (!AtEnd() && !AtLineEnd()) Advance();
        } else if (c == '{') {
            SkipComment(1, '}', 0);
        } else if (c == '(' && At(1) == '*') {
            SkipComment(2, '*', ')');
        } else {
            break;
        }
        if (endBroken_) return false;
    }
    return true;
}

// At "{" or "(*": skips to the closing "}" or "*)". A directive ("{$", "(*$") is skipped the
// same way after its message.
void TLexer::SkipComment(std::size_t openLength, char close1, char close2) {
    const TPos start = Here();
    if (At(openLength) == '$') Report(start, "Compiler directives are not supported");
    for (std::size_t k = 0; k < openLength; ++k) Advance();
    while (!AtEnd()) {
        if (At() == close1 && (close2 == 0 || At(1) == close2)) {
            Advance();
            if (close2 != 0) Advance();
            return;
        }
        Advance();
    }
    Report(start, "Unterminated comment");
    endBroken_ = true;
}

TToken TLexer::Next() {
    TToken token;
    bool afterSkip = false;  // a character was skipped right before this token
    while (true) {
        if (!SkipBlanksAndComments() || AtEnd()) {
            token.kind = TTok::Eof;
            token.pos = token.end = Here();
            token.broken = endBroken_ || afterSkip;
            return token;
        }
        token.pos = Here();
        const int c = At();
        const rtl::TUtf8Char decoded = rtl::DecodeUtf8At(text_, i_);
        const char32_t ch = decoded.cp;
        if (IsIdentifierStart(ch)) {
            ScanIdentifier(token);
        } else if (IsDigit(c)) {
            ScanNumber(token);
        } else if (c == '$') {
            ScanHexNumber(token);
        } else if (c == '\'' || c == '#' || (c == '"' && dialect_ == TDialect::Dws)) {
            ScanString(token);
        } else if (!ScanSymbol(token)) {
            const TPos pos = Here();
            // Advance reports the first NUL and the first byte that is not UTF-8 of the text.
            const bool reportedByAdvance = c == 0 || (ch == kReplacement && decoded.bytes == 1);
            const char32_t skipped = Advance();
            if (!reportedByAdvance) Report(pos, "Illegal character " + ShowChar(skipped));
            afterSkip = true;
            continue;
        }
        token.broken = token.broken || afterSkip;
        token.end = Here();
        return token;
    }
}

void TLexer::ScanIdentifier(TToken& token) {
    const std::size_t start = i_;
    bool ascii = true;
    while (!AtEnd()) {
        const rtl::TUtf8Char ch = rtl::DecodeUtf8At(text_, i_);
        if (!IsIdentifierPart(ch.cp)) break;
        ascii = ascii && ch.cp < 0x80;
        Advance();
    }
    token.text.assign(text_.substr(start, i_ - start));
    token.kind = TTok::Ident;
    if (ascii) token.kind = KeywordOf(rtl::LowerCase(token.text));
}

void TLexer::ScanNumber(TToken& token) {
    const std::size_t start = i_;
    while (IsDigit(At())) Advance();
    bool real = false;
    if (At() == '.' && IsDigit(At(1))) {  // "1..5" is a range, not a real
        real = true;
        Advance();
        while (IsDigit(At())) Advance();
    }
    if ((At() == 'e' || At() == 'E') &&
        (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && IsDigit(At(2))))) {
        real = true;
        Advance();
        Advance();
        while (IsDigit(At())) Advance();
    }
    token.text.assign(text_.substr(start, i_ - start));
    const char* first = token.text.data();
    const char* last = first + token.text.size();
    if (real) {
        token.kind = TTok::Real;
        const auto [end, ec] = std::from_chars(first, last, token.realValue);
        if (ec != std::errc() || end != last) Report(token.pos, "Real constant out of range");
        return;
    }
    token.kind = TTok::Int;
    const auto [end, ec] = std::from_chars(first, last, token.intValue);
    if (ec != std::errc() || end != last) Report(token.pos, "Integer constant is too large");
}

void TLexer::ScanHexNumber(TToken& token) {
    Advance();  // "$"
    token.kind = TTok::Int;
    std::uint64_t value = 0;
    int digits = 0;
    while (IsHexDigit(At())) {
        value = (value << 4) | static_cast<std::uint64_t>(HexValue(At()));
        ++digits;
        Advance();
    }
    if (digits == 0) {
        Report(token.pos, "Hexadecimal digits expected after '$'");
    } else if (digits > 16) {
        Report(token.pos, "Integer constant is too large");
    } else {
        token.intValue = static_cast<std::int64_t>(value);  // $FFFFFFFFFFFFFFFF is -1
    }
}

// Pieces written side by side make one string: 'It''s'#13#10'done'.
void TLexer::ScanString(TToken& token) {
    token.kind = TTok::Str;
    while (true) {
        const int c = At();
        if (c == '\'' || (c == '"' && dialect_ == TDialect::Dws)) {
            if (!ScanQuoted(token, static_cast<char>(c))) return;
        } else if (c == '#') {
            ScanCharCode(token);
        } else {
            return;
        }
    }
}

bool TLexer::ScanQuoted(TToken& token, char quote) {
    Advance();
    while (true) {
        if (AtEnd() || AtLineEnd()) {
            Report(token.pos, "Unterminated string");
            token.broken = true;
            return false;
        }
        if (At() == quote) {
            Advance();
            if (At() != quote) return true;
            Advance();
            token.text += quote;
            continue;
        }
        // A run of plain ASCII characters is taken at once (a literal may be megabytes long).
        std::size_t run = i_;
        while (run < text_.size() && text_[run] >= ' ' && text_[run] < 0x7F && text_[run] != quote) ++run;
        if (run > i_) {
            token.text.append(text_.substr(i_, run - i_));
            col_ += static_cast<int>(run - i_);
            i_ = run;
            continue;
        }
        const std::size_t start = i_;
        const char32_t ch = Advance();
        if (ch == kReplacement && i_ - start == 1)
            rtl::AppendUtf8(token.text, kReplacement);
        else
            token.text.append(text_.substr(start, i_ - start));
    }
}

// "#13" or "#$0D": the character of that code.
void TLexer::ScanCharCode(TToken& token) {
    const TPos pos = Here();
    Advance();  // "#"
    std::uint32_t code = 0;
    bool digits = false;
    bool tooLarge = false;
    const bool hex = At() == '$';
    if (hex) Advance();
    while (hex ? IsHexDigit(At()) : IsDigit(At())) {
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(hex ? HexValue(At()) : At() - '0');
        if (code > kMaxCode) {
            tooLarge = true;
            code = kMaxCode + 1;
        }
        digits = true;
        Advance();
    }
    if (!digits) {
        Report(pos, "Character code expected after '#'");
    } else if (tooLarge || (code >= 0xD800 && code <= 0xDFFF)) {
        Report(pos, "Character code out of range");
    } else if (dialect_ == TDialect::Ps && code > 255) {
        Report(pos, "Character code out of range: a ps string holds bytes 0..255");
    } else if (dialect_ == TDialect::Ps) {
        // Byte `code` of the code page, which the compile turns back into that byte.
        token.text += rtl::AnsiToUtf8(std::string(1, static_cast<char>(code)));
    } else {
        rtl::AppendUtf8(token.text, code);
    }
}

bool TLexer::ScanSymbol(TToken& token) {
    std::size_t length = 0;
    const TTok kind = MatchSymbol(text_.substr(i_, 2), length);
    if (length == 0) return false;
    token.kind = kind;
    for (std::size_t k = 0; k < length; ++k) Advance();
    return true;
}

}  // namespace tarvik::pascal
