#include "platform/platform_ini.h"

#include <cstdlib>
#include <string>

#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::plat {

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

}  // namespace tarvik::plat
