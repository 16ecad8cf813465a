// The Modbus device window's work on the device model and its files: adding, editing and
// deleting devices and modems, the list and grid lines, the saves read back by modbus/'s
// readers, partly read files, the tag copy and the dialog's keys of cnf.ini.
#include "configurator/model/mb_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "configurator/model/tag_grid.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "modbus/gsm_list.h"
#include "modbus/modbus_cfg.h"
#include "platform/inifile.h"
#include <iterator>

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class ModbusDevicesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("tarvik_mbdev_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(home);
    }
    TDeviceParams Params(const std::string& name) {
        TDeviceParams p;
        p.Name = name;
        p.Port = "/dev/ttyUSB0";
        return p;
    }
    std::vector<std::string> Names(const modbus::TModbusTables& t) {
        std::vector<std::string> names;
        for (int i = 1; i <= t.Kol_ModBus_dev; ++i) names.push_back(t.ModBus_dev[static_cast<std::size_t>(i)].Name);
        return names;
    }

    fs::path home;
    modbus::TModbusTables t;
    TScriptedDialogs dialogs;
};

TEST_F(ModbusDevicesTest, DeletingDevice2Of5PutsTheLastInItsPlaceInTheListAndTheFile) {
    TModbusDevices devices(home, t);
    EXPECT_EQ(devices.Load(), "");
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(devices.PrepareNewDevice(), i);
        TDeviceParams p = Params("d" + std::to_string(i));
        p.Phone = "+7" + std::to_string(i);
        ASSERT_EQ(devices.AddDevice(p), "");
    }
    devices.DeleteDevice(2);
    EXPECT_EQ(devices.ListLines(), (std::vector<std::string>{"d1", "d5", "d3", "d4"}));
    EXPECT_EQ(t.NomerTelefona_dev[2].NomerTelefona, "+75");
    ASSERT_TRUE(devices.SaveFiles(dialogs));
    modbus::TModbusTables back;
    ASSERT_TRUE(modbus::Load_Modbus_cfg(home / "Modbus.cfg", back));
    EXPECT_EQ(Names(back), (std::vector<std::string>{"d1", "d5", "d3", "d4"}));
    EXPECT_EQ(back.ModBus_dev[2].Port, "/dev/ttyUSB0");
}

TEST_F(ModbusDevicesTest, ModemsAreListedBelowTheDevicesAndSavedToTheModemList) {
    TModbusDevices devices(home, t);
    for (int i = 1; i <= 3; ++i) {
        devices.PrepareNewDevice();
        devices.AddDevice(Params("d" + std::to_string(i)));
    }
    modbus::TGSMmodem m = New_GSM_modem();
    m.Name = "first";
    ASSERT_TRUE(devices.AddModem(m));
    m.Name.clear();
    m.ComPort = "/dev/ttyS2";
    ASSERT_TRUE(devices.AddModem(m));
    EXPECT_EQ(devices.ListLines(), (std::vector<std::string>{"d1", "d2", "d3", " ", "GSM-модемы:",
                                                             "first \\\\.\\COM1", "GSMmodem2 /dev/ttyS2"}));
    EXPECT_EQ(devices.ItemAt(2).kind, TListItem::Device);
    EXPECT_EQ(devices.ItemAt(3).kind, TListItem::None);
    EXPECT_EQ(devices.ItemAt(4).kind, TListItem::None);
    EXPECT_EQ(devices.ItemAt(5).kind, TListItem::Modem);
    EXPECT_EQ(devices.ItemAt(5).number, 1);
    EXPECT_EQ(devices.ItemAt(7).kind, TListItem::None);

    t.Spisok_GSMmodem[1].Connected = true;
    const std::vector<TGridRow> state = devices.ModemRows(1);
    ASSERT_EQ(state.size(), 12u);
    EXPECT_EQ(state[0][1], "Параметр");
    EXPECT_EQ(state[1][3], "first");
    EXPECT_EQ(state[5][3], "Есть");

    ASSERT_TRUE(devices.SaveFiles(dialogs));
    modbus::TModbusTables back;
    std::string stopped = "x";
    ASSERT_TRUE(modbus::Load_GSM_list(home / "Modbus_serv.gsm", back, &stopped));
    EXPECT_EQ(stopped, "");
    ASSERT_EQ(back.Kol_GSMmodem, 2);
    EXPECT_EQ(back.Spisok_GSMmodem[1].Stroka_inicializacii, "71,0,1");
    EXPECT_EQ(back.Spisok_GSMmodem[2].ComPort, "/dev/ttyS2");

    // 20 modems fill the list; the 21st is refused.
    for (int i = 3; i <= 20; ++i) ASSERT_TRUE(devices.AddModem(m));
    EXPECT_FALSE(devices.AddModem(m));
    EXPECT_EQ(t.Kol_GSMmodem, 20);
}

