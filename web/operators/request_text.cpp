#include "web/operators/request_text.h"

namespace tarvik::web {

namespace {
constexpr std::string_view kMarker = "rh[]=";

std::string WithoutAmpersands(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s)
        if (c != '&') out += c;
    return out;
}
}  // namespace

std::string GetParamVal(std::string_view text, std::string_view name, std::string_view defaultResult) {
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t amp = text.find('&', from);
        const std::string_view pair = text.substr(from, amp == std::string_view::npos ? std::string_view::npos : amp - from);
        const std::size_t eq = pair.find('=');
        if (eq != std::string_view::npos && pair.substr(0, eq) == name) return std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos) break;
        from = amp + 1;
    }
    return std::string(defaultResult);
}

std::vector<std::string> ParsePhpArray(std::string_view text) {
    std::vector<std::string> items;
    std::string_view s = text;
    for (std::size_t pass = 0; pass < kPhpArrayMaxItems; ++pass) {
        const std::size_t marker = s.find(kMarker);
        if (marker == std::string_view::npos) break;
        s.remove_prefix(marker + kMarker.size());
        const std::size_t next = s.find(kMarker);
        if (next != std::string_view::npos) {
            items.push_back(WithoutAmpersands(s.substr(0, next)));
        } else {
            items.emplace_back(s.substr(0, s.find('&')));
        }
        if (s.size() < 3 || next == std::string_view::npos) break;
    }
    if (!items.empty() && items.back().empty()) items.pop_back();
    return items;
}

std::int64_t GetCountOfPHPArray(std::string_view text) {
    return static_cast<std::int64_t>(ParsePhpArray(text).size());
}

std::string GetItemOfPHPArray(std::string_view text, std::int64_t itemNumber) {
    const std::vector<std::string> items = ParsePhpArray(text);
    if (itemNumber < 1 || itemNumber > static_cast<std::int64_t>(items.size())) return {};
    return items[static_cast<std::size_t>(itemNumber - 1)];
}

}  // namespace tarvik::web
