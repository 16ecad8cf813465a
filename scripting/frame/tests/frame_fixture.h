// A test clock whose time moves only when a thread sleeps on it, a fake engine whose scripts are
// callbacks, and a home folder of its own for the logs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "scripting/frame/script_frame.h"

namespace tarvik::scripting::testing {

class TTestClock final : public TScriptClock {
  public:
    // Starts at 12:00:00.000 of a fixed day.
    rtl::TDateTime Now() override {
        return rtl::EncodeDateTime(2026, 3, 2, 12, 0, 0, 0) + ms_.load() / 86400000.0;
    }
    std::chrono::steady_clock::time_point Steady() override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
    }
    void Sleep(int ms, const std::atomic<bool>& wake) override {
        if (wake.load()) return;
        Advance(ms);
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // lets the test thread look
    }
    void Advance(long long ms) { ms_.fetch_add(ms); }
    long long Ms() const { return ms_.load(); }

  private:
    std::atomic<long long> ms_{0};
};

struct TFakeScript {
    TFakeScript() = default;
    TFakeScript(std::string n, std::int32_t m, bool g = true,
                std::function<TRunOutcome(TRunControl&, const TRunParams&)> b = {})
        : name(std::move(n)), mode(m), good(g), body(std::move(b)) {}
    std::string name;
    std::int32_t mode = 0;
    bool good = true;
    // The run; the default ends at once and well.
    std::function<TRunOutcome(TRunControl&, const TRunParams&)> body;
};

class TFakeEngine final : public TScriptEngine {
  public:
    std::vector<TFakeScript> scripts{1};  // from index 1
    bool restarts = true;
    std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(400);
    std::mutex kindsMutex;
    std::vector<TRunKind> kinds;

    std::int32_t Add(TFakeScript s) {
        scripts.push_back(std::move(s));
        return static_cast<std::int32_t>(scripts.size()) - 1;
    }
    std::string EngineName() const override { return "Fake"; }
    std::int32_t ScriptCount() const override { return static_cast<std::int32_t>(scripts.size()) - 1; }
    std::string ScriptName(std::int32_t i) const override { return scripts[i].name; }
    std::int32_t StartMode(std::int32_t i) const override { return scripts[i].mode; }
    bool MayRun(std::int32_t i) const override { return scripts[i].good; }
    bool RestartsOwnThread() const override { return restarts; }
    TRunOutcome Run(std::int32_t i, TRunKind kind, const TRunParams& params, TRunControl& control) override {
        runs[i].fetch_add(1);
        {
            std::lock_guard lock(kindsMutex);
            kinds.push_back(kind);
        }
        return scripts[i].body ? scripts[i].body(control, params) : TRunOutcome{};
    }
};

// A run that never ends by itself: it waits for its control, moving the clock as it goes.
inline TRunOutcome Endless(TRunControl& control, const TRunParams&) {
    const std::atomic<bool> never{false};
    while (!control.ShouldStop()) control.Clock().Sleep(5, never);
    return {false, "stopped"};
}

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_frame_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Stopping = false;
        core::System_running = true;
    }
    void TearDown() override {
        core::Stopping = false;
        core::System_running = false;
        if (!HasFailure()) std::filesystem::remove_all(home_);
    }
    std::string Log(const std::string& name) const {
        plat::FlushLogRepeats();
        std::string text;
        rtl::ReadTextFile(home_ / name, text);
        return text;
    }
    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    std::filesystem::path home_;
};

}  // namespace tarvik::scripting::testing
