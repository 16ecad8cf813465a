// The frame's own rules, run against a fake engine and a test clock: a pass per new second, the
// own-thread restart and its log, the limits, the cancel at stop, the per-tag re-entry guard and
// the error lines.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "scripting/frame/tests/frame_fixture.h"
#include "tests/peers/log_lines.h"
#include "tests/peers/wait.h"

namespace tarvik::scripting::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(FrameTest, CyclicThreadRunsModeZeroScriptsOncePerNewSecondWhileTheServerRuns) {
    TTestClock clock;
    TFakeEngine engine;
    std::mutex timesMutex;
    std::vector<long long> times;  // the test clock at each run of "every"
    const auto every = engine.Add({"every", kEverySecond, true, [&](TRunControl&, const TRunParams&) {
                                       std::lock_guard lock(timesMutex);
                                       times.push_back(clock.Ms());
                                       return TRunOutcome{};
                                   }});
    const auto notGood = engine.Add({"bad", kEverySecond, false});
    const auto onChange = engine.Add({"change", kOnTagChange});
    const auto atStart = engine.Add({"start", kAtStart});
    TScriptFrame frame(engine, {}, clock);

    core::System_running = false;
    frame.StartCyclicThread();
    ASSERT_TRUE(peers::WaitUntil([&] { return clock.Ms() >= 3000; }));
    EXPECT_EQ(engine.runs[every].load(), 0) << "no pass while the server does not run";

    core::System_running = true;
    ASSERT_TRUE(peers::WaitUntil([&] {
        std::lock_guard lock(timesMutex);
        return times.size() >= 20;
    }));
    frame.Stop();
    std::lock_guard lock(timesMutex);
    // One run in each second, and no second without one (the thread looks every 100 ms).
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i] / 1000, times[i - 1] / 1000 + 1) << i;
        EXPECT_LE(times[i] - times[i - 1], 1100) << i;
    }
    // A pass that the stop cut before its run still counts.
    EXPECT_GE(frame.Passes(), static_cast<std::int32_t>(times.size()));
    EXPECT_LE(frame.Passes(), static_cast<std::int32_t>(times.size()) + 1);
    EXPECT_EQ(engine.runs[notGood].load(), 0);
    EXPECT_EQ(engine.runs[onChange].load(), 0);
    EXPECT_EQ(engine.runs[atStart].load(), 0);
}

TEST_F(FrameTest, APassThatLastsAWholeMinuteWaitsForTheNextSecond) {
    TTestClock clock;
    TFakeEngine engine;
    std::vector<long long> starts;
    std::mutex startsMutex;
    engine.Add({"minute", kEverySecond, true, [&](TRunControl&, const TRunParams&) {
                    std::lock_guard lock(startsMutex);
                    starts.push_back(clock.Ms());
                    if (starts.size() == 1) clock.Advance(60000);
                    return TRunOutcome{};
                }});
    TScriptFrame frame(engine, {}, clock);
    frame.StartCyclicThread();
    ASSERT_TRUE(peers::WaitUntil([&] {
        std::lock_guard lock(startsMutex);
        return starts.size() >= 2;
    }));
    frame.Stop();
    std::lock_guard lock(startsMutex);
    EXPECT_GE(starts[1] - starts[0], 61000) << "the seconds stored are those taken at the pass's start";
}

TEST_F(FrameTest, OwnThreadScriptThatReturnsStartsAgainAfter15SecondsWithALogLine) {
    TTestClock clock;
    TFakeEngine engine;
    const auto script = engine.Add({"ind", kOwnThread});
    // A log over the limit is started anew before the next line.
    std::ofstream(home_ / "ind.txt") << std::string(kOwnThreadLogLimit + 1, 'x');
    TScriptFrame frame(engine, {}, clock);
    frame.StartOwnThreads();
    ASSERT_TRUE(peers::WaitUntil([&] { return engine.runs[script].load() >= 3; }));
    frame.Stop();
    const int runs = engine.runs[script].load();
    EXPECT_GE(clock.Ms(), (runs - 1) * static_cast<long long>(kOwnThreadRestartMs));
    const std::string log = Log("ind.txt");
    EXPECT_LT(log.size(), kOwnThreadLogLimit);
    EXPECT_EQ(Count(log, "x"), 0);
    // One line before each run but the first (and perhaps one before a run that the stop cut).
    const int lines = peers::CountLogLines(log, "Повторный запуск скрипта ind  ");
    EXPECT_GE(lines, runs - 1);
    EXPECT_LE(lines, runs);
}

