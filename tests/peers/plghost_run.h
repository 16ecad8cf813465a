// plghost run on a plug-in, for the plug-ins' tests: every line it prints until it ends (the
// configuration text it prints holds empty lines), within a time limit, and its exit status.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"

namespace tarvik::peers {

struct TPlghostRun {
    std::vector<std::string> lines;
    int status = -1;
    bool Exited0() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline TPlghostRun RunPlghost(const std::string& plghost, const std::vector<std::string>& args,
                              std::chrono::seconds limit) {
    TPeerProcess process(plghost, args);
    TPlghostRun run;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (std::string line = process.ReadLine(500); !line.empty()) {
            run.lines.push_back(line);
        } else if (!process.Running()) {
            for (std::string rest; !(rest = process.ReadLine(200)).empty();) run.lines.push_back(rest);
            break;
        }
    }
    run.status = process.Stop(15, 10000);
    return run;
}

}  // namespace tarvik::peers
