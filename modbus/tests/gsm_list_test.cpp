#include "modbus/gsm_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvik::modbus {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class GsmListTest : public ::testing::Test {
  protected:
    GsmListTest() { fs::create_directories(dir_); }
    ~GsmListTest() override { fs::remove_all(dir_); }
    void Write(const std::string& data) const { std::ofstream(dir_ / "in.gsm", std::ios::binary) << data; }
    fs::path dir_ = fs::temp_directory_path() / ("tarvik_gsm_list_" + std::to_string(::getpid()));
};

TEST_F(GsmListTest, FileReadsIntoTheListAndIsWrittenBackByteForByte) {
    const fs::path fixture = fs::path(MODBUS_FIXTURES) / "Modbus_serv.gsm";
    TModbusTables t;
    ASSERT_TRUE(Load_GSM_list(fixture, t));
    ASSERT_EQ(t.Kol_GSMmodem, 2);
    const TGSMmodem& a = t.Spisok_GSMmodem[1];
    EXPECT_EQ(a.Name, "Шлюз котельной");
    EXPECT_EQ(a.ComPort, "\\\\.\\COM3");
    EXPECT_EQ(a.TypeGSMmodem, 0);
    EXPECT_EQ(a.NomerPortaMerc228, 1);
    EXPECT_EQ(a.NomerTelefona, "79001234567");
    EXPECT_TRUE(a.Disconnect_after_opros);
    EXPECT_EQ(a.count_povtor_nabor, 2);
    EXPECT_EQ(a.Interval_megdu_popitkami, 30);
    EXPECT_EQ(a.Skorost_Porta_merc228, 6);
    EXPECT_FALSE(a.Type_obmen228);
    EXPECT_EQ(a.Timeout_propuska_packeta_merc228, 600);
    EXPECT_EQ(a.Pauza_zavershenija_packeta_merc228, 4);
    EXPECT_EQ(a.Interval_megdu_sborom_dannih, 15);
    EXPECT_EQ(a.Stroka_inicializacii, "7,0,1");
    EXPECT_EQ(a.Timeout_Wait_otvet_from_GSMmodem, 400);
    EXPECT_TRUE(a.Zvonit_na_neskolko_GSMmodemov);
    const TGSMmodem& b = t.Spisok_GSMmodem[2];
    EXPECT_EQ(b.TypeGSMmodem, 1);
    EXPECT_EQ(b.NomerTelefona, "");
    EXPECT_TRUE(b.Type_obmen228);
    EXPECT_EQ(b.Timeout_Wait_otvet_from_GSMmodem, 630000);
    EXPECT_FALSE(b.Zvonit_na_neskolko_GSMmodemov);

    ASSERT_TRUE(Save_GSM_list(dir_ / "out.gsm", t));
    EXPECT_EQ(ReadBytes(dir_ / "out.gsm"), ReadBytes(fixture));
}

TEST_F(GsmListTest, MissingShortAndBadFilesKeepWhatWasRead) {
    TModbusTables t;
    t.Kol_GSMmodem = 1;
    t.Spisok_GSMmodem[1].Name = "old";
    ASSERT_TRUE(Load_GSM_list(dir_ / "none.gsm", t));  // missing: nothing changes
    EXPECT_EQ(t.Kol_GSMmodem, 1);
    EXPECT_EQ(t.Spisok_GSMmodem[1].Name, "old");

    // A Boolean is true only as 1; a line that is no number ends reading.
    Write("2\r\nA\r\nCOM1\r\n0\r\n1\r\n\r\n2\r\n0\r\n0\r\n6\r\n0\r\n600\r\n4\r\n0\r\n\r\n400\r\nB\r\nCOM2\r\nx\r\n");
    std::string stopped;
    ASSERT_TRUE(Load_GSM_list(dir_ / "in.gsm", t, &stopped));
    EXPECT_EQ(stopped, "строке 19 (блок 2): не число \"x\"");
    EXPECT_EQ(t.Kol_GSMmodem, 2);
    EXPECT_EQ(t.Spisok_GSMmodem[1].Name, "A");
    EXPECT_FALSE(t.Spisok_GSMmodem[1].Disconnect_after_opros);
    EXPECT_EQ(t.Spisok_GSMmodem[2].ComPort, "COM2");
    EXPECT_EQ(t.Spisok_GSMmodem[2].TypeGSMmodem, 0);

    // More than 20 modems: 20 are read.
    std::string many = "25\r\n";
    for (int i = 0; i < 25; ++i) many += "M" + std::to_string(i) + "\r\nCOM1\r\n0\r\n1\r\n\r\n1\r\n0\r\n0\r\n6\r\n0\r\n600\r\n4\r\n0\r\n\r\n400\r\n";
    Write(many);
    TModbusTables u;
    ASSERT_TRUE(Load_GSM_list(dir_ / "in.gsm", u, &stopped));
    EXPECT_EQ(stopped.substr(stopped.find(':')), ": GSM-модемов больше 20");
    EXPECT_EQ(u.Kol_GSMmodem, 20);
    EXPECT_EQ(u.Spisok_GSMmodem[20].Name, "M19");

    // A file cut inside a modem is read only in part; one without the last block is whole.
    Write("1\r\nA\r\nCOM1\r\n0\r\n");
    TModbusTables cut;
    ASSERT_TRUE(Load_GSM_list(dir_ / "in.gsm", cut, &stopped));
    EXPECT_EQ(stopped, "строке 4 (блок 2): файл оборван посреди блока");
    Write("1\r\nA\r\nCOM1\r\n0\r\n1\r\n\r\n2\r\n0\r\n0\r\n6\r\n0\r\n600\r\n4\r\n0\r\n\r\n400\r\n");
    ASSERT_TRUE(Load_GSM_list(dir_ / "in.gsm", cut, &stopped));
    EXPECT_EQ(stopped, "");
}