TEST_F(FrameTest, OwnThreadOfAnEngineWithoutRestartRunsOnceAndLogsItsError) {
    TTestClock clock;
    TFakeEngine engine;
    engine.restarts = false;
    const auto script = engine.Add({"../../once", kOwnThread, true, [](TRunControl&, const TRunParams&) {
                                        return TRunOutcome{false, "boom:3: oops"};
                                    }});
    TScriptFrame frame(engine, {}, clock);
    frame.StartOwnThreads();
    // The thread ends after its one run.
    ASSERT_TRUE(
        peers::WaitUntil([&] { return frame.OwnThreadCount() == 1 && frame.OwnThreadsRunning() == 0; }));
    frame.Stop();
    EXPECT_EQ(engine.runs[script].load(), 1);
    // The log stays in the home folder whatever the script's name.
    EXPECT_NE(Log("_.._.._once.txt").find("Error in Script ../../once boom:3: oops"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home_.parent_path().parent_path() / "once.txt"));
}

TEST_F(FrameTest, OwnThreadsBeyondTheTableAreLoggedAndEveryThreadIsJoinedAtStop) {
    TTestClock clock;
    TFakeEngine engine;
    std::atomic<int> ended{0};
    for (int i = 1; i <= kOwnThreadSlots + 2; ++i)
        engine.Add({"t" + std::to_string(i), kOwnThread, true, [&](TRunControl& c, const TRunParams&) {
                        while (!c.ShouldStop()) std::this_thread::sleep_for(1ms);
                        ended.fetch_add(1);
                        return TRunOutcome{false, "stopped"};
                    }});
    TScriptFrame frame(engine, {}, clock);
    frame.StartOwnThreads();
    EXPECT_EQ(frame.OwnThreadCount(), kOwnThreadSlots);
    const std::string log = Log("log_service.txt");
    EXPECT_NE(log.find("Скрипт t301 (Fake) не запущен"), std::string::npos) << log;
    EXPECT_NE(log.find("Скрипт t302 (Fake) не запущен"), std::string::npos);
    ASSERT_TRUE(peers::WaitUntil([&] {
        int started = 0;
        for (int i = 1; i <= kOwnThreadSlots; ++i) started += engine.runs[i].load();
        return started == kOwnThreadSlots;
    }));
    frame.Stop();  // returns once every thread has ended
    EXPECT_EQ(ended.load(), kOwnThreadSlots);
    EXPECT_EQ(frame.OwnThreadCount(), 0);
}

