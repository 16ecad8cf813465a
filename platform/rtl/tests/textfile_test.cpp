#include "platform/rtl/textfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <iterator>

#include "platform/rtl/codepage.h"

namespace tarvik::rtl {
namespace {

namespace fs = std::filesystem;

class TextFile : public ::testing::Test {
  protected:
    void SetUp() override {
        savedCodePage_ = AnsiCodePage();
        SetAnsiCodePage("CP1251");
        dir_ = fs::temp_directory_path() /
               ("rtl_textfile_" + std::to_string(::getpid()) + "_" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SetAnsiCodePage(savedCodePage_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Raw(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void PutRaw(const fs::path& p, std::string_view data) {
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    fs::path dir_;
    std::string savedCodePage_;
};

TEST_F(TextFile, WritesAnsiWithCrLfAndReadsItBack) {
    const fs::path p = dir_ / "a.txt";
    ASSERT_TRUE(WriteTextLines(p, {"Привет", "", "line 3"}));
    EXPECT_EQ(Raw(p), "\xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\nline 3\r\n");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(p, lines));
    EXPECT_EQ(lines, (std::vector<std::string>{"Привет", "", "line 3"}));
    // Only the target is left in the folder: the temporary file was renamed over it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFile, CharacterTheCodePageLacksIsWrittenAsQuestionMark) {
    const fs::path p = dir_ / "a.txt";
    ASSERT_TRUE(WriteTextLines(p, {"Насос 中 №1 ok"}));
    EXPECT_EQ(Raw(p), "\xCD\xE0\xF1\xEE\xF1 ? \xB9" "1 ok\r\n");
}

TEST_F(TextFile, SplitsOnEveryKindOfLineEnd) {
    const struct {
        const char* raw;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\r", {"a", "b"}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\n\n", {"a", ""}},
        {"\r\n", {""}},
    };
    const fs::path p = dir_ / "ends.txt";
    for (const auto& c : cases) {
        PutRaw(p, c.raw);
        std::vector<std::string> lines{"stale"};
        ASSERT_TRUE(ReadTextLines(p, lines));
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(std::string(c.raw));
    }
}

TEST_F(TextFile, Utf8DropsBomAndBomOverridesAnsi) {
    const fs::path p = dir_ / "u.txt";
    PutRaw(p, "\xEF\xBB\xBFЁж\r\nb");
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadTextLines(p, lines, TextEncoding::Utf8));
    EXPECT_EQ(lines, (std::vector<std::string>{"Ёж", "b"}));
    ASSERT_TRUE(ReadTextLines(p, lines, TextEncoding::Ansi));
    EXPECT_EQ(lines, (std::vector<std::string>{"Ёж", "b"}));
    ASSERT_TRUE(WriteTextLines(p, {"Ёж"}, TextEncoding::Utf8));
    EXPECT_EQ(Raw(p), "Ёж\r\n");
}

TEST_F(TextFile, AppendCreatesAndExtends) {
    const fs::path p = dir_ / "log.txt";
    ASSERT_TRUE(AppendTextLine(p, "первая"));
    ASSERT_TRUE(AppendTextLine(p, "2"));
    EXPECT_EQ(Raw(p), "\xEF\xE5\xF0\xE2\xE0\xFF\r\n2\r\n");
}

TEST_F(TextFile, ReplacedFileKeepsItsPermissions) {
    const fs::path p = dir_ / "private.txt";
    ASSERT_TRUE(WriteTextLines(p, {"a"}));
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WriteTextLines(p, {"b"}));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TextFile, AtomicWriteGivesTheModeAndLeavesOnlyTheTarget) {
    const fs::path p = dir_ / "main.gpr";
    PutRaw(p, "old");
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
    PutRaw(dir_ / "main.gpr.tmp", "leftover of another writer");  // not touched
    ASSERT_TRUE(WriteFileAtomic(p, std::string("a\0b\r\n", 5), 0600));
    EXPECT_EQ(Raw(p), std::string("a\0b\r\n", 5));
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Raw(dir_ / "main.gpr.tmp"), "leftover of another writer");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Writers in several threads replace one file at the same time: each write succeeds, the file
// holds one whole version and no temporary file stays.
TEST_F(TextFile, ConcurrentAtomicWritesOfOneFileAllSucceed) {
    const fs::path p = dir_ / "shared.txt";
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            const std::string data(1000, static_cast<char>('a' + w));
            for (int i = 0; i < 50; ++i) {
                if (!WriteFileAtomic(p, data)) ++failures;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, 0);
    const std::string data = Raw(p);
    ASSERT_EQ(data.size(), 1000u);
    EXPECT_EQ(data.find_first_not_of(data[0]), std::string::npos);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(TextFile, ReportsFailures) {
    std::vector<std::string> lines;
    std::string text;
    EXPECT_FALSE(ReadTextLines(dir_ / "missing.txt", lines));
    EXPECT_FALSE(ReadTextFile(dir_ / "missing.txt", text));
    EXPECT_FALSE(WriteTextLines(dir_ / "no" / "such" / "dir.txt", {"a"}));
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(dir_ / "no" / "x.txt", "a", 0600, &error));
    EXPECT_NE(error.find("x.txt"), std::string::npos) << error;
    EXPECT_FALSE(AppendTextLine(dir_ / "no" / "x.txt", "a"));
    // A folder cannot be replaced by a file, and no temporary file is left behind.
    fs::create_directories(dir_ / "sub");
    EXPECT_FALSE(WriteTextLines(dir_ / "sub", {"a"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Only regular files are read, and only within the bound: a FIFO without a writer, a link to an
// endless device or a file over the bound gives no data and no wait.
TEST_F(TextFile, ReadsOnlyRegularFilesWithinTheBound) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero");
    fs::create_directories(dir_ / "folder");
    PutRaw(dir_ / "big", std::string(2000, 'a'));
    PutRaw(dir_ / "ok", "a\r\nb");
    struct Case {
        const char* name;
        const char* why;
    };
    const Case refused[] = {{"fifo", "не обычный файл"}, {"zero", "не обычный файл"}, {"folder", "не обычный файл"},
                            {"big", "больше 1000 байт"}, {"missing", "не открывается"}};
    for (const Case& c : refused) {
        std::string data = "old", error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(ReadFileBounded(dir_ / c.name, data, 1000, &error)) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
    }
    std::string data, error;
    EXPECT_TRUE(ReadFileBounded(dir_ / "big", data, 2000, &error));
    EXPECT_EQ(data.size(), 2000u);
    std::vector<std::string> lines;
    EXPECT_TRUE(ReadTextLines(dir_ / "ok", lines));
    EXPECT_FALSE(ReadTextLines(dir_ / "fifo", lines));
    EXPECT_FALSE(ReadTextFile(dir_ / "zero", data));
}

// Temporary files of WriteFileAtomic left by a process that ended (or by this one before it
// saves) are removed; those of a running process and other names stay.
TEST_F(TextFile, StaleTemporaryFilesOfInterruptedSavesAreRemoved) {
    const fs::path target = dir_ / "tmp.val2";
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    int status = 0;
    ::waitpid(dead, &status, 0);
    const std::string stale[] = {"tmp.val2.tmp" + std::to_string(dead) + "_12_0",
                                 "tmp.val2.tmp" + std::to_string(::getpid()) + "_7_3"};
    const std::string kept[] = {"tmp.val2.tmp1_5_0",  // process 1 runs
                                "tmp.val2.tmpx_1_1", "tmp.val2.tmp5_1", "tmp.val2", "tmp.kvt.tmp99999999_1_1"};
    for (const auto& name : stale) PutRaw(dir_ / name, "x");
    for (const auto& name : kept) PutRaw(dir_ / name, "x");
    const auto removed = RemoveStaleTemporaryFiles(target);
    EXPECT_EQ(removed.size(), 2u);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
}

}  // namespace
}  // namespace tarvik::rtl
