#include "platform/platform_ini.h"

#include <cstdlib>
#include <string>

#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::plat {
namespace {

// Key `key` of section [network], or `def` when the file, the key or its value is missing.
std::filesystem::path NetworkFile(const char* key, const char* def) {
    std::string name;
    try {
        TIniFile ini(HomePath("platform.ini"));
        name = rtl::Trim(ini.ReadString("network", key, ""));
    } catch (...) {
        // An unreadable platform.ini counts as a missing one.
    }
    return HomePath(name.empty() ? def : name);
}

// Key `key` of section [scripts] as a positive integer, or `def`.
int ScriptsKey(const char* key, int def) {
    int value = 0;
    try {
        TIniFile ini(HomePath("platform.ini"));
        value = ini.ReadInteger("scripts", key, def);
    } catch (...) {
        // An unreadable platform.ini counts as a missing one.
    }
    return value > 0 ? value : def;
}

}  // namespace

void LoadPlatformIni() {
    std::string codePage;
    if (const char* env = std::getenv("TARVIK_ANSI_CP"); !env || !*env) {
        try {
            TIniFile ini(HomePath("platform.ini"));
            codePage = rtl::Trim(ini.ReadString("text", "ansi_codepage", ""));
        } catch (...) {
            // An unreadable platform.ini counts as a missing one.
        }
    }
    rtl::SetAnsiCodePage(codePage);  // "" keeps the default, TARVIK_ANSI_CP included
}

std::filesystem::path NetworkInterfacesFile() {
    return NetworkFile("interfaces", "interfaces");
}

std::filesystem::path NetworkDhcpcdFile() {
    return NetworkFile("dhcpcd", "dhcpcd.conf");
}

int ScriptRunLimitMs() {
    return ScriptsKey("run_limit_ms", 10000);
}

int LuaMemoryLimitMb() {
    return ScriptsKey("lua_memory_mb", 64);
}

}  // namespace tarvik::plat
