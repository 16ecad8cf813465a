#include "modbus/modbus_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/home.h"
#include "platform/serial.h"

namespace tarvik::modbus {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// The lines of a file, each with its CR LF.
std::vector<std::string> LinesOf(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = data.find("\r\n", start)) != std::string::npos; start = nl + 2)
        lines.push_back(data.substr(start, nl + 2 - start));
    return lines;
}

std::string Join(const std::vector<std::string>& lines, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) out += lines[i];
    return out;
}

class ModbusCfgTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvik_modbus_cfg_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        full_ = ReadBytes(fs::path(MODBUS_FIXTURES) / "full.cfg");
        ASSERT_FALSE(full_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Loads the bytes into fresh tables.
    void Load(const std::string& data, TModbusTables& t) {
        WriteBytes(dir_ / "in.cfg", data);
        Load_Modbus_cfg(dir_ / "in.cfg", t);
    }
    std::string Save(const TModbusTables& t) {
        EXPECT_TRUE(Save_Modbus_cfg(dir_ / "out.cfg", t));
        return ReadBytes(dir_ / "out.cfg");
    }

    fs::path dir_;
    std::string full_;
};

TEST_F(ModbusCfgTest, HandWrittenFileReadsAndIsRewrittenByteForByte) {
    TModbusTables t;
    Load(full_, t);
    ASSERT_EQ(t.Kol_ModBus_dev, 2);
    const TModBus_dev& d1 = t.ModBus_dev[1];
    EXPECT_EQ(d1.Name, "Счётчик ввода №1");
    EXPECT_EQ(d1.Port, "\\\\.\\COM3");
    EXPECT_EQ(d1.Kol_Groups_REG_MB, 2);
    EXPECT_EQ(d1.Group_of_REG.size(), 4u);
    EXPECT_EQ(d1.Group_of_REG[2].Name, "Состояние");
    EXPECT_EQ(d1.Group_of_REG[2].DlinaZaprosa_Xxxx, 16);
    EXPECT_EQ(d1.Takt_Oprosa[2], 2);
    EXPECT_EQ(d1.Group_of_REG[1].Rasp_WORDS, 2);
    EXPECT_EQ(d1.Group_of_REG[1].Kol_TagS, 2);
    const TTAG_REG& p = d1.Group_of_REG[1].TagS[2];
    EXPECT_EQ(p.Comment_Tag, "Мощность, кВт");
    EXPECT_EQ(p.Mnogitel, 0.25);
    EXPECT_EQ(p.Smeshenie, -15.0);
    EXPECT_EQ(p.Type_4xxx, 5);
    EXPECT_EQ(d1.Group_of_REG[1].TagS[1].Data_for_On, (TBytes{0x01, 0x05, '0', 0x07, 0xFF, '0'}));
    EXPECT_EQ(d1.Group_of_REG[2].TagS[1].Data_for_On, (TBytes{0xC2, 0xCA, 0xCB}));  // "ВКЛ" in CP1251
    EXPECT_EQ(d1.Group_of_REG[2].TagS[1].Invers, 2);
    EXPECT_EQ(t.NomerTelefona_dev[1].NomerTelefona, "+79001234567");
    const TModBus_dev& d2 = t.ModBus_dev[2];
    EXPECT_EQ(d2.Name, "ПЛК котельной");
    EXPECT_EQ(d2.EON, "E");
    EXPECT_EQ(d2.OneOrTwo, 2);
    EXPECT_EQ(d2.AdressOfUstr, 17);
    EXPECT_EQ(d2.RTU_TCP, kModbusTcp);
    EXPECT_EQ(d2.IP_adress, "127.0.0.1");
    EXPECT_EQ(d2.Timeout_Vosstan_Svyaz, 60);
    EXPECT_EQ(d2.Group_of_REG[1].TagS[1].Comment_Tag, "Температура «подачи»");
    EXPECT_EQ(d2.Group_of_REG[1].TagS[1].Nomer_bita, 16);
    EXPECT_TRUE(d2.Download_oscill);
    EXPECT_EQ(d2.Type_device, 5);
    EXPECT_EQ(d2.pwd_bzp, "123456");
    EXPECT_EQ(t.MBtimout, 300);
    EXPECT_EQ(t.Papka_oscill_sepam, "C:\\Осциллограммы");
    ASSERT_EQ(t.Kol_List_Of_Sootv, 1);
    EXPECT_EQ(t.List_Of_Sootv[1].Name, "Канал 1");
    EXPECT_EQ(t.List_Of_Sootv[1].TCPPort_OUT, 4001);
    EXPECT_EQ(t.List_Of_Sootv[1].Comment, "Шлюз на COM3");

    const std::string written = Save(t);
    EXPECT_EQ(written, full_);
    TModbusTables again;
    Load(written, again);
    EXPECT_EQ(Save(again), full_);
}

