// Fixture of the page builder tests: an empty store in a temporary home folder (the records are
// added with scheme_setup.h), and the reading of svg_tmp files and of the log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"
#include "web/scheme/tests/scheme_setup.h"

namespace tarvik::web::test {

class SchemeTest : public ::testing::Test {
  protected:
    SchemeTest() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_scheme_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        core::Store().Reset();
    }
    ~SchemeTest() override {
        core::Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // tx_a or tx_range_out without its unused element 0, as tag names.
    static std::vector<std::string> Names(const std::vector<std::int32_t>& numbers) {
        std::vector<std::string> out;
        for (std::size_t k = 1; k < numbers.size(); ++k) out.push_back(core::Store().Tags[numbers[k]].perem.str());
        return out;
    }
    std::filesystem::path SvgFile(const std::string& scheme) const { return home_ / "svg_tmp" / (scheme + ".svg2"); }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / "log_service.txt", lines);
        return lines;
    }

    std::filesystem::path home_;
};

}  // namespace tarvik::web::test
