// The script hosts' test base for the DWScript host, under a Russian locale.
#pragma once

#include <clocale>
#include <string>

#include "scripting/tests/script_host_fixture.h"

namespace tarvik::scripting::dws::testing {

class DwsTest : public scripting::testing::ScriptHostTest {
  protected:
    DwsTest() : ScriptHostTest("tarvik_dws_") { std::setlocale(LC_ALL, "ru_RU.UTF-8"); }
    ~DwsTest() override {
        scripts_.FreeDwsScripts();
        std::setlocale(LC_ALL, "C");
    }
    // A DWScript entry of the project (the lines split at "\n").
    core::TUser_scripts& AddScript(const std::string& name, int mode, const std::string& text) {
        core::TStore& s = core::Store();
        return AppendScript(s.Dws_scripts, s.Dws_script_count, name, mode, text);
    }
};

}  // namespace tarvik::scripting::dws::testing
