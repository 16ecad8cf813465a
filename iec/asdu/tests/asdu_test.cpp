#include "iec/asdu/asdu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "iec/asdu/sequence.h"
#include "iec/base/cp56time.h"
#include "iec/base/tests/link_params_fixture.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IecAsdu, ParsesTheHeaderAndKeepsTheFirstAddressInData) {
    // M_ME_NC_1, 2 objects, cause 0x43 (test bit, spontaneous), originator 5, common address 0x0102
    const Bytes frame = {0xFF, 0xFF, 13,   2,    0x43, 5,    0x02, 0x01, 0xE9, 0x03, 0x00, 0,   0,
                         0x80, 0x3F, 0x00, 0xEA, 0x03, 0x00, 0,    0,    0xC0, 0xBF, 0x10, 0xFF};
    const TIEC_ASDUt a(frame, 2, 22, Prm104());
    ASSERT_NE(a.ptid, nullptr);
    EXPECT_EQ(a.ptid->Name, NameTypeIdent::M_ME_NC);
    EXPECT_EQ(std::tuple(a.SeqNumb1, a.nelem, a.isSeqence()), std::tuple(2, 2, false));
    EXPECT_EQ(std::tuple(a.COT, a.OriginatorAddress, a.ASDUAddress), std::tuple(0x43, 5, 0x0102));
    EXPECT_EQ(a.ObjAddress, 1001);
    EXPECT_EQ(a.lenData(), 16);
    EXPECT_EQ(a.Data1.front(), 0xE9);  // the address stays in the data
    EXPECT_EQ(a.Data1.back(), 0x10);

    // 101 sizes: cause 1, common address 1, object address 2
    const Bytes small = {45, 1, 6, 7, 0x34, 0x12, 0x81};
    const TIEC_ASDUt b(small, 0, 7, Prm101());
    ASSERT_NE(b.ptid, nullptr);
    EXPECT_EQ(std::tuple(b.COT, b.OriginatorAddress, b.ASDUAddress, b.ObjAddress),
              std::tuple(6, 0, 7, 0x1234));
}

// Every length and count is checked before it is read: short frames, ranges outside the
// buffer and sizes the codec does not know give an ASDU without a type entry.
TEST(IecAsdu, ShortOrLyingFramesGiveNoType) {
    const Bytes frame = {1, 1, 3, 0, 1, 0, 0x10, 0x00, 0x00, 0x01};
    struct Case {
        const char* what;
        std::int32_t ind0, len;
        TPrmn prm;
    } cases[] = {
        {"empty", 0, 0, Prm104()},
        {"header cut in the common address", 0, 5, Prm104()},
        {"length past the buffer", 0, 11, Prm104()},
        {"start past the buffer", 11, 0, Prm104()},
        {"negative start", -1, 4, Prm104()},
        {"negative length", 0, -3, Prm104()},
        {"cause of 3 octets", 0, 10,
         [] {
             TPrmn p = Prm104();
             p.sz_COT = 3;
             return p;
         }()},
        {"common address of 0 octets", 0, 10,
         [] {
             TPrmn p = Prm104();
             p.sz_ASDUAddress = 0;
             return p;
         }()},
        {"object address of 4 octets", 0, 10,
         [] {
             TPrmn p = Prm104();
             p.sz_InfObjAddress = 4;
             return p;
         }()},
    };
    for (const Case& c : cases) {
        const TIEC_ASDUt a(frame, c.ind0, c.len, c.prm);
        EXPECT_EQ(a.ptid, nullptr) << c.what;
        EXPECT_EQ(a.ToString(), "") << c.what;
    }
    // header only: a type, no objects and no address
    const TIEC_ASDUt head(frame, 0, 6, Prm104());
    ASSERT_NE(head.ptid, nullptr);
    EXPECT_EQ(std::tuple(head.lenData(), head.ObjAddress), std::tuple(0, 0));
    // an object address cut short reads as 0
    const TIEC_ASDUt cut(frame, 0, 8, Prm104());
    EXPECT_EQ(cut.ObjAddress, 0);
    // a code without an entry
    const Bytes unknown = {22, 1, 3, 0, 1, 0, 1, 0, 0, 1};
    EXPECT_EQ(TIEC_ASDUt(unknown, 0, 10, Prm104()).ptid, nullptr);
}

