#include "platform/logfile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

namespace tarvik::plat {
namespace {

std::vector<std::string> Lines(const std::string& raw) {
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = raw.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(raw.substr(start, end - start));
    return lines;
}

// A value or message with line breaks or other control characters stays on its one line.
TEST_F(LogFileTest, ControlCharactersAreEscapedSoOneEventIsOneLine) {
    LogToFile("Запись\r\n05.03.2024 7:08:09 поддельная строка", "a.log");
    LogToFileMs("v=1\n\t\x1b[31m\x7f", "a.log");
    EXPECT_TRUE(AppendLogLine("a.log", "nel\xC2\x85 end"));
    const auto lines = Lines(rtl::AnsiToUtf8(Raw("a.log")));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "05.03.2024 7:08:09 Запись\\r\\n05.03.2024 7:08:09 поддельная строка");
    EXPECT_EQ(lines[1], "05-03-2024 07:08:09.045 v=1\\n\\t\\x1B[31m\\x7F");
    EXPECT_EQ(lines[2], "nel\\u0085 end");
}

TEST_F(LogFileTest, LineRepeatedWithinASecondIsWrittenOnceWithItsCount) {
    for (int i = 0; i < 1000; ++i) LogToFile("Ошибка чтения", "r.log");
    LogToFile("другая", "r.log");
    LogToFile("Ошибка чтения", "r.log");  // after another line: written again
    for (int i = 0; i < 3; ++i) LogToFileMs("ms", "r.log");
    FlushLogRepeats();
    FlushLogRepeats();  // nothing left to write
    const auto lines = Lines(rtl::AnsiToUtf8(Raw("r.log")));
    const std::vector<std::string> want{
        "05.03.2024 7:08:09 Ошибка чтения",
        "05.03.2024 7:08:09 Предыдущая строка повторена ещё 999 раз",
        "05.03.2024 7:08:09 другая",
        "05.03.2024 7:08:09 Ошибка чтения",
        "05-03-2024 07:08:09.045 ms",
        "05.03.2024 7:08:09 Предыдущая строка повторена ещё 2 раз",
    };
    EXPECT_EQ(lines, want);
    // Other files keep their own previous line.
    LogToFile("x", "r1.log");
    LogToFile("x", "r2.log");
    EXPECT_EQ(Raw("r2.log"), "05.03.2024 7:08:09 x\r\n");
}

TEST_F(LogFileTest, FileThatWouldPassTheBoundIsKeptAsTheOneOlderFile) {
    SetLogMaxBytes(1000);
    for (int i = 0; i < 100; ++i) LogToFile("line " + std::to_string(i) + std::string(40, '.'), "big.log");
    SetLogMaxBytes(kDefaultLogMaxBytes);
    const std::uintmax_t size = fs::file_size(dir_ / "big.log");
    const std::uintmax_t older = fs::file_size(dir_ / "big.log.1");
    EXPECT_LE(size, 1000u);
    EXPECT_LE(older, 1000u);
    EXPECT_GT(older, 900u);  // filled up to the bound before it was set aside
    EXPECT_FALSE(fs::exists(dir_ / "big.log.1.1"));
    const auto last = Lines(Raw("big.log"));
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back(), "05.03.2024 7:08:09 line 99" + std::string(40, '.'));
    const auto before = Lines(Raw("big.log.1"));
    const std::string lastBefore = before.back().substr(before.back().find("line ") + 5);
    EXPECT_EQ(std::stoi(lastBefore) + static_cast<int>(last.size()), 99) << "no line lost between the two";
}

// A log that is a FIFO or a device is not written: the writer neither waits nor fills it.
TEST_F(LogFileTest, LogThatIsNoRegularFileIsLeftAlone) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo.log").c_str(), 0644), 0);
    EXPECT_FALSE(LogToFile("a", "fifo.log"));
    fs::create_symlink("/dev/null", dir_ / "null.log");
    EXPECT_FALSE(AppendLogLine("null.log", "a"));
}

TEST_F(LogFileTest, TextGoesToTheJournalWhenItsFileCannotBeWritten) {
    std::vector<std::string> journal;
    SetJournalSink([&](std::string_view text, bool error) {
        journal.push_back(std::string(error ? "E " : "I ") + std::string(text));
    });
    LogToFileOrJournal("saved", "ok.log");
    fs::create_directory(dir_ / "dir.log");
    LogToFileOrJournal("не сохранено\r\nподделка", "dir.log");
    SetJournalSink({});
    EXPECT_EQ(Raw("ok.log"), "05.03.2024 7:08:09 saved\r\n");
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0], "E не сохранено\\r\\nподделка (dir.log не записывается)");
}

}  // namespace
}  // namespace tarvik::plat
