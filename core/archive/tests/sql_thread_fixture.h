// Fixture of the SQL thread tests: a temporary home folder and one script connector.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/archive/sql_db.h"
#include "core/archive/sql_threads.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/rtl/textfile.h"
#include "tests/peers/wait.h"

namespace tarvik::core::test {

class SqlThreadFixture : public ::testing::Test {
  protected:
    SqlThreadFixture() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_sqlthr_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        Store().Reset();
        System_running = true;
    }
    ~SqlThreadFixture() override {
        Stop_SQL_threads();
        System_running = false;
        Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    static void AddConnector(const std::string& name, const std::string& driver, std::vector<std::string> params) {
        TStore& st = Store();
        if (st.Connectors.size() < 1) st.Connectors.resize(1);
        st.Connectors.resize(static_cast<std::size_t>(st.Connector_count) + 2);
        TDatabase_connections& c = st.Connectors[static_cast<std::size_t>(++st.Connector_count)];
        c.Name_c = name;
        c.DB_driver = driver;
        c.Parameters = std::move(params);
    }

    static std::size_t QueueSize() {
        TDatabase_connections& c = Store().Connectors[1];
        const auto token = c.section_t_for_SQLScrpts_list->Acquire(0);
        const std::size_t n = c.SQLScrpts.size();
        c.section_t_for_SQLScrpts_list->Release(token);
        return n;
    }

    // Waits (bounded, generous) until `done` holds.
    static bool WaitUntil(const std::function<bool()>& done, int seconds = 120) {
        return peers::WaitUntil(done, std::chrono::seconds(seconds), std::chrono::milliseconds(20));
    }

    std::string Log(const std::string& name) const {
        std::string text;
        rtl::ReadTextFile(home_ / ("log_DB" + name + ".txt"), text);
        return text;
    }

    std::filesystem::path home_;
};

}  // namespace tarvik::core::test
