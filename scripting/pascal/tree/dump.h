// The tree as a stable text, one node a line, children indented by two blanks:
//   Assign := @3:1
//     target: Name x @3:1
//     value: Int 5 @3:6
// Names are written as in the script, strings in Pascal form ('it''s'#13#10), so a dump is
// plain UTF-8 whatever the script held.
#pragma once

#include <string>

#include "scripting/pascal/tree/nodes.h"

namespace tarvik::pascal {

std::string DumpTree(const TProgram& program);

// 'abc', 'it''s'#13#10, '' for the empty string.
std::string QuoteString(const std::string& value);

}  // namespace tarvik::pascal
