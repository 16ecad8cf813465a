#include "iec/signals/tag_signal.h"

#include <gtest/gtest.h>

#include "iec/signals/tests/signal_fixture.h"

namespace tarvik::iec {
namespace {

using IecTagSignal = IecSignalTest;

TEST_F(IecTagSignal, FlagsFollowWritesAndCollection) {
    TTagSignal s = Signal("Q1", 100);
    EXPECT_FALSE(s.prReceive());
    EXPECT_FALSE(s.prNew());
    s.SetArmValueTS(0, 0, 45000, 1);  // equal to the initial octets, still new: the first write
    EXPECT_TRUE(s.prReceive());
    EXPECT_TRUE(s.TakeNew());
    EXPECT_FALSE(s.TakeNew());
    s.SetArmValueTS(0, 0, 45001, 1);  // same value and quality
    EXPECT_FALSE(s.prNew());
    s.SetArmValueTS(0, 0x10, 45002, 1);  // another quality
    EXPECT_TRUE(s.TakeNew());
    s.SetArmValueTS(1, 0x10, 45003, 1);
    EXPECT_TRUE(s.TakeNew());
    EXPECT_EQ(s.ValueDt(), 45003);
}

TEST_F(IecTagSignal, ServerWritesSinglePointsDoublePointsAndFloats) {
    TTagSignal s = Signal("Q1", 100);
    s.SetArmValueTS(1, 0x40, 0, 1);
    TValue1 v = s.Value();
    EXPECT_EQ(v.pdc->tcName, TagCategName::dcn_SingleTS1);
    EXPECT_EQ(v.qtype, TQualityType::QTS1);  // M_SP_TB
    EXPECT_EQ(s.ValueStr(), "вкл ");
    EXPECT_EQ(s.QualityByte(), 0x40);
    for (int typeInf : {2, 3}) {
        s.SetArmValueTS(2, 0, 0, typeInf);
        v = s.Value();
        EXPECT_EQ(v.pdc->tcName, TagCategName::dcn_DoubleTS);
        EXPECT_EQ(v.qtype, TQualityType::QTS2);  // M_DP_TB
        EXPECT_EQ(s.ValueStr(), "вкл ");
    }
    TTagSignal m = Signal("P1", 200, TagCategName::tcn_TIT);
    m.SetArmValueTIT(12.5, 0, 45000.25);
    v = m.Value();
    EXPECT_EQ(v.pdc->tcName, TagCategName::dcn_TITfloat);
    EXPECT_EQ(v.qtype, TQualityType::Q8R);  // M_ME_TF
    EXPECT_EQ(std::vector<std::uint8_t>(v.bv.begin(), v.bv.begin() + 4),
              (std::vector<std::uint8_t>{0, 0, 0x48, 0x41}));
    EXPECT_EQ(m.ValueStr(), "  12.500");
    std::int32_t i = 7, q = 0;
    double f = 0;
    rtl::TDateTime dt = 0;
    m.GetArmValue(i, q, f, dt);
    EXPECT_EQ(std::tuple(i, q, f, dt), std::tuple(0, 0, 12.5, 45000.25));
    s.GetArmValue(i, q, f, dt);
    EXPECT_EQ(std::tuple(i, f), std::tuple(2, 0.0));
}

TEST_F(IecTagSignal, GetArmValueWithoutCategoryLeavesTheTime) {
    TTagSignal s = Signal("Q1", 100);
    std::int32_t i = 7, q = 0;
    double f = 7;
    rtl::TDateTime dt = 123;
    s.GetArmValue(i, q, f, dt);
    EXPECT_EQ(std::tuple(i, q, f, dt), std::tuple(0, 0x80, 0.0, 123.0));
    EXPECT_EQ(s.QualityByte(), 255);
    EXPECT_EQ(s.ValueStr(), "????");
    EXPECT_EQ(s.QualityStr(), "----");
}

TEST_F(IecTagSignal, SetInvalidRaisesNewOnce) {
    TTagSignal s = Signal("Q1", 100);
    s.SetArmValueTS(1, 0, 0, 1);
    s.TakeNew();
    EXPECT_FALSE(s.isInvalid());
    s.SetInvalid();
    EXPECT_TRUE(s.isInvalid());
    EXPECT_TRUE(s.TakeNew());
    s.SetInvalid();
    EXPECT_FALSE(s.prNew());
}

TEST_F(IecTagSignal, ReceivedPointsSplitValueAndQualityAndMarkTheStation) {
    IecConfig().SstTable.Add(std::make_unique<TSst>(1, "1"));
    TTagSignal s = Signal("Q1", 100);
    const std::uint8_t data[] = {0xEE, 0x91, 0xEE};
    EXPECT_EQ(s.ChangeTS1(Type(NameTypeIdent::M_SP_NA), data, 1, 0), "");
    TValue1 v = s.Value();
    EXPECT_EQ(v.bv[0], 1);
    EXPECT_EQ(v.Qualit, 0x90);
    EXPECT_TRUE(IecConfig().SstTable.Get(0)->flss.Yes(TBitFlagSst::bflssReceiveTsTit));
    EXPECT_EQ(s.ChangeTS1(Type(NameTypeIdent::M_DP_TB), data, 1, 0), "");
    v = s.Value();
    EXPECT_EQ(std::tuple(v.bv[0], v.Qualit, v.pdc->tcName), std::tuple(1, 0x90, TagCategName::dcn_DoubleTS));
    EXPECT_EQ(s.ChangeTS1(Type(NameTypeIdent::M_ME_NC), data, 1, 0), "ChangeTS() не обрабатывает код=13");
    EXPECT_NE(s.ChangeTS1(Type(NameTypeIdent::M_SP_NA), data, 3, 0), "");  // past the data
}

TEST_F(IecTagSignal, ReceivedValuesTakeTheirCategoryAndQualityOctet) {
    struct Case {
        NameTypeIdent type;
        std::vector<std::uint8_t> element;
        TagCategName category;
        std::uint8_t quality;
        bool prQualit;
    } cases[] = {
        {NameTypeIdent::M_ST_NA, {0x41, 0x01}, TagCategName::dcn_Diskr7, 0x01, true},
        {NameTypeIdent::M_BO_TB, {1, 2, 3, 4, 0x10}, TagCategName::dcn_TS32, 0x10, true},
        {NameTypeIdent::M_PS_NA, {1, 2, 3, 4, 0x20}, TagCategName::dcn_TS16IZM, 0x20, true},
        {NameTypeIdent::M_ME_TD, {0x00, 0x40, 0x08}, TagCategName::dcn_TITnorm, 0x08, true},
        {NameTypeIdent::M_ME_NB, {0x88, 0x93, 0x04}, TagCategName::dcn_TITscale1, 0x04, true},
        {NameTypeIdent::M_ME_TC, {0, 0, 0x80, 0x3F, 0x40}, TagCategName::dcn_TITfloat, 0x40, true},
        {NameTypeIdent::M_IT_NA, {1, 0, 0, 0x80, 0x21}, TagCategName::dcn_TII, 0x21, true},
        {NameTypeIdent::M_BO_TC, {0xA5}, TagCategName::dcn_TS8a, 0x80, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(MnemonicText(c.type)));
        TTagSignal s = Signal("S", 5);
        std::vector<std::uint8_t> data = {0xAA};  // the element starts at 1
        data.insert(data.end(), c.element.begin(), c.element.end());
        EXPECT_EQ(s.ChangeVal(Type(c.type), data, 1, 45000), "");
        const TValue1 v = s.Value();
        EXPECT_EQ(v.pdc->tcName, c.category);
        EXPECT_EQ(std::tuple(v.Qualit, v.prQualit), std::tuple(c.quality, c.prQualit));
        EXPECT_TRUE(std::equal(v.bv.begin(), v.bv.begin() + v.valuelen(), c.element.begin()));
        EXPECT_EQ(v.dt, 45000);
        EXPECT_TRUE(s.prNew());
        // the same element cut short is refused without reading past the data
        data.pop_back();
        EXPECT_NE(s.ChangeVal(Type(c.type), data, 1, 0), "");
    }
    TTagSignal s = Signal("S", 5);
    const std::uint8_t data[] = {1, 2};
    EXPECT_EQ(s.ChangeVal(Type(NameTypeIdent::M_ME_ND), data, 0, 0),
              "ChangeVal(). Нет распаковки байта качества для кода:(M_ME_ND) Значение измеряемой величины, "
              "нормализованное, без описателя качества");
}

TEST_F(IecTagSignal, TextsAndCopy) {
    TTagSignal s = Signal("Выключатель", 0x1234, TagCategName::tcn_TS, 0x0A);
    s.SetIEC_Type_TS(2);
    s.SetArmValueTS(2, 0x00, 0, 2);
    EXPECT_EQ(s.toString(), "Выключатель              (000A:001234) вкл  00 (,,,,,,)");
    EXPECT_EQ(s.toStringFile(), "TS,101,4660,вкл ,0,");
    EXPECT_EQ(s.Kind(), static_cast<int>(TagCategName::tcn_TS));
    const TTagSignal copy(s);
    EXPECT_EQ(copy.Name(), "Выключатель");
    EXPECT_EQ(copy.IEC_Type_TS(), 0);  // not copied
    EXPECT_FALSE(copy.prNew());
    EXPECT_FALSE(copy.prReceive());
    EXPECT_EQ(copy.ValueStr(), "вкл ");
    TTagSignal m = Signal("P", 7, TagCategName::tcn_TIT);
    EXPECT_EQ(m.toStringFile(), "TIT,101,7,????,255,");
    EXPECT_EQ(TTagSignal().Kind(), -1);
}

}  // namespace
}  // namespace tarvik::iec