TEST_F(FrameTest, RunsThatNeverEndStopAtTheirLimitWithALineNamingScriptEngineModeAndLimit) {
    TTestClock clock;
    TFakeEngine engine;
    const auto start = engine.Add({"s2", kAtStart, true, Endless});
    const auto stop = engine.Add({"s3", kAtStop, true, Endless});
    const auto tag = engine.Add({"s1", kOnTagChange, true, Endless});
    TScriptFrame frame(engine, {250, 10000, 4000}, clock);

    long long t0 = clock.Ms();
    frame.RunAtStart();
    EXPECT_GE(clock.Ms() - t0, 10000);
    t0 = clock.Ms();
    frame.RunAtStop();
    EXPECT_GE(clock.Ms() - t0, 4000);
    EXPECT_LT(clock.Ms() - t0, 5000);
    EXPECT_FALSE(frame.RunForTag(7, tag, {}));
    EXPECT_EQ(engine.runs[start].load(), 1);
    EXPECT_EQ(engine.runs[stop].load(), 1);

    const std::string log = Log("log_script.txt");
    EXPECT_NE(log.find("Скрипт s2 (Fake, режим 2) прерван: превышен предел времени 10000 мс"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Скрипт s3 (Fake, режим 3) прерван: превышен предел времени 4000 мс"),
              std::string::npos);
    EXPECT_NE(log.find("Скрипт s1 (Fake, по изменению тега) прерван: превышен предел времени 250 мс"),
              std::string::npos);
    EXPECT_EQ(Count(log, "Ошибка скрипта"), 0) << "a stopped run is no script error";
}

TEST_F(FrameTest, StopCancelsRunsUnderWayOnEveryThread) {
    TTestClock clock;
    TFakeEngine engine;
    const auto cyclic = engine.Add({"loop", kEverySecond, true, Endless});
    const auto own = engine.Add({"own", kOwnThread, true, Endless});
    const auto tag = engine.Add({"tag", kOnTagChange, true, Endless});
    // Limits far beyond the test's time: only the cancel ends these runs.
    TScriptFrame frame(engine, {1 << 30, 1 << 30, 1 << 30}, clock);
    frame.StartCyclicThread();
    frame.StartOwnThreads();
    std::atomic<bool> tagDone{false};
    std::thread deliverer([&] {
        frame.RunForTag(1, tag, {});
        tagDone = true;
    });
    ASSERT_TRUE(peers::WaitUntil([&] {
        return engine.runs[cyclic].load() == 1 && engine.runs[own].load() == 1 &&
               engine.runs[tag].load() == 1;
    }));

    // The server's stop ends the per-tag and cyclic runs that were under way.
    core::Stopping = true;
    EXPECT_TRUE(peers::WaitUntil([&] { return tagDone.load(); }, 10s));
    deliverer.join();

    const auto begin = std::chrono::steady_clock::now();
    frame.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(engine.runs[own].load(), 1);
    // After the stop nothing runs any more, until the next start opens the frame again.
    EXPECT_FALSE(frame.RunForTag(1, tag, {}));
    EXPECT_EQ(engine.runs[tag].load(), 1);
}

TEST_F(FrameTest, APerTagScriptThatWritesItsOwnTagDoesNotRunAgainInsideItself) {
    TTestClock clock;
    TFakeEngine engine;
    TScriptFrame* framePtr = nullptr;
    std::int32_t self = 0;
    int inner = 0, other = 0;
    self = engine.Add({"self", kOnTagChange, true, [&](TRunControl&, const TRunParams& p) {
                           if (p[0] == "outer") {
                               inner += framePtr->RunForTag(5, self, {"inner"}) ? 1 : 0;
                               other += framePtr->RunForTag(6, self, {"inner"}) ? 1 : 0;
                           }
                           return TRunOutcome{};
                       }});
    TScriptFrame frame(engine, {}, clock);
    framePtr = &frame;
    EXPECT_TRUE(frame.RunForTag(5, self, {"outer"}));
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(other, 1) << "another tag's change still runs";
    EXPECT_EQ(engine.runs[self].load(), 2);
    // The guard is per thread: the tag runs again once the first run is over.
    EXPECT_TRUE(frame.RunForTag(5, self, {"again"}));
}

TEST_F(FrameTest, ARunErrorIsLoggedOnceUntilTheScriptRunsCleanlyAgain) {
    TTestClock clock;
    TFakeEngine engine;
    const bool results[] = {false, false, false, true, false, false};
    int call = 0;
    const auto s = engine.Add(
        {"flaky", kOnTagChange, true, [&](TRunControl&, const TRunParams&) {
             const bool ok = results[call++];
             return ok ? TRunOutcome{} : TRunOutcome{false, "flaky:2: attempt to call a nil value"};
         }});
    TScriptFrame frame(engine, {}, clock);
    for (std::size_t i = 0; i < std::size(results); ++i) frame.RunForTag(1, s, {});
    const std::string log = Log("log_script.txt");
    EXPECT_EQ(
        peers::CountLogLines(
            log, "Ошибка скрипта flaky (Fake, по изменению тега): flaky:2: attempt to call a nil value"),
        2)
        << log;
}

TEST(ScriptLogFileName, NamesStayInsideTheHomeFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"Котёл", "Котёл.txt"},
        {"a/../b", "a_.._b.txt"},
        {"../x", "_.._x.txt"},
        {"..\\x", "_.._x.txt"},
        {".hidden", "_.hidden.txt"},
        {"", "_.txt"},
        {"/etc/passwd", "_etc_passwd.txt"},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(ScriptLogFileName(name), file) << name;
}

}  // namespace
}  // namespace tarvik::scripting::testing
