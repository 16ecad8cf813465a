// The service's timers on a running main loop: every failure is logged and nothing stops.
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "core/service/tests/service_fixture.h"

namespace tarvik::core::testing {
namespace {

struct FailingSlave : TModbusSlave {
    std::atomic<int> ticks[3] = {0, 0, 0};
    void TimerWork(int slave) override {
        ++ticks[slave];
        throw std::runtime_error("slave " + std::to_string(slave) + " failed");
    }
};

struct FailingLinks : TLinksService {
    std::atomic<int> steps{0};
    void ApplyModbusSettings() override {
        ++steps;
        throw std::runtime_error("queue failed");
    }
};

struct FailingStation : TIec104Station {
    std::atomic<int> commands{0}, executes{0};
    void Iec104CommandTimer() override {
        ++commands;
        throw std::runtime_error("command failed");
    }
    std::string Iec104CommandStep() const override { return "4"; }
    void Iec104ExecuteCommandsTimer() override {
        ++executes;
        throw std::runtime_error("execute failed");
    }
};

class ServiceTimersTest : public ServiceFixture {
  protected:
    ServiceTimersTest() {
        rtl::SetNowSource(nullptr);  // real time: the timers run for real
        SetServices({&links_, nullptr, &station_, &slave_});
        plat::TMainLoop::SetExceptionHook(ApplicationEvents1Exception);
    }
    ~ServiceTimersTest() override { plat::TMainLoop::SetExceptionHook(nullptr); }

    // Executes the service and stops it the way a signal does once `enough` holds (looked at
    // every 50 ms). The time limit only ends a test that would hang.
    void RunService(const std::function<bool()>& enough) {
        plat::TTimer checker(loop_, 50, [&] {
            if (enough()) service_.ServiceStop();
        });
        plat::TTimer limit(loop_, 60000, [this] {
            ADD_FAILURE() << "time limit";
            loop_.Stop();
        });
        loop_.Post([this] {
            service_.ServiceExecute();
            service_.TimerShow.SetEnabled(true);  // as the IEC 104 start does
        });
        loop_.Run();
    }

    FailingSlave slave_;
    FailingLinks links_;
    FailingStation station_;
    plat::TMainLoop loop_;
    TRecordingCalls calls_;
    Ttarvikscada service_{loop_, calls_};
};

TEST_F(ServiceTimersTest, FailingTimerWorkIsLoggedAndEveryTimerAndTheLoopGoOn) {
    calls_.throwers["Timer1_work"] = [] { throw std::runtime_error("alarms failed"); };
    // Every timer fails again and again, and each one still comes back.
    RunService([this] {
        return slave_.ticks[1] >= 3 && slave_.ticks[2] >= 3 && links_.steps >= 3 && station_.commands >= 3 &&
               station_.executes >= 3 && calls_.Count("Timer1_work") >= 2 && service_.PassCounter() >= 3;
    });

    const std::string log = FileText("log_service.txt");
    for (const char* line :
         {"Ошибка M_Timer_ModBus_TCPTimer slave 1 failed", "Ошибка M_Timer_ModBus_TCP2Timer slave 2 failed",
          "Ошибка Timer_BuferTimer queue failed", "Ошибка TimerCommandTimer step=4  command failed",
          "Ошибка TimerShowTimer execute failed", "Ошибка Timer1   alarms failed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(FileBytes("error_s.log"), "");  // nothing escaped to the last-resort hook
}

TEST_F(ServiceTimersTest, WhatEscapesAHandlerGoesToErrorLogAndTheLoopGoesOn) {
    std::atomic<int> raised{0};
    plat::TTimer failing(loop_, 50, [&] {
        ++raised;
        throw std::logic_error("escaped");
    });
    RunService([&] { return raised >= 3 && Shell().Main_life_counter >= 3; });

    const std::string errors = FileText("error_s.log");
    EXPECT_NE(errors.find(": escaped . Class Name = std::logic_error"), std::string::npos);
}

TEST_F(ServiceTimersTest, StopEndsTheLoopAndRunsStopAllOnce) {
    RunService([this] { return service_.PassCounter() >= 2; });
    service_.ServiceStop();  // a second request changes nothing

    EXPECT_TRUE(service_.Terminated());
    EXPECT_TRUE(loop_.Stopped());
    EXPECT_EQ(calls_.Count("Start_all_subsystems"), 1);
    EXPECT_EQ(calls_.Count("Stop_all_subsystems"), 1);
    EXPECT_EQ(calls_.log.front(), "ReportStatus");
    EXPECT_EQ(calls_.log.back(), "Stop_all_subsystems");
}

TEST_F(ServiceTimersTest, StopAllCanJoinAThreadThatWaitsInSynchronize) {
    // A channel thread hands work to the main loop over and over, until Synchronize refuses.
    std::atomic<int> handed{0};
    std::promise<void> ended;
    auto finished = ended.get_future();
    std::thread channel;
    calls_.throwers["Start_all_subsystems"] = [&] {
        channel = std::thread([&, ended = std::move(ended)]() mutable {
            while (loop_.Synchronize([&] { ++handed; })) {
            }
            ended.set_value();
        });
    };
    bool joined = false;
    calls_.throwers["Stop_all_subsystems"] = [&] {
        // Stop-all runs on the loop thread and joins the thread, as the real one does.
        joined = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (joined) channel.join();
    };
    RunService([&] { return handed >= 3; });

    EXPECT_TRUE(joined);
    if (!joined) channel.detach();  // it is stuck; do not hang the test as well
}

TEST_F(ServiceTimersTest, AFailingStepMarkerStillEnablesTheCommandTimerAgain) {
    struct BadMarker : FailingStation {
        std::string Iec104CommandStep() const override { throw std::runtime_error("no step"); }
    } station;
    SetServices({nullptr, nullptr, &station, nullptr});
    // The loop is not running: the handler is called the way a tick calls it.
    EXPECT_THROW(service_.TimerCommandTimer(), std::runtime_error);
    EXPECT_TRUE(service_.TimerCommand.Enabled());
}

}  // namespace
}  // namespace tarvik::core::testing
