#include <gtest/gtest.h>

#include <vector>

#include "iec/asdu/asdu.h"
#include "iec/base/cp56time.h"
#include "iec/base/tests/link_params_fixture.h"
#include "iec/signals/tests/signal_fixture.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;

class IecAsduUnpack : public IecSignalTest {
  protected:
    void SetUp() override {
        IecSignalTest::SetUp();
        IecRequest() = {};
    }
    void TearDown() override {
        IecRequest() = {};
        IecSignalTest::TearDown();
    }
    void AddSignals(std::int32_t from, std::int32_t to, TagCategName cls = TagCategName::tcn_TS) {
        for (std::int32_t a = from; a <= to; ++a)
            IecTagSignals().AddTag(Signal("S" + std::to_string(a), a, cls));
    }
    TTagSignal* At(std::int32_t address) {
        TTagSignal* s = nullptr;
        IecTagSignals().FindTag(1, address, s);
        return s;
    }
    // An ASDU as received: type, qualifier, cause, originator, common address 1, then `objects`.
    TIEC_ASDUt Received(std::uint8_t type, std::uint8_t vsq, std::uint8_t cot, const Bytes& objects) {
        Bytes frame = {type, vsq, cot, 0, 1, 0};
        frame.insert(frame.end(), objects.begin(), objects.end());
        return TIEC_ASDUt(frame, 0, static_cast<std::int32_t>(frame.size()), prm);
    }
    TPrmn prm = Prm104();
};

TEST_F(IecAsduUnpack, SinglePointsWithAddressesUnpackOnlyWhenTheBlockSizeFits) {
    AddSignals(10, 11);
    TIEC_ASDUt bad = Received(1, 2, 3, {10, 0, 0, 0x01, 11, 0, 0});  // 7 octets for 2 × 4
    bad.ReceiveRaspak1();
    EXPECT_FALSE(At(10)->prReceive());
    EXPECT_FALSE(At(11)->prReceive());

    TIEC_ASDUt good = Received(1, 2, 3, {10, 0, 0, 0x01, 11, 0, 0, 0x80});
    good.ReceiveRaspak1();
    EXPECT_EQ(At(10)->ValueStr(), "вкл ");
    EXPECT_EQ(At(11)->ValueStr(), "откл");
    EXPECT_EQ(At(11)->QualityByte(), 0x80);
}

TEST_F(IecAsduUnpack, ASequenceOfFloatsTakesFollowingAddresses) {
    AddSignals(100, 102, TagCategName::tcn_TIT);
    TIEC_ASDUt seq =
        Received(13, 0x83, 20, {100, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0x40, 0, 0, 0, 0xC0, 0xC0, 0x10});
    seq.ReceiveRaspak1();
    EXPECT_EQ(seq.BlockAddress, 100);
    double f = 0;
    EXPECT_TRUE(At(100)->Value().GetTitValue(f));
    EXPECT_EQ(f, 1.0);
    EXPECT_TRUE(At(101)->Value().GetTitValue(f));
    EXPECT_EQ(f, 2.0);
    EXPECT_TRUE(At(102)->Value().GetTitValue(f));
    EXPECT_EQ(f, -6.0);
    EXPECT_EQ(At(102)->QualityByte(), 0x10);
}

TEST_F(IecAsduUnpack, ScaledValuesArriveWithTheirSign) {
    AddSignals(5, 5, TagCategName::tcn_TIT);
    TIEC_ASDUt a = Received(11, 1, 3, {5, 0, 0, 0x2E, 0xFB, 0x00});  // -1234
    a.ReceiveRaspak1();
    std::int32_t i = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    At(5)->GetArmValue(i, q, f, dt);
    EXPECT_EQ(f, -1234);
}

TEST_F(IecAsduUnpack, EightBitStringsSpreadOverTheirSinglePoints) {
    AddSignals(200, 215);
    const TCp56Time tag = PackCp56Time(rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456));
    Bytes objects = {200, 0, 0, 0xA5, 0x0F};
    objects.insert(objects.end(), tag.begin(), tag.end());
    TIEC_ASDUt a = Received(136, 0x82, 3, objects);
    a.ReceiveRaspak1();
    EXPECT_NEAR(a.BlockDate, rtl::EncodeDateTime(2024, 3, 15, 10, 20, 30, 456), 1e-9);
    std::string bits;
    for (int addr = 200; addr <= 215; ++addr) bits += std::to_string(At(addr)->Value().bv[0]);
    EXPECT_EQ(bits, "1010010111110000");
    EXPECT_NEAR(At(215)->ValueDt(), a.BlockDate, 1e-9);
}

TEST_F(IecAsduUnpack, PointsWithTimeTagsTakeTheirOwnTime) {
    AddSignals(7, 7);
    const TCp56Time tag = PackCp56Time(rtl::EncodeDateTime(2023, 1, 2, 3, 4, 5, 6));
    Bytes objects = {7, 0, 0, 0x01};
    objects.insert(objects.end(), tag.begin(), tag.end());
    TIEC_ASDUt a = Received(30, 1, 3, objects);
    a.ReceiveRaspak1();
    EXPECT_NEAR(At(7)->ValueDt(), rtl::EncodeDateTime(2023, 1, 2, 3, 4, 5, 6), 1e-9);
    EXPECT_EQ(At(7)->ValueStr(), "вкл ");
}

