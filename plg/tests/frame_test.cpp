// The exports of the general plug-in, called as a host calls them, with the frame and the test
// driver linked into the test program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/frame/frame.h"

// The exports, as the library defines them.
extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _GetVersionAndComment(char16_t**, std::int32_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _SaveConfigToString(char16_t**);
std::int32_t _GetDevicesCount();
std::int32_t _GetDeviceName(std::int32_t, char16_t**, char16_t**);
std::int32_t _GetTagsCountInDev(std::int32_t);
std::int32_t _GetTagProp(std::int32_t, std::int32_t, std::int32_t*, char16_t**, std::int32_t*);
std::int32_t _CopyDev(std::int32_t);
std::int32_t _DeleteDev(std::int32_t);
std::int32_t _PrapareTagsBeforeStartPolling();
std::int32_t _GetNameTagByNumber(std::int32_t, std::int32_t*, char16_t**, char16_t**, std::int32_t*);
std::int32_t _RegisterCallbackNewValuePlg(tarvik::plg_api::TCallbackNewValuePlg);
std::int32_t _StartPolling(const char16_t*);
std::int32_t _StopPolling();
std::int32_t _GetValByNumber(std::int32_t, std::int32_t*, double*, std::int32_t*, double*, std::uint16_t*,
                             std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                             std::uint16_t*);
std::int32_t _WriteToTag(std::int32_t, std::int32_t, double, std::int32_t);
std::int32_t _String3(const char16_t*, char16_t**);
}

namespace tarvik::plg {
namespace {

using plg_api::kPlgTextOutUnits;

// An output buffer as a host passes it.
struct TOut {
    explicit TOut(std::size_t units = kPlgTextOutUnits) : buffer(units, u'\0'), pointer(buffer.data()) {}
    char16_t** Arg() {
        pointer = buffer.data();
        return &pointer;
    }
    std::string Text() const {
        return rtl::Utf16ToUtf8(std::u16string_view(buffer.data(), plg_api::TextOutLength(buffer.data(), buffer.size())));
    }
    std::vector<char16_t> buffer;
    char16_t* pointer;
};

std::u16string U(const std::string& s) {
    return rtl::Utf8ToUtf16(s);
}

// The folder the plug-in is given (its drivers write their files there).
std::string FolderPath() {
    return (std::filesystem::temp_directory_path() / ("tarvik_plg_frame_" + std::to_string(::getpid()))).string() +
           "/";
}
std::u16string Folder() {
    return U(FolderPath());
}

// One report of the callback.
struct TReport {
    std::int32_t nom_t, ival;
    double fval;
    std::int32_t quality;
    double timestamp;
    std::uint32_t year;
};
std::mutex reports_mutex;
std::vector<TReport> reports;

void Record(std::int32_t nom_t, std::int32_t ival, double fval, std::int32_t quality, double timestamp, std::uint32_t,
            std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t year, std::uint32_t, std::uint32_t) {
    std::lock_guard lock(reports_mutex);
    reports.push_back({nom_t, ival, fval, quality, timestamp, year});
}

std::vector<TReport> Reports() {
    std::lock_guard lock(reports_mutex);
    return reports;
}

bool WaitReports(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (Reports().size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::string Param(const std::string& name, const std::string& value) {
    return R"({"Name":")" + name + R"(","Value":")" + value + R"("})";
}

std::string Device(const std::string& driver, const std::string& name, const std::string& extraParams,
                   const std::string& tags) {
    return R"({"Driver_Name":")" + driver + R"(","Params":[)" + Param("Name_dev", name) +
           (extraParams.empty() ? "" : ",") + extraParams +
           R"(],"tags":[)" + tags + "]}";
}

std::string Config(const std::vector<std::string>& devices) {
    std::string out = R"({"devices":[)";
    for (std::size_t i = 0; i < devices.size(); ++i) out += (i ? "," : "") + devices[i];
    return out + R"(],"Conf":{}})";
}

class PlgFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(FolderPath());
        PlgModule().Reset();
        std::lock_guard lock(reports_mutex);
        reports.clear();
    }
    void TearDown() override {
        PlgModule().Reset();
        std::filesystem::remove_all(FolderPath());
    }

    static void Init(const std::string& config) {
        _Initdll(Folder().c_str());
        _LoadConfigFromStr(U(config).c_str());
    }
    static std::string Saved() {
        TOut out;
        _SaveConfigToString(out.Arg());
        return out.Text();
    }
};

TEST_F(PlgFrameTest, BeforeInitdllCountsAreZeroAndTextsEmptyThenTheEmptyDocument) {
    TOut text;
    _LoadConfigFromStr(U(Config({Device("ping", "p", "", "")})).c_str());
    EXPECT_EQ(_GetDevicesCount(), 0);
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 0);
    EXPECT_EQ(Saved(), "");

