// Disturbance records of Sepam relays: fields of parameter files, time-stamp texts, the
// substitution files and the download of one record through the exchange zone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "modbus/sepam.h"
#include "modbus/tests/fake_relay.h"
#include "platform/home.h"

namespace tarvik::modbus {
namespace {

namespace fs = std::filesystem;

TEST(SepamTest, FieldsPaddingAndTimeStampTexts) {
    EXPECT_EQ(Get_field("ABC", 1), "ABC");
    // A field that is not there reads as the text "0", not as an empty string.
    EXPECT_EQ(Get_field("ABC", 2), "0");
    // Blanks before a field are dropped, those after it are kept.
    EXPECT_EQ(Get_field("  a;  b ;c", 2), "b ");
    // Index 0 gives the first field, just as index 1 does.
    EXPECT_EQ(Get_field("a;b;c", 0), "a");
    EXPECT_EQ(Get_field("a;b;c", 3), "c");
    EXPECT_EQ(Zero_pad(7, 2), "07");
    EXPECT_EQ(Zero_pad(12, 2), "12");
    EXPECT_EQ(Zero_pad(7, 3), "007");
    EXPECT_EQ(Zero_pad(45, 3), "045");
    EXPECT_EQ(Zero_pad(345, 3), "345");
    // The second word holds month and day, the third hour and minute, one byte each. The last
    // holds milliseconds within the minute: 2345 is 2 s and 345 ms, which gives the ending 02345.
    EXPECT_EQ(Sepam_date_text(24, 3 << 8 | 7, 9 << 8 | 5, 2345), "240307_090502345");
    // Both kinds of slash become underscores, while dots inside a longer name stay. A name that is
    // only ".." is replaced, as it would otherwise mean the parent directory.
    EXPECT_EQ(FileNamePart("../x\\y"), ".._x_y");
    EXPECT_EQ(FileNamePart(".."), "_");
}

TEST(SepamTest, ZonesOfTheSixRelayKinds) {
    struct TRow {
        int kind;
        std::uint16_t list, listLength, request, exchange, exchangeLength;
        std::int32_t firstStamp;
    };
    const TRow rows[] = {
        {1, 0x2205, 37, 0x2201, 0x2301, 125, 6},  {2, 0x2205, 109, 0x2201, 0x2301, 125, 7},
        {3, 0x2405, 109, 0x2401, 0x2501, 125, 7}, {4, 0x5005, 109, 0x5001, 0x5101, 125, 7},
        {5, 0x03FF, 80, 0x03FD, 0x0501, 125, 7},  {6, 0xD205, 37, 0xD401, 0xD501, 125, 7},
    };
    // The relay kind is the index into this table, and the kinds with zones run from 1 to 6.
    TTypes_devs types{};
    Fill_sepam_types(types);
    for (const TRow& r : rows) {
        const TSepamZones& z = types[static_cast<std::size_t>(r.kind)];
        EXPECT_EQ(z.List, r.list) << r.kind;
        EXPECT_EQ(z.ListLength, r.listLength) << r.kind;
        EXPECT_EQ(z.Request, r.request) << r.kind;
        EXPECT_EQ(z.Exchange, r.exchange) << r.kind;
        EXPECT_EQ(z.ExchangeLength, r.exchangeLength) << r.kind;
        EXPECT_EQ(z.FirstStamp, r.firstStamp) << r.kind;
    }
}

// Gives each test a temporary home directory, a device of kind 1 and a fake relay. Relay() scripts
// the relay's registers, Download_oscill_sepam runs against them, and the tests then look at the
// writes, the log lines and the files under the home directory.
class SepamDownloadTest : public ::testing::Test {
  protected:
    SepamDownloadTest() {
        // The process id keeps test processes running side by side out of each other's directory.
        // Tests within one process reuse the path, which the destructor empties in between.
        home_ = fs::temp_directory_path() / ("tarvik_sepam_" + std::to_string(::getpid()));
        fs::create_directories(home_ / "param");
        plat::SetHomeDir(home_);
        dev_.Name = "Ячейка 5";
        // The device name is also a file name: the parameter file is param/<name>.cfg, and record
        // files begin with it.
        dev_.Type_device = 1;
        dev_.Download_oscill = true;
        dev_.AdressOfUstr = 3;
        Fill_sepam_types(types_);
    }
    // The error_code overload is used because an exception leaving a destructor would end the test
    // program.
    ~SepamDownloadTest() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

