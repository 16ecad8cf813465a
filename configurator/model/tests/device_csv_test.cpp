// Device files: a device exported and imported over itself, a template imported as a new device,
// files refused whole, the code page of the file, and copies with names of their own.
#include "configurator/model/device_csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "modbus/modbus_cfg.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class DeviceCsvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("tarvik_csv_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        t = std::make_unique<modbus::TModbusTables>();
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(home);
    }
    // A device over RTU-over-TCP with two groups; its texts hold ":" and ";" and Cyrillic.
    modbus::TModBus_dev& AddDevice(const std::string& name) {
        modbus::TModBus_dev& d = t->ModBus_dev[static_cast<std::size_t>(++t->Kol_ModBus_dev)];
        d.Name = name;
        d.Port = "/dev/ttyS1";
        d.AdressOfUstr = 7;
        d.RTU_TCP = 2;
        d.IP_adress = "10.0.0.5";
        d.PortTCP = 4001;
        d.skorost = 19200;
        d.KolBit = 8;
        d.OneOrTwo = 2;
        d.EON = "E";
        d.Nomer_dev = 3;
        d.Timeout_Vosstan_Svyaz = 60;
        d.Group_of_REG.resize(42);
        d.Takt_Oprosa.assign(42, 5);
        d.Kol_Groups_REG_MB = 2;
        for (int g = 1; g <= 2; ++g) {
            modbus::TREG_MB& group = d.Group_of_REG[static_cast<std::size_t>(g)];
            group.Name = "Группа " + std::to_string(g);
            group.NachReg_Xxxx = 100 * g;
            group.DlinaZaprosa_Xxxx = 10;
            group.Type_OF_REG = g == 1 ? 4 : 0;
            group.Kol_TagS = 2;
            for (int i = 1; i <= 2; ++i) {
                modbus::TTAG_REG& tag = group.TagS[i];
                tag.Name_Tag = "Т" + std::to_string(g) + std::to_string(i);
                tag.Comment_Tag = "Ток фазы";
                tag.Nomer_Regist = 100 * g + i;
                tag.Mnogitel = 0.25;
                tag.Smeshenie = -1.5;
                tag.Nomer_bita = 3;
                tag.Type_4xxx = 5;
                tag.Rasp_WORDS_r = 2;
                tag.Invers = 2;
                tag.Data_for_On = rtl::ToBytes("01 05:ff");
                tag.Data_for_Off = rtl::ToBytes("01;00");
            }
        }
        return d;
    }
    std::unique_ptr<modbus::TModbusTables> ReadBack() {
        EXPECT_TRUE(modbus::Save_Modbus_cfg(home / "Modbus.cfg", *t));
        auto back = std::make_unique<modbus::TModbusTables>();
        EXPECT_TRUE(modbus::Load_Modbus_cfg(home / "Modbus.cfg", *back));
        return back;
    }
    fs::path home;
    std::unique_ptr<modbus::TModbusTables> t;
};

