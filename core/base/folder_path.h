// Files named from outside (a request's document, a router's answer, a project's names) are
// used only inside their folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvik::core {

// The file that `name` names in `folder` (a relative name is taken below it), with ".", ".." and
// symbolic links resolved; empty when the result is not below the folder (outside it, or the
// folder itself) or cannot be resolved.
std::filesystem::path Path_in_folder(const std::filesystem::path& folder, const std::filesystem::path& name);

// A name that stands for one file or folder inside a folder: not empty, not "." or "..", and
// without "/" or "\\".
bool Is_plain_file_name(std::string_view name);

}  // namespace tarvik::core
