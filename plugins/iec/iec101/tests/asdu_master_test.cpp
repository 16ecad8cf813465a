#include "plugins/iec/iec101/asdu_master.h"

#include <gtest/gtest.h>

#include <cmath>

#include "iec/base/cp56time.h"
#include "iec/signals/categories.h"
#include "iec101_slave/link/ft12_frame.h"
#include "plugins/iec/iec101/master_link.h"

namespace tarvik::iec101plug {
namespace {

using Bytes = std::vector<std::uint8_t>;

TIecDevice Station(std::uint32_t ioa = 2, std::int32_t cot = 1, std::int32_t ca = 1, std::int32_t link = 1) {
    TIecDevice d;
    d.SetParamDefault();
    d.Name = "КП";
    d.LinkAddress = d.KPAddress2 = 7;
    d.sz_InfObjAddress = ioa;
    d.sz_PrichinaPeredachi = cot;
    d.sz_ASDUAddress = ca;
    d.sz_LinkAddress = link;
    return d;
}

TEST(Iec101MasterAsdu, RequestsAndCommandsCarryTheStationsAddressSizes) {
    struct Case {
        std::uint32_t ioa;
        Bytes zero;  // object address 0 in that size
    };
    for (const Case& c : {Case{1, {0}}, Case{2, {0, 0}}, Case{3, {0, 0, 0}}}) {
        SCOPED_TRACE(c.ioa);
        TIecDevice dev = Station(c.ioa);
        dev.tu_bit_QU = 1;
        PAsdu a;
        BuildInterrogation(dev, a);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->typeCode, 100);
        EXPECT_EQ(a->COT, 6);
        EXPECT_EQ(a->SeqNumb, 1);
        EXPECT_EQ(a->LinkAddress, 7);
        Bytes want = c.zero;
        want.push_back(20);
        EXPECT_EQ(a->Data1, want);
        BuildCounterInterrogation(dev, a);
        EXPECT_EQ(a->typeCode, 101);
        want.back() = 5;
        EXPECT_EQ(a->Data1, want);
        BuildReadCommand(dev, 0x012345, a);
        EXPECT_EQ(a->typeCode, 102);
        EXPECT_EQ(dev.Adddres_obj_102, 0x012345);
        Bytes ioa{0x45, 0x23, 0x01};
        ioa.resize(c.ioa);
        EXPECT_EQ(a->Data1, ioa);
        TTelecontrol tu;
        tu.TuAsduAddr = 9;
        tu.TuObjAddr = 0x21;
        tu.TuOn = true;
        tu.TuKind = 0;
        BuildSelectCommand(dev, tu, a);
        EXPECT_EQ(a->typeCode, 45);
        EXPECT_EQ(a->LinkAddress, 9);  // the command's own common address
        EXPECT_EQ(a->Data1.size(), c.ioa + 1);
        EXPECT_EQ(a->Data1[0], 0x21);
        EXPECT_EQ(a->Data1.back(), 0x85);  // S/E, qualifier 1, on
        tu.TuKind = 3;
        tu.TuOn = false;
        BuildExecuteCommand(dev, tu, a);
        EXPECT_EQ(a->typeCode, 46);
        EXPECT_EQ(a->Data1.back(), 0x05);  // double off (1), qualifier 1
    }
    TIecDevice dev = Station(3);
    PAsdu a;
    const rtl::TDateTime now = rtl::EncodeDateTime(2026, 12, 15, 10, 20, 30, 456);
    CreateAsduCommand(4, dev, now, a);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->typeCode, 103);
    EXPECT_EQ(a->Data1, (Bytes{0, 0, 0, 0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x0C, 0x1A}));
    CreateAsduCommand(3, dev, now, a);
    EXPECT_EQ(a->typeCode, 106);
    EXPECT_EQ(a->COT, 3);
    EXPECT_EQ(a->Data1, (Bytes{0, 0, 0, 0, 0}));
    CreateAsduCommand(9, dev, now, a);
    EXPECT_FALSE(a);
}

