// Shared pieces of the service shell tests: a temporary home folder, a clock the test moves,
// and shell calls that record what the service asks of the rest of the core.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/base/service_state.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/mainloop.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core::testing {

// The test's clock, moved by the test.
inline rtl::TDateTime gClock = 0;
inline rtl::TDateTime TestNow() {
    return gClock;
}

struct TRecordingCalls : TShellCalls {
    std::vector<std::string> log;                           // one entry per call, in order
    std::map<std::string, std::function<void()>> throwers;  // call name -> what it does first
    std::vector<rtl::TDateTime> watchdog_times;

    void Note(const std::string& what) {
        log.push_back(what);
        if (auto it = throwers.find(what); it != throwers.end()) it->second();
    }
    int Count(const std::string& what) const {
        int n = 0;
        for (const auto& entry : log) n += entry == what;
        return n;
    }

    void Read_project_file() override { Note("Read_project_file"); }
    void Start_scheme_thread() override { Note("Start_scheme_thread"); }
    void Create_client_threads() override { Note("Create_client_threads"); }
    void Start_all_subsystems(Ttarvikscada&) override { Note("Start_all_subsystems"); }
    void Stop_all_subsystems(Ttarvikscada&) override { Note("Stop_all_subsystems"); }
    void Second_tick_OPC() override { Note("Second_tick_OPC"); }
    void DeleteOPC() override { Note("DeleteOPC"); }
    void CreateOpcConnections() override { Note("CreateOpcConnections"); }
    void Set_New_Value(const std::string& Name, const std::string& Value, bool IsRetry) override {
        Note("Set_New_Value " + Name + " " + Value + (IsRetry ? " retry" : ""));
    }
    void Check_crit_sections() override {
        watchdog_times.push_back(rtl::Now());
        Note("Check_crit_sections");
    }
    void Timer1_work() override { Note("Timer1_work"); }
    void ReportReady() override { Note("ReportReady"); }
    void ReportStatus(std::string_view) override { Note("ReportStatus"); }
    void ReportStopping() override { Note("ReportStopping"); }
    void EventLogInfo(std::string_view text) override { Note("EventLog " + std::string(text)); }
};

class ServiceFixture : public ::testing::Test {
  protected:
    ServiceFixture() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_service_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        Shell().Reset();
        ResetServices();
        Store().OPC_write_count = 0;
        gClock = rtl::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0);
        rtl::SetNowSource(&TestNow);
    }
    ~ServiceFixture() override {
        rtl::SetNowSource(nullptr);
        ResetServices();
        Shell().Reset();
        Store().OPC_write_count = 0;
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // The raw bytes of a file in the home folder ("" when missing).
    std::string FileBytes(const std::string& name) const {
        std::ifstream in(home_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The file read back from the ANSI code page into UTF-8.
    std::string FileText(const std::string& name) const { return rtl::AnsiToUtf8(FileBytes(name)); }
    static void Advance(int ms) { gClock += ms / rtl::kMSecsPerDay; }

    std::filesystem::path home_;
};

}  // namespace tarvik::core::testing