TEST(IecAsdu, BuildsMonitoredValuesWithTimeTags) {
    const rtl::TDateTime dt = rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456);
    const TCp56Time tag = PackCp56Time(dt);
    const TIEC_ASDUt f(NameTypeIdent::M_ME_TF, 1, 3, 1, 200, 0, 1.0, 0, dt, Prm104());
    ASSERT_NE(f.ptid, nullptr);
    EXPECT_EQ(f.ptid->Code, 36);
    Bytes expected = {0x00, 0x00, 0x80, 0x3F, 0x00};
    expected.insert(expected.end(), tag.begin(), tag.end());
    EXPECT_EQ(f.Data1, expected);
    EXPECT_EQ(std::tuple(f.SeqNumb1, f.COT, f.ASDUAddress, f.ObjAddress), std::tuple(1, 3, 1, 200));

    const TIEC_ASDUt s(NameTypeIdent::M_SP_TB, 1, 3, 1, 100, 3, 0, 0x91, dt, Prm104());
    ASSERT_NE(s.ptid, nullptr);
    EXPECT_EQ(s.Data1.front(), 0x91);  // value bit 1 with the quality's other bits
    EXPECT_EQ(s.lenData(), 8);

    for (const TIEC_ASDUt& empty : {TIEC_ASDUt(NameTypeIdent::M_ME_NC, 1, 3, 1, 100, 0, 1.0, 0, dt, Prm104()),
                                    TIEC_ASDUt(NameTypeIdent::M_SP_TB, 1, 3, 0, 100, 1, 0, 0, dt, Prm104()),
                                    TIEC_ASDUt(NameTypeIdent::M_SP_TB, 1, 3, 1, 0, 1, 0, 0, dt, Prm104())}) {
        EXPECT_EQ(empty.ptid, nullptr);
        EXPECT_EQ(empty.lenData(), 0);
    }
    const TIEC_ASDUt zeros(100, 1, 6, 4, Prm104());
    EXPECT_EQ(zeros.Data1, Bytes(4, 0));
    EXPECT_EQ(std::tuple(zeros.ASDUAddress, zeros.ObjAddress, zeros.OriginatorAddress), std::tuple(0, 0, 0));
}

TEST(IecAsdu, ToStringNamesTypeAddressesAndCause) {
    const Bytes data = {1};
    const TIEC_ASDUt a(45, 1, 7, 0x1A, 0x3039, data, Prm104());
    EXPECT_EQ(a.ToString(),
              "TypeIdent=(45)(C_SC_NA) Однопозиционная команда, SQ=0, ASDUAddr=001A, ObjAddr=003039 nelem=1 "
              "COT=7(подтверждение активации)");
    const TIEC_ASDUt neg(45, 0x81, 0x47, 1, 2, data, Prm104());  // negative confirmation of activation
    EXPECT_EQ(neg.ToString(),
              "TypeIdent=(45)(C_SC_NA) Однопозиционная команда, SQ=1, ASDUAddr=0001, ObjAddr=000002 nelem=1 "
              "COT=71(" +
                  std::string(11, '?') + ")");
}

TEST(IecAsdu, ReadsObjectAddressesOfEachSize) {
    const Bytes data = {0x01, 0x02, 0x03, 0x04};
    struct Case {
        int size, start, address, next;
    } cases[] = {{1, 1, 0x02, 2}, {2, 0, 0x0201, 2}, {3, 1, 0x040302, 4}, {3, 2, 0, 2},
                 {0, 0, 0, 0},    {4, 0, 0, 0},      {2, 5, 0, 5},        {1, -1, 0, -1}};
    for (const Case& c : cases) {
        TPrmn p = Prm104();
        p.sz_InfObjAddress = c.size;
        std::int32_t idx = c.start;
        EXPECT_EQ(ReadIoa(data, idx, p), c.address) << c.size << " at " << c.start;
        EXPECT_EQ(idx, c.next);
    }
}