// Puts the fields of blocks `from` and later back to what a file without them leaves.
void ClearFrom(TModbusTables& t, int from) {
    if (from <= 2) t.MBtimout = 0;
    if (from <= 11) t.Papka_oscill_sepam.clear();
    if (from <= 14) t.Kol_List_Of_Sootv = 0;
    for (std::int32_t i = 1; i <= t.Kol_ModBus_dev; ++i) {
        TModBus_dev& d = t.ModBus_dev[static_cast<std::size_t>(i)];
        if (from <= 2) d = TModBus_dev{}, d.Group_of_REG.resize(2), d.Takt_Oprosa.resize(2);
        if (from <= 3) {
            t.NomerTelefona_dev[static_cast<std::size_t>(i)].NomerTelefona.clear();
            d.ValueREG5_TRUE = d.ValueREG5_FALSE = d.RTU_TCP = d.PortTCP = 0;
            d.IP_adress.clear();
        }
        if (from <= 4) d.Timeout_Vosstan_Svyaz = 0;
        if (from <= 9) d.tcp_client_mode_c = false;
        if (from <= 10) d.Download_oscill = false, d.Type_device = 0;
        if (from <= 13) d.pwd_bzp.clear();
        for (std::int32_t j = 1; j <= d.Kol_Groups_REG_MB; ++j) {
            TREG_MB& g = d.Group_of_REG[static_cast<std::size_t>(j)];
            if (from <= 6) d.Takt_Oprosa[static_cast<std::size_t>(j)] = 0;
            if (from <= 7) g.Rasp_WORDS = 0;
            if (from <= 8) g.Kol_TagS = 0;
            for (std::int32_t k = 1; k <= g.Kol_TagS; ++k)
                if (from <= 12) g.TagS[k].Data_for_On.clear(), g.TagS[k].Data_for_Off.clear();
        }
    }
}

TEST_F(ModbusCfgTest, FileCutAfterAnyBlockReadsWhatPrecedesWithDefaultsForTheRest) {
    const std::vector<std::string> lines = LinesOf(full_);
    ASSERT_EQ(lines.size(), 122u);
    // The last line of blocks 1 to 13 in the fixture.
    const std::size_t blockEnds[] = {1, 40, 52, 54, 55, 58, 61, 100, 102, 106, 107, 115, 117};
    for (int block = 1; block <= 13; ++block) {
        TModbusTables cut;
        Load(Join(lines, blockEnds[block - 1]), cut);
        TModbusTables expected;
        Load(full_, expected);
        ClearFrom(expected, block + 1);
        EXPECT_EQ(Save(cut), Save(expected)) << "cut after block " << block;
        // A file of an older version: read whole.
        std::string stopped = "x";
        Load_Modbus_cfg(dir_ / "in.cfg", cut, nullptr, &stopped);
        EXPECT_EQ(stopped, "") << "cut after block " << block;
    }
    // Cut inside a block: read only in part, said with the last line and its block.
    TModbusTables cut;
    Load(Join(lines, 30), cut);
    std::string stopped;
    Load_Modbus_cfg(dir_ / "in.cfg", cut, nullptr, &stopped);
    EXPECT_EQ(stopped, "строке 30 (блок 2): файл оборван посреди блока");
}

