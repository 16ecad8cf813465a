// The home folder: where the system keeps every file it places beside the executable
// (main.gpr, Modbus.cfg, ini files, logs, history/, web_main/, plg/ ...).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvik::plat {

// The folder of the executable unless SetHomeDir (from --dir) or TARVIK_HOME names another.
const std::filesystem::path& HomeDir();
void SetHomeDir(const std::filesystem::path& dir);

// The option "--dir DIR" or "--dir=DIR" of a program at argv[i]: 1 when it was one and the folder
// is now the home folder (i moves past its value), 0 when argv[i] is another option, -1 when it
// names no folder (a line on stderr, starting with `program`, says so).
int TakeHomeDirOption(std::string_view program, int argc, char** argv, int& i);

// A file of the system, given the way the system names it ("history\2026\log.txt"): backslashes
// become "/" and a relative name is taken below the home folder.
std::filesystem::path HomePath(std::string_view name);

}  // namespace tarvik::plat
