#include "scripting/server_scripts.h"

#include "platform/platform_ini.h"

namespace tarvik::scripting {

TRunLimits ConfiguredRunLimits() {
    TRunLimits limits;
    limits.run = plat::ScriptRunLimitMs();
    return limits;
}

void TServerScripts::PrepareLuaScripts() {
    lua_.Frame().SetLimits(ConfiguredRunLimits());
    lua_.PrepareLuaScripts();
}

}  // namespace tarvik::scripting