TEST_F(ModbusDevicesTest, ANumberFieldThatIsNoNumberStoresNothingAndNamesTheField) {
    TModbusDevices devices(home, t);
    devices.PrepareNewDevice();
    TDeviceParams p = Params("");
    p.KolBit = "восемь";
    EXPECT_NE(devices.AddDevice(p).find("\"Количество бит\""), std::string::npos);
    EXPECT_EQ(t.Kol_ModBus_dev, 0);
    p.KolBit = "7";
    p.Skorost = "fast";
    EXPECT_EQ(devices.AddDevice(p), "");
    EXPECT_EQ(t.ModBus_dev[1].Name, "Modbus1");
    EXPECT_EQ(t.ModBus_dev[1].skorost, 9600);
    EXPECT_EQ(t.ModBus_dev[1].KolBit, 7);

    TDeviceParams edit = devices.ParamsOf(1);
    edit.Name = "renamed";
    edit.OneOrTwo = "x";
    EXPECT_NE(devices.EditDevice(1, edit).find("\"Количество стоповых бит\""), std::string::npos);
    EXPECT_EQ(t.ModBus_dev[1].Name, "Modbus1");
    // A cleared name becomes the device's own number, whatever the count.
    devices.PrepareNewDevice();
    devices.AddDevice(Params("second"));
    edit = devices.ParamsOf(1);
    edit.Name.clear();
    edit.Skorost = "fast";
    edit.tcp_client_mode = true;
    EXPECT_EQ(devices.EditDevice(1, edit), "");
    EXPECT_EQ(t.ModBus_dev[1].Name, "Modbus1");
    EXPECT_EQ(t.ModBus_dev[1].skorost, 0);
    EXPECT_EQ(t.ModBus_dev[1].RTU_TCP, modbus::kRtuOverTcp);

    // 160 devices fill the list.
    while (t.Kol_ModBus_dev < modbus::kMaxDevices) {
        ASSERT_NE(devices.PrepareNewDevice(), 0);
        devices.AddDevice(Params("x"));
    }
    EXPECT_EQ(devices.PrepareNewDevice(), 0);
    EXPECT_EQ(devices.AddDevice(Params("y")), "много устройств");
    EXPECT_EQ(t.Kol_ModBus_dev, modbus::kMaxDevices);
}

TEST_F(ModbusDevicesTest, DialogOkWritesOnlyItsTwoKeysOfCnfIni) {
    const std::string before =
        "[Time_E_interval]\r\nTime_E_interval=15\r\n[Zasch]\r\nInteval_Zasch=7\r\nGet_Zach_Par=1\r\n"
        "[Profil]\r\nTimeArch=00:30:00\r\nProfilSeparator=;\r\n[Povtor_Zapros]\r\nPovtor_Zapros=1\r\n";
    std::ofstream(home / "cnf.ini") << before;
    TDeviceParams p;
    p.povtornZapros = 4;
    p.Save_Obmen_v_File = true;
    EXPECT_EQ(Device_dialog_ok(home, p, t), "");
    EXPECT_EQ(t.povtornZapros, 4);
    EXPECT_TRUE(t.Save_Obmen_v_File);
    plat::TIniFile ini(home / "cnf.ini");
    EXPECT_EQ(ini.ReadInteger("Zasch", "Inteval_Zasch", 0), 7);
    EXPECT_EQ(ini.ReadString("Profil", "TimeArch", ""), "00:30:00");
    EXPECT_EQ(ini.ReadString("Profil", "ProfilSeparator", ""), ";");
    EXPECT_EQ(ini.ReadInteger("Time_E_interval", "Time_E_interval", 0), 15);
    EXPECT_EQ(ini.ReadInteger("Povtor_Zapros", "Povtor_Zapros", 0), 4);
    EXPECT_TRUE(ini.ReadBool("Save_Obmen_v_File", "Save_Obmen_v_File", false));
    EXPECT_EQ(ini.ReadSections().size(), 5u);

    struct {
        int protocol;
        const char* ip;
        bool clientMode;
        const char* warning;
    } cases[] = {{1, "10", false, "Неверный IP-адрес"}, {2, "10", false, "Неверный IP-адрес"},
                 {1, "1.2", false, ""},                {1, "", true, ""},
                 {0, "", false, ""}};
    for (const auto& c : cases) {
        p.RTU_TCP = c.protocol;
        p.IP_adress = c.ip;
        p.tcp_client_mode = c.clientMode;
        EXPECT_EQ(Device_dialog_ok(home, p, t), c.warning) << c.protocol << c.ip;
    }
}

