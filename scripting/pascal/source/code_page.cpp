#include "scripting/pascal/source/code_page.h"

#include <cstdio>
#include <unordered_map>

#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::pascal {

std::string PassThroughCodePage(std::string_view text, TMessages& messages) {
    if (rtl::AnsiIsUtf8()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::unordered_map<char32_t, bool> known;  // code point -> the code page has it
    TPos pos;
    int replaced = 0;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c < 0x80 ? 1 : rtl::Utf8SequenceAt(text, i);
        if (len <= 1) {  // ASCII, or a byte the lexer reports
            out += text[i];
            ++i;
            if (c == '\n' || (c == '\r' && (i >= text.size() || text[i] != '\n'))) {
                ++pos.line;
                pos.col = 1;
            } else if (c != '\r') {
                ++pos.col;
            }
            continue;
        }
        const std::string_view ch = text.substr(i, len);
        const rtl::TUtf8Char decoded = rtl::DecodeUtf8At(text, i);
        auto [it, fresh] = known.try_emplace(decoded.cp, false);
        if (fresh) it->second = rtl::Utf8ToAnsi(ch) != "?";
        if (it->second) {
            out += ch;
        } else {
            out += '?';
            if (++replaced <= kMaxCodePageHints) {
                char code[16];
                std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(decoded.cp));
                messages.Add(TSeverity::Hint, pos,
                             "Character '" + std::string(ch) + "' (" + code + ") is not in the code page " +
                                 rtl::AnsiCodePage() + "; replaced by '?'");
            }
        }
        pos.col += decoded.cp > 0xFFFF ? 2 : 1;
        i += len;
    }
    if (replaced > kMaxCodePageHints)
        messages.Add(TSeverity::Hint, pos,
                     std::to_string(replaced - kMaxCodePageHints) +
                         " more characters not in the code page " + rtl::AnsiCodePage() + " replaced by '?'");
    return out;
}

}  // namespace tarvik::pascal
