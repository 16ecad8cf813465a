// Messages about a script text: "Error 3:14: ';' expected but 'end' found".
#pragma once

#include <string>
#include <vector>

#include "scripting/pascal/source/source.h"

namespace tarvik::pascal {

enum class TSeverity { Error, Warning, Hint };

struct TMessage {
    TSeverity severity = TSeverity::Error;
    TPos pos;
    std::string text;
};

// "Error <line>:<column>: <text>" (also "Warning", "Hint").
std::string FormatMessage(const TMessage& message);

// The messages of one text, at most kMaxMessages, listed by position.
class TMessages {
  public:
    // False when the list was already full; the message is then dropped.
    bool Add(TSeverity severity, TPos pos, std::string text);
    bool Full() const { return items_.size() >= static_cast<std::size_t>(kMaxMessages); }
    int ErrorCount() const { return errors_; }
    bool HasErrors() const { return errors_ > 0; }
    // Sorted by position; messages at one position keep the order they were found in.
    std::vector<TMessage> Sorted() const;

  private:
    std::vector<TMessage> items_;
    int errors_ = 0;
};

}  // namespace tarvik::pascal