TEST_F(ModbusDevicesTest, APartlyReadFileIsSaidAndTheFirstSaveAsks) {
    // A device list cut off at a damaged line, and a modem list with a bad number.
    std::ofstream(home / "Modbus.cfg") << "2\r\nd1\r\n0\r\nCOM1\r\nxx\r\n";
    std::ofstream(home / "Modbus_serv.gsm") << "1\r\nm\r\nCOM1\r\nbad\r\n";
    TModbusDevices devices(home, t);
    const std::string said = devices.Load();
    EXPECT_NE(said.find("Modbus.cfg прочитан не полностью: чтение остановлено в строке 5 (блок 2)"), std::string::npos)
        << said;
    EXPECT_NE(said.find("Modbus_serv.gsm прочитан не полностью"), std::string::npos) << said;
    EXPECT_EQ(t.Kol_AT_komandy, 6);
    EXPECT_EQ(t.AT_komandy[4], "AT+CBST=");
    EXPECT_EQ(t.Indent[5000].Quality, 5);

    const std::string cfg = ReadBytes(home / "Modbus.cfg");
    dialogs.answers = {TAnswer::No};
    EXPECT_FALSE(devices.SaveFiles(dialogs));
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(ReadBytes(home / "Modbus.cfg"), cfg);
    dialogs.answers = {TAnswer::Yes};
    EXPECT_TRUE(devices.SaveFiles(dialogs));
    EXPECT_TRUE(devices.SaveFiles(dialogs));
    EXPECT_EQ(dialogs.asked.size(), 2u);  // asked before the first save only
    EXPECT_NE(ReadBytes(home / "Modbus.cfg"), cfg);

    // A save that the writer refuses is shown with its reason.
    t.ModBus_dev[1].Kol_Groups_REG_MB = 1;
    t.ModBus_dev[1].Group_of_REG[1].Kol_TagS = 1;
    t.ModBus_dev[1].Group_of_REG[1].TagS[1].Data_for_On = {'a', '\r', 'b'};
    EXPECT_FALSE(devices.SaveFiles(dialogs));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].rfind("Ошибка Modbus.cfg не сохранён", 0), 0u) << dialogs.errors[0];
}

TEST_F(ModbusDevicesTest, DeviceRowsAndTheTagCopyIntoTheTagTable) {
    TModbusDevices devices(home, t);
    devices.PrepareNewDevice();
    devices.AddDevice(Params("Котёл"));
    modbus::TModBus_dev& d = t.ModBus_dev[1];
    d.Kol_Groups_REG_MB = 2;
    d.Group_of_REG[1].Kol_TagS = 1;
    d.Group_of_REG[1].TagS[1].Name_Tag = "T1";
    d.Group_of_REG[1].TagS[1].Comment_Tag = "Температура";
    d.Group_of_REG[1].TagS[1].Nomer_Regist = 3;
    d.Group_of_REG[2].Kol_TagS = 1;
    d.Group_of_REG[2].TagS[1].Name_Tag = "P";
    d.Group_of_REG[2].TagS[1].Nomer_Regist = 7;
    const std::vector<TGridRow> rows = devices.DeviceRows(1);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][1], "Название");
    EXPECT_EQ(rows[1][1], "Alarm");
    EXPECT_EQ(rows[2][1], "T1");
    EXPECT_EQ(rows[2][2], "3");
    EXPECT_EQ(rows[3][1], "P");

    TTagGrid grid;
    grid.rows.resize(1);
    EXPECT_EQ(devices.ExportTags(1, grid), 2);
    ASSERT_EQ(grid.rows.size(), 3u);
    EXPECT_EQ(grid.Cell(2, 1), "Kotel_T1");
    EXPECT_EQ(grid.Cell(2, 2), "ModBus");
    EXPECT_EQ(grid.Cell(2, 4), "Котёл");
    EXPECT_EQ(grid.Cell(2, 5), "T1");
    EXPECT_EQ(grid.Cell(2, 7), "Температура");
    EXPECT_EQ(grid.Cell(3, 1), "Kotel_P");
}

}  // namespace
}  // namespace tarvik::conf
