// The INI-file driver: keys read into tags at the device's interval, host writes into the file,
// and the paths of the files.
#include <gtest/gtest.h>

#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "plg/inifiles/ini_driver.h"
#include "plg/tests/poll_fixture.h"

extern "C" std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t);

namespace tarvik::plg {
namespace {

std::string IniTag(const std::string& name, const std::string& file, const std::string& key, const std::string& type,
                   const std::string& def = "") {
    return R"({"Name":")" + name + R"(","Name_file":")" + file + R"(","Name_section":"plant","Name_param":")" + key +
           R"(","defaultValue":")" + def + R"(","type_param":")" + type + "\"}";
}

std::string IniDevice(const std::string& directory, int interval, const std::vector<std::string>& tags) {
    std::string list;
    for (const auto& t : tags) list += (list.empty() ? "" : ",") + t;
    return R"({"Driver_Name":"ini_files","Params":[)" + Param("Name_dev", "ini1") + "," +
           Param("Directory", directory) + "," + Param("interval", std::to_string(interval)) + R"(],"tags":[)" +
           list + "]}";
}

TEST(IniFileOfTag, FolderAndDriveLetterRules) {
    const std::string base = "/srv/plg/";
    struct TCase {
        std::string dir, name, file;
    } cases[] = {
        {"", "plant.ini", "/srv/plg/plant.ini"},
        {"", "D:\\plant.ini", "/srv/plg/plant.ini"},
        {"", "/var/x.ini", "/var/x.ini"},
        {"C:\\data", "a.ini", "/srv/plg/data/a.ini"},
        {"C:\\data\\", "a.ini", "/srv/plg/data/a.ini"},
        {"C:\\", "a.ini", "/srv/plg/a.ini"},
        {"/tmp/ini", "a.ini", "/tmp/ini/a.ini"},
        {"sub\\dir", "x\\a.ini", "/srv/plg/sub/dir/x/a.ini"},
    };
    for (const TCase& c : cases) EXPECT_EQ(IniFileOfTag(c.dir, c.name, base), c.file) << c.dir << " " << c.name;
}

class IniFilesTest : public TPollDriverTest {
  protected:
    std::string File(const std::string& name = "plant.ini") const { return (folder_ / name).string(); }
    std::string Key(const std::string& key, const std::string& name = "plant.ini") const {
        return plat::TIniFile(File(name)).ReadString("plant", key, "<none>");
    }
};

TEST_F(IniFilesTest, KeysReachTagsAtTheIntervalAndDefaultsStandIn) {
    {
        plat::TIniFile ini(File());
        ini.WriteString("plant", "temp", "20.5");
        ini.WriteString("plant", "run", "1");
        ini.WriteString("plant", "note", "текст");
        ini.WriteString("plant", "junk", "abc");
    }
    Start(Config({IniDevice(folder_.string(), 1,
                            {IniTag("temp", "plant.ini", "temp", "float"), IniTag("run", "plant.ini", "run", "bool"),
                             IniTag("note", "plant.ini", "note", "string"),
                             IniTag("missing", "plant.ini", "nokey", "float", "7.5"),
                             IniTag("nofile", "nofolder\\\\none.ini", "k", "bool", "1"),
                             IniTag("junk", "plant.ini", "junk", "float", "3")})}));
    EXPECT_TRUE(WaitValue(0, 20.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(1, 1, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(3, 7.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(4, 1, plg_api::kPlgQualityGood));
    EXPECT_TRUE(WaitValue(5, 3, plg_api::kPlgQualityGood));
    TAll_tags_of_opc note;
    ASSERT_TRUE(PlgModule().TagAt(3, note));
    EXPECT_EQ(note.val_string, "текст");
    EXPECT_EQ(note.quality, kQualityWordGood);

    plat::TIniFile(File()).WriteString("plant", "temp", "-4.25");
    EXPECT_TRUE(WaitValue(0, -4.25, plg_api::kPlgQualityGood));
    // The missing file is told of once in the thread's log, not at every read.
    const std::string log = Log(1) + Log(1, true);
    EXPECT_EQ(Occurrences(log, rtl::Utf8ToAnsi("INI ini1: нет файла " + File("nofolder/none.ini") + ", значения по умолчанию")), 1u);
}

// A file that cannot be read (here a folder in its place) gives the defaults with good quality
// and a line in the thread's log.
TEST_F(IniFilesTest, AnUnreadableFileGivesTheDefaultsWithALogLine) {
    fs::create_directories(folder_ / "plant.ini");
    Start(Config({IniDevice(folder_.string(), 1, {IniTag("temp", "plant.ini", "temp", "float", "2.5")})}));
    EXPECT_TRUE(WaitValue(0, 2.5, plg_api::kPlgQualityGood));
    EXPECT_TRUE(peers::WaitUntil([&] {
        return (Log(1) + Log(1, true))
                   .find(rtl::Utf8ToAnsi("INI ini1: файл не читается: " + File() + ", значения по умолчанию")) !=
               std::string::npos;
    }));
}

TEST_F(IniFilesTest, WritesLandInTheFileAndComeBack) {
    // Interval 0: read once, so what comes back after a write is the write's own echo.
    fs::create_directories(folder_ / "data");
    Start(Config({IniDevice("C:\\\\data", 0,
                            {IniTag("temp", "plant.ini", "temp", "float", "1"), IniTag("run", "plant.ini", "run", "bool"),
                             IniTag("note", "plant.ini", "note", "string", "x")})}));
    EXPECT_TRUE(WaitValue(0, 1, plg_api::kPlgQualityGood));
    _WriteToTag(0, 12, 12.5, 0);
    EXPECT_TRUE(WaitValue(0, 12.5, plg_api::kPlgQualityGood));
    std::int32_t ival = 0;
    double fval = 0, ts = 0;
    std::int32_t quality = 0;
    std::uint16_t w[7];
    _GetValByNumber(0, &ival, &fval, &quality, &ts, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    EXPECT_EQ(ival, 12);
    EXPECT_EQ(Key("temp", "data/plant.ini"), "12.5");

    _WriteToTag(1, 1, 1, 0);
    EXPECT_TRUE(WaitValue(1, 1, plg_api::kPlgQualityGood));
    EXPECT_EQ(Key("run", "data/plant.ini"), "1");
    _WriteToTag(1, 0, 0, 0);
    EXPECT_TRUE(WaitValue(1, 0, plg_api::kPlgQualityGood));
    EXPECT_EQ(Key("run", "data/plant.ini"), "0");

    _WriteToTag(2, 5, 5, 0);  // string tags take no writes
    _WriteToTag(3, 5, 5, 0);  // outside the table
    _WriteToTag(-1, 5, 5, 0);
    EXPECT_EQ(Key("note", "data/plant.ini"), "<none>");

    // Read once: a change in the file is not seen.
    plat::TIniFile(File("data/plant.ini")).WriteString("plant", "temp", "99");
    std::this_thread::sleep_for(2500ms);
    EXPECT_NEAR(Value(0).fval, 12.5, 1e-9);
}

}  // namespace
}  // namespace tarvik::plg
