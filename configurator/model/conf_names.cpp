#include "configurator/model/conf_names.h"

#include <random>

#include "core/service/translit.h"

namespace tarvik::conf {
namespace {

TSuffixNumber& SuffixSource() {
    static TSuffixNumber source;
    return source;
}

std::int32_t RandomSuffix() {
    static thread_local std::mt19937 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::int32_t>(0, 59999)(engine);
}

std::string AppendIfEndsWith(const std::string& name, std::string_view suffix) {
    const std::size_t at = name.find(suffix);
    if (at == std::string::npos || at == 0 || at + suffix.size() != name.size()) return name;
    const std::int32_t n = SuffixSource() ? SuffixSource()() : RandomSuffix();
    return name + std::to_string(n);
}

}  // namespace

std::string Translit(std::string_view text, bool keepDots) {
    std::string s = core::Transliterate_rus_lat(text, keepDots);
    for (char& c : s)
        if (c == '\\' || c == '|' || c == '/') c = '_';
    return s;
}

void SetSuffixNumberSource(TSuffixNumber source) {
    SuffixSource() = std::move(source);
}

std::string Fix_state_suffix(const std::string& name) {
    return AppendIfEndsWith(AppendIfEndsWith(name, "_on"), "_off");
}

std::string Replace_parentheses(std::string text) {
    for (char& c : text)
        if (c == '(' || c == ')') c = '_';
    return text;
}

}  // namespace tarvik::conf
