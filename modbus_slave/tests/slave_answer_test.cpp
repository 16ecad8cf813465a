// The answers of the slave to each function code: replies byte for byte, the commands sent to
// bound tags, and the exceptions for requests that leave the table or carry a wrong count.
#include "modbus_slave/slave_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/store/store.h"
#include "core/store/tx2.h"
#include "modbus/frames.h"

namespace tarvik::modbus_slave {
namespace {

using TCommands = std::vector<std::pair<std::string, std::string>>;

TBytes WithCrc(TBytes f) {
    modbus::Add_CRC16(f);
    return f;
}

class SlaveAnswer : public ::testing::Test {
  protected:
    void SetUp() override { core::Store().Reset(); }
    void TearDown() override { core::Store().Reset(); }

    void Bind(const std::string& name, int typeReg, int address, int code = 0) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.MB_TypeReg = typeReg;
        t.MB_NomerReg = address;
        t.MB_Type4xxxx = code;
    }

    TBytes Ask(const TBytes& body) {
        const TBytes request = WithCrc(body);
        TMbRequest r;
        EXPECT_TRUE(MB_ParseRequest(request, r));
        return MB_Slave_Answer(map, request, r, [this](const std::string& n, const std::string& v) {
            commands.emplace_back(n, v);
        });
    }

