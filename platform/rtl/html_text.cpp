#include "platform/rtl/html_text.h"

namespace tarvik::rtl {

std::string HtmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string JsTextInAttribute(std::string_view text) {
    std::string js;
    js.reserve(text.size());
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == '\\' || c == '\'') js += '\\';
        js += c;
    }
    return HtmlText(js);
}

}  // namespace tarvik::rtl
