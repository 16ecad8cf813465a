// The IEC 61850 server bridge against the library this package supplies (which records every
// call), on a project file written and read back.
#include "iec61850/iec61850_bridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/base/service_state.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"
#include "tests/peers/wait.h"

namespace tarvik::iec61850 {
namespace {

using core::Store;

class TLibrary {
  public:
    TLibrary() {
        EXPECT_TRUE(lib_.Load(std::filesystem::path(DIGSUBST133_DIR) / kIec61850LibraryName))
            << lib_.LastError();
        record_ = lib_.Get<extlibs::Tdigsubst133_test_record>("digsubst133_test_record");
        write_ = lib_.Get<extlibs::Tdigsubst133_test_write>("digsubst133_test_write");
        lib_.Get<extlibs::Tdigsubst133_test_clear>("digsubst133_test_clear")();
    }
    std::vector<std::string> Calls() const {
        std::string text(static_cast<std::size_t>(record_(nullptr, 0)), '\0');
        record_(text.data(), static_cast<std::int32_t>(text.size()));
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::int32_t Write(std::int32_t tag, std::int32_t value) const { return write_(tag, value); }

  private:
    plat::TDynLib lib_;
    extlibs::Tdigsubst133_test_record record_ = nullptr;
    extlibs::Tdigsubst133_test_write write_ = nullptr;
};

class Iec61850BridgeTest : public ::testing::Test {
  protected:
    Iec61850BridgeTest() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_iec61850_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        Clean();
        core::SetValueConsumers({.iec61850 = &bridge_});
    }
    ~Iec61850BridgeTest() override {
        bridge_.StopIec61850Server();
        Clean();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    static void Clean() {
        Store().Reset();
        core::ProjectSettings().Reset();
        core::Shell().Reset();
        core::ResetValueConsumers();
    }
    static core::Tx2& AddTag(const std::string& name, bool discrete, const std::string& dev,
                             const std::string& node, const std::string& data) {
        core::TStore& store = Store();
        core::Tx2& t = store.Tags[++store.Total];
        t.perem = name;
        t.slot = core::kSlotInternal;
        t.diskr_perem = discrete;
        t.analog_perem = !discrete;
        t.iec61850_logic_dev = dev;
        t.iec61850_logic_node = node;
        t.iec61850_data = data;
        return t;
    }
    // The fixture project: written by the project writer and read back as the server reads it.
    void WriteAndReadProject() {
        AddTag("Breaker", true, "LD0", "XCBR1", "Pos");
        Store().Tags[1].iec61850_logic_node_w = "CSWI1";
        Store().Tags[1].iec61850_data_w = "Pos";
        AddTag("Power", false, "LD0", "MMXU1", "TotW");
        AddTag("Voltage", false, "LD0", "MMXU1", "PhV");
        AddTag("Freq", false, "LD1", "MMXU1", "Hz");
        AddTag("NoData", false, "LD0", "MMXU1", "");
        AddTag("Long", false, "LD1", "GGIO1", std::string(300, 'A'));
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Iec61850_enabled = true;
        ps.Iec61850_ied_name = "IED_Test";
        ps.Iec61850_port = 10102;
        ps.Iec61850_report_clients = 5;
        ASSERT_TRUE(core::WriteProjectFileAt(home_ / "main.gpr", false));
        Store().Reset();
        ps.Reset();
        ASSERT_TRUE(core::ReadProjectFileAt(home_ / "main.gpr", false).complete);
        ASSERT_EQ(Store().Total, 6);
        ASSERT_TRUE(ps.Iec61850_enabled);
    }
    static void SetValue(std::int32_t n, const std::string& text, rtl::TDateTime time) {
        core::TTagValue v;
        v.Text = text;
        v.AsFloat = rtl::StrToFloatDef(text, 0);
        v.Quality =
            text.find('?') == std::string::npos && !text.empty() ? core::kQualityGood : core::kQualityBad;
        v.Source_timestamp1 = time;
        Store().Tags[n].SetValue(v);
    }
    std::vector<std::string> LogLines(const std::string& file) const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / file, lines);
        return lines;
    }