    _Initdll(Folder().c_str());
    EXPECT_EQ(Saved(), R"({"devices":[],"Conf":{}})");
    _LoadConfigFromStr(u"");
    EXPECT_EQ(Saved(), R"({"devices":[],"Conf":{}})");
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 0);

    std::int32_t version = 0;
    _GetVersionAndComment(text.Arg(), &version);
    EXPECT_EQ(version, 100);
    EXPECT_EQ(text.Text(), "SNMP, Меркурий 200, Милур 307, ping");
}

TEST_F(PlgFrameTest, ConfigurationRoundTripKeepsCyrillicUnescapedAndBadTextGivesTheEmptyDocument) {
    const std::string config =
        Config({Device("test", "Котельная", Param("Period_ms", "0"), R"({"Name":"Давление","Type":10})"),
                Device("ping", "Пинг", "", R"({"Name":"Шлюз","IP":"10.0.0.1","Timeout":"500"})")});
    Init(config);
    const std::string saved = Saved();
    EXPECT_EQ(saved, config);
    Init(saved);
    EXPECT_EQ(Saved(), config);

    for (const std::string bad : {"{\"devices\":[", "not json", "[1,2]"}) {
        Init(bad);
        EXPECT_EQ(Saved(), R"({"devices":[],"Conf":{}})") << bad;
        EXPECT_EQ(_GetDevicesCount(), 0) << bad;
    }
}

TEST_F(PlgFrameTest, DeviceNamesAndAddressTexts) {
    Init(Config({Device("x", "tcp", Param("Over_tcp", "True") + "," + Param("IP_address", "10.0.0.5") + "," +
                                        Param("tcp_port", "502") + "," + Param("Com_port", "COM1"),
                        ""),
                 Device("x", "serial", Param("Over_tcp", "False") + "," + Param("Com_port", "COM3"), ""),
                 Device("x", "Без адреса", "", "")}));
    ASSERT_EQ(_GetDevicesCount(), 3);
    struct TCase {
        std::int32_t nom_dev;
        std::string name, port;
    };
    for (const TCase& c : {TCase{0, "tcp", "10.0.0.5:502"}, TCase{1, "serial", "\\\\.\\COM3"},
                           TCase{2, "Без адреса", ""}, TCase{3, "", ""}, TCase{-1, "", ""}}) {
        TOut name(plg_api::kPlgDeviceTextOutUnits), port(plg_api::kPlgDeviceTextOutUnits);
        _GetDeviceName(c.nom_dev, name.Arg(), port.Arg());
        EXPECT_EQ(name.Text(), c.name) << c.nom_dev;
        EXPECT_EQ(port.Text(), c.port) << c.nom_dev;
    }
}

TEST_F(PlgFrameTest, TagTableNumbersTagsAcrossDevicesAndKeepsAnEmptyGroupForAnUnknownDriver) {
    Init(Config({Device("test", "A", "", R"({"Name":"a1","Type":10},{"Name":"a2","Type":0})"),
                 Device("нет такого", "X", "", R"({"Name":"x1"})"),
                 Device("test", "Б", "", R"({"Name":"б1","Type":5})")}));
    ASSERT_EQ(_PrapareTagsBeforeStartPolling(), 3);
    EXPECT_EQ(_GetTagsCountInDev(0), 2);
    EXPECT_EQ(_GetTagsCountInDev(1), 0);
    EXPECT_EQ(_GetTagsCountInDev(2), 1);
    EXPECT_EQ(_GetTagsCountInDev(3), 0);

    TAll_groups_OPC_UA group;
    ASSERT_TRUE(PlgModule().GroupAt(1, group));
    EXPECT_EQ(group.Name, "");
    EXPECT_EQ(group.index1, 0u);
    ASSERT_TRUE(PlgModule().GroupAt(2, group));
    EXPECT_EQ(group.index1, 80002u);

    struct TCase {
        std::int32_t nom_t;
        std::string tag, device;
        std::int32_t type, nomer_dev;
    };
    for (const TCase& c : {TCase{0, "a1", "A", 10, 0}, TCase{1, "a2", "A", 0, 0}, TCase{2, "б1", "Б", 5, 2},
                           TCase{3, "", "", -7, -7}, TCase{-1, "", "", -7, -7}}) {
        TOut tag, device;
        std::int32_t type = -7, nomer_dev = -7;
        _GetNameTagByNumber(c.nom_t, &type, tag.Arg(), device.Arg(), &nomer_dev);
        EXPECT_EQ(tag.Text(), c.tag) << c.nom_t;
        EXPECT_EQ(device.Text(), c.device) << c.nom_t;
        EXPECT_EQ(type, c.type) << c.nom_t;
        EXPECT_EQ(nomer_dev, c.nomer_dev) << c.nom_t;
    }

    TOut name;
    std::int32_t type = -7, rw = -7;
    _GetTagProp(2, 0, &type, name.Arg(), &rw);
    EXPECT_EQ(name.Text(), "б1");
    EXPECT_EQ(type, 5);
    type = -7;
    _GetTagProp(2, 1, &type, name.Arg(), &rw);
    EXPECT_EQ(name.Text(), "");
    EXPECT_EQ(type, -7);

    _CopyDev(0);
    EXPECT_EQ(_GetDevicesCount(), 4);
    _DeleteDev(1);
    _DeleteDev(-1);
    EXPECT_EQ(_GetDevicesCount(), 3);
    EXPECT_EQ(_PrapareTagsBeforeStartPolling(), 5);
}

