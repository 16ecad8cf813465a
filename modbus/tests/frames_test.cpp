#include "modbus/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/tests/test_helpers.h"

namespace tarvik::modbus {
namespace {

TBytes Hex(const std::string& text) {
    TBytes out;
    for (std::size_t i = 0; i + 1 < text.size() + 1; i += 3) out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(FramesTest, CrcIsTheModbusCrcSentLowByteFirst) {
    const std::string check = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0x4B37);
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
    TBytes f = Hex("01 03 00 00 00 0A");
    Add_CRC16(f);
    EXPECT_EQ(Hex_dump(f), "01 03 00 00 00 0A C5 CD ");
    EXPECT_EQ(Crc16_text(Hex("01 03 00 00 00 0A")), Hex("C5 CD"));
    EXPECT_TRUE(Check_crc(f));
    f[3] ^= 1;
    EXPECT_FALSE(Check_crc(f));
    EXPECT_FALSE(Check_crc(Hex("FF FF")));  // shorter than 3 bytes
    EXPECT_FALSE(Check_crc(TBytes{}));
}

TEST(FramesTest, RequestsAreTheGoldenFrames) {
    struct Case {
        const char* name;
        std::optional<TBytes> frame;
        const char* hex;
    };
    const Case cases[] = {
        {"read 10 holding registers from 1", BuildReadRequest(1, kReadHoldingRegisters, 1, 10), "01 03 00 00 00 0A C5 CD"},
        {"read coils", BuildReadRequest(17, kReadCoils, 20, 37), "11 01 00 13 00 25 0E 84"},
        {"read discrete inputs", BuildReadRequest(17, kReadDiscreteInputs, 197, 22), "11 02 00 C4 00 16 BA A9"},
        {"read input register 9", BuildReadRequest(17, kReadInputRegisters, 9, 1), "11 04 00 08 00 01 B2 98"},
        {"register 257 carries 01 00", BuildReadRequest(1, kReadHoldingRegisters, 257, 1), "01 03 01 00 00 01 85 F6"},
        {"200 coils", BuildReadRequest(1, kReadCoils, 1, 200), "01 01 00 00 00 C8 3D 9C"},
        {"coil on", BuildWriteCoil(17, 173, true), "11 05 00 AC FF 00 4E 8B"},
        {"coil off", BuildWriteCoil(1, 1, false), "01 05 00 00 00 00 CD CA"},
        {"single register", BuildWriteRegister(17, 2, 3), "11 06 00 01 00 03 9A 9B"},
        {"two registers", BuildWriteRegisters(17, 2, {0x000A, 0x0102}), "11 10 00 01 00 02 04 00 0A 01 02 C6 F0"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.frame.has_value()) << c.name;
        EXPECT_EQ(Hex_dump(*c.frame), std::string(c.hex) + " ") << c.name;
        EXPECT_TRUE(Check_crc(*c.frame)) << c.name;
    }
}

TEST(FramesTest, RequestWithAByteThatDoesNotFitIsNotBuilt) {
    EXPECT_FALSE(BuildReadRequest(256, kReadCoils, 1, 1));
    EXPECT_FALSE(BuildReadRequest(-1, kReadCoils, 1, 1));
    EXPECT_FALSE(BuildReadRequest(1, kReadCoils, 0, 1));  // register 0 would travel as -1
    EXPECT_FALSE(BuildReadRequest(1, kReadCoils, 65537, 1));
    EXPECT_TRUE(BuildReadRequest(1, kReadCoils, 65536, 255));
    EXPECT_FALSE(BuildReadRequest(1, kReadCoils, 1, 256));
    EXPECT_FALSE(BuildWriteRegister(1, 1, 65536));
    EXPECT_FALSE(BuildWriteRegister(1, 1, -1));
    EXPECT_FALSE(BuildWriteRegisters(1, 1, {1, 70000}));
    EXPECT_FALSE(BuildWriteRegisters(1, 1, std::vector<int>(124, 0)));
    const TBytes most = *BuildWriteRegisters(1, 1, std::vector<int>(123, 0));
    EXPECT_EQ(most[6], 246);  // the byte count
    const TBytes wrapped = Wrap_mbap_buf(most, 0);
    EXPECT_EQ(wrapped[5], 253);  // the length byte holds the whole body
    EXPECT_EQ(wrapped.size(), 6u + 253u);
    EXPECT_EQ(ReadFunctionOfGroup(kCoils), kReadCoils);
    EXPECT_EQ(ReadFunctionOfGroup(kDiscreteInputs), kReadDiscreteInputs);
    EXPECT_EQ(ReadFunctionOfGroup(kInputRegisters), kReadInputRegisters);
    EXPECT_EQ(ReadFunctionOfGroup(kHoldingRegisters), kReadHoldingRegisters);
    EXPECT_EQ(ReadFunctionOfGroup(kHoldingBits), kReadHoldingRegisters);
    EXPECT_EQ(ReadFunctionOfGroup(2), 0);
}

TEST(FramesTest, ModbusTcpHeaderReplacesTheCrcAndMustMatchOnTheWayBack) {
    const TBytes request = *BuildReadRequest(1, kReadHoldingRegisters, 1, 10);
    EXPECT_EQ(Hex_dump(Wrap_mbap_buf(request, 0x2A)), "00 2A 00 00 00 06 01 03 00 00 00 0A ");
    EXPECT_EQ(Hex_dump(Wrap_mbap_buf(request, 0xBE2A)), "BE 2A 00 00 00 06 01 03 00 00 00 0A ");
    const TBytes answer = Hex("00 2A 00 00 00 05 01 03 02 12 34");
    EXPECT_EQ(Unwrap_mbap_buf(answer, 0x2A), WithCrc(Hex("01 03 02 12 34")));
    EXPECT_EQ(Unwrap_mbap_buf(Hex("BE 2A 00 00 00 05 01 03 02 12 34"), 0xBE2A).size(), 7u);
    // Every header field counts: the whole transaction identifier, the protocol identifier and
    // both bytes of the length.
    const char* const foreign[] = {
        "00 2B 00 00 00 05 01 03 02 12 34",  // another transaction
        "01 2A 00 00 00 05 01 03 02 12 34",  // the same low byte of another transaction
        "00 2A 00 01 00 05 01 03 02 12 34",  // not Modbus
        "00 2A 01 00 00 05 01 03 02 12 34",
        "00 2A 00 00 01 05 01 03 02 12 34",  // 261 bytes announced
        "00 2A 00 00 00 06 01 03 02 12 34",  // cut short
        "00 2A 00 00 00 04 01 03 02 12 34",  // too long
        "00 2A 00 00 00 00",
    };
    for (const char* text : foreign) EXPECT_TRUE(Unwrap_mbap_buf(Hex(text), 0x2A).empty()) << text;
    EXPECT_TRUE(Unwrap_mbap_buf(TBytes{}, 0).empty());
    // A body longer than 255 bytes carries the high byte of its length.
    const TBytes big = Wrap_mbap_buf(TBytes(300, 1), 7);
    EXPECT_EQ(big[4], 1);
    EXPECT_EQ(big[5], 298 - 256);
    EXPECT_TRUE(MbapAnswerComplete(big));
    bool high = false;
    for (int i = 0; i < 2000 && !high; ++i) high = NewTransactionId() > 0xFF;
    EXPECT_TRUE(high) << "the transaction identifier uses both bytes";
}

TEST(FramesTest, AnswerCheckRefusesMissingDamagedForeignAndMisshapenAnswers) {
    const TBytes read3 = *BuildReadRequest(1, kReadHoldingRegisters, 1, 2);
    const TBytes readCoils = *BuildReadRequest(1, kReadCoils, 1, 10);
    const TBytes write6 = *BuildWriteRegister(1, 5, 0x1234);
    const TBytes write16 = *BuildWriteRegisters(1, 5, {1, 2});
    struct Case {
        const char* name;
        TBytes request;
        TBytes answer;
        bool alarm;
        bool general;
        const char* error;
    };
    const Case cases[] = {
        {"good registers", read3, WithCrc(Hex("01 03 04 00 01 00 02")), false, false, ""},
        {"good coils", readCoils, WithCrc(Hex("01 01 02 FF 03")), false, false, ""},
        {"good write echo", write6, write6, false, false, ""},
        {"good multiple write echo", write16, WithCrc(Hex("01 10 00 04 00 02")), false, false, ""},
        {"no answer", read3, {}, true, true, ""},
        {"exception", read3, WithCrc(Hex("01 83 02")), true, false, "131"},
        {"bad CRC", read3, Hex("01 03 04 00 01 00 02 00 00"), true, false, ""},
        {"one byte", read3, Hex("01"), true, false, ""},
        {"foreign slave", read3, WithCrc(Hex("02 03 04 00 01 00 02")), true, false, ""},
        {"foreign exception", read3, WithCrc(Hex("02 83 02")), true, false, ""},
        {"other function", read3, WithCrc(Hex("01 04 04 00 01 00 02")), true, false, ""},
        {"short: one register of two", read3, WithCrc(Hex("01 03 02 00 01")), false, false, ""},
        {"short: eight coils of ten", readCoils, WithCrc(Hex("01 01 01 FF")), false, false, ""},
        {"no value at all", read3, WithCrc(Hex("01 03 00")), true, false, ""},
        {"half a register", read3, WithCrc(Hex("01 03 03 00 01 00")), true, false, ""},
        {"byte count lies", read3, WithCrc(Hex("01 03 08 00 01 00 02")), true, false, ""},
        {"more than asked", read3, WithCrc(Hex("01 03 06 00 01 00 02 00 03")), true, false, ""},
        {"oversized", read3, WithCrc(Hex("01 03 04 00 01 00 02 00 00 00")), true, false, ""},
        {"coil bytes beyond", readCoils, WithCrc(Hex("01 01 03 FF 03 00")), true, false, ""},
        {"echo of another register", write6, WithCrc(Hex("01 06 00 05 12 34")), true, false, ""},
        {"echo of another value", write6, WithCrc(Hex("01 06 00 04 12 35")), true, false, ""},
        {"short echo", write16, WithCrc(Hex("01 10 00 04")), true, false, ""},
        {"too short to hold data", read3, WithCrc(Hex("01 03")), true, false, ""},
        {"exception too long", read3, WithCrc(Hex("01 83 02 00")), true, false, ""},
        {"exception with a bad CRC", read3, Hex("01 83 02 00 00"), true, false, ""},
        {"exception to another function", read3, WithCrc(Hex("01 84 02")), true, false, ""},
        {"exception to a write", write6, WithCrc(Hex("01 86 03")), true, false, "134"},
        {"other code above 16", read3, WithCrc(Hex("01 2B 02")), true, false, ""},
    };
    for (const Case& c : cases) {
        const TReplyCheck r = Check_buf_reply(c.request, c.answer);
        EXPECT_EQ(r.Alarm, c.alarm) << c.name;
        EXPECT_EQ(r.General_Alarm, c.general) << c.name;
        EXPECT_EQ(r.Nomer_Error, c.error) << c.name;
    }
}

TEST(FramesTest, ReadValuesComeOnlyFromAnAnswerThatPassedTheCheck) {
    std::vector<int> v;
    const TBytes coils = *BuildReadRequest(1, kReadCoils, 1, 10);
    ASSERT_TRUE(TakeReadValues(coils, WithCrc(Hex("01 01 02 CD 01")), v));
    EXPECT_EQ(v, (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 1, 1, 0}));
    const TBytes regs = *BuildReadRequest(1, kReadInputRegisters, 1, 2);
    ASSERT_TRUE(TakeReadValues(regs, WithCrc(Hex("01 04 04 12 34 FF FE")), v));
    EXPECT_EQ(v, (std::vector<int>{0x1234, 0xFFFE}));
    // A short answer gives the values it carries and no more.
    ASSERT_TRUE(TakeReadValues(regs, WithCrc(Hex("01 04 02 12 34")), v));
    EXPECT_EQ(v, std::vector<int>{0x1234});
    ASSERT_TRUE(TakeReadValues(coils, WithCrc(Hex("01 01 01 CD")), v));
    EXPECT_EQ(v, (std::vector<int>{1, 0, 1, 1, 0, 0, 1, 1}));
    EXPECT_FALSE(TakeReadValues(regs, WithCrc(Hex("01 04 03 12 34 00")), v));
    EXPECT_TRUE(v.empty());
    // A group of 255 coils: every one the answer carries.
    const TBytes many = *BuildReadRequest(1, kReadCoils, 1, kMaxReadValues);
    TBytes answer = Hex("01 01 20");
    answer.resize(3 + 32, 0xFF);
    ASSERT_TRUE(TakeReadValues(many, WithCrc(answer), v));
    EXPECT_EQ(v.size(), 255u);
    EXPECT_FALSE(TakeReadValues(*BuildWriteRegister(1, 1, 1), *BuildWriteRegister(1, 1, 1), v));
    EXPECT_FALSE(TakeReadValues({}, WithCrc(Hex("01 04 02 12 34")), v));
}

TEST(FramesTest, AnswerIsCompleteOnceItsHeadSaysHowLongItIsAndItIsThatLong) {
    const TBytes read3 = *BuildReadRequest(1, kReadHoldingRegisters, 1, 2);
    const TBytes write6 = *BuildWriteRegister(1, 5, 0x1234);
    const TBytes raw = WithCrc(Hex("01 2B 0E 01"));
    struct Case {
        const char* name;
        TBytes request;
        TBytes head;
        std::size_t size;
    };
    const Case cases[] = {
        {"too short to tell", read3, Hex("01 03"), 0},
        {"read", read3, Hex("01 03 04"), 9},
        {"short read", read3, Hex("01 03 02"), 7},
        {"exception", read3, Hex("01 83"), 5},
        {"write echo", write6, Hex("01 06"), 8},
        {"another slave", read3, Hex("02 03 04"), 0},
        {"another function", read3, Hex("01 04 04"), 0},
        {"raw command", raw, Hex("01 2B 0E"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(RtuAnswerSize(c.request, c.head.data(), c.head.size()), c.size) << c.name;

    const TBytes whole = WithCrc(Hex("01 03 04 00 01 00 02"));
    EXPECT_TRUE(RtuAnswerComplete(read3, whole));
    EXPECT_FALSE(RtuAnswerComplete(read3, TBytes(whole.begin(), whole.end() - 1)));
    TBytes damaged = whole;
    damaged[4] ^= 1;
    EXPECT_FALSE(RtuAnswerComplete(read3, damaged));
    EXPECT_TRUE(RtuAnswerComplete(read3, WithCrc(Hex("01 83 02"))));

    EXPECT_TRUE(MbapAnswerComplete(Hex("00 2A 00 00 00 05 01 03 02 12 34")));
    EXPECT_FALSE(MbapAnswerComplete(Hex("00 2A 00 00 00 05 01 03 02 12")));
    EXPECT_FALSE(MbapAnswerComplete(Hex("00 2A 00 00 00 00")));
    EXPECT_FALSE(MbapAnswerComplete(Hex("00 2A 00 07 00 05 01 03 02 12 34")));
}

}  // namespace
}  // namespace tarvik::modbus