    std::filesystem::path home_;
    TIec61850Bridge bridge_;
};

TEST_F(Iec61850BridgeTest, BuildsTheModelPushesTheValuesAndTakesCommands) {
    WriteAndReadProject();
    const rtl::TDateTime t = rtl::EncodeDateTime(2026, 7, 1, 12, 0, 0, 250);
    const std::string ms = std::to_string(*DateTimeToUnixMs(t));
    SetValue(1, "0", t);
    SetValue(2, "12.5", t);
    SetValue(3, "???", t);
    SetValue(4, "", t);
    SetValue(6, "7", rtl::EncodeDateTime(1960, 1, 1, 0, 0, 0, 0));  // no time since 1970: bad
    TLibrary lib;

    bridge_.StartIec61850Server(DIGSUBST133_DIR);
    ASSERT_TRUE(bridge_.Running());
    ASSERT_TRUE(peers::WaitUntil([&] {
        const auto calls = lib.Calls();
        return !calls.empty() && calls.back().starts_with("create_and_start_ied_model");
    }));
    const std::vector<std::string> expected = {
        "create_devs_array 2",
        "create_nodes_array 0 3",
        "create_datas_array 0 0 1",
        "create_datas_array 0 1 2",
        "create_datas_array 0 2 1",
        "create_nodes_array 1 2",
        "create_datas_array 1 0 1",
        "create_datas_array 1 1 1",
        "set_name_to_device 0 3 LD0",
        "set_name_to_node 0 0 5 XCBR1",
        "set_name_to_data 0 0 0 0 1 3 Pos",
        "set_name_to_node 0 1 5 MMXU1",
        "set_name_to_data 0 1 0 1 2 4 TotW",
        "set_name_to_data 0 1 1 1 3 3 PhV",
        "set_name_to_node 0 2 5 CSWI1",
        "set_name_to_data 0 2 0 2 1 3 Pos",
        "set_name_to_device 1 3 LD1",
        "set_name_to_node 1 0 5 MMXU1",
        "set_name_to_data 1 0 0 1 4 2 Hz",
        "set_name_to_node 1 1 5 GGIO1",
        "set_name_to_data 1 1 0 1 6 249 " + std::string(249, 'A'),  // cut to the buffer
        "set_new_value_to_data_with_time 0 0 0 0 0 0 " + ms,
        "set_new_value_to_data_with_time 0 1 0 12.5 0 0 " + ms,
        "set_new_value_to_data_with_time 0 1 1 0 0 2 " + ms,
        "set_new_value_to_data_with_time 1 0 0 0 0 2 " + ms,
        "set_new_value_to_data_with_time 1 1 0 7 0 2 ",
        "create_and_start_ied_model 10102 0 5 IED_Test",
    };
    std::vector<std::string> calls0 = lib.Calls();
    ASSERT_EQ(calls0.size(), expected.size());
    ASSERT_TRUE(calls0[25].starts_with(expected[25])) << calls0[25];
    EXPECT_GT(std::stoll(calls0[25].substr(expected[25].size())), std::stoll(ms));  // the present time
    calls0[25] = expected[25];
    EXPECT_EQ(calls0, expected);
    EXPECT_FALSE(Store().Tags[5].iec61850_tag_is);  // no data name: no value point
    EXPECT_TRUE(Store().Tags[1].iec61850_TU_is);
    EXPECT_EQ(Store().Tags[1].iec61850_L_NODE_Write, 2);

    // A command for the discrete tag reaches the command path as "1"/"0"; the change goes back
    // to the library through the change handler. Analogue tags and tag 0 take none.
    ASSERT_EQ(lib.Write(1, 5), 0);
    EXPECT_EQ(Store().Tags[1].GetText(), "1");
    ASSERT_EQ(lib.Write(1, 0), 0);
    EXPECT_EQ(Store().Tags[1].GetText(), "0");
    ASSERT_EQ(lib.Write(2, 1), 0);
    ASSERT_EQ(lib.Write(0, 1), 0);
    ASSERT_EQ(lib.Write(99, 1), 0);
    EXPECT_EQ(Store().Tags[2].GetText(), "12.5");
    const auto calls = lib.Calls();
    const std::vector<std::string> tail(calls.end() - 7, calls.end());
    EXPECT_EQ(tail[0], "write 1 5");
    EXPECT_TRUE(tail[1].starts_with("set_new_value_to_data_with_time 0 0 0 1 1 0 ")) << tail[1];
    EXPECT_EQ(tail[2], "write 1 0");
    EXPECT_TRUE(tail[3].starts_with("set_new_value_to_data_with_time 0 0 0 0 0 0 ")) << tail[3];
    EXPECT_EQ(std::vector<std::string>(tail.begin() + 4, tail.end()),
              (std::vector<std::string>{"write 2 1", "write 0 1", "write 99 1"}));

    bridge_.StopIec61850Server();
    EXPECT_FALSE(bridge_.Running());
    EXPECT_EQ(lib.Calls().back(), "server stopped");
    EXPECT_EQ(lib.Write(1, 1), -1);
    EXPECT_FALSE(std::filesystem::exists(home_ / "log_service.txt"));
}

TEST_F(Iec61850BridgeTest, AServerThatCannotStartIsLoggedWithoutADate) {
    WriteAndReadProject();
    core::ProjectSettings().Iec61850_port = 70000;
    TLibrary lib;
    bridge_.StartIec61850Server(DIGSUBST133_DIR);
    ASSERT_TRUE(peers::WaitUntil(
        [&] { return !lib.Calls().empty() && lib.Calls().back().starts_with("create_and"); }));
    bridge_.StopIec61850Server();  // cuts the random pause short
    EXPECT_EQ(LogLines("log_service.txt"), std::vector<std::string>{"Can not run iec61850 mms server "});
}

// Neither the home folder nor the test program's folder holds the library.
TEST_F(Iec61850BridgeTest, AMissingLibraryTurnsTheServerOff) {
    WriteAndReadProject();
    bridge_.StartIec61850Server(home_.string());
    EXPECT_FALSE(core::ProjectSettings().Iec61850_enabled);
    EXPECT_FALSE(bridge_.Running());
    EXPECT_FALSE(Store().Tags[1].iec61850_tag_is);  // no model
    EXPECT_FALSE(std::filesystem::exists(home_ / "log_service.txt"));
}

TEST(Iec61850TimeTest, EachTimeTakesTheOffsetOfItsOwnDate) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Summer (UTC+2) and winter (UTC+1), 250 ms kept.
    EXPECT_EQ(DateTimeToUnixMs(rtl::EncodeDateTime(2024, 7, 1, 12, 0, 0, 250)), 1719828000250);
    EXPECT_EQ(DateTimeToUnixMs(rtl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 250)), 1705316400250);
    setenv("TZ", "UTC-1", 1);  // one hour east of UTC, bias -60
    tzset();
    EXPECT_EQ(DateTimeToUnixMs(rtl::EncodeDateTime(2020, 4, 5, 4, 50, 22, 250)), 1586058622250);
    EXPECT_EQ(DateTimeToUnixMs(1.0), 0);
    EXPECT_EQ(DateTimeToUnixMs(rtl::EncodeDateTime(1960, 1, 1, 0, 0, 0, 0)), std::nullopt);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(Iec61850NameTest, TakesTheLowByteOfEachCharacterUpToTheBuffer) {
    const TIecName cyr = MakeIecName("ЩA");  // U+0429
    EXPECT_EQ(cyr.length, 2);
    EXPECT_EQ(cyr.buffer[0], 0x29);
    EXPECT_EQ(cyr.buffer[1], 'A');
    EXPECT_EQ(MakeIecName(std::string(400, 'x')).length, 249);
    EXPECT_EQ(MakeIecName(std::string(400, 'x')).buffer[249], 0);
}

}  // namespace
}  // namespace tarvik::iec61850
