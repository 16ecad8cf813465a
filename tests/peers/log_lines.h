// Counting lines of a log file that holds back repeats: a line repeated within a second is
// written once and followed by "Предыдущая строка повторена ещё N раз".
#pragma once

#include <sstream>
#include <string>

namespace tarvik::peers {

// How many times a line holding `what` was logged, its held-back repeats included. Flush the
// repeats (plat::FlushLogRepeats) before reading the file.
inline int CountLogLines(const std::string& log, const std::string& what) {
    static const std::string kRepeat = "Предыдущая строка повторена ещё ";
    int n = 0;
    bool lastMatched = false;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::size_t at = line.find(kRepeat);
        if (at != std::string::npos) {
            if (lastMatched) n += std::stoi(line.substr(at + kRepeat.size()));
            continue;
        }
        lastMatched = line.find(what) != std::string::npos;
        if (lastMatched) ++n;
    }
    return n;
}

}  // namespace tarvik::peers
