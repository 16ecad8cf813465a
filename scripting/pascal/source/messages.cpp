#include "scripting/pascal/source/messages.h"

#include <algorithm>

namespace tarvik::pascal {

std::string FormatMessage(const TMessage& message) {
    const char* kind = message.severity == TSeverity::Error     ? "Error"
                       : message.severity == TSeverity::Warning ? "Warning"
                                                                : "Hint";
    return std::string(kind) + " " + std::to_string(message.pos.line) + ":" +
           std::to_string(message.pos.col) + ": " + message.text;
}

bool TMessages::Add(TSeverity severity, TPos pos, std::string text) {
    if (Full()) return false;
    items_.push_back({severity, pos, std::move(text)});
    if (severity == TSeverity::Error) ++errors_;
    return true;
}

std::vector<TMessage> TMessages::Sorted() const {
    std::vector<TMessage> sorted = items_;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TMessage& a, const TMessage& b) { return a.pos < b.pos; });
    return sorted;
}

}  // namespace tarvik::pascal
