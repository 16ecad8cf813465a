// The home folder: where the system keeps every file it places beside the executable
// (main.gpr, Modbus.cfg, ini files, logs, history/, web_main/, plg/ ...).
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvik::plat {

// The folder of the executable unless SetHomeDir (from --dir) or TARVIK_HOME names another.
const std::filesystem::path& HomeDir();
void SetHomeDir(const std::filesystem::path& dir);

// A file of the system, given the way the system names it ("history\2026\log.txt"): backslashes
// become "/" and a relative name is taken below the home folder.
std::filesystem::path HomePath(std::string_view name);

}  // namespace tarvik::plat