std::atomic<double> gNow{0};
rtl::TDateTime TestNow() {
    return gNow.load();
}

TEST(IecAsdu, ReadsTimeTagsOfSevenAndOfThreeOctets) {
    gNow = rtl::EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
    rtl::SetNowSource(&TestNow);
    const Bytes data = {0xAA, 0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x03, 0x18};
    rtl::TDateTime dt = -1;
    EXPECT_TRUE(GetDate(data, 1, dt, 7));
    EXPECT_NEAR(dt, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456), 1e-9);
    EXPECT_TRUE(GetDate(data, 1, dt, 3));  // milliseconds and minutes on today's date and hour
    EXPECT_NEAR(dt, rtl::EncodeDateTime(2024, 5, 6, 7, 20, 30, 456), 1e-9);
    EXPECT_TRUE(GetDate(data, 1, dt, 2));  // milliseconds on the current minute
    EXPECT_NEAR(dt, rtl::EncodeDateTime(2024, 5, 6, 7, 8, 30, 456), 1e-9);
    dt = -1;
    EXPECT_FALSE(GetDate(data, 2, dt, 7));  // the tag runs past the data
    const Bytes bad = {0x60, 0xEA, 0, 0, 1, 1, 0};
    EXPECT_FALSE(GetDate(bad, 0, dt, 7));  // second 60
    EXPECT_EQ(dt, -1);
    rtl::SetNowSource(nullptr);
}

TEST(IecAsdu, TheMasterPlugInRefusesTimeTagsOfTheYear2000) {
    struct Case {
        Bytes tag;
        bool server, master;
    };
    const Case cases[] = {
        {{0xE8, 0x03, 0x00, 0x00, 0x01, 0x01, 0x18}, true, true},    // 1 January 2024 00:00:01.000
        {{0xE8, 0x03, 0x00, 0x00, 0x01, 0x01, 0x00}, true, false},   // year octet 0
        {{0x00, 0x00, 0x00, 0x00, 0x1F, 0x04, 0x18}, false, false},  // 31 April
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x18}, false, false},  // day 0
        {{0x00, 0x00, 0x3C, 0x00, 0x01, 0x01, 0x18}, false, false},  // minute 60
    };
    for (const bool master : {false, true}) {
        SetTimeTagYearAbove2000(master);
        for (const Case& c : cases) {
            const bool taken = master ? c.master : c.server;
            rtl::TDateTime dt = -1;
            EXPECT_EQ(GetDate(c.tag, 0, dt, 7), taken) << master;
            if (!taken) {
                EXPECT_EQ(dt, -1);  // untouched
            }
        }
    }
    SetTimeTagYearAbove2000(false);
    rtl::TDateTime dt = 0;
    ASSERT_TRUE(GetDate(cases[0].tag, 0, dt, 7));
    EXPECT_NEAR(dt, rtl::EncodeDateTime(2024, 1, 1, 0, 0, 1, 0), 1e-9);
}

TEST(IecSequence, DistanceAndIncrementAroundTheWrap) {
    struct Case {
        std::int32_t a, b, distance;
    } cases[] = {
        {5, 32760, 13},  {10, 20, -10}, {0, 32767, 1}, {32767, 0, 32767}, {0, 100, -100},
        {0, 101, 32667}, {100, 0, 100}, {7, 7, 0},     {32767, 32760, 7}, {1, 32767, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(SeqDistance(c.a, c.b), c.distance) << c.a << " - " << c.b;
    std::int32_t n = 32766;
    SeqIncrement(n);
    EXPECT_EQ(n, 32767);
    SeqIncrement(n);
    EXPECT_EQ(n, 0);
    SeqIncrement(n);
    EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace tarvik::iec