TEST_F(ModbusCfgTest, FileCutAtAnyLineKeepsTheTablesSafeToUse) {
    const std::vector<std::string> lines = LinesOf(full_);
    for (std::size_t n = 0; n <= lines.size(); ++n) {
        TModbusTables t;
        std::string data = Join(lines, n);
        if (n > 0) data.pop_back(), data.pop_back(), data += "x";  // a damaged last line, too
        Load(data, t);
        ASSERT_LE(t.Kol_ModBus_dev, 2);
        for (std::int32_t i = 1; i <= t.Kol_ModBus_dev; ++i) {
            const TModBus_dev& d = t.ModBus_dev[static_cast<std::size_t>(i)];
            EXPECT_GE(d.Group_of_REG.size(), static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2) << n;
            EXPECT_GE(d.Takt_Oprosa.size(), static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2) << n;
        }
        Save(t);
    }
}

TEST_F(ModbusCfgTest, OldComNamesMapToPortNamesAndThroughPlatformIniToDevicePaths) {
    const fs::path savedHome = plat::HomeDir();
    plat::SetHomeDir(dir_);
    WriteBytes(dir_ / "platform.ini", "[ports]\r\nCOM3=/dev/ttyUSB1\r\n");
    struct Case {
        const char* port;
        const char* name;
        const char* device;
    };
    const Case cases[] = {
        {"Com3:", "\\\\.\\COM3", "/dev/ttyUSB1"},
        {"Com1:", "\\\\.\\COM1", "/dev/ttyS0"},
        {"COM3:", "COM3:", "COM3:"},
        {"Com10:", "Com10:", "Com10:"},
        {"COM3", "COM3", "/dev/ttyUSB1"},
        {"/dev/ttyACM0", "/dev/ttyACM0", "/dev/ttyACM0"},
    };
    for (const Case& c : cases) {
        TModbusTables t;
        Load(std::string("1\r\nD\r\n0\r\n") + c.port + "\r\n", t);
        EXPECT_EQ(t.ModBus_dev[1].Port, c.name) << c.port;
        EXPECT_EQ(plat::SerialDevicePath(t.ModBus_dev[1].Port), c.device) << c.port;
    }
    plat::SetHomeDir(savedHome);
}

TEST_F(ModbusCfgTest, ReadingFollowsTheFileRules) {
    const std::vector<std::string> lines = LinesOf(full_);
    {  // A missing file leaves the tables as they were.
        TModbusTables t;
        t.Kol_ModBus_dev = 1;
        t.ModBus_dev[1].Name = "kept";
        Load_Modbus_cfg(dir_ / "missing.cfg", t);
        EXPECT_EQ(t.ModBus_dev[1].Name, "kept");
    }
    {  // The last device's time-out line is the one that stays; the file carries the global one.
        std::vector<std::string> l = lines;
        l[6] = "500\r\n";
        l[28] = "800\r\n";
        TModbusTables t;
        Load(Join(l, l.size()), t);
        EXPECT_EQ(t.MBtimout, 800);
        const std::vector<std::string> out = LinesOf(Save(t));
        EXPECT_EQ(out[6], "800\r\n");
        EXPECT_EQ(out[28], "800\r\n");
    }
    {  // A channel time-out below 5000 reads as 5000.
        std::vector<std::string> l = lines;
        l[120] = "100\r\n";
        TModbusTables t;
        Load(Join(l, l.size()), t);
        EXPECT_EQ(t.List_Of_Sootv[1].TimeOut, 5000);
    }
    {  // Letters right after the digits of Nomer_dev end reading there.
        std::vector<std::string> l = lines;
        l[4] = "1ab\r\n";
        TModbusTables t;
        Load(Join(l, l.size()), t);
        EXPECT_EQ(t.Kol_ModBus_dev, 2);
        EXPECT_EQ(t.ModBus_dev[1].Name, "Счётчик ввода №1");
        EXPECT_EQ(t.ModBus_dev[1].Kol_Groups_REG_MB, 2);  // the first count
        EXPECT_EQ(t.ModBus_dev[1].Group_of_REG.size(), 4u);
        EXPECT_EQ(t.ModBus_dev[1].Port, "\\\\.\\COM3");
        EXPECT_EQ(t.ModBus_dev[1].Nomer_dev, 0);
        EXPECT_EQ(t.ModBus_dev[2].Name, "");
    }
    {  // Blank lines before a number are passed over; the number ends at a blank.
        TModbusTables t;
        Load("\r\n  \r\n 1 trailing words\r\nD\r\n\r\n\r\n0\r\n", t);
        EXPECT_EQ(t.Kol_ModBus_dev, 1);
        EXPECT_EQ(t.ModBus_dev[1].Name, "D");
        EXPECT_EQ(t.ModBus_dev[1].Kol_Groups_REG_MB, 0);
        EXPECT_EQ(t.ModBus_dev[1].Group_of_REG.size(), 2u);  // 0 groups: arrays of length 2
    }
    {  // Adress keeps the low 16 bits, OneOrTwo the low 8.
        TModbusTables t;
        std::vector<std::string> m = lines;
        m[5] = "65537\r\n";
        m[9] = "258\r\n";
        Load(Join(m, m.size()), t);
        EXPECT_EQ(t.ModBus_dev[1].Adress, 1);
        EXPECT_EQ(t.ModBus_dev[1].OneOrTwo, 2);
    }
}

