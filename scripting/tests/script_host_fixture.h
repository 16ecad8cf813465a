// A home folder, an empty tag store with a few tags, and the server's script engines wired as
// the change handler's script consumer: the base of the script hosts' tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"
#include "scripting/server_scripts.h"

namespace tarvik::scripting::testing {

class ScriptHostTest : public ::testing::Test {
  protected:
    // `prefix` names the test's home folder in the temporary folder.
    explicit ScriptHostTest(const std::string& prefix) {
        home_ = std::filesystem::temp_directory_path() /
                (prefix + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::Stopping = false;
        core::System_running = true;
        core::TValueConsumers consumers;
        consumers.scripts = &scripts_;
        core::SetValueConsumers(consumers);
    }
    ~ScriptHostTest() override {
        core::ResetValueConsumers();
        core::System_running = false;
        core::Stopping = false;
        core::Store().Reset();
        core::ProjectSettings().Reset();
        rtl::SetAnsiCodePage("");
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(home_, ec);
    }

    // Tag number Total+1 with a value text; slot 1 is an internal tag.
    core::Tx2& AddTag(const std::string& name, const std::string& text, const std::string& script = "",
                      std::uint8_t slot = 1) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = slot;
        t.MB_TypeReg = -1;
        t.analog_perem = true;
        t.Script = script;
        core::TTagValue v;
        v.Text = text;
        v.AsFloat = rtl::StrToFloatDef(text, 0);
        v.Quality = 192;
        t.SetValue(v);
        return t;
    }
    // Appends an enabled script entry (the lines split at "\n") to a project's list, whose entry 0
    // is unused, and counts it.
    template <class Entry>
    static Entry& AppendScript(std::vector<Entry>& list, std::int32_t& count, const std::string& name, int mode,
                               const std::string& text) {
        if (list.empty()) list.resize(1);
        Entry e;
        e.Name_s = name;
        e.Sposob_zapusk = mode;
        e.Enable_s = 1;
        std::size_t from = 0;
        while (!text.empty() && from <= text.size()) {
            const std::size_t at = text.find('\n', from);
            e.str_sc.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
        list.push_back(e);
        count = static_cast<std::int32_t>(list.size()) - 1;
        return list.back();
    }
    static std::string Text(const std::string& tag) {
        const core::TStore& s = core::Store();
        for (std::int32_t n = 1; n <= s.Total; ++n)
            if (s.Tags[n].perem.Get() == tag) return s.Tags[n].GetText();
        return "<none>";
    }
    std::string Log(const std::string& name) const {
        plat::FlushLogRepeats();
        std::string text;
        rtl::ReadTextFile(home_ / name, text);
        return text;
    }

    std::filesystem::path home_;
    TServerScripts scripts_;
};

}  // namespace tarvik::scripting::testing