TEST_F(IecAsduUnpack, ElementTextsOfCommandsRequestsAndMissingSignals) {
    struct Case {
        Bytes frame;
        const char* text;
    } cases[] = {
        {{45, 1, 7, 0, 1, 0, 0xD1, 0x07, 0, 0x81}, "подтверждение активации ТУ. Адрес=2001"},
        {{45, 1, 10, 0, 1, 0, 0xD1, 0x07, 0, 0x01}, "завершение активации ТУ. Адрес=2001"},
        {{45, 1, 0x47, 0, 1, 0, 0xD1, 0x07, 0, 0x81}, ""},  // negative confirmation: 71
        {{100, 1, 10, 0, 1, 0, 0, 0, 0, 20}, "КП сообщает о завершении Команды опроса"},
        {{106, 1, 7, 0, 1, 0, 0, 0, 0, 0x2C, 0x01}, "Кадр задержки не ждали. Игнорируем"},
        {{1, 1, 3, 0, 1, 0, 0x34, 0x12, 0, 0x01},
         "Нет адреса 0001:001234 для бработки принятого кадра с типом=1"},
        {{47, 1, 7, 0, 1, 0, 1, 0, 0, 0x01}, "Нет обработки принятого кадра с типом=47"},
    };
    for (const Case& c : cases) {
        TIEC_ASDUt a(c.frame, 0, static_cast<std::int32_t>(c.frame.size()), prm);
        EXPECT_EQ(a.RaspakInformObject(0, 0), c.text) << a.ToString();
    }
}

TEST_F(IecAsduUnpack, AwaitedRequestsAreAnswered) {
    IecRequest() = {kRequestDelay, kRequestAwaited, 0};
    const Bytes delay = {106, 1, 7, 0, 1, 0, 0, 0, 0, 0x2C, 0x01};
    TIEC_ASDUt a(delay, 0, static_cast<std::int32_t>(delay.size()), prm);
    EXPECT_EQ(a.RaspakInformObject(0, 0), "Получена задержка от КП = 300 ms");
    EXPECT_EQ(IecRequest().IecReceivedDelay, 300);
    EXPECT_EQ(IecRequest().IecRequestState, kRequestAnswered);

    IecRequest() = {kRequestInterrogation, kRequestAwaited, 0};
    const Bytes end = {100, 1, 10, 0, 1, 0, 0, 0, 0, 20};
    TIEC_ASDUt(end, 0, 10, prm).ReceiveRaspak1();
    EXPECT_EQ(IecRequest().IecRequestState, kRequestAnswered);

    IecRequest() = {kRequestEndOfInit, kRequestAwaited, 0};
    const Bytes init = {70, 1, 4, 0, 1, 0, 0, 0, 0, 0};
    TIEC_ASDUt(init, 0, 10, prm).ReceiveRaspak1();
    EXPECT_EQ(IecRequest().IecRequestState, kRequestAnswered);

    IecRequest() = {kRequestClockSync, kRequestAwaited, 0};
    Bytes sync = {103, 1, 7, 0, 1, 0, 0, 0, 0};
    const TCp56Time now = PackCp56Time(rtl::Now());
    sync.insert(sync.end(), now.begin(), now.end());
    TIEC_ASDUt s(sync, 0, static_cast<std::int32_t>(sync.size()), prm);
    EXPECT_EQ(s.RaspakInformObject(0, 0).rfind("Есть синхронизация КП. Задержка составила ", 0), 0u);
    EXPECT_EQ(IecRequest().IecRequestState, kRequestAnswered);
}

// Element indexes and counts that do not fit the data are refused before anything is read.
TEST_F(IecAsduUnpack, LyingCountsAndIndexesReadNothing) {
    AddSignals(1, 3, TagCategName::tcn_TIT);
    const Bytes lies[] = {
        {13, 5, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0x80, 0x3F, 0},  // 5 objects, data for 1
        {13, 0x85, 3, 0, 1, 0, 1, 0},                       // a sequence without its address
        {13, 0x81, 3, 0, 1, 0},                             // nothing after the header
        {13, 0x7F, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0x80, 0x3F, 0},
    };
    for (const Bytes& f : lies) {
        TIEC_ASDUt a(f, 0, static_cast<std::int32_t>(f.size()), prm);
        a.ReceiveRaspak1();
        for (int addr = 1; addr <= 3; ++addr) EXPECT_FALSE(At(addr)->prReceive()) << a.ToString();
    }
    const Bytes one = {13, 1, 3, 0, 1, 0, 1, 0, 0, 0, 0, 0x80, 0x3F, 0};
    TIEC_ASDUt a(one, 0, static_cast<std::int32_t>(one.size()), prm);
    for (std::int32_t idata : {1, 5, 8, 100, -4})
        EXPECT_NE(a.RaspakInformObject(0, idata), "") << idata;  // each refused with a text
    EXPECT_FALSE(At(1)->prReceive());
    TPrmn odd = prm;
    odd.sz_InfObjAddress = 4;
    TIEC_ASDUt b(one, 0, static_cast<std::int32_t>(one.size()), odd);
    b.ReceiveRaspak1();
    EXPECT_FALSE(At(1)->prReceive());
}

}  // namespace
}  // namespace tarvik::iec