TEST_F(ModbusCfgTest, CountsBeyondTheCapacitiesStopReadingAtTheLimit) {
    {  // 161 devices: 160 are read, then reading ends.
        std::string data = "161\r\n";
        for (int i = 1; i <= 161; ++i) data += "D" + std::to_string(i) + "\r\n0\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n0\r\n0\r\n";
        data += "x\r\n";
        TModbusTables t;
        Load(data, t);
        EXPECT_EQ(t.Kol_ModBus_dev, 160);
        EXPECT_EQ(t.ModBus_dev[160].Name, "D160");
        EXPECT_EQ(t.NomerTelefona_dev[1].NomerTelefona, "");  // block 3 was not read
    }
    {  // A group of 129 tags: 128 are read.
        std::string data = "1\r\nD\r\n1\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n0\r\n1\r\nG\r\n1\r\n1\r\n4\r\n0\r\n";
        data += "\r\n0\r\n0\r\n0\r\n0\r\n\r\n";  // block 3
        data += "0\r\n0\r\n1\r\n0\r\n129\r\n";        // blocks 4 to 7, then the tag count
        for (int k = 1; k <= 129; ++k) data += "T" + std::to_string(k) + "\r\n\r\n1\r\n1\r\n0\r\n0\r\n0\r\n0\r\n0\r\n";
        TModbusTables t;
        Load(data, t);
        const TREG_MB& g = t.ModBus_dev[1].Group_of_REG[1];
        EXPECT_EQ(g.Kol_TagS, 128);
        EXPECT_EQ(g.TagS[128].Name_Tag, "T128");
        EXPECT_FALSE(t.ModBus_dev[1].tcp_client_mode_c);
    }
    {  // Huge or negative counts cost nothing and index nothing.
        TModbusTables t;
        Load("1\r\nD\r\n2000000000\r\n\r\n0\r\n", t);
        EXPECT_LE(t.ModBus_dev[1].Kol_Groups_REG_MB, kMaxTagNumber);
        TModbusTables u;
        Load("-5\r\n", u);
        EXPECT_EQ(u.Kol_ModBus_dev, 0);
        TModbusTables w;
        Load("1\r\nD\r\n9\r\n\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n\r\n0\r\n2000000000\r\n", w);
        EXPECT_LE(w.ModBus_dev[1].Kol_Groups_REG_MB, kMaxTagNumber);
        EXPECT_GE(w.ModBus_dev[1].Group_of_REG.size(), static_cast<std::size_t>(w.ModBus_dev[1].Kol_Groups_REG_MB) + 2);
    }
}