// The host binds by the names of the table before the start; once the drivers start, the groups
// carry the Latin names of the OPC UA publication.
TEST_F(PlgFrameTest, StartedGroupsTakeLatinNames) {
    struct TCase {
        std::string text, latin;
    };
    for (const TCase& c : {TCase{"Насос-2 (тест)", "Nasos_2__test_"}, TCase{"1й.узел", "ni_yzel"},
                           TCase{"ЁЖЪЫЬЭЮЯ ёжъыьэюя", "EGIIIEUA_egiiieua"}, TCase{"a№b_c", "a№b_c"},
                           TCase{"!@#$%^&*()=+\\|/,<>?:;'\"`", std::string(24, '_')}, TCase{"", ""}})
        EXPECT_EQ(TranslitName(c.text, false), c.latin) << c.text;
    EXPECT_EQ(TranslitName("ver.2", true), "ver.2");

    Init(Config({Device("test", "Котельная №1", "", R"({"Name":"t","Type":10})"),
                 Device("нет такого", "Х", "", "")}));
    ASSERT_EQ(_PrapareTagsBeforeStartPolling(), 1);
    TAll_groups_OPC_UA group;
    ASSERT_TRUE(PlgModule().GroupAt(0, group));
    EXPECT_EQ(group.Name, "Котельная №1");
    _StartPolling(Folder().c_str());
    ASSERT_TRUE(PlgModule().GroupAt(0, group));
    EXPECT_EQ(group.Name, "Kotelinaa_№1");
    EXPECT_EQ(group.index1, 80000u);
    ASSERT_TRUE(PlgModule().GroupAt(1, group));
    EXPECT_EQ(group.Name, "");  // an unknown driver keeps its empty entry
    EXPECT_EQ(_StopPolling(), 0);
}

TEST_F(PlgFrameTest, TextsOutAreCutToTheBufferSizeTheInterfaceFixes) {
    // A device name longer than the 8 KiB buffer of _GetDeviceName, with a Cyrillic letter
    // (two UTF-8 bytes, one UTF-16 unit) at the cut.
    const std::string longName = std::string(plg_api::kPlgDeviceTextOutUnits - 2, 'n') + "Ж" + "tail";
    Init(Config({Device("x", longName, "", "")}));
    // Guard units behind the buffer must stay untouched.
    std::vector<char16_t> memory(plg_api::kPlgDeviceTextOutUnits + 16, u'#');
    char16_t* name = memory.data();
    TOut port(plg_api::kPlgDeviceTextOutUnits);
    _GetDeviceName(0, &name, port.Arg());
    const std::size_t length = plg_api::TextOutLength(memory.data(), plg_api::kPlgDeviceTextOutUnits);
    EXPECT_EQ(length, plg_api::kPlgDeviceTextOutUnits - 1);
    EXPECT_EQ(memory[length - 1], u'Ж');
    for (std::size_t i = plg_api::kPlgDeviceTextOutUnits; i < memory.size(); ++i) ASSERT_EQ(memory[i], u'#') << i;

    // The helper never leaves half of a surrogate pair at the cut.
    std::vector<char16_t> small(3, u'#');
    char16_t* p = small.data();
    const std::u16string emoji = u"a\U0001F600b";
    EXPECT_EQ(plg_api::CopyTextOut(&p, emoji.data(), emoji.size(), 3), 1u);
    EXPECT_EQ(small[0], u'a');
    EXPECT_EQ(small[1], u'\0');

    TOut out;
    EXPECT_EQ(_String3(u"Привет", out.Arg()), 6);
}

