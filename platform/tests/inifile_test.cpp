#include "platform/inifile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/codepage.h"

namespace tarvik::plat {
namespace {

namespace fs = std::filesystem;

const char* const kSample[] = {
    "; settings of the station",
    "[Main]",
    "Port = 502",
    "Name=  Насос 1  ",
    "Hex=$1F",
    "HexC=0x10",
    "Bad=abc",
    "On=1",
    "Off=0",
    "Neg=-3",
    "Float=2.5",
    "BadFloat=2,5",
    "Quoted=\"  spaced  \"",
    "Dup=first",
    "Dup=second",
    "just a line",
    "",
    "[Насосная]",
    "Ключ=Значение",
    "[main]",
    "Port=999",
    "[Empty]",
};

class IniFileTest : public testing::Test {
  protected:
    void SetUp() override {
        rtl::SetAnsiCodePage("CP1251");
        char templ[] = "/tmp/tarvik_ini_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
        path_ = dir_ / "cnf.ini";
    }
    void TearDown() override { fs::remove_all(dir_); }

    void WriteSample() {
        std::string bytes;
        for (const char* line : kSample) bytes += rtl::Utf8ToAnsi(line) + "\r\n";
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    std::string Raw() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        return names;
    }

    fs::path dir_, path_;
};

TEST_F(IniFileTest, ReadsStringsIgnoringCaseWithFirstOccurrenceWinning) {
    WriteSample();
    TIniFile ini(path_);
    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"MAIN", "port", "502"},           // blanks around "=", first [Main] wins over [main]
        {"main", "NAME", "Насос 1"},       // value trimmed, Cyrillic read from CP1251
        {"НАСОСНАЯ", "ключ", "Значение"},  // Cyrillic section and key without regard to case
        {"Main", "Quoted", "  spaced  "},  // quotes dropped
        {"Main", "Dup", "first"},
        {"Main", "missing", "def"},
        {"Nowhere", "Port", "def"},
        {"Main", "just a line", "def"},  // a line without "=" is no key
        {"Main", "; settings of the station", "def"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.expected) << c.section << "/" << c.key;
}

TEST_F(IniFileTest, ReadsNumbersAndBooleansWithDefaults) {
    WriteSample();
    TIniFile ini(path_);
    struct Case {
        const char* key;
        int integer;    // ReadInteger with default 5
        bool flagDefF;  // ReadBool with default false
        bool flagDefT;  // ReadBool with default true
    } cases[] = {
        {"Port", 502, true, true}, {"Hex", 31, true, true},     {"HexC", 16, true, true},
        {"On", 1, true, true},     {"Off", 0, false, false},    {"Neg", -3, true, true},
        {"Bad", 5, false, true},   {"missing", 5, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini.ReadInteger("Main", c.key, 5), c.integer) << c.key;
        EXPECT_EQ(ini.ReadBool("Main", c.key, false), c.flagDefF) << c.key;
        EXPECT_EQ(ini.ReadBool("Main", c.key, true), c.flagDefT) << c.key;
    }
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "Float", 0), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "BadFloat", -1), -1);  // "," is no decimal point
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "Name", -1), -1);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("Main", "missing", 7.25), 7.25);
}

TEST_F(IniFileTest, ListsSectionsKeysAndValues) {
    WriteSample();
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Насосная", "Empty"}));
    EXPECT_EQ(ini.ReadSection("MAIN"),
              (std::vector<std::string>{"Port", "Name", "Hex", "HexC", "Bad", "On", "Off", "Neg", "Float",
                                        "BadFloat", "Quoted", "Dup"}));
    EXPECT_EQ(ini.ReadSectionValues("насосная"), (std::vector<std::string>{"Ключ=Значение"}));
    EXPECT_TRUE(ini.ReadSection("Nowhere").empty());
    EXPECT_TRUE(ini.SectionExists("насосная"));
    EXPECT_FALSE(ini.SectionExists("Empty"));  // a section without keys counts as absent
    EXPECT_FALSE(ini.SectionExists("Nowhere"));
    EXPECT_TRUE(ini.ValueExists("main", "DUP"));
    EXPECT_FALSE(ini.ValueExists("main", "just a line"));
}