// The file form keeps 15 significant digits, so a real with more (0.1 + 0.2) does not come
// back as the same double; one with at most 15 does.
TEST_F(ModbusCfgTest, RealsAreWrittenInTheFixedFormAndValuesOfAtMost15DigitsReadBackExactly) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {1, " 1.00000000000000E+0000"},     {0.25, " 2.50000000000000E-0001"},
        {-15, "-1.50000000000000E+0001"},   {0, " 0.00000000000000E+0000"},
        {0.1, " 1.00000000000000E-0001"},   {123456.789, " 1.23456789000000E+0005"},
        {1e-300, " 1.00000000000000E-0300"}, {-2.5e300, "-2.50000000000000E+0300"},
    };
    for (const Case& c : cases) EXPECT_EQ(CfgRealText(c.value), c.text) << c.value;

    const std::vector<std::string> lines = LinesOf(full_);
    for (const Case& c : cases) {
        std::vector<std::string> l = lines;
        l[65] = CfgRealText(c.value) + "\r\n";  // Mnogitel of the first tag
        TModbusTables t;
        Load(Join(l, l.size()), t);
        EXPECT_EQ(t.ModBus_dev[1].Group_of_REG[1].TagS[1].Mnogitel, c.value) << c.text;
    }
}

TEST_F(ModbusCfgTest, SavingReplacesTheFileWholeAndKeepsValuesOnOneLine) {
    TModbusTables t;
    Load(full_, t);
    const fs::path target = dir_ / "Modbus.cfg";
    WriteBytes(target, "old");
    fs::create_hard_link(target, dir_ / "old_link.cfg");
    t.ModBus_dev[1].Name = "A\r\nB";  // a line break cannot enter the file
    ASSERT_TRUE(Save_Modbus_cfg(target, t));
    EXPECT_EQ(ReadBytes(dir_ / "old_link.cfg"), "old");  // a new file took the name: no rewrite in place
    TModbusTables again;
    Load_Modbus_cfg(target, again);
    EXPECT_EQ(again.ModBus_dev[1].Name, "A  B");
    EXPECT_EQ(again.ModBus_dev[2].Name, "ПЛК котельной");
    EXPECT_FALSE(Save_Modbus_cfg(dir_ / "no-such-dir" / "Modbus.cfg", t));
}

TEST_F(ModbusCfgTest, TextBytesUndefinedInTheCodePageSurviveARewrite) {
    std::vector<std::string> lines = LinesOf(full_);
    lines[1] = "\xD1\x98\x98 \x97x\r\n";  // "С", the undefined byte 0x98 twice, an em dash
    const std::string file = Join(lines, lines.size());
    TModbusTables t;
    Load(file, t);
    EXPECT_EQ(t.ModBus_dev[1].Name, "С\u0098\u0098 \u2014x");
    EXPECT_EQ(Save(t), file);
}

TEST_F(ModbusCfgTest, RawCommandsWithLineBreaksAreRefusedNotChanged) {
    const fs::path savedHome = plat::HomeDir();
    plat::SetHomeDir(dir_);
    TModbusTables t;
    Load(full_, t);
    const fs::path target = dir_ / "Modbus.cfg";
    WriteBytes(target, full_);
    for (const TBytes& command : {TBytes{0x01, 0x0D, 0x02}, TBytes{0x0A}}) {
        t.ModBus_dev[2].Group_of_REG[1].TagS[1].Data_for_Off = command;
        std::string error;
        EXPECT_FALSE(Save_Modbus_cfg(target, t, &error));
        EXPECT_NE(error.find("Data_for_Off"), std::string::npos) << error;
        EXPECT_NE(error.find(t.ModBus_dev[2].Name), std::string::npos) << error;
        EXPECT_NE(error.find(t.ModBus_dev[2].Group_of_REG[1].TagS[1].Name_Tag), std::string::npos) << error;
        EXPECT_EQ(ReadBytes(target), full_);  // the file stays as it was
        EXPECT_NE(ReadBytes(dir_ / "log_service.txt").find("Data_for_Off"), std::string::npos);
    }
    t.ModBus_dev[2].Group_of_REG[1].TagS[1].Data_for_Off = {0x01, 0x0B, 0x0C, 0xFF};  // other bytes go as they are
    ASSERT_TRUE(Save_Modbus_cfg(target, t));
    TModbusTables again;
    Load_Modbus_cfg(target, again);
    EXPECT_EQ(again.ModBus_dev[2].Group_of_REG[1].TagS[1].Data_for_Off, (TBytes{0x01, 0x0B, 0x0C, 0xFF}));
    plat::SetHomeDir(savedHome);
}

