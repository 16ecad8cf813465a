#include "modbus/gsm_packet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "modbus/frames.h"
#include "modbus/tests/test_helpers.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"

namespace tarvik::modbus {
namespace {

TBytes Hex(const std::string& text) {
    TBytes out;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoi(byte, nullptr, 16)));
    return out;
}

// The tables with one gateway (modem 1, port 1, 9600 baud) and one other modem (modem 2).
struct GsmTables : ::testing::Test {
    TModbusTables t;
    std::filesystem::path home = std::filesystem::temp_directory_path() / ("tarvik_gsm_packet_" + std::to_string(getpid()));
    std::filesystem::path savedHome = plat::HomeDir();
    ~GsmTables() override {
        plat::SetHomeDir(savedHome);
        std::filesystem::remove_all(home);
    }
    GsmTables() {
        std::filesystem::create_directories(home);
        plat::SetHomeDir(home);
        t.Kol_GSMmodem = 2;
        TGSMmodem& gateway = t.Spisok_GSMmodem[1];
        gateway.TypeGSMmodem = kGsmTypeMerc228;
        gateway.NomerPortaMerc228 = 1;
        gateway.Skorost_Porta_merc228 = 6;
        t.Spisok_GSMmodem[2].TypeGSMmodem = kGsmTypeOther;
    }
    TGSMmodem& Gateway() { return t.Spisok_GSMmodem[1]; }
    static std::string ErrLog(int modem) {
        std::ifstream in(plat::HomeDir() / ("Err_crc" + std::to_string(modem) + ".txt"), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return rtl::AnsiToUtf8(s.str());
    }
};

TEST(GsmPacketTest, Crc24IsTheOpenPgpCrc) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc24(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x21CF02u);
    EXPECT_EQ(Crc24(nullptr, 0), 0xB704CEu);
    EXPECT_EQ(Merc228_payload_checksum(nullptr, 0), 0xFF);
}

TEST(GsmPacketTest, TimeCodesOfTheGateway) {
    const std::pair<std::int32_t, int> cases[] = {{600, 0x26}, {15000, 0x3F}, {20000, 60}, {15001, 60}, {5, 5},
                                                  {4, 4},     {10, 0x11},    {99, 0x19},  {255, 0x22}, {1000, 0x31}};
    for (const auto& [v, code] : cases) EXPECT_EQ(Merc228_time_code(v), code) << v;
}

TEST_F(GsmTables, FramesAreWrappedForTheGatewayOnly) {
    const TBytes frame = Hex("01 03 00 00 00 0A C5 CD");
    // Golden packets of an independent implementation of the layout.
    EXPECT_EQ(Hex_dump(Send_GSM_packet(t, 1, frame)), "D4 A1 77 01 00 08 00 01 01 03 00 00 00 0A C5 CD 9F ");
    EXPECT_EQ(Hex_dump(Build_Merc228_port_setup(t, 1)), "48 F8 10 02 00 04 00 00 01 16 26 04 40 ");
    EXPECT_EQ(Gateway().Nomer_Packeta, 2);
    // Another modem, modem 0 and a number beyond the list carry the frame unchanged.
    EXPECT_EQ(Send_GSM_packet(t, 2, frame), frame);
    EXPECT_EQ(Send_GSM_packet(t, 0, frame), frame);
    EXPECT_EQ(Send_GSM_packet(t, 3, frame), frame);
    EXPECT_EQ(Build_Merc228_port_setup(t, 2), Hex("00 10 26 04"));  // port 0, speed code 0
}

TEST_F(GsmTables, PacketNumberRestartsAtOneAfter65000) {
    Gateway().Nomer_Packeta = 64999;
    EXPECT_EQ(Send_GSM_packet(t, 1, {1})[3], 0xE8);  // 65000 = FDE8
    const TBytes next = Send_GSM_packet(t, 1, {1});
    EXPECT_EQ(next[3], 1);
    EXPECT_EQ(next[4], 0);
    EXPECT_EQ(Gateway().Nomer_Packeta, 1);
}

TEST_F(GsmTables, AnswerOfTheRightNumberIsHandedOver) {
    const TBytes answer = Hex("01 03 02 00 07 F9 86");
    Gateway().Nomer_Packeta = 0;
    TModbusTables peer;  // the gateway's side numbers its answer like the request
    peer.Kol_GSMmodem = 1;
    peer.Spisok_GSMmodem[1] = Gateway();
    const TBytes packet = Send_GSM_packet(peer, 1, answer);
    Send_GSM_packet(t, 1, Hex("01 03 00 00 00 01 84 0A"));
    TBytes payload;
    ASSERT_EQ(Read_GSM_packet(t, 1, packet, payload), TGsmPacketResult::Payload);
    EXPECT_EQ(payload, answer);
    EXPECT_EQ(Gateway().Errors, "Успешно получен пакет N 1");
    EXPECT_GT(Gateway().Last_Time_otvet_OK, 0.0);
    // Another modem hands over what came, as it came.
    ASSERT_EQ(Read_GSM_packet(t, 2, answer, payload), TGsmPacketResult::Payload);
    EXPECT_EQ(payload, answer);
}

