// The command line of the tool pasrun:
//   pasrun [--dialect=dws|ps] [--limit-ms N] [--var NAME=VALUE]... FILE [-- ARGS...]
//                                                runs the script
//   pasrun [--dialect=dws|ps] --check FILE       the messages, exit code 1 on an error
//   pasrun [--dialect=dws|ps] --dump-tree FILE   the syntax tree; messages on the error output
// Without --dialect, files ending in .ps or .pas are read as ps, all others as dws.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tarvik::pascal {

// Exit codes: 0 no error, 1 the script has an error (found by the checks or at run time), 2 wrong
// use or an unreadable file, 3 the run was stopped by its time limit.
int RunPasrun(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tarvik::pascal
