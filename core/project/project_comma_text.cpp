#include "core/project/project_comma_text.h"

namespace tarvik::core {

namespace {

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool NeedsQuotes(std::string_view item) {
    for (char c : item) {
        if (IsBlank(c) || c == ',' || c == '"') return true;
    }
    return false;
}

}  // namespace

std::string ToCommaText(const std::vector<std::string>& lines) {
    // A single empty line must not read back as no line at all.
    if (lines.size() == 1 && lines[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& item = lines[i];
        if (!NeedsQuotes(item)) {
            out += item;
            continue;
        }
        out += '"';
        for (char c : item) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> FromCommaText(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t p = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (p < n && IsBlank(text[p])) ++p;
    };
    skipBlanks();
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            // Quoted item: up to the closing quote, "" standing for one quote; an unclosed quote
            // runs to the end of the text.
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const std::size_t start = p;
            while (p < n && !IsBlank(text[p]) && text[p] != ',') ++p;
            item.assign(text.substr(start, p - start));
        }
        lines.push_back(std::move(item));
        skipBlanks();
        if (p < n && text[p] == ',') {
            if (p + 1 == n) lines.emplace_back();  // a trailing comma ends with an empty item
            ++p;
            skipBlanks();
        }
    }
    return lines;
}

}  // namespace tarvik::core