// Bad input is refused with a status text and a line in Err_crc1.txt, never handed over.
TEST_F(GsmTables, BadPacketsAreRefusedAndLogged) {
    const TBytes answer = Hex("01 03 02 00 07 F9 86");
    Gateway().Nomer_Packeta = 6;
    TModbusTables peer;
    peer.Kol_GSMmodem = 1;
    peer.Spisok_GSMmodem[1] = Gateway();
    peer.Spisok_GSMmodem[1].Nomer_Packeta = 5;
    const TBytes good = Send_GSM_packet(peer, 1, answer);  // number 6
    auto with = [&](std::size_t i, std::uint8_t x) {
        TBytes b = good;
        b[i] ^= x;
        return b;
    };
    TBytes glued = good;
    glued.insert(glued.end(), good.begin(), good.end());
    TBytes gluedBad = glued;
    gluedBad.back() ^= 1;
    peer.Spisok_GSMmodem[1].Nomer_Packeta = 3;
    const TBytes stray = Send_GSM_packet(peer, 1, answer);  // number 4
    struct Case {
        const char* name;
        TBytes bytes;
        TGsmPacketResult result;
        const char* errors;  // beginning of the status text
    };
    const Case cases[] = {
        {"wrong CRC", with(0, 1), TGsmPacketResult::Refused, "Ошибка контрольной суммый CRC24 в пакете N 0 . Пакет: "},
        {"header changed under its CRC", with(5, 1), TGsmPacketResult::Refused, "Ошибка контрольной суммый CRC24"},
        {"wrong payload checksum", with(good.size() - 1, 1), TGsmPacketResult::Refused,
         "Ошибка контрольной суммы данных в пакете N 6"},
        {"payload changed", with(9, 0x10), TGsmPacketResult::Refused, "Ошибка контрольной суммы данных"},
        {"cut packet", TBytes(good.begin(), good.end() - 2), TGsmPacketResult::Refused, "Ошибка контрольной суммый CRC24"},
        {"header only", TBytes(good.begin(), good.begin() + 9), TGsmPacketResult::Refused, "Ошибка контрольной суммый CRC24"},
        {"second glued packet damaged", gluedBad, TGsmPacketResult::Refused,
         "()Ошибка контрольной суммый CRC24 в пакете N 6"},
        {"number out of sequence", stray, TGsmPacketResult::Refused, "Пришел пакет N4, а отправляли 6"},
        {"nothing", {}, TGsmPacketResult::Refused, "Нет ответа на запрос"},
    };
    for (const Case& c : cases) {
        TBytes payload = {9};
        EXPECT_EQ(Read_GSM_packet(t, 1, c.bytes, payload), c.result) << c.name;
        EXPECT_TRUE(payload.empty()) << c.name;
        EXPECT_EQ(Gateway().Errors.rfind(c.errors, 0), 0u) << c.name << ": " << Gateway().Errors;
        if (!c.bytes.empty()) {
            EXPECT_NE(ErrLog(1).find(Gateway().Errors), std::string::npos) << c.name;
        }
    }
    // Two right packets that came together: the second is taken.
    TBytes payload;
    EXPECT_EQ(Read_GSM_packet(t, 1, glued, payload), TGsmPacketResult::Payload);
    EXPECT_EQ(payload, answer);
}

TEST_F(GsmTables, LateAnswerToThePreviousRequestAsksForAnotherRead) {
    TModbusTables peer;
    peer.Kol_GSMmodem = 1;
    peer.Spisok_GSMmodem[1] = Gateway();
    peer.Spisok_GSMmodem[1].Nomer_Packeta = kGsmLastPacketNumber - 1;
    const TBytes late = Send_GSM_packet(peer, 1, {1, 2});  // number 65000
    Gateway().Nomer_Packeta = 1;  // the previous one was 65000
    TBytes payload;
    EXPECT_EQ(Read_GSM_packet(t, 1, late, payload), TGsmPacketResult::ReadAgain);
    EXPECT_EQ(payload, Hex("2B 2B 2B 2B 2B"));
    EXPECT_EQ(Gateway().Errors, "Пришел пакет N65000, а отправляли 1");
}

}  // namespace
}  // namespace tarvik::modbus