TEST_F(DeviceCsvTest, ExportedDeviceImportedOverItselfDiffersOnlyWhereTheFormatLoses) {
    AddDevice("Котёл");
    const auto before = ReadBack();
    Save_devices_to_file(home / "dev.csv", *t, {1});
    Load_device_from_file(*t, 1, home / "dev.csv", false);
    const auto after = ReadBack();
    const modbus::TModBus_dev &a = before->ModBus_dev[1], &b = after->ModBus_dev[1];
    EXPECT_EQ(b.Name, a.Name);
    EXPECT_EQ(b.Port, a.Port);
    EXPECT_EQ(b.AdressOfUstr, a.AdressOfUstr);
    EXPECT_EQ(b.RTU_TCP, a.RTU_TCP);
    EXPECT_EQ(b.IP_adress, a.IP_adress);
    EXPECT_EQ(b.PortTCP, a.PortTCP);
    EXPECT_EQ(b.skorost, a.skorost);
    EXPECT_EQ(b.OneOrTwo, a.OneOrTwo);
    EXPECT_EQ(b.EON, a.EON);
    ASSERT_EQ(b.Kol_Groups_REG_MB, 2);
    for (int g = 1; g <= 2; ++g) {
        const auto &ga = a.Group_of_REG[static_cast<std::size_t>(g)], &gb = b.Group_of_REG[static_cast<std::size_t>(g)];
        EXPECT_EQ(gb.Name, ga.Name);
        EXPECT_EQ(gb.NachReg_Xxxx, ga.NachReg_Xxxx);
        EXPECT_EQ(gb.DlinaZaprosa_Xxxx, ga.DlinaZaprosa_Xxxx);
        EXPECT_EQ(gb.Type_OF_REG, ga.Type_OF_REG);
        ASSERT_EQ(gb.Kol_TagS, 2);
        for (int i = 1; i <= 2; ++i) {
            const auto &ta = ga.TagS[i], &tb = gb.TagS[i];
            EXPECT_EQ(tb.Name_Tag, ta.Name_Tag);
            EXPECT_EQ(tb.Comment_Tag, ta.Comment_Tag);
            EXPECT_EQ(tb.Nomer_Regist, ta.Nomer_Regist);
            EXPECT_EQ(tb.Mnogitel, ta.Mnogitel);
            EXPECT_EQ(tb.Smeshenie, ta.Smeshenie);
            EXPECT_EQ(tb.Nomer_bita, ta.Nomer_bita);
            EXPECT_EQ(tb.Type_4xxx, ta.Type_4xxx);
            EXPECT_EQ(tb.Rasp_WORDS_r, ta.Rasp_WORDS_r);
            EXPECT_EQ(tb.Invers, ta.Invers);
            EXPECT_EQ(tb.Data_for_On, rtl::ToBytes("01 05;ff"));  // ":" comes back as ";"
            EXPECT_EQ(tb.Data_for_Off, ta.Data_for_Off);
        }
        EXPECT_EQ(b.Takt_Oprosa[static_cast<std::size_t>(g)], 0);  // poll divisors become 0
    }
    EXPECT_EQ(b.Timeout_Vosstan_Svyaz, 0);
    EXPECT_EQ(b.Nomer_dev, 0);
    // Texts the code page holds: the file is plain Windows-1251, without a byte-order mark.
    const std::string bytes = ReadBytes(home / "dev.csv");
    EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
    EXPECT_NE(bytes.find("\xCA\xEE\xF2\xB8\xEB;"), std::string::npos);  // "Котёл;"
}

TEST_F(DeviceCsvTest, TemplateBecomesANewDeviceNamedWithItsNumberAndAllDevicesShareOneHeader) {
    for (const char* n : {"A", "B", "C"}) AddDevice(n);
    t->ModBus_dev[2].Group_of_REG[1].TagS[1].Name_Tag = "平";  // not in the code page
    fs::create_directories(home / "Shablon");
    const fs::path all = home / "Shablon" / "all.csv";
    Save_devices_to_file(all, *t, {1, 2, 3});
    EXPECT_TRUE(ReadBytes(all).starts_with("\xEF\xBB\xBF"));  // UTF-8, marked
    EXPECT_EQ(Template_folder(home), home / "Shablon");
    // Lines of one device named Meter.
    std::ofstream(home / "Shablon" / "meter.csv") << Csv_header_line() << "\r\n"
                                                  << "Meter;COM1;5;0;;502;9600;8;1;N;G;1;2;4;U;;1;1;0;1;0;1;1;;;\r\n"
                                                  << "Meter;COM1;5;0;;502;9600;8;1;N;G;1;2;4;I;;2;1;0;1;0;1;1;;;\r\n";
    Load_device_from_file(*t, 0, home / "Shablon" / "meter.csv", true);
    ASSERT_EQ(t->Kol_ModBus_dev, 4);
    EXPECT_EQ(t->ModBus_dev[4].Name, "Meter_4");
    EXPECT_EQ(t->ModBus_dev[4].Kol_Groups_REG_MB, 1);
    EXPECT_EQ(t->ModBus_dev[4].Group_of_REG[1].Kol_TagS, 2);
    // The file of all devices read as one device keeps every tag: the header was written once.
    Load_device_from_file(*t, 0, all, false);
    const modbus::TModBus_dev& merged = t->ModBus_dev[5];
    EXPECT_EQ(merged.Name, "C");
    std::int32_t tags = 0;
    for (int g = 1; g <= merged.Kol_Groups_REG_MB; ++g) tags += merged.Group_of_REG[static_cast<std::size_t>(g)].Kol_TagS;
    EXPECT_EQ(tags, 12);
    EXPECT_EQ(merged.Group_of_REG[3].TagS[1].Name_Tag, "平");
    // A line of three fields.
    std::ofstream(home / "three.csv") << "h\r\nX;COM2;5\r\n";
    Load_device_from_file(*t, 0, home / "three.csv", false);
    const modbus::TModBus_dev& x = t->ModBus_dev[6];
    EXPECT_EQ(x.AdressOfUstr, 5);
    EXPECT_EQ(x.RTU_TCP, 0);
    EXPECT_EQ(x.PortTCP, 0);
    EXPECT_EQ(x.Group_of_REG[1].Name, "0");
    EXPECT_EQ(x.Group_of_REG[1].TagS[1].Name_Tag, "0");
}

