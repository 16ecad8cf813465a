#include "core/service/translit.h"

#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

// Latin upper-case letter of А..Я (U+0410..U+042F), in alphabetical order.
constexpr char kLatin[33] = "ABVGDEGZIIKLMNOPRSTYFHCCSSIIIEUA";

char16_t CyrillicToLatin(char16_t c) {
    if (c >= u'А' && c <= u'Я') return static_cast<char16_t>(kLatin[c - u'А']);
    if (c >= u'а' && c <= u'я') return static_cast<char16_t>(kLatin[c - u'а'] - 'A' + 'a');
    if (c == u'Ё') return u'E';
    if (c == u'ё') return u'e';
    return 0;
}

bool IsUnderscored(char16_t c) {
    for (char16_t p : u" !@#$%^&*-=+,<>?:;'\"`")
        if (p != 0 && c == p) return true;
    return false;
}

}  // namespace

std::string Transliterate_rus_lat(std::string_view text, bool keepPoints) {
    std::u16string s = rtl::Utf8ToUtf16(text);
    if (!s.empty() && s[0] >= u'0' && s[0] <= u'9') s[0] = u'n';
    for (char16_t& c : s) {
        if (const char16_t latin = CyrillicToLatin(c)) c = latin;
        if (IsUnderscored(c) || (c == u'.' && !keepPoints)) c = u'_';
        if (c == u'№') c = u'N';
        if (c <= 44) c = u'_';
    }
    return rtl::Utf16ToUtf8(s);
}

}  // namespace tarvik::core
