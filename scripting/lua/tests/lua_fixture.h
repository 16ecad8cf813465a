// The script hosts' test base for the Lua host.
#pragma once

#include <string>

#include "scripting/tests/script_host_fixture.h"

namespace tarvik::scripting::lua::testing {

class LuaTest : public scripting::testing::ScriptHostTest {
  protected:
    LuaTest() : ScriptHostTest("tarvik_lua_") {}
    ~LuaTest() override { scripts_.FreeLuaScripts(); }
    // A Lua entry of the project (the lines split at "\n").
    void AddScript(const std::string& name, int mode, const std::string& text) {
        core::TStore& s = core::Store();
        AppendScript(s.Lua_scripts, s.Lua_script_count, name, mode, text);
    }
};

}  // namespace tarvik::scripting::lua::testing
