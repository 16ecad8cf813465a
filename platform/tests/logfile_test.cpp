#include "platform/logfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"

namespace tarvik::plat {
namespace {

namespace fs = std::filesystem;

rtl::TDateTime FixedNow() {
    return rtl::EncodeDateTime(2024, 3, 5, 7, 8, 9, 45);
}

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        rtl::SetAnsiCodePage("CP1251");
        rtl::SetNowSource(&FixedNow);
        char templ[] = "/tmp/tarvik_log_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        oldHome_ = HomeDir();
        SetHomeDir(dir_);
    }
    void TearDown() override {
        SetHomeDir(oldHome_);
        rtl::SetNowSource(nullptr);
        fs::remove_all(dir_);
    }
    std::string Raw(const fs::path& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_, oldHome_;
};

TEST_F(LogFileTest, HomePathMapsTheSystemsNames) {
    EXPECT_EQ(HomeDir(), dir_);
    EXPECT_EQ(HomePath("history\\2026\\log.txt"), dir_ / "history/2026/log.txt");
    EXPECT_EQ(HomePath("/var/log/x.log"), fs::path("/var/log/x.log"));
}

TEST_F(LogFileTest, LinesHaveTheirDateFormsAndAreWrittenInTheAnsiCodePage) {
    LogToFile("Старт", "error_s.log");  // created when missing
    LogToFileMs("ms", "error_s.log");
    LogToFileMsNoLock("nolock", "error_s.log");
    EXPECT_TRUE(AppendLogLine("error_s.log", "as is"));
    EXPECT_EQ(Raw("error_s.log"),
              "05.03.2024 7:08:09 \xD1\xF2\xE0\xF0\xF2\r\n"  // "Старт" in Windows-1251
              "05-03-2024 07:08:09.045 ms\r\n"
              "05-03-2024 07:08:09.045 nolock\r\n"
              "as is\r\n");

    fs::create_directory(dir_ / "sub");
    LogToFile("x", "sub\\inner.log");
    EXPECT_EQ(Raw("sub/inner.log"), "05.03.2024 7:08:09 x\r\n");
}

TEST_F(LogFileTest, CharacterTheCodePageLacksBecomesQuestionMark) {
    LogToFile("Насос 中 1", "error_s.log");
    EXPECT_EQ(Raw("error_s.log"), "05.03.2024 7:08:09 \xCD\xE0\xF1\xEE\xF1 ? 1\r\n");
}

TEST_F(LogFileTest, FailuresAreIgnoredExceptByLogToFileMs) {
    fs::create_directory(dir_ / "busy.log");  // a folder where the file should be
    EXPECT_NO_THROW(LogToFile("a", "busy.log"));
    EXPECT_NO_THROW(LogToFileMsNoLock("a", "busy.log"));
    EXPECT_FALSE(AppendLogLine("busy.log", "a"));
    EXPECT_THROW(LogToFileMs("a", "busy.log"), std::runtime_error);
    LogToFileMs("after", "ok.log");  // the lock was released
    EXPECT_EQ(Raw("ok.log"), "05-03-2024 07:08:09.045 after\r\n");
}

TEST_F(LogFileTest, ConcurrentLinesNeverMix) {
    constexpr int kThreads = 8, kLines = 500;
    const std::string filler(150, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const std::string text = std::to_string(t) + "/" + std::to_string(i) + filler;
                if (t % 2)
                    LogToFileMs(text, "many.log");
                else
                    LogToFileMsNoLock(text, "many.log");
            }
        });
    for (auto& thread : threads) thread.join();

    std::set<std::string> expected;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            expected.insert("05-03-2024 07:08:09.045 " + std::to_string(t) + "/" + std::to_string(i) +
                            filler);
    std::set<std::string> seen;
    const std::string raw = Raw("many.log");
    size_t count = 0;
    for (size_t start = 0, end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2) {
        seen.insert(raw.substr(start, end - start));
        ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace tarvik::plat
