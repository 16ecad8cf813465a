// The DWScript fixture with scripts that report through files: each script is run by a tag of
// its own, and writes what it found with SaveStringToFile into the home folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "scripting/dws/tests/dws_fixture.h"

namespace tarvik::scripting::dws::testing {

class DwsIoTest : public DwsTest {
  protected:
    // Prepares the scripts; every one must compile.
    void Prepare(const std::vector<std::pair<std::string, std::string>>& scripts) {
        for (const auto& [name, text] : scripts) {
            AddScript(name, 1, text);
            triggers_.emplace_back(name, static_cast<std::int32_t>(core::Store().Total + 1));
            AddTag("run_" + name, "0", name);
        }
        scripts_.PrepareDwsScripts();
        for (std::size_t i = 1; i < core::Store().Dws_scripts.size(); ++i)
            ASSERT_TRUE(core::Store().Dws_scripts[i].Good_script) << Log("log_scripts.txt");
    }
    void Run(const std::string& name) {
        for (const auto& [n, tag] : triggers_)
            if (n == name) scripts_.RunTagScriptDws(tag);
    }
    // A file the scripts wrote, as UTF-8 (the scripts write the ANSI code page); "" when missing.
    std::string Out(const std::string& file) const {
        std::string text;
        if (!rtl::ReadFileBounded(home_ / file, text, 1 << 20)) return {};
        return rtl::AnsiToUtf8(text);
    }

  private:
    std::vector<std::pair<std::string, std::int32_t>> triggers_;
};

}  // namespace tarvik::scripting::dws::testing
