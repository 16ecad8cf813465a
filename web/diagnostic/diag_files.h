// Files of the diagnostic server: the project files of the configurator's exchange (main.gpr,
// Modbus.cfg, test.cfg in the home folder, downloaded and uploaded whole) and the static files
// of the folder "web" in the home folder.
#pragma once

#include <string>
#include <string_view>

#include "core/service/services.h"

namespace tarvik::web {

// The document with "." and ".." parts resolved and "\" taken as "/" too (as the system reads
// paths). False when a ".." climbs above the top (the path would leave the folder it is taken
// in) or the document holds a NUL.
bool NormaliseDocument(std::string_view document, std::string& normalised);

// The file name of the project file that a normalised document names ("/main.gpr" in any
// letter case gives "main.gpr"); nullptr for every other document.
const char* ProjectFileOf(std::string_view document);

// The project file's bytes as "application/octet-stream"; empty when missing or no regular file.
core::TDiagAnswer ProjectFileGet(const char* name);
// Replaces the project file with `body`, whole or not at all, readable by its owner only.
// 200 "OK" when stored; 400 for an empty body and 500 when it cannot be written (nothing stored).
core::TDiagAnswer ProjectFileStore(const char* name, const std::string& body, const std::string& remoteAddr);

// A file of the folder "web" by what the normalised document contains: stylesheets, pages and
// scripts as their text, images as their path; empty for anything else, a missing file, or a
// path that leads out of the folder through a link.
core::TDiagAnswer StaticFile(std::string_view document);
// The text of a page of the folder "web"; empty when missing.
std::string WebPageText(std::string_view name);

}  // namespace tarvik::web
