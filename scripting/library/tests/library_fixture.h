// A home folder of its own, the process under a Russian locale (whose decimal separator is a
// comma), the CP1251 code page and an empty tag store, for the tests of the script library.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "core/base/start_stop_flags.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"

namespace tarvik::scripting::library::testing {

class LibraryTest : public ::testing::Test {
  protected:
    LibraryTest() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_lib_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        std::setlocale(LC_ALL, "ru_RU.UTF-8");
        core::Store().Reset();
        core::Stopping = false;
    }
    ~LibraryTest() override {
        std::setlocale(LC_ALL, "C");
        core::Store().Reset();
        core::Stopping = false;
        rtl::SetAnsiCodePage("");
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(home_, ec);
    }

    // Tag number Total+1 with a value text; slot 1 is an internal tag.
    core::Tx2& AddTag(const std::string& name, const std::string& text, std::uint8_t slot = 1) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = slot;
        t.MB_TypeReg = -1;
        t.analog_perem = true;
        core::TTagValue v;
        v.Text = text;
        v.AsFloat = rtl::StrToFloatDef(text, 0);
        v.Quality = rtl::StrToFloatDef(text, -12345) != -12345 ? 192 : 0;
        t.SetValue(v);
        return t;
    }

    std::filesystem::path home_;
};

}  // namespace tarvik::scripting::library::testing