TEST_F(PlgFrameTest, ValueStoreReportsChangesOnlyAndGetValByNumberFollowsIt) {
    Init(Config({Device("test", "D", "", R"({"Name":"t","Type":10,"Value":"1.5"})")}));
    EXPECT_EQ(_RegisterCallbackNewValuePlg(nullptr), 1);
    EXPECT_EQ(_RegisterCallbackNewValuePlg(&Record), 0);
    EXPECT_EQ(_RegisterCallbackNewValuePlg(nullptr), 1);  // keeps Record

    // Before polling: the caller's values stay, the words come from its time stamp.
    std::int32_t ival = -5, quality = -5;
    double fval = -5, timestamp = rtl::EncodeDateTime(2024, 3, 9, 10, 11, 12, 13);
    std::uint16_t w[7] = {};
    _GetValByNumber(0, &ival, &fval, &quality, &timestamp, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    EXPECT_EQ(ival, -5);
    EXPECT_EQ(fval, -5);
    EXPECT_EQ(quality, -5);
    EXPECT_EQ(w[4], 2024);
    EXPECT_EQ(w[0], 10);
    EXPECT_EQ(w[3], 13);

    ASSERT_EQ(_PrapareTagsBeforeStartPolling(), 1);
    _StartPolling(Folder().c_str());
    ASSERT_TRUE(WaitReports(1));  // the driver's first report
    TPlgModule& m = PlgModule();
    // A report is passed on when its number differs from the last good value or its quality
    // from the last one: an identical good report is not; a bad one keeps the good value, so a
    // bad report repeats until its number equals that value.
    m.UpdateTagValue(false, 1, 10, 2, 1.5);  // as the driver's first: not passed on
    m.UpdateTagValue(true, 1, 10, 0, 7.25);
    m.UpdateTagValue(true, 1, 10, 0, 7.25);  // the good value is still 1.5: passed on
    m.UpdateTagValue(false, 1, 10, 0, 2.5);
    m.UpdateTagValue(true, 1, 10, 0, 2.5);   // the quality changed
    m.UpdateTagValue(true, 1, 10, 0, 2.5);   // identical: not passed on
    m.UpdateTagValue(false, 1, 10, 0, 2.5);  // the quality changed back
    m.UpdateTagValue(false, 99, 10, 0, 1);   // outside the table
    const auto r = Reports();
    struct TWant {
        std::int32_t ival;
        double fval;
        std::int32_t quality;
    };
    const std::vector<TWant> want = {{2, 1.5, 192}, {7, 7.25, 0}, {7, 7.25, 0},
                                     {2, 2.5, 192}, {2, 2.5, 0},   {2, 2.5, 192}};
    ASSERT_EQ(r.size(), want.size());
    for (std::size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].nom_t, 0) << i;
        EXPECT_EQ(r[i].ival, want[i].ival) << i;  // half to even: 1.5 -> 2, 2.5 -> 2
        EXPECT_EQ(r[i].fval, want[i].fval) << i;
        EXPECT_EQ(r[i].quality, want[i].quality) << i;
        EXPECT_GT(r[i].year, 2000u) << i;
    }

    m.UpdateTagValue(true, 1, 10, 0, 9);
    _GetValByNumber(0, &ival, &fval, &quality, &timestamp, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    EXPECT_EQ(fval, 2.5);  // the last good value
    EXPECT_EQ(ival, 2);
    EXPECT_EQ(quality, 0);
    EXPECT_GT(timestamp, 40000.0);

    EXPECT_EQ(_StopPolling(), 0);
    EXPECT_EQ(_StopPolling(), 0);
}

TEST_F(PlgFrameTest, ADriverLogLineWithLineBreaksStaysOneLine) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("plg_frame_log_" + std::to_string(::getpid()) + ".txt");
    std::filesystem::remove(file);
    AppendDatedLogLine("read 1\r\n01-01-2026 00:00:00 forged", file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(file);
    EXPECT_EQ(bytes.find("\r\n"), bytes.size() - 2) << bytes;
    EXPECT_NE(bytes.find(" read 1\\r\\n01-01-2026 00:00:00 forged\r\n"), std::string::npos) << bytes;
}

TEST_F(PlgFrameTest, WritesReachTheDriverOfTheTagWhilePolling) {
    Init(Config({Device("test", "D", "", R"({"Name":"b","Type":0,"Value":"0"},{"Name":"f","Type":10})")}));
    _RegisterCallbackNewValuePlg(&Record);
    _PrapareTagsBeforeStartPolling();
    _WriteToTag(0, 1, 1, 0);  // not polling yet: dropped
    _StartPolling(Folder().c_str());
    ASSERT_TRUE(WaitReports(2));
    _WriteToTag(0, 1, 0.5, 0);   // a Boolean tag takes ival
    _WriteToTag(1, 2, 3.75, 0);  // a double tag takes fval
    _WriteToTag(-1, 1, 1, 0);
    _WriteToTag(5, 1, 1, 0);
    ASSERT_TRUE(WaitReports(4));
    _StopPolling();
    const auto r = Reports();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2].nom_t, 0);
    EXPECT_EQ(r[2].fval, 1);
    EXPECT_EQ(r[3].nom_t, 1);
    EXPECT_EQ(r[3].fval, 3.75);
}

}  // namespace
}  // namespace tarvik::plg
