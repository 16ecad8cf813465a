#include "platform/platform_ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/home.h"
#include "platform/rtl/codepage.h"

namespace tarvik::plat {
namespace {

namespace fs = std::filesystem;

class PlatformIniTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* env = std::getenv("TARVIK_ANSI_CP")) savedEnv_ = env;
        unsetenv("TARVIK_ANSI_CP");
        savedHome_ = HomeDir();
        home_ = fs::temp_directory_path() / ("tarvik_platform_ini_" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        SetHomeDir(home_);
    }
    void TearDown() override {
        if (savedEnv_.empty())
            unsetenv("TARVIK_ANSI_CP");
        else
            setenv("TARVIK_ANSI_CP", savedEnv_.c_str(), 1);
        rtl::SetAnsiCodePage("");
        SetHomeDir(savedHome_);
        fs::remove_all(home_);
    }

    std::string savedEnv_;
    fs::path savedHome_;
    fs::path home_;
};

TEST_F(PlatformIniTest, AnsiCodePageComesFromTheIniUnlessTheEnvironmentNamesOne) {
    struct Case {
        const char* name;
        const char* ini;  // nullptr: no platform.ini
        const char* env;  // nullptr: TARVIK_ANSI_CP unset
        const char* expected;
    };
    const Case cases[] = {
        {"no file", nullptr, nullptr, "CP1251"},
        {"key set", "[Text]\r\nANSI_CodePage = UTF-8\r\n", nullptr, "UTF-8"},
        {"other section only", "[ports]\r\nCOM1=/dev/ttyUSB0\r\n", nullptr, "CP1251"},
        {"empty key", "[text]\r\nansi_codepage=\r\n", nullptr, "CP1251"},
        {"environment wins", "[text]\r\nansi_codepage=UTF-8\r\n", "KOI8-R", "KOI8-R"},
        {"environment without file", nullptr, "CP866", "CP866"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(home_ / "platform.ini");
        if (c.ini) std::ofstream(home_ / "platform.ini", std::ios::binary) << c.ini;
        if (c.env)
            setenv("TARVIK_ANSI_CP", c.env, 1);
        else
            unsetenv("TARVIK_ANSI_CP");
        rtl::SetAnsiCodePage("ISO-8859-1");  // something the case must replace

        LoadPlatformIni();
        EXPECT_EQ(rtl::AnsiCodePage(), c.expected);
    }
}

}  // namespace
}  // namespace tarvik::plat
