// The front end: a script text of either dialect to its syntax tree and messages.
#pragma once

#include <string_view>

#include "scripting/pascal/source/messages.h"
#include "scripting/pascal/tree/tree.h"

namespace tarvik::pascal {

struct TParseResult {
    TTree tree;  // tree.program is always set; after errors it holds what could be read
    TMessages messages;
};

// Never throws for any text: what is wrong becomes a message. The parse stops at the 20th
// message, at a nesting deeper than kMaxNesting, and refuses texts over kMaxTextBytes.
TParseResult Parse(std::string_view text, TDialect dialect);

}  // namespace tarvik::pascal