TEST_F(ModbusCfgTest, TheFileIsReadableByItsOwnerOnlyAndAnOversizedFileIsNotRead) {
    const fs::path savedHome = plat::HomeDir();
    plat::SetHomeDir(dir_);
    TModbusTables t;
    Load(full_, t);
    const fs::path target = dir_ / "Modbus.cfg";
    WriteBytes(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(Save_Modbus_cfg(target, t));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const fs::path huge = dir_ / "huge.cfg";
    WriteBytes(huge, full_);
    fs::resize_file(huge, (64u << 20) + 1);
    TModbusTables untouched;
    std::string error;
    EXPECT_FALSE(Load_Modbus_cfg(huge, untouched, &error));
    EXPECT_NE(error.find("64"), std::string::npos) << error;
    EXPECT_EQ(untouched.Kol_ModBus_dev, 0);
    plat::SetHomeDir(savedHome);
}

// A damaged file is read up to the damage, and log_service.txt tells where reading stopped and
// why; a file that is no regular file (a FIFO, a link to a device) is not read at all, at once.
TEST_F(ModbusCfgTest, DamageIsLoggedWithItsLineAndAFileThatIsNoRegularFileIsNotRead) {
    const fs::path savedHome = plat::HomeDir();
    plat::SetHomeDir(dir_);
    std::vector<std::string> l = LinesOf(full_);
    l[4] = "1ab\r\n";  // the first device's Nomer_dev
    TModbusTables t;
    Load(Join(l, l.size()), t);
    // The caller is told where reading stopped, and a whole file clears it.
    std::string stopped = "old";
    Load_Modbus_cfg(dir_ / "in.cfg", t, nullptr, &stopped);
    EXPECT_EQ(stopped, "строке 5 (блок 2): не число \"1ab\"");
    l = LinesOf(full_);
    l[0] = "900\r\n";  // more devices than fit
    TModbusTables over;
    Load(Join(l, l.size()), over);
    TModbusTables whole;
    Load(full_, whole);
    Load_Modbus_cfg(dir_ / "in.cfg", whole, nullptr, &stopped);
    EXPECT_EQ(stopped, "");
    const std::string log = ReadBytes(dir_ / "log_service.txt");
    EXPECT_NE(log.find("in.cfg \xEE\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED\xEE \xE2 \xF1\xF2\xF0\xEE\xEA\xE5 5 (\xE1\xEB\xEE\xEA 2)"),
              std::string::npos)
        << log;  // "остановлено в строке 5 (блок 2)" in Windows-1251
    EXPECT_NE(log.find("\"1ab\""), std::string::npos) << log;
    EXPECT_EQ(LinesOf(log).size(), 3u) << "a whole file logs nothing";

    ASSERT_EQ(::mkfifo((dir_ / "fifo.cfg").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.cfg");
    for (const char* name : {"fifo.cfg", "zero.cfg"}) {
        TModbusTables untouched;
        std::string error;
        EXPECT_FALSE(Load_Modbus_cfg(dir_ / name, untouched, &error)) << name;
        EXPECT_EQ(untouched.Kol_ModBus_dev, 0);
        EXPECT_FALSE(error.empty());
    }
    plat::SetHomeDir(savedHome);
}

}  // namespace
}  // namespace tarvik::modbus
