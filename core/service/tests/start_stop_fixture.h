// Shared set-up of the start and stop tests: a temporary home folder, an empty store and
// settings, the start and stop flags at their program-start values.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/service/services.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"

namespace tarvik::core::testing {

// Each test gets its own folder, named from the process id and the test's name, so test processes
// running side by side do not write into each other's files.
class StartStopFixture : public ::testing::Test {
  protected:
    StartStopFixture() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_startstop_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process that died before its destructor ran may have left a folder of the same name;
        // removing it first makes every test start from an empty one.
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        Clean();
    }
    ~StartStopFixture() override {
        Clean();
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing, because
        // an exception leaving a destructor would end the whole test program.
        std::filesystem::remove_all(home_, ec);
    }
    // Runs both before and after each test, since this state is global and would otherwise carry
    // over into the next test of the same process.
    static void Clean() {
        Store().Reset();
        ProjectSettings().Reset();
        Shell().Reset();
        ResetServices();
        ResetValueConsumers();
        Reset_start_stop_flags();
        System_running = false;
    }

    // A missing file gives an empty string, the same as an empty file; use Exists to tell the two
    // apart.
    std::string FileBytes(const std::string& name) const {
        std::ifstream in(home_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Replaces any earlier content. The temporary stream closes at the end of the statement, so
    // the bytes can be read back as soon as this returns.
    void WriteBytes(const std::string& name, const std::string& bytes) const {
        std::ofstream(home_ / name, std::ios::binary) << bytes;
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(home_ / name); }
    // Adds internal tag n named `name`.
    static Tx2& AddTag(const std::string& name) {
        // Tags count from 1: Total is raised before it is used as the index, so with Total at 0
        // the first tag lands in Tags[1].
        TStore& store = Store();
        Tx2& tag = store.Tags[++store.Total];
        tag.perem = name;
        tag.slot = kSlotInternal;
        tag.Text = "???";
        return tag;
    }

    std::filesystem::path home_;
};

}  // namespace tarvik::core::testing
