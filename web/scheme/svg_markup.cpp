/*
 * Scans one line, or one opening tag, of SVG text by hand and answers with byte indexes into the
 * text it was given. Two helpers track quotes, so an angle bracket inside a quoted value does not
 * count as markup; the search for id elements uses both, the search for one attribute only the
 * second. Nothing is kept between calls. An index holds only until the text changes, so a caller
 * that inserts something has to search again before using a later position.
 */
#include "web/scheme/svg_markup.h"

namespace tarvik::web {
namespace {

// The index of the ">" that closes the tag whose attributes run from `from` on, skipping quoted
// values; npos when the tag does not close in `text`.
std::size_t TagEnd(std::string_view text, std::size_t from) {
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// True when index `at` lies outside quoted values of the tag that begins at `start`, and the tag
// is still open there.
bool InsideOpenTag(std::string_view text, std::size_t start, std::size_t at) {
    char quote = 0;
    // Starts one past the opening bracket, because an unquoted angle bracket ends the scan with
    // false.
    for (std::size_t i = start + 1; i < at; ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>' || c == '<') {
            return false;
        }
    }
    return quote == 0;
}

}  // namespace

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c, bool withDot) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison below
    // without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' ||
           u >= 0x80 || (withDot && u == '.');
}

std::vector<TSvgElement> FindIdElements(std::string_view line) {
    static constexpr std::string_view kId = "id=\"";
    std::vector<TSvgElement> out;
    for (std::size_t p = line.find(kId); p != std::string_view::npos; p = line.find(kId, p + 1)) {
        if (p == 0 || !IsXmlBlank(line[p - 1])) continue;  // data-id=, pid=, ...
        const std::size_t valueStart = p + kId.size();
        const std::size_t quote = line.find('"', valueStart);
        TSvgElement e;
        e.id = std::string(line.substr(valueStart, quote == std::string_view::npos ? std::string_view::npos
                                                                                     : quote - valueStart));
        const std::size_t start = line.rfind('<', p);
        if (start == std::string_view::npos) {
            // The element began on an earlier line: its tag is named, nothing can be rewritten.
            e.start = e.end = p;
            out.push_back(std::move(e));
            continue;
        }
        if (!InsideOpenTag(line, start, p)) continue;  // text or a quoted value, not an attribute
        e.start = start;
        std::size_t n = start + 1;
        while (n < line.size() && !IsXmlBlank(line[n]) && line[n] != '/' && line[n] != '>') ++n;
        e.name = std::string(line.substr(start + 1, n - start - 1));
        // The scan begins after the closing quote of the id, hence outside quotes. An id whose
        // value does not close on the line passes npos on, so the element stays incomplete.
        const std::size_t end = quote == std::string_view::npos ? quote : TagEnd(line, quote + 1);
        if (end != std::string_view::npos) {
            e.end = end;
            e.complete = true;
        } else {
            e.end = p;
        }
        out.push_back(std::move(e));
    }
    return out;
}

std::size_t FindAttrValue(std::string_view tag, std::string_view name) {
    const std::string key = std::string(name) + "=\"";
    for (std::size_t p = tag.find(key); p != std::string_view::npos; p = tag.find(key, p + 1)) {
        // The blank before the name keeps data-width from matching width. The tag must begin with
        // its opening bracket, as InsideOpenTag skips index 0.
        if (p > 0 && IsXmlBlank(tag[p - 1]) && InsideOpenTag(tag, 0, p)) return p + key.size();
    }
    return std::string_view::npos;
}

std::size_t InsertionPoint(std::string_view tag) {
    // A self-closing tag of 7 characters gives 5, the index of the slash; a plain tag of 3 gives
    // 2, the index of its bracket.
    if (tag.size() >= 2 && tag.ends_with("/>")) return tag.size() - 2;
    return tag.empty() ? 0 : tag.size() - 1;
}

std::size_t FindOpacity(std::string_view tag) {
    static constexpr std::string_view kOpacity = "opacity:";
    for (std::size_t p = tag.find(kOpacity); p != std::string_view::npos; p = tag.find(kOpacity, p + 1)) {
        // The hyphen test rejects fill-opacity, and the loop goes on to a later plain opacity.
        if (p == 0 || !(IsNameChar(tag[p - 1], false) || tag[p - 1] == '-')) return p;
    }
    return std::string_view::npos;
}

std::vector<TSvgTemplate> FindTemplates(std::string_view line) {
    std::vector<TSvgTemplate> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t open = line.find("{{", from);
        if (open == std::string_view::npos) break;
        const std::size_t close = line.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        // For "{{a {{b}}" the search from the left opens at 0, but the close at 7 belongs to the
        // braces at 4, so the inner text is "b".
        const std::size_t inner = line.rfind("{{", close);  // the innermost "{{" before the "}}"
        out.push_back({close, std::string(line.substr(inner + 2, close - inner - 2))});
        from = close + 2;
    }
    return out;
}


}  // namespace tarvik::web