// The frames the link makes of these ASDUs: cause, common address and object address in the
// configured sizes (commands too).
TEST(Iec101MasterAsdu, UserDataFramesFollowTheConfiguredSizes) {
    struct Case {
        std::uint32_t ioa;
        std::int32_t cot, ca, link;
        Bytes frame;
    };
    const Case cases[] = {
        // C_SC_NA select: 68 L L 68 73 A 2D 01 06 CA IOA SCO CS 16
        {1, 1, 1, 1, {0x68, 0x08, 0x08, 0x68, 0x73, 0x07, 0x2D, 0x01, 0x06, 0x09, 0x21, 0x81, 0x0C, 0x16}},
        {3,
         2,
         2,
         2,
         {0x68, 0x0D, 0x0D, 0x68, 0x73, 0x07, 0x00, 0x2D, 0x01, 0x06, 0x00, 0x09, 0x00, 0x21, 0x00, 0x00,
          0x81, 0x0C, 0x16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ioa);
        TIecDevice dev = Station(c.ioa, c.cot, c.ca, c.link);
        TIEC101 link;
        link.Start(dev);
        link.fl101 |= 0x3000;  // as if reset and status were confirmed
        link.fcb = true;
        TTelecontrol tu;
        tu.TuAsduAddr = 9;
        tu.TuObjAddr = 0x21;
        tu.TuOn = true;
        PAsdu a;
        BuildSelectCommand(dev, tu, a);
        iec101::TASDUBuf buf;
        buf.Put(std::move(a));
        ASSERT_TRUE(link.PrimaryNext(dev, buf, 0));
        Bytes want = c.frame;
        want[want.size() - 2] = iec101::Ft12Checksum(&want[4], want[1]);
        EXPECT_EQ(link.TxBuf, want);
    }
}

class Iec101MasterUnpack : public ::testing::Test {
  protected:
    void SetUp() override {
        dev = Station();
        for (std::int32_t a : {100, 101, 102, 300, 301}) Add(7, 7, a, iec::TagCategName::tcn_TS);
        for (std::int32_t a = 1000; a < 1032; ++a) Add(7, 7, a, iec::TagCategName::tcn_TS);
        for (std::int32_t a = 2000; a < 2032; ++a) Add(7, 7, a, iec::TagCategName::tcn_TS);
        Add(7, 7, 500, iec::TagCategName::tcn_TIT);
        Add(7, 3, 600, iec::TagCategName::tcn_TIT);  // configured with the frame's common address
        Add(8, 8, 700, iec::TagCategName::tcn_TIT);  // another station of the line
    }
    void Add(std::int32_t kp, std::int32_t ca, std::int32_t obj, iec::TagCategName cls) {
        iec::TTagSignal s;
        s.Init("S" + std::to_string(kp) + "_" + std::to_string(obj), ca, obj,
               iec::IecTagClasses().GetPtc(cls), -1);
        s.SetKpAddress(kp);
        ASSERT_TRUE(signals.AddTag(s));
    }
    iec::TTagSignal* Sig(std::int32_t obj, std::int32_t kp = 7, std::int32_t ca = 7) {
        iec::TTagSignal* p = nullptr;
        signals.FindTag(kp, ca, obj, p);
        return p;
    }
    std::int32_t Int(std::int32_t obj) {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        Sig(obj)->GetArmValue(i, q, f, dt);
        return i;
    }
    void Receive(std::uint8_t type, std::uint8_t qualifier, std::uint8_t cot, const Bytes& data,
                 std::int32_t ca = 7) {
        TIEC_ASDU a(7, ca, type, qualifier, cot, static_cast<std::int32_t>(data.size()), 0);
        a.Data1 = data;
        receiver.ReceiveRaspak(dev, a);
    }

    TIecDevice dev;
    iec::TTagSignalList signals;
    std::vector<std::string> log;
    TAsduReceiver receiver{signals, [this](const std::string& s) { log.push_back(s); }};
};

TEST_F(Iec101MasterUnpack, SequencesAndPackedPointsReachConsecutiveSignals) {
    Receive(1, 0x83, 20, {100, 0, 1, 0x80, 1});  // M_SP_NA, SQ, base 100: on, off invalid, on
    EXPECT_EQ(Int(100), 1);
    EXPECT_EQ(Int(101), 0);
    EXPECT_EQ(Sig(101)->QualityByte() & 0x80, 0x80);
    EXPECT_EQ(Int(102), 1);
    // M_PS_NA, SQ, base 1000: element 1 fills 1016..1031 (status 0x8001, quality 0x10 blocked).
    Receive(20, 0x82, 20, {0xE8, 0x03, 0, 0, 0, 0, 0, 0x01, 0x80, 0, 0, 0x10});
    EXPECT_EQ(Int(1016), 1);
    EXPECT_EQ(Int(1017), 0);
    EXPECT_EQ(Int(1031), 1);
    EXPECT_EQ(Sig(1031)->QualityByte(), 0x10);
    // M_BO_NA at 2000 (no SQ): bit j to 2000 + j.
    Receive(7, 0x01, 20, {0xD0, 0x07, 0x05, 0x00, 0x00, 0x80, 0x00});
    EXPECT_EQ(Int(2000), 1);
    EXPECT_EQ(Int(2001), 0);
    EXPECT_EQ(Int(2002), 1);
    EXPECT_EQ(Int(2031), 1);
    // M_ME_NC float 12.5 with quality 0x01 (overflow) at 500.
    Receive(13, 0x01, 3, {0xF4, 0x01, 0x00, 0x00, 0x48, 0x41, 0x01});
    std::int32_t i = 0, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    Sig(500)->GetArmValue(i, q, f, dt);
    EXPECT_DOUBLE_EQ(f, 12.5);
    EXPECT_EQ(q, 1);
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(Iec101MasterUnpack, FaultyAsdusAreDroppedWholeAndLogged) {
    Receive(1, 0x03, 20, {100, 0, 1, 101, 0, 1});  // three elements announced, two sent
    EXPECT_EQ(Int(100), 0);
    EXPECT_EQ(Int(101), 0);
    Receive(200, 0x01, 3, {1, 2, 3});
    Receive(1, 0x7F, 20, {});
    Receive(31, 0x81, 3, {100, 0, 1, 0, 0, 0, 0, 0, 0});  // a sequence whose time tag is cut short
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[0].find("ошибка в размере блока"), std::string::npos);
    EXPECT_EQ(log[1], "**** ERROR: Неизвестный тип ASDU = 200");
    EXPECT_NE(log[3].find("ошибка в размере блока"), std::string::npos);
}

TEST_F(Iec101MasterUnpack, TimeTagsKeepTheirOwnFieldsWhereTheyHaveThem) {
    // 3 octets: millisecond, second and minute from the tag, date and hour from the clock.
    const rtl::TDateTime before = rtl::Now();
    Receive(2, 0x01, 3, {100, 0, 1, 0x39, 0x30, 42});  // 12345 ms, minute 42
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(Sig(100)->ValueDt(), y, mo, d, h, mi, s, ms);
    EXPECT_EQ(mi, 42);
    EXPECT_EQ(s, 12);
    EXPECT_EQ(ms, 345);
    int by, bmo, bd, bh, bmi, bs, bms;
    rtl::DecodeDateTime(before, by, bmo, bd, bh, bmi, bs, bms);
    EXPECT_EQ(d, bd);
    // 7 octets with year 2000 (byte 0): no time; 2026: the tag's time.
    Receive(30, 0x01, 3, {101, 0, 1, 0x39, 0x30, 42, 10, 15, 12, 0});
    EXPECT_EQ(Int(101), 1);
    EXPECT_EQ(Sig(101)->ValueDt(), 0);
    Receive(30, 0x01, 3, {102, 0, 1, 0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x0C, 0x1A});
    EXPECT_LT(std::abs(Sig(102)->ValueDt() - rtl::EncodeDateTime(2026, 12, 15, 10, 20, 30, 456)),
              rtl::kOneSecond / 10);
    // 31 April does not exist.
    std::string error;
    rtl::TDateTime dt = 5;
    EXPECT_FALSE(GetDate(Bytes{0, 0, 0, 0, 31, 4, 26}, 0, error, dt, 7));
    EXPECT_EQ(error, " Плохая метка времени");
    EXPECT_EQ(dt, 5);
}

TEST_F(Iec101MasterUnpack, SignalsAreFoundByTheFramesCommonAddressThenTheLinkAddress) {
    const Bytes value{0x00, 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00};  // 1.0
    auto withAddress = [&](std::int32_t obj) {
        Bytes b = value;
        b[0] = static_cast<std::uint8_t>(obj);
        b[1] = static_cast<std::uint8_t>(obj >> 8);
        return b;
    };
    auto real = [&](iec::TTagSignal* p) {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        p->GetArmValue(i, q, f, dt);
        return f;
    };
    Receive(13, 0x01, 3, withAddress(600), 3);  // configured with common address 3
    EXPECT_DOUBLE_EQ(real(Sig(600, 7, 3)), 1.0);
    Receive(13, 0x01, 3, withAddress(500), 3);  // configured with the link address
    EXPECT_DOUBLE_EQ(real(Sig(500)), 1.0);
    Receive(13, 0x01, 3, withAddress(700), 8);  // another station's signal is not ours
    Receive(13, 0x01, 3, withAddress(700), 8);
    EXPECT_DOUBLE_EQ(real(Sig(700, 8, 8)), 0.0);
    ASSERT_EQ(log.size(), 1u);  // the unknown address is reported once
    EXPECT_EQ(log[0], "Нет адреса 700 для бработки принятого кадра с типом=13");
}

TEST_F(Iec101MasterUnpack, ConfirmationsOfSingleAndDoubleCommandsAreEvaluated) {
    for (std::uint8_t type : {45, 46}) {
        SCOPED_TRACE(int(type));
        dev.select_get = dev.exec_get = false;
        dev.error_tu = true;
        Receive(type, 0x01, 7, {0x21, 0x00, 0x81});
        EXPECT_TRUE(dev.select_get);
        EXPECT_TRUE(dev.exec_get);
        EXPECT_FALSE(dev.error_tu);
        Receive(type, 0x01, 0x47, {0x21, 0x00, 0x81});
        EXPECT_TRUE(dev.error_tu);
    }
}

}  // namespace
}  // namespace tarvik::iec101plug
