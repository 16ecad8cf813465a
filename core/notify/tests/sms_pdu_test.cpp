#include "core/notify/sms_pdu.h"
#include "core/notify/sms_thread.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvik::core {
namespace {

// Eleven digits: length 0B, type 91, swapped pairs with F in the last half-octet; two Latin
// letters: user data length 04, announced as AT+CMGS=18.
TEST(SmsPduTest, ElevenDigitNumberAndTwoLatinLetters) {
    const auto p = Sms_pdu("79001234567", "Hi");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->pdu, "0011000B919700214365F70008C10400480069");
    EXPECT_EQ(p->length, 18);
}

TEST(SmsPduTest, NumbersAndTextsAreCodedOrRefused) {
    struct Case {
        std::string phone;
        std::string message;
        const char* pdu;  // nullptr: refused
        int length;
    };
    const Case cases[] = {
        {"+79001234567", "Hi", "0011000B919700214365F70008C10400480069", 18},  // "+" left out
        {"7900123456", "Привет", "0011000A9197002143650008C10C041F04400438043204350442", 25},
        {"12", "ёЁ №", "0011000291210008C1080451040100202116", 17},
        {"12", "", "0011000291210008C100", 9},
        {"12", std::string(70, 'a'), "", 149},  // the longest text of one message
        {"", "Hi", nullptr, 0},
        {"+", "Hi", nullptr, 0},
        {"123456789012345678901", "Hi", nullptr, 0},
        {"12", std::string(71, 'a'), nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto p = Sms_pdu(c.phone, c.message, &why);
        if (c.pdu == nullptr) {
            EXPECT_FALSE(p) << c.phone;
            EXPECT_FALSE(why.empty()) << c.phone;
            continue;
        }
        ASSERT_TRUE(p) << c.phone << ": " << why;
        if (*c.pdu) {
            EXPECT_EQ(p->pdu, c.pdu) << c.phone;
        }
        EXPECT_EQ(p->length, c.length) << c.phone;
        EXPECT_EQ(p->length * 2 + 2, static_cast<int>(p->pdu.size())) << c.phone;
    }
}

// The SMS port: "baud=<speed>parity=Ndata=8stop=1"; with an answer time-out of 700 ms or more a
// read waits that long whatever the speed, below it the speed counts (a speed of 0 as 300).
TEST(SmsPortTest, SettingsTextAndTimeouts) {
    EXPECT_EQ(Sms_port_settings_text(9600), "baud=9600parity=Ndata=8stop=1");
    struct Case {
        std::int32_t speed, t;
        int interval, readConstant, writeMultiplier, writeConstant;
    };
    const Case cases[] = {
        {9600, 1000, 0, 1000, 1000, 1000},  {300, 1000, 0, 1000, 1000, 1000}, {9600, 700, 0, 700, 1000, 1000},
        {9600, 100, 114, 235, 0, 0},        {0, 100, 548, 945, 0, 0},         {115200, 699, 700, 813, 0, 0},
        {9600, -100000, 14, 135, 0, 0},  // a negative time-out counts as 0: every read stays bounded
    };
    for (const Case& c : cases) {
        const plat::TSerialTimeouts o = Sms_port_timeouts(c.speed, c.t);
        EXPECT_EQ(o.ReadIntervalTimeout, c.interval) << c.speed << " " << c.t;
        EXPECT_EQ(o.ReadTotalTimeoutMultiplier, 0) << c.speed << " " << c.t;
        EXPECT_EQ(o.ReadTotalTimeoutConstant, c.readConstant) << c.speed << " " << c.t;
        EXPECT_EQ(o.WriteTotalTimeoutMultiplier, c.writeMultiplier) << c.speed << " " << c.t;
        EXPECT_EQ(o.WriteTotalTimeoutConstant, c.writeConstant) << c.speed << " " << c.t;
    }
}

}  // namespace
}  // namespace tarvik::core
