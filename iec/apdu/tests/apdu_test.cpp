#include "iec/apdu/apdu.h"

#include <gtest/gtest.h>

#include <vector>

#include "iec/base/tests/link_params_fixture.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Image(const T104APDU& a) {
    return Bytes(a.Bytes().begin(), a.Bytes().end());
}

TEST(IecApdu, ImageOfAnAsduWithTwoOctetCommonAddressAndThreeOctetObjectAddress) {
    const Bytes data = {0x11, 0x22, 0x33, 0x44, 0x55};
    const TIEC_ASDUt asdu(13, 1, 3, 258, 1001, data, Prm104());
    const T104APDU apdu(asdu);
    EXPECT_EQ(apdu.lenData, 20);
    EXPECT_EQ(Image(apdu), (Bytes{0x68, 0x12, 0,    0,    0,    0,    13,   1,    3,    0,
                                  0x02, 0x01, 0xE9, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(apdu.toString("tx: "), "tx: 68 12 00 00 00 00 0D 01 03 00 02 01 E9 03 00 11 22 33 44 55 ");
}

TEST(IecApdu, ImageTakesAddressSizesAndOriginatorFromTheAsdusParameters) {
    TPrmn p = Prm104();
    p.sz_ASDUAddress = 1;
    p.sz_InfObjAddress = 2;
    p.sz_COT = 1;  // the image carries the originator byte all the same
    p.OriginatorAddress = 9;
    const Bytes data = {0x85};
    const T104APDU apdu(TIEC_ASDUt(45, 1, 6, 0x0102, 0x0304, data, p));
    EXPECT_EQ(Image(apdu), (Bytes{0x68, 0x0C, 0, 0, 0, 0, 45, 1, 6, 9, 0x02, 0x04, 0x03, 0x85}));
}

TEST(IecApdu, ImagesThatCannotBeBuiltAreEmpty) {
    const Bytes big(241, 0);  // 6 + 4 + 2 + 3 + 241 = 256 bytes: one too many
    EXPECT_EQ(T104APDU(TIEC_ASDUt(13, 48, 3, 1, 1, big, Prm104())).lenData, 0);
    const Bytes most(240, 0);  // 255 bytes, length byte 253
    const T104APDU longest(TIEC_ASDUt(13, 0x80 | 48, 3, 1, 1, most, Prm104()));
    EXPECT_EQ(longest.lenData, 255);
    EXPECT_EQ(longest.Data[1], 253);
    const TIEC_ASDUt noType(NameTypeIdent::M_ME_NC, 1, 3, 1, 1, 0, 1.0, 0, 0, Prm104());  // builds nothing
    EXPECT_EQ(T104APDU(noType).lenData, 0);
    TPrmn p = Prm104();
    p.sz_InfObjAddress = 4;
    EXPECT_EQ(T104APDU(TIEC_ASDUt(13, 1, 3, 1, 1, most, p)).lenData, 0);
}

// Every frame of legal length is kept, the longest (length byte 253) included.
TEST(IecApdu, FramesUpToTheLegalMaximumAreKept) {
    Bytes stream(300, 0xAB);
    struct Case {
        std::int32_t start, len, kept;
    } cases[] = {
        {0, 6, 6},    {10, 254, 254}, {0, 255, 255}, {45, 255, 255}, {0, 256, 0},
        {46, 255, 0}, {-1, 6, 0},     {0, -1, 0},    {300, 0, 0},
    };
    for (const Case& c : cases) {
        const T104APDU a(stream, c.start, c.len, "127.0.0.1", 2404);
        EXPECT_EQ(a.lenData, c.kept) << c.start << "+" << c.len;
    }
    stream[0] = 0x68;
    stream[1] = 253;
    const T104APDU longest(stream, 0, 255, "Client_iec_104", 0);
    EXPECT_EQ(longest.Data[254], 0xAB);
    EXPECT_EQ(longest.Data[255], 0);
}

TEST(IecApdu, SequenceNumbersOfTheControlField) {
    const Bytes i = {0x68, 0x04, 0x0A, 0x00, 0x06, 0x00};
    std::int32_t a = -1, b = -1;
    T104APDU(i, 0, 6, "", 0).GetFromAPCI(kFormatI, a, b);
    EXPECT_EQ(std::tuple(a, b), std::tuple(5, 3));
    const Bytes s = {0x68, 0x04, 0x01, 0x00, 0xFE, 0xFF};
    a = b = -1;
    T104APDU(s, 0, 6, "", 0).GetFromAPCI(kFormatS, a, b);
    EXPECT_EQ(std::tuple(a, b), std::tuple(0, 32767));
    const Bytes wrap = {0x68, 0x04, 0xFE, 0xFF, 0x00, 0x00};
    T104APDU(wrap, 0, 6, "", 0).GetFromAPCI(kFormatI, a, b);
    EXPECT_EQ(std::tuple(a, b), std::tuple(32767, 0));
    a = b = -1;
    T104APDU(wrap, 0, 6, "", 0).GetFromAPCI(kFormatU, a, b);
    EXPECT_EQ(std::tuple(a, b), std::tuple(-1, -1));
}

TEST(IecApdu, ABuiltImageReadsBackAsTheSameAsdu) {
    const Bytes data = {0x00, 0x00, 0x80, 0x3F, 0x10};
    const T104APDU apdu(TIEC_ASDUt(13, 1, 20, 0x1234, 0x056789, data, Prm104()));
    const TIEC_ASDUt back(apdu.Bytes(), kApciLength, apdu.lenData - kApciLength, Prm104());
    ASSERT_NE(back.ptid, nullptr);
    EXPECT_EQ(std::tuple(back.ptid->Code, back.SeqNumb1, back.COT, back.ASDUAddress, back.ObjAddress),
              std::tuple(13, 1, 20, 0x1234, 0x056789));
    EXPECT_EQ(Bytes(back.Data1.begin() + 3, back.Data1.end()), data);
}

}  // namespace
}  // namespace tarvik::iec
