// The command line of the tool pasrun:
//   pasrun [--dialect=dws|ps] --check FILE       the messages, exit code 1 on an error
//   pasrun [--dialect=dws|ps] --dump-tree FILE   the syntax tree; messages on the error output
// Without --dialect, files ending in .ps or .pas are read as ps, all others as dws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarvik::pascal {

// Exit codes: 0 no error, 1 the script has an error, 2 wrong use or an unreadable file.
int RunPasrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarvik::pascal