TEST_F(DeviceCsvTest, FilesPastTheLimitsAreRefusedWhole) {
    AddDevice("Keep");
    const std::string line = "Keep;COM1;5;0;;502;9600;8;1;N;";
    struct TCase {
        const char* what;
        std::string text;
    } cases[] = {
        {"42 groups", [&] {
             std::string s = "h\r\n";
             for (int g = 0; g < 42; ++g) s += line + "G" + std::to_string(g) + ";1;1;4;T;;1;1;0;1;0;1;1;;;\r\n";
             return s;
         }()},
        {"129 tags", [&] {
             std::string s = "h\r\n";
             for (int i = 0; i < 129; ++i) s += line + "G;1;1;4;T;;1;1;0;1;0;1;1;;;\r\n";
             return s;
         }()},
        {"stop bits 256", "h\r\nKeep;COM1;5;0;;502;9600;8;256;N;G;1;1;4;T;;1;1;0;1;0;1;1;;;\r\n"},
        {"bit 300", "h\r\nKeep;COM1;5;0;;502;9600;8;1;N;G;1;1;4;T;;1;1;0;300;0;1;1;;;\r\n"},
    };
    for (const TCase& c : cases) {
        std::ofstream(home / "bad.csv", std::ios::trunc) << c.text;
        EXPECT_THROW(Load_device_from_file(*t, 1, home / "bad.csv", false), std::runtime_error) << c.what;
        EXPECT_THROW(Load_device_from_file(*t, 0, home / "bad.csv", false), std::runtime_error) << c.what;
        EXPECT_EQ(t->Kol_ModBus_dev, 1) << c.what;
        EXPECT_EQ(t->ModBus_dev[1].OneOrTwo, 2) << c.what;
        EXPECT_EQ(t->ModBus_dev[1].Group_of_REG[1].Name, "Группа 1") << c.what;
    }
    EXPECT_THROW(Load_device_from_file(*t, 0, home / "missing.csv", false), std::runtime_error);
}

TEST_F(DeviceCsvTest, CopiesTakeNamesNoDeviceHas) {
    AddDevice("P");
    std::mt19937 random(1);
    for (int k = 0; k < 99; ++k) ASSERT_TRUE(Make_Copy_Dev(*t, 1, random)) << k;
    std::set<std::string> names;
    for (int d = 1; d <= t->Kol_ModBus_dev; ++d) names.insert(t->ModBus_dev[static_cast<std::size_t>(d)].Name);
    EXPECT_EQ(names.size(), 100u);
    EXPECT_EQ(t->ModBus_dev[2].Group_of_REG[2].TagS[2].Name_Tag, "Т22");
    EXPECT_EQ(t->ModBus_dev[2].Takt_Oprosa[1], 5);
    EXPECT_FALSE(Make_Copy_Dev(*t, 1, random));  // every name of 0..98 is taken
    EXPECT_EQ(t->Kol_ModBus_dev, 100);
}

TEST(DeviceCsvFieldTest, FieldsOfALine) {
    EXPECT_EQ(Get_csv_field("  a; b ;c;", 1), "a");
    EXPECT_EQ(Get_csv_field("  a; b ;c;", 2), "b ");
    EXPECT_EQ(Get_csv_field("  a; b ;c;", 4), "");
    EXPECT_EQ(Get_csv_field("a;b", 3), "0");
    EXPECT_EQ(Csv_file_name("x.txt"), "x.txt.csv");
    EXPECT_EQ(Csv_file_name("x.csv"), "x.csv");
}

}  // namespace
}  // namespace tarvik::conf
