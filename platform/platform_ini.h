// platform.ini in the home folder: the settings of this platform layer itself (the ANSI code
// page of text files, the device paths of serial ports, the network settings files).
#pragma once

#include <filesystem>

namespace tarvik::plat {

// Applies the settings of platform.ini that hold for the whole process. Call it once, right
// after the home folder is set. Key ansi_codepage of section [text] sets the ANSI code page
// (an iconv name, e.g. "CP1251" or "UTF-8"); the environment variable TARVIK_ANSI_CP, when set,
// has priority over it. A missing file or key leaves the default.
void LoadPlatformIni();

// The network settings files that the operators' web server writes and reads back, as section
// [network] names them at the time of the call: key "interfaces" (the ifupdown file, default
// "interfaces") and key "dhcpcd" (the dhcpcd file, default "dhcpcd.conf"). A relative name lies
// below the home folder; only an absolute path that the setting names reaches a system file.
std::filesystem::path NetworkInterfacesFile();
std::filesystem::path NetworkDhcpcdFile();

// Section [scripts]: run_limit_ms, the time a script run may take where no other limit holds
// (default 10000; values below 1 give the default), and lua_memory_mb, what one Lua state may
// allocate (default 64; values below 1 give the default). Read at the time of the call.
int ScriptRunLimitMs();
int LuaMemoryLimitMb();

}  // namespace tarvik::plat
