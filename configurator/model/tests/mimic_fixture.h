// A configurator home folder for the mimic tests: the store with a few tags, schemes and pages.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "configurator/model/conf_state.h"
#include "configurator/model/mimic_records.h"
#include "core/store/store.h"

namespace tarvik::conf {

class MimicFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() /
               ("tarvik_mimic_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        StartConfigurator(home);
        ConfState().Screen_width = 1000;
        ConfState().Screen_height = 800;
    }
    void TearDown() override {
        StopConfigurator();
        if (!HasFailure()) std::filesystem::remove_all(home);
    }
    static core::Tx2& AddTag(const std::string& name, bool analog, bool discrete, const std::string& inGroup = {}) {
        core::TStore& st = core::Store();
        core::Tx2& t = st.Tags[++st.Total];
        t.perem = name;
        t.analog_perem = analog;
        t.diskr_perem = discrete;
        t.name_in_group = inGroup;
        return t;
    }
    static core::TList_schemes& AddScheme(const std::string& name, std::vector<std::string> svg = {}) {
        core::TStore& st = core::Store();
        st.Schemes.resize(static_cast<std::size_t>(st.Scheme_count) + 2);
        core::TList_schemes& s = st.Schemes[static_cast<std::size_t>(++st.Scheme_count)];
        st.Scheme_file_count = st.Scheme_count;
        s.Name_sh = name;
        s.SVG = std::move(svg);
        return s;
    }
    static core::TList_users_schemes& AddPage(const std::string& name) {
        core::TStore& st = core::Store();
        st.User_schemes.resize(static_cast<std::size_t>(st.User_scheme_count) + 2);
        core::TList_users_schemes& p = st.User_schemes[static_cast<std::size_t>(++st.User_scheme_count)];
        p.Name_sh = name;
        return p;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path home;
};

}  // namespace tarvik::conf
