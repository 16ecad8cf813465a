#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/service/server_ini.h"
#include "platform/logfile.h"
#include "start_stop_fixture.h"

namespace tarvik::core::testing {
namespace {

using ServerIniTest = StartStopFixture;

TEST_F(ServerIniTest, CnfIniSetsTheModbusExchangeLogSwitch) {
    struct TCase {
        const char* file;  // nullptr: no cnf.ini
        bool want;
    };
    const TCase cases[] = {
        {nullptr, false},
        {"[Other]\r\nSave_Obmen_v_File=1\r\n", false},
        {"[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n", true},
        {"[save_obmen_v_file]\r\nSAVE_OBMEN_V_FILE=1\r\n", true},
        {"[Save_Obmen_v_File]\r\nSave_Obmen_v_File=0\r\n", false},
        {"[Save_Obmen_v_File]\r\nSave_Obmen_v_File=yes\r\n", false},
    };
    for (const TCase& c : cases) {
        std::filesystem::remove(home_ / "cnf.ini");
        if (c.file) WriteBytes("cnf.ini", c.file);
        Save_Obmen_v_File = !c.want;
        Read_cnf_ini();
        EXPECT_EQ(Save_Obmen_v_File.load(), c.want) << (c.file ? c.file : "no file");
    }
}

TEST_F(ServerIniTest, CnfIniGivesTheRelayPasswordWhenItIsAnInteger) {
    struct TCase {
        const char* file;  // nullptr: no cnf.ini
        std::optional<std::int32_t> want;
    };
    const TCase cases[] = {
        {nullptr, std::nullopt},
        {"[Modbus]\r\npwd_bzp_default=1234\r\n", 1234},
        {"[modbus]\r\nPWD_BZP_DEFAULT=0\r\n", 0},
        {"[Modbus]\r\npwd_bzp_default=12a\r\n", std::nullopt},
        {"[Modbus]\r\npwd_bzp_default=\r\n", std::nullopt},
        {"[Other]\r\npwd_bzp_default=1234\r\n", std::nullopt},
    };
    for (const TCase& c : cases) {
        std::filesystem::remove(home_ / "cnf.ini");
        if (c.file) WriteBytes("cnf.ini", c.file);
        Pwd_bzp_default = 5555;
        Read_cnf_ini();
        EXPECT_EQ(Pwd_bzp_default, c.want) << (c.file ? c.file : "no file");
    }
    Pwd_bzp_default.reset();
}

TEST_F(ServerIniTest, CnfIniGivesTheSaveIntervalAndTheLogBound) {
    struct TCase {
        const char* file;  // nullptr: no cnf.ini
        std::int32_t seconds;
        std::uintmax_t logBytes;
    };
    const TCase cases[] = {
        {nullptr, 60, 10u * 1024 * 1024},
        {"[Server]\r\nSave_values_seconds=5\r\nLog_max_kb=1\r\n", 5, 1024},
        {"[server]\r\nSAVE_VALUES_SECONDS=0\r\nlog_max_kb=0\r\n", 0, 0},
        {"[Server]\r\nSave_values_seconds=-3\r\nLog_max_kb=-1\r\n", 0, 0},
        {"[Server]\r\nSave_values_seconds=x\r\n", 60, 10u * 1024 * 1024},
    };
    for (const TCase& c : cases) {
        std::filesystem::remove(home_ / "cnf.ini");
        if (c.file) WriteBytes("cnf.ini", c.file);
        Read_cnf_ini();
        EXPECT_EQ(Save_values_seconds.load(), c.seconds) << (c.file ? c.file : "no file");
        EXPECT_EQ(plat::LogMaxBytes(), c.logBytes) << (c.file ? c.file : "no file");
    }
    plat::SetLogMaxBytes(plat::kDefaultLogMaxBytes);
}

TEST_F(ServerIniTest, LoadIniOpcSectionWithDefaults) {
    Read_load_ini_OPC();
    EXPECT_FALSE(Load_ini_OPC().AdviceCallback);
    EXPECT_TRUE(Load_ini_OPC().DataCallback);
    EXPECT_FALSE(Load_ini_OPC().ReadSynchronously);
    EXPECT_EQ(Load_ini_OPC().OPCUpdateRate, 500);
    EXPECT_FALSE(Load_ini_OPC().RashirenLog);

    WriteBytes("load.ini",
               "[savelog]\r\nsavelog=1\r\n[OPC]\r\nAdviceCallback=1\r\nDataCallback=0\r\n"
               "ReadSynchronously=1\r\nOPCUpdateRate=250\r\nRashirenLog=1\r\n");
    Read_load_ini_OPC();
    EXPECT_TRUE(Load_ini_OPC().AdviceCallback);
    EXPECT_FALSE(Load_ini_OPC().DataCallback);
    EXPECT_TRUE(Load_ini_OPC().ReadSynchronously);
    EXPECT_EQ(Load_ini_OPC().OPCUpdateRate, 250);
    EXPECT_TRUE(Load_ini_OPC().RashirenLog);
}

TEST_F(ServerIniTest, ServiceLogIsDeletedOnlyAboveItsLimit) {
    Rotate_service_log();  // missing: the note creates it
    EXPECT_NE(rtl::AnsiToUtf8(FileBytes("log_service.txt")).find("Нет файла " + (home_ / "log_service.txt").string()),
              std::string::npos);

    WriteBytes("log_service.txt", std::string(50000, 'x'));
    Rotate_service_log();
    EXPECT_EQ(FileBytes("log_service.txt").size(), 50000u);

    WriteBytes("log_service.txt", std::string(50001, 'x'));
    Rotate_service_log();
    EXPECT_FALSE(Exists("log_service.txt"));
}

}  // namespace
}  // namespace tarvik::core::testing