    TSlaveMap map;
    TCommands commands;
};

TEST_F(SlaveAnswer, ReadsAnswerFromTheMap) {
    map.PutRegister(10, 0x12345678);  // a read sends the low 16 bits
    map.PutRegister(11, -1);
    for (int a : {0, 2, 4}) map.PutCoil(a, 1);
    for (int a : {15}) map.SetDiscreteInput(a, true);
    struct TCase {
        const char* what;
        TBytes request;
        TBytes reply;
    } cases[] = {
        {"two registers FC 3", {1, 3, 0, 10, 0, 2}, {1, 3, 4, 0x56, 0x78, 0xFF, 0xFF}},
        {"FC 4 reads the same table", {1, 4, 0, 11, 0, 1}, {1, 4, 2, 0xFF, 0xFF}},
        {"5 coils: byte count 1", {1, 1, 0, 0, 0, 5}, {1, 1, 1, 0x15}},
        {"16 coils: byte count 2", {1, 1, 0, 0, 0, 16}, {1, 1, 2, 0x15, 0}},
        {"discrete inputs", {1, 2, 0, 8, 0, 8}, {1, 2, 1, 0x80}},
        {"the last register", {1, 3, 0xFF, 0xFF, 0, 1}, {1, 3, 2, 0, 0}},
        {"range past the table end", {1, 3, 0xFF, 0xFF, 0, 2}, {1, 0x83, 2}},
        {"coils past the table end", {1, 1, 0xFF, 0xF0, 0, 17}, {1, 0x81, 2}},
        {"count 0", {1, 3, 0, 0, 0, 0}, {1, 0x83, 3}},
        {"126 registers", {1, 4, 0, 0, 0, 126}, {1, 0x84, 3}},
        {"2001 bits", {1, 2, 0, 0, 0x07, 0xD1}, {1, 0x82, 3}},
    };
    for (const TCase& c : cases) EXPECT_EQ(Ask(c.request), WithCrc(c.reply)) << c.what;
    EXPECT_TRUE(commands.empty());
}

TEST_F(SlaveAnswer, Fc5SetsTheCoilAndCommandsItsTags) {
    Bind("c7", 0, 7);
    Bind("other", 0, 8);
    const TBytes on = WithCrc({1, 5, 0, 7, 0xFF, 0});
    TMbRequest r;
    ASSERT_TRUE(MB_ParseRequest(on, r));
    EXPECT_EQ(Ask({1, 5, 0, 7, 0xFF, 0}), on);  // the reply is the request
    EXPECT_EQ(map.Coil(7), 1);
    EXPECT_EQ(Ask({1, 5, 0, 7, 0x12, 0x34}), WithCrc({1, 5, 0, 7, 0x12, 0x34}));  // leaves the coil
    EXPECT_EQ(map.Coil(7), 1);
    Ask({1, 5, 0, 7, 0, 0});
    EXPECT_EQ(map.Coil(7), 0);
    EXPECT_EQ(commands, (TCommands{{"c7", "True"}, {"c7", "True"}, {"c7", "False"}}));
}

TEST_F(SlaveAnswer, Fc6CommandsByCode) {
    Bind("u16", 4, 20, 0);
    Bind("s16", 4, 20, 1);
    Bind("off", 4, 20, 4);
    Bind("u32", 4, 20, 2);  // two-register codes get nothing from FC 6
    EXPECT_EQ(Ask({1, 6, 0, 20, 0xFF, 0xFE}), WithCrc({1, 6, 0, 20, 0xFF, 0xFE}));
    EXPECT_EQ(map.Register(20), 0xFFFE);
    EXPECT_EQ(commands, (TCommands{{"u16", "65534"}, {"s16", "-2"}, {"off", "32766"}}));
}

TEST_F(SlaveAnswer, Fc16StoresRegistersAndCommandsPairs) {
    Bind("f", 4, 30, 5);   // 1.5f = 0x3FC00000, low word first
    Bind("fs", 4, 32, 6);  // -2.0f = 0xC0000000 in B A D C: 00 00 00 C0
    Bind("a", 4, 34, 0);
    Bind("b", 4, 35, 1);
    Bind("odd", 4, 35, 2);  // a pair starting at an odd register of the write: nothing
    Bind("u32", 4, 36, 2);
    Bind("s32", 4, 36, 3);
    const TBytes reply = Ask(
        {1, 16, 0, 30, 0, 8, 16, 0, 0, 0x3F, 0xC0, 0, 0xC0, 0, 0, 0, 5, 0xFF, 0xFB, 0x00, 0x01, 0xFF, 0xFF});
    EXPECT_EQ(reply, WithCrc({1, 16, 0, 30, 0, 8}));
    EXPECT_EQ(map.Register(30), 0);
    EXPECT_EQ(map.Register(31), 0x3FC0);
    EXPECT_EQ(
        commands,
        (TCommands{
            {"f", "1.5"}, {"fs", "-2"}, {"a", "5"}, {"b", "-5"}, {"u32", "4294901761"}, {"s32", "-65535"}}));
}

TEST_F(SlaveAnswer, Fc16RefusalsTouchNothing) {
    Bind("r", 4, 0, 0);
    map.PutRegister(0, 7);
    // A count of 2 with the data of one register: "illegal data value", nothing stored.
    EXPECT_EQ(Ask({1, 16, 0, 0, 0, 2, 4, 0, 9}), WithCrc({1, 0x90, 3}));
    // Past the table end.
    EXPECT_EQ(Ask({1, 16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}), WithCrc({1, 0x90, 2}));
    EXPECT_EQ(Ask({1, 16, 0, 0, 0, 0, 0, 0, 0}), WithCrc({1, 0x90, 3}));
    EXPECT_EQ(map.Register(0), 7);
    EXPECT_EQ(map.Register(kMaxAddress), 0);
    EXPECT_TRUE(commands.empty());
}

TEST_F(SlaveAnswer, OtherFunctionsGetNoReply) {
    EXPECT_TRUE(Ask({1, 15, 0, 0, 0, 1, 1, 1}).empty());
}

TEST(SlaveFrames, HelpersAsTheLogsAndFramingUseThem) {
    TMbRequest r;
    EXPECT_FALSE(MB_ParseRequest({1, 3, 0, 1, 0, 2, 0}, r));
    ASSERT_TRUE(MB_ParseRequest({7, 3, 0x12, 0x34, 0x56, 0x78, 0, 0}, r));
    EXPECT_EQ(r.address, 7);
    EXPECT_EQ(r.start, 0x1234);
    EXPECT_EQ(r.countOrValue, 0x5678);
    EXPECT_EQ(MB_CRC16({1, 3, 0, 0, 0, 1}), (TBytes{0x84, 0x0A}));
    EXPECT_TRUE(MB_CRC_ok({1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
    EXPECT_FALSE(MB_CRC_ok({0x84, 0x0A}));
    EXPECT_EQ(MBAP_to_RTU({0, 5, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}), (TBytes{1, 3, 0, 0, 0, 1, 0x84, 0x0A}));
    EXPECT_TRUE(MBAP_to_RTU({0, 5, 0, 0, 0, 6}).empty());
    EXPECT_EQ(MB_HexText({1, 0xAB}), " 01 AB");
}

}  // namespace
}  // namespace tarvik::modbus_slave