    // A relay of kind 1 listing the records `stamps`, whose record files are `cfg` and `data`,
    // handed out 248 bytes an exchange.
    void Relay(const std::vector<std::array<int, 4>>& stamps, const std::string& cfg, const std::string& data) {
        const TSepamZones& z = types_[1];
        // The list zone holds the two file lengths at offsets 2 and 3 and the number of records at
        // offset 4. Stamps of four words follow; FirstStamp counts from 1, so for kind 1 the value
        // 6 puts the first stamp at offset 5.
        relay_.Registers[z.List + 2] = static_cast<int>(cfg.size());
        relay_.Registers[z.List + 3] = static_cast<int>(data.size());
        relay_.Registers[z.List + 4] = static_cast<int>(stamps.size());
        for (std::size_t r = 0; r < stamps.size(); ++r)
            for (int i = 0; i < 4; ++i) relay_.Registers[z.List + z.FirstStamp - 1 + 4 * static_cast<int>(r) + i] = stamps[r][static_cast<std::size_t>(i)];
        const std::string bytes = cfg + data;
        for (std::size_t at = 0, no = 1; at < bytes.size(); at += 248, ++no) {
            const std::string part = bytes.substr(at, 248);
            // The first word has the exchange number in its high byte and the byte count in its
            // low byte: 307 bytes give 0x01F8 (248 bytes) and then 0x023B (59 bytes). The data
            // follow two bytes a word, high byte first. An odd count leaves a filler of 0xEE in
            // the last low byte, which must not turn up in a file.
            std::vector<int> zone{static_cast<int>(no << 8 | part.size())};
            for (std::size_t i = 0; i < part.size(); i += 2)
                zone.push_back((static_cast<std::uint8_t>(part[i]) << 8) |
                               (i + 1 < part.size() ? static_cast<std::uint8_t>(part[i + 1]) : 0xEE));
            exchanges_.push_back(zone);
        }
        // Runs before a read and loads the next exchange when the read starts at the exchange
        // zone, so each such read uses up one entry of the queue. The hook outlives this call;
        // that works because z refers to an element of types_, a member of the fixture.
        relay_.BeforeRead = [this, &z](int first) {
            if (first != z.Exchange) return;
            // With the queue empty the zone reads as zeros.
            const std::vector<int> zone = exchanges_.empty() ? std::vector<int>{0} : exchanges_.front();
            if (!exchanges_.empty()) exchanges_.pop_front();
            // Words past the end of a short exchange are zeroed, so nothing of a longer one before
            // it remains.
            for (int k = 0; k < 125; ++k) relay_.Registers[z.Exchange + k] = k < static_cast<int>(zone.size()) ? zone[static_cast<std::size_t>(k)] : 0;
        };
    }
    // Binary mode keeps the bytes as they were written. A file that is missing gives an empty
    // string.
    static std::string File(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The lines looked for here stand in LogLines with a leading "T". The "Station=>" line of the
    // parameter file has none, so that test searches for it directly.
    bool Logged(const std::string& line) const {
        return std::find(relay_.LogLines.begin(), relay_.LogLines.end(), "T" + line) != relay_.LogLines.end();
    }

    fs::path home_;
    TTypes_devs types_{};
    TModBus_dev dev_;
    TFakeRelay relay_;
    std::deque<std::vector<int>> exchanges_;
};

TEST_F(SepamDownloadTest, ParameterFileGivesAtMost39PairsOfLinesLongerThan3Characters) {
    std::ofstream(home_ / "param" / "Ячейка 5.cfg", std::ios::binary)  // Windows-1251
        << "ABC\r\nABCD\r\nStation;\xCF\xEE\xE4\xF1\xF2\xE0\xED\xF6\xE8\xFF 1\r\n"
        << "x;y\r\n";
    // Devices count from 1, so element 0 is only a placeholder and the count passed below is 2.
    std::vector<TModBus_dev> devices(3);
    devices[1] = dev_;
    devices[2] = dev_;
    devices[2].Name = "нет файла";
    Load_cfg_sepams(devices, 2, relay_);
    // "ABC" and "x;y" have three characters and are skipped, which leaves two pairs out of four
    // lines.
    ASSERT_EQ(devices[1].Kol_Param_cfg_sepam, 2);
    EXPECT_EQ(devices[1].Param_cfg_sepam[1].before1, "ABCD");
    EXPECT_EQ(devices[1].Param_cfg_sepam[1].after1, "0");
    // The Windows-1251 bytes of the file arrive as UTF-8.
    EXPECT_EQ(devices[1].Param_cfg_sepam[2].after1, "Подстанция 1");
    EXPECT_NE(std::find(relay_.LogLines.begin(), relay_.LogLines.end(), "Station=>Подстанция 1"), relay_.LogLines.end());
    EXPECT_EQ(devices[2].Kol_Param_cfg_sepam, 0);
    EXPECT_TRUE(Logged(" не найден файл" + (home_ / "param" / "нет файла.cfg").string()));
}

TEST_F(SepamDownloadTest, NewRecordIsFetchedSubstitutedWrittenAndRemembered) {
    // Each stamp is year, month and day, hour and minute, milliseconds. The second one is 8 March,
    // 10:00.
    const std::array<int, 4> first{24, 3 << 8 | 7, 9 << 8 | 5, 2345}, second{24, 3 << 8 | 8, 10 << 8, 0};
    std::string cfg = "Station,OLD,1999\r\n";
    // At 300 bytes the configuration does not fit one exchange of 248. The second exchange carries
    // its last 52 bytes and the 7 data bytes, so the download has to split the two files inside an
    // exchange.
    cfg.resize(300, 'c');
    std::string data(7, '\x01');
    Relay({first, second}, cfg, data);
    dev_.Kol_Oscills_ = 1;
    // Remembered stamps start at date[1], with element 0 unused here, so the relay's word k is
    // compared with date[k + 1].
    dev_.Oscills_sepam[1].date = {0, second[0], second[1], second[2], second[3]};  // fetched already
    dev_.Kol_Param_cfg_sepam = 1;
    dev_.Param_cfg_sepam[1] = {"OLD", "Подстанция"};
    Download_oscill_sepam(relay_, dev_, types_, "osc");

    const TSepamZones& z = types_[1];
    ASSERT_GE(relay_.Writes.size(), 3u);
    // The request carries the stamp of the record wanted; the one known already is not asked for.
    EXPECT_EQ(relay_.Writes[0], (TWrite{z.Request, {first[0], first[1], first[2], first[3]}, false, true}));
    // An acknowledgement repeats the exchange number in the high byte and leaves the count byte
    // zero.
    EXPECT_EQ(relay_.Writes[1], (TWrite{z.Exchange, {0x0100}, false, true}));  // each exchange acknowledged
    EXPECT_EQ(relay_.Writes[2], (TWrite{z.Exchange, {0x0200}, false, true}));
    const fs::path base = home_ / "osc" / "Ячейка 5_240307_090502345";
    std::string expectedCfg = cfg;
    // The replacement is ten bytes for three, so the file on disk is 307 bytes although the relay
    // announced 300.
    expectedCfg.replace(8, 3, "\xCF\xEE\xE4\xF1\xF2\xE0\xED\xF6\xE8\xFF");  // Windows-1251
    EXPECT_EQ(File(base.string() + ".CFG"), expectedCfg);
    EXPECT_EQ(File(base.string() + ".DAT"), data);
    ASSERT_EQ(dev_.Kol_Oscills_, 2);
    EXPECT_EQ(dev_.Oscills_sepam[2].date[3], first[2]);
    EXPECT_TRUE(Logged(" END scan sepam for Oscill "));

    // Both are known now: nothing more is fetched.
    relay_.Writes.clear();
    Download_oscill_sepam(relay_, dev_, types_, "osc");
    EXPECT_TRUE(relay_.Writes.empty());
}

TEST_F(SepamDownloadTest, RelayKindWithoutZonesReadsNothing) {
    // 0 and 7 lie just outside the kinds with zones, and each has its own log line.
    const struct {
        std::int32_t kind;
        const char* line;
    } cases[] = {{0, " typ_dev<=0 / EXIT "}, {7, " ошибка в Download_oscill_sepam "}};
    for (const auto& c : cases) {
        dev_.Type_device = c.kind;
        relay_.LogLines.clear();
        Download_oscill_sepam(relay_, dev_, types_, "osc");
        EXPECT_TRUE(Logged(c.line)) << c.kind;
    }
    // The kind is refused before any register is read.
    EXPECT_EQ(relay_.Reads, 0);
}

TEST_F(SepamDownloadTest, OddExchangeGivesItsHighByteAndTheRecordEndsTheTransfer) {
    // The fourth data word holds the last "A" in its high byte and the filler in its low byte, so
    // "DATA" must come out without the filler.
    Relay({{24, 1 << 8 | 1, 0, 0}}, "CFG", "DATA");  // one exchange of 7 bytes: 0x0107
    Download_oscill_sepam(relay_, dev_, types_, "osc");
    EXPECT_EQ(File(home_ / "osc" / "Ячейка 5_240101_000000000.DAT"), "DATA");
    // The acknowledgement is the last write: once the announced 3 + 4 bytes are in, nothing more
    // is sent.
    EXPECT_EQ(relay_.Writes.back(), (TWrite{types_[1].Exchange, {0x0100}, false, true}));
}

TEST_F(SepamDownloadTest, RelayThatStaysNotReadyEndsTheCallAfter51MoreReads) {
    Relay({{24, 1 << 8 | 1, 0, 0}}, "CFG", "DATA");
    // Sixty answers are more than the 51 expected, so the call ends by its own limit and not
    // because the queue ran out.
    exchanges_.assign(60, std::vector<int>{0xFFFF});
    Download_oscill_sepam(relay_, dev_, types_, "osc");
    const auto notReady = std::count(relay_.LogLines.begin(), relay_.LogLines.end(),
                                     "T \"кадр запроса\" учтен, но результат в \"зоне ответа\" еще не готов ");
    EXPECT_EQ(notReady, 51);
    EXPECT_FALSE(Logged(" END scan sepam for Oscill "));
    // An unfinished transfer leaves not even the output directory.
    EXPECT_FALSE(fs::exists(home_ / "osc"));
}

TEST_F(SepamDownloadTest, NewRecordDuringTheTransferOrARepeatedExchangeEndsIt) {
    std::string cfg(300, 'c');
    Relay({{24, 1 << 8 | 1, 0, 0}}, cfg, "DATA");
    const TSepamZones& z = types_[1];
    int lists = 0;
    // The hook set by Relay() is copied and called from the new one, so exchanges are still served
    // while reads of the list are counted.
    auto exchange = relay_.BeforeRead;
    relay_.BeforeRead = [&](int first) {
        // The first two reads of the list see the old stamp, and the third finds year 25 in place
        // of 24 while the record is being fetched.
        if (first == z.List && ++lists == 3) relay_.Registers[z.List + z.FirstStamp - 1] = 25;  // a new record first
        exchange(first);
    };
    Download_oscill_sepam(relay_, dev_, types_, "osc");
    EXPECT_TRUE(Logged(" появилась новая запись. выходим "));

    // A new relay drops the wrapped hook and the earlier log lines, and the queue is emptied of
    // exchanges the first transfer did not take. The record is fetched again because a broken
    // transfer is not remembered.
    relay_ = TFakeRelay();
    exchanges_.clear();
    Relay({{24, 1 << 8 | 1, 0, 0}}, cfg, "DATA");
    // The header becomes 0x01F8, the same as that of the first exchange.
    exchanges_[1][0] = (exchanges_[0][0] & 0xFF00) | 0xF8;  // the second exchange repeats number 1
    Download_oscill_sepam(relay_, dev_, types_, "osc");
    EXPECT_TRUE(Logged(" Повторяется номер передачи= 1 Выходим "));
    EXPECT_FALSE(fs::exists(home_ / "osc"));
}

}  // namespace
}  // namespace tarvik::modbus
