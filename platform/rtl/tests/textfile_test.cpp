#include "platform/rtl/textfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

TEST_F(TextFile, ReportsFailures) {
    std::vector<std::string> lines;
    std::string text;
    EXPECT_FALSE(ReadTextLines(dir_ / "missing.txt", lines));
    EXPECT_FALSE(ReadTextFile(dir_ / "missing.txt", text));
    EXPECT_FALSE(WriteTextLines(dir_ / "no" / "such" / "dir.txt", {"a"}));
    EXPECT_FALSE(AppendTextLine(dir_ / "no" / "x.txt", "a"));
    // A folder cannot be replaced by a file, and no temporary file is left behind.
    fs::create_directories(dir_ / "sub");
    EXPECT_FALSE(WriteTextLines(dir_ / "sub", {"a"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tarvik::rtl