TEST(GsmListLookupTest, ModemOfThePortListLinesAndStateRows) {
    TModbusTables t;
    t.Kol_GSMmodem = 3;
    const char* modems[][2] = {{"A", "COM1"}, {"B", "COM2"}, {"C", "COM1"}};
    for (std::size_t i = 0; i < 3; ++i) {
        t.Spisok_GSMmodem[i + 1].Name = modems[i][0];
        t.Spisok_GSMmodem[i + 1].ComPort = modems[i][1];
    }
    EXPECT_EQ(Find_GSM_modem_for_port(t, "COM1", 7), 3);  // the last one
    EXPECT_EQ(t.Spisok_GSMmodem[1].Nomer_Thread, 7);
    EXPECT_EQ(t.Spisok_GSMmodem[3].Nomer_Thread, 7);
    EXPECT_EQ(t.Spisok_GSMmodem[2].Nomer_Thread, 0);
    EXPECT_EQ(Find_GSM_modem_for_port(t, "COM9", 1), 0);
    EXPECT_EQ(Show_GSM_modems_in_list(t), (std::vector<std::string>{" ", "GSM-модемы:", "A COM1", "B COM2", "C COM1"}));
    t.Spisok_GSMmodem[2].Connected = true;
    t.Spisok_GSMmodem[2].Errors = "Соединение прошло удачно! CONNECT 9600";
    const auto rows = GSM_modem_state_rows(t, 2);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"Сообщение", "Соединение прошло удачно! CONNECT 9600"}));
    EXPECT_EQ(rows[5], (std::pair<std::string, std::string>{"Соединение", "Есть"}));
    TModbusTables none;
    EXPECT_TRUE(Show_GSM_modems_in_list(none).empty());
}

TEST(GsmListEditTest, AddNamesAnUnnamedModemAndDeleteMovesTheLastIntoItsPlace) {
    TModbusTables t;
    TGSMmodem m;
    m.ComPort = "COM1";
    EXPECT_EQ(Add_GSM_modem(t, m), 1);
    m.Name = "Котельная";
    EXPECT_EQ(Add_GSM_modem(t, m), 2);
    m.Name.clear();
    EXPECT_EQ(Add_GSM_modem(t, m), 3);
    EXPECT_EQ(t.Spisok_GSMmodem[1].Name, "GSMmodem1");
    EXPECT_EQ(t.Spisok_GSMmodem[2].Name, "Котельная");
    EXPECT_EQ(t.Spisok_GSMmodem[3].Name, "GSMmodem3");

    EXPECT_TRUE(Delete_GSM_modem(t, 1));
    EXPECT_EQ(t.Kol_GSMmodem, 2);
    EXPECT_EQ(t.Spisok_GSMmodem[1].Name, "GSMmodem3");
    EXPECT_EQ(t.Spisok_GSMmodem[2].Name, "Котельная");
    EXPECT_TRUE(Delete_GSM_modem(t, 2));  // the last one
    EXPECT_EQ(t.Kol_GSMmodem, 1);
    for (std::int32_t bad : {0, 2, -1}) EXPECT_FALSE(Delete_GSM_modem(t, bad)) << bad;
    EXPECT_EQ(t.Kol_GSMmodem, 1);

    // At most 20 modems.
    while (t.Kol_GSMmodem < kMaxGsmModems) ASSERT_GT(Add_GSM_modem(t, m), 0);
    EXPECT_EQ(Add_GSM_modem(t, m), 0);
    EXPECT_EQ(t.Kol_GSMmodem, kMaxGsmModems);
}

}  // namespace
}  // namespace tarvik::modbus
