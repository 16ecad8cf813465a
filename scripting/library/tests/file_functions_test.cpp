// The file, INI and text functions: names below the home folder whatever the current folder,
// line ends and code page of written files, the byte-per-character reading, the atomic save, the
// answers of DeleteFile_s and MakeNewDirectory, INI values with "." under a comma locale, INI
// files that are binary or cannot be read, and the text functions' tables.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/inifile.h"
#include "platform/rtl/textfile.h"
#include "scripting/exec_script.h"
#include "scripting/library/file_functions.h"
#include "scripting/library/tests/library_fixture.h"

namespace tarvik::scripting::library::testing {
namespace {

std::string Bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Changes the current folder for the life of the object.
struct TInFolder {
    explicit TInFolder(const std::filesystem::path& dir) : old(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~TInFolder() { std::filesystem::current_path(old); }
    std::filesystem::path old;
};

TEST_F(LibraryTest, RelativeNamesAreTakenBelowTheHomeFolderWhateverTheCurrentFolder) {
    const std::filesystem::path elsewhere = home_ / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    TInFolder in(elsewhere);

    EXPECT_TRUE(WriteIntegerToIniFile("cfg.ini", "Main", "Count", 7));
    EXPECT_TRUE(std::filesystem::exists(home_ / "cfg.ini"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "cfg.ini"));
    EXPECT_EQ(ReadIntegerFromIniFile("cfg.ini", "Main", "Count", -1), 7);

    ASSERT_TRUE(MakeNewDirectory("data"));
    EXPECT_TRUE(WriteStrToFile("x", "data\\log.txt"));  // "\" reads as "/"
    EXPECT_TRUE(FileExists_s("data\\log.txt"));
    EXPECT_TRUE(std::filesystem::exists(home_ / "data" / "log.txt"));
    EXPECT_FALSE(FileExists_s("data"));  // a folder is no file

    const std::filesystem::path absolute = home_ / "abs.txt";
    EXPECT_TRUE(SaveStringToFile("abc", absolute.string()));
    EXPECT_EQ(Bytes(absolute), "abc");
    EXPECT_EQ(LoadStringFromFile(absolute.string()), "abc");
}

TEST_F(LibraryTest, WrittenTextsAreCodePageLinesAndReadBackOneCharacterPerByte) {
    EXPECT_TRUE(WriteStrToFile("первая", "two.txt"));
    EXPECT_TRUE(WriteStrToFile("second", "two.txt"));
    EXPECT_EQ(Bytes(home_ / "two.txt"), "\xEF\xE5\xF0\xE2\xE0\xFF\r\nsecond\r\n");

    // The code-page bytes come back as the characters of the same codes, not as the text saved.
    ASSERT_TRUE(SaveStringToFile("Привет", "cyr.txt"));
    EXPECT_EQ(Bytes(home_ / "cyr.txt"), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(LoadStringFromFile("cyr.txt"), "\u00CF\u00F0\u00E8\u00E2\u00E5\u00F2");

    EXPECT_EQ(LoadStringFromFile("missing.txt"), "");
    EXPECT_EQ(LoadStringFromFile("cyr.txt", 8), "");  // twelve bytes of UTF-8 past a bound of eight
    EXPECT_FALSE(WriteStrToFile("x", "no/such/folder/f.txt"));
    EXPECT_FALSE(SaveStringToFile("x", "no/such/folder/f.txt"));
}

TEST_F(LibraryTest, SaveStringToFileReplacesTheFileWholeThroughARename) {
    ASSERT_TRUE(SaveStringToFile("old content", "keep.txt"));
    struct stat before {};
    ASSERT_EQ(::stat((home_ / "keep.txt").c_str(), &before), 0);
    ASSERT_TRUE(SaveStringToFile("new", "keep.txt"));
    struct stat after {};
    ASSERT_EQ(::stat((home_ / "keep.txt").c_str(), &after), 0);
    // A new file took the name: the old one was never emptied in place.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(Bytes(home_ / "keep.txt"), "new");
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(home_)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary file left

    // A name that is a folder is not written, and the folder stays.
    std::filesystem::create_directories(home_ / "dir.txt");
    EXPECT_FALSE(SaveStringToFile("x", "dir.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(home_ / "dir.txt"));
}

TEST_F(LibraryTest, DeleteAndMakeFolderAnswerWhatHappened) {
    EXPECT_TRUE(DeleteFile_s("missing.txt"));
    Put(home_ / "f.txt", "x");
    EXPECT_TRUE(DeleteFile_s("f.txt"));
    EXPECT_FALSE(std::filesystem::exists(home_ / "f.txt"));
    // There, but not deleted: false.
    std::filesystem::create_directories(home_ / "folder");
    EXPECT_FALSE(DeleteFile_s("folder"));
    EXPECT_TRUE(std::filesystem::is_directory(home_ / "folder"));

    EXPECT_TRUE(MakeNewDirectory("new"));
    EXPECT_TRUE(MakeNewDirectory("new"));          // already there
    EXPECT_FALSE(MakeNewDirectory("a\\b\\c"));     // one level only
    Put(home_ / "plain", "x");
    EXPECT_FALSE(MakeNewDirectory("plain"));       // a file of that name
}

TEST_F(LibraryTest, IniValuesUseThePointWhateverTheLocale) {
    ASSERT_TRUE(WriteFloatToIniFile("v.ini", "S", "F", 2.5));
    ASSERT_TRUE(WriteBoolToIniFile("v.ini", "S", "B", true));
    ASSERT_TRUE(WriteBoolToIniFile("v.ini", "S", "N", false));
    ASSERT_TRUE(WriteIntegerToIniFile("v.ini", "S", "I", -42));
    ASSERT_TRUE(WriteStringToIniFile("v.ini", "Раздел", "Ключ", "значение"));
    const std::string text = Bytes(home_ / "v.ini");
    EXPECT_NE(text.find("F=2.5\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("B=1\r\nN=0\r\nI=-42\r\n"), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(ReadFloatFromIniFile("v.ini", "S", "F", 0), 2.5);
    EXPECT_TRUE(ReadBoolFromIniFile("v.ini", "S", "B", false));
    EXPECT_FALSE(ReadBoolFromIniFile("v.ini", "S", "N", true));
    EXPECT_EQ(ReadIntegerFromIniFile("v.ini", "S", "I", 0), -42);
    EXPECT_EQ(ReadStringFromIniFile("v.ini", "раздел", "КЛЮЧ", ""), "значение");
    // Missing keys and values of another type give the defaults.
    EXPECT_EQ(ReadStringFromIniFile("v.ini", "S", "none", "def"), "def");
    EXPECT_EQ(ReadIntegerFromIniFile("v.ini", "S", "F", 5), 5);
    EXPECT_DOUBLE_EQ(ReadFloatFromIniFile("v.ini", "S", "none", 1.25), 1.25);
    EXPECT_TRUE(ReadBoolFromIniFile("missing.ini", "S", "B", true));
}

TEST_F(LibraryTest, BinaryOrUnreadableIniFilesGiveDefaultsAndAreNeverRewritten) {
    std::string binary;
    for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37 + 11) & 0xFF);
    Put(home_ / "bin.ini", binary);
    EXPECT_EQ(ReadStringFromIniFile("bin.ini", "S", "K", "def"), "def");
    EXPECT_EQ(ReadIntegerFromIniFile("bin.ini", "S", "K", 3), 3);
    EXPECT_EQ(Bytes(home_ / "bin.ini"), binary);

    std::filesystem::create_directories(home_ / "dir.ini");  // exists, cannot be read as a file
    EXPECT_EQ(ReadStringFromIniFile("dir.ini", "S", "K", "def"), "def");
    EXPECT_DOUBLE_EQ(ReadFloatFromIniFile("dir.ini", "S", "K", 0.5), 0.5);
    EXPECT_THROW(WriteStringToIniFile("dir.ini", "S", "K", "v"), plat::EIniFileException);
    EXPECT_TRUE(std::filesystem::is_directory(home_ / "dir.ini"));
}

TEST_F(LibraryTest, TextFunctionTables) {
    struct TFormat {
        double value;
        int precision, digits;
        const char* text;
    };
    for (const TFormat& f : {TFormat{2.5, 15, 2, "2.50"}, TFormat{98.76, 15, 1, "98.8"}, TFormat{-3.14159, 15, 3, "-3.142"},
                             TFormat{0.5, 15, 0, "0"}, TFormat{1.5, 15, 0, "2"}, TFormat{2.5, 15, -5, "2"},
                             TFormat{1, 15, 30, "1.000000000000000000"}, TFormat{123456, 3, 1, "1.23E+05"},
                             TFormat{-0.001, 15, 2, "0.00"}})
        EXPECT_EQ(FloatToStrFormat(f.value, f.precision, f.digits), f.text)
            << f.value << " " << f.precision << " " << f.digits;

    struct THex {
        const char* in;
        const char* out;
    };
    for (const THex& h : {THex{"\x01\u00AB", "01 AB "}, THex{"", ""}, THex{"A", "41 "}, THex{"Я", "42F "},
                          THex{"\x7F\u00FF", "7F FF "}})
        EXPECT_EQ(StrToHexFormat(h.in), h.out) << h.in;

    struct TPath {
        const char* in;
        const char* out;
    };
    for (const TPath& p : {TPath{"C:\\data\\a.txt", "C:\\data\\"}, TPath{"data/a.txt", "data/"}, TPath{"C:a", "C:"},
                           TPath{"a.txt", ""}, TPath{"/etc/", "/etc/"}})
        EXPECT_EQ(ExtractFilePath_s(p.in), p.out) << p.in;

    EXPECT_FALSE(Terminated());
    core::Stopping = true;
    EXPECT_TRUE(Terminated());
    EXPECT_FALSE(GetApplicationExeName().empty());
    EXPECT_EQ(GetApplicationExeName().front(), '/');
}

}  // namespace
}  // namespace tarvik::scripting::library::testing