TEST_F(IniFileTest, WritesKeepEveryOtherLineAndLeaveNoTemporaryFile) {
    WriteSample();
    TIniFile ini(path_);
    TIniFile other(path_);
    EXPECT_EQ(other.ReadInteger("Main", "Port", 0), 502);

    ini.WriteInteger("MAIN", "PORT", 503);      // keeps the key as written in the file
    ini.WriteString("Main", "Added", " new ");  // after the last entry of the section
    ini.WriteBool("Насосная", "Вкл", true);
    ini.WriteBool("Насосная", "Выкл", false);
    ini.WriteFloat("New", "K", 0.1);  // a new section at the end
    ini.DeleteKey("main", "dup");     // the duplicate goes too
    ini.DeleteKey("main", "no such key");
    ini.EraseSection("EMPTY");  // with the blank line that came before [New]

    EXPECT_EQ(other.ReadInteger("Main", "Port", 0), 503);  // another object sees the change
    EXPECT_EQ(other.ReadString("main", "added", ""), "new");
    EXPECT_FALSE(other.ValueExists("Main", "Dup"));
    EXPECT_TRUE(other.ReadBool("Насосная", "вкл", false));
    EXPECT_FALSE(other.ReadBool("Насосная", "выкл", true));
    EXPECT_DOUBLE_EQ(other.ReadFloat("new", "k", 0), 0.1);

    std::string expected;
    for (const char* line : {"; settings of the station",
                             "[Main]",
                             "Port=503",
                             "Name=  Насос 1  ",
                             "Hex=$1F",
                             "HexC=0x10",
                             "Bad=abc",
                             "On=1",
                             "Off=0",
                             "Neg=-3",
                             "Float=2.5",
                             "BadFloat=2,5",
                             "Quoted=\"  spaced  \"",
                             "just a line",
                             "Added= new ",
                             "",
                             "[Насосная]",
                             "Ключ=Значение",
                             "Вкл=1",
                             "Выкл=0",
                             "[main]",
                             "Port=999",
                             "[New]",
                             "K=0.1"})
        expected += rtl::Utf8ToAnsi(line) + "\r\n";
    EXPECT_EQ(Raw(), expected);
    EXPECT_EQ(Files(), std::vector<std::string>{"cnf.ini"});

    ini.EraseSection("main");  // every [Main] goes
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Насосная", "New"}));
}

TEST_F(IniFileTest, MissingFileReadsEmptyAndWritingCreatesIt) {
    TIniFile ini(path_);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(ini.ReadString("a", "b", "x"), "x");
    ini.WriteString("a", "b", "line\r\nbreak");  // a line break cannot split the entry
    EXPECT_EQ(Raw(), "[a]\r\nb=line  break\r\n");

    TIniFile unwritable(dir_ / "no_dir" / "x.ini");
    EXPECT_THROW(unwritable.WriteString("a", "b", "c"), EIniFileException);
    EXPECT_EQ(unwritable.ReadString("a", "b", "none"), "none");
}

// A file that is there but cannot be read reads as empty; a write must not replace it with a file
// holding just the new key.
TEST_F(IniFileTest, FileThatCannotBeReadIsNeverWrittenOver) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // makes the unreadable path
        std::function<void(const fs::path&)> check;  // checks it was left as it was
    };
    const Case cases[] = {
        {"a folder named like the file",
         [](const fs::path& p) {
             fs::create_directory(p);
             std::ofstream(p / "kept") << "x";
         },
         [](const fs::path& p) {
             EXPECT_TRUE(fs::is_directory(p));
             EXPECT_TRUE(fs::exists(p / "kept"));
         }},
        {"a symbolic link loop",
         [](const fs::path& p) {
             fs::create_symlink(p.filename().string() + ".other", p);
             fs::create_symlink(p.filename(), fs::path(p.string() + ".other"));
         },
         [](const fs::path& p) {
             EXPECT_TRUE(fs::is_symlink(p));
             EXPECT_EQ(fs::read_symlink(p), fs::path(p.filename().string() + ".other"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.make(path_);
        TIniFile ini(path_);
        EXPECT_EQ(ini.ReadString("Main", "Port", "none"), "none");
        EXPECT_THROW(ini.WriteString("Main", "Port", "1"), EIniFileException);
        EXPECT_THROW(ini.WriteInteger("Main", "Port", 1), EIniFileException);
        EXPECT_THROW(ini.DeleteKey("Main", "Port"), EIniFileException);
        EXPECT_THROW(ini.EraseSection("Main"), EIniFileException);
        c.check(path_);
    }

    // Once the file can be read again, writes go on and keep what it holds.
    fs::remove_all(path_);
    WriteSample();
    TIniFile ini(path_);
    ini.WriteString("Main", "Port", "503");
    EXPECT_EQ(ini.ReadString("Main", "Name", ""), "Насос 1");
    EXPECT_EQ(ini.ReadString("Main", "Port", ""), "503");
}

TEST_F(IniFileTest, CharacterTheCodePageLacksIsWrittenAsQuestionMark) {
    TIniFile ini(path_);
    ini.WriteString("Main", "Name", "Насос 中 1");
    EXPECT_EQ(Raw(), "[Main]\r\nName=\xCD\xE0\xF1\xEE\xF1 ? 1\r\n");
}

TEST_F(IniFileTest, CyrillicIsWrittenInWindows1251) {
    if (std::system("iconv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "iconv not installed";
    TIniFile ini(path_);
    ini.WriteString("Раздел", "Ключ", "Значение ёЁ");
    const std::string command = "iconv -f cp1251 -t utf-8 '" + path_.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(text, "[Раздел]\r\nКлюч=Значение ёЁ\r\n");
}

}  // namespace
}  // namespace tarvik::plat
