// The serial port functions without a port: the time-outs that OpenCOMPort sets, the Modbus CRC
// of byte texts, and handles that no script opened.
#include <gtest/gtest.h>

#include "scripting/library/byte_text.h"
#include "scripting/library/serial_functions.h"

namespace tarvik::scripting::library {
namespace {

TEST(SerialFunctionsTest, TimeoutsFollowTheSpeedAndTheScriptsTimeout) {
    struct Case {
        std::int64_t speed, timeout;
        int interval, read, writeMultiplier, write;
    };
    for (const Case& c : {Case{9600, 100, 125, 500, 0, 119},
                          Case{9600, 0, 75, 450, 0, 69},    // 2 or less counts as 50
                          Case{9600, 2, 75, 450, 0, 69},
                          Case{115200, 20, 28, 145, 0, 31},
                          Case{9600, 599, 624, 999, 0, 618},
                          Case{9600, 600, 0, 600, 1000, 1000},
                          Case{300, 5000, 0, 5000, 1000, 1000}}) {
        const plat::TSerialTimeouts t = ScriptComTimeouts(c.speed, c.timeout);
        EXPECT_EQ(t.ReadIntervalTimeout, c.interval) << c.speed << "/" << c.timeout;
        EXPECT_EQ(t.ReadTotalTimeoutConstant, c.read) << c.speed << "/" << c.timeout;
        EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0);
        EXPECT_EQ(t.WriteTotalTimeoutMultiplier, c.writeMultiplier) << c.speed << "/" << c.timeout;
        EXPECT_EQ(t.WriteTotalTimeoutConstant, c.write) << c.speed << "/" << c.timeout;
    }
}

TEST(SerialFunctionsTest, ModbusCrcOfByteTexts) {
    const std::string frame = TextOfBytes(std::vector<std::uint8_t>{1, 3, 0, 0, 0, 1});
    EXPECT_EQ(BytesOfText(CalcModBusCRC(frame)), (std::vector<std::uint8_t>{0x84, 0x0A}));
    EXPECT_TRUE(ChechModBusCRC(frame + CalcModBusCRC(frame)));
    EXPECT_FALSE(ChechModBusCRC(frame + CalcModBusCRC(frame + "x")));
    EXPECT_FALSE(ChechModBusCRC(CalcModBusCRC("")));  // two characters
    EXPECT_FALSE(ChechModBusCRC(""));
    // A character above 255 counts by its low byte; "Ж" (U+0416) is the byte 0x16.
    EXPECT_EQ(CalcModBusCRC("Ж"), CalcModBusCRC(TextOfBytes(std::vector<std::uint8_t>{0x16})));
}

TEST(SerialFunctionsTest, NumbersNoScriptOpenedReachNoFile) {
    // 0, 1 and 2 are the process's standard descriptors: none is a script's port.
    for (const std::int64_t h : {-1, 0, 1, 2, 3, 1000000}) {
        EXPECT_EQ(SendToCOMPort(h, "x"), -1) << h;
        EXPECT_EQ(ReadFromCOMPort(h), "") << h;
        EXPECT_FALSE(CloseCOMPort(h)) << h;
    }
    EXPECT_EQ(OpenCOMPort("/etc/passwd", 9600, "N", 8, 1, 100), -1);
    EXPECT_EQ(OpenCOMPort("COM250", 9600, "N", 8, 1, 100), -1);
}

}  // namespace
}  // namespace tarvik::scripting::library
