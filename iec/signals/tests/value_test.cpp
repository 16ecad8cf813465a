#include "iec/signals/value.h"

#include <gtest/gtest.h>

namespace tarvik::iec {
namespace {

const TTagCategory* Cat(TagCategName n) {
    return IecValueCategories().GetPtc(n);
}

TValue1 Value(TagCategName category, std::initializer_list<std::uint8_t> octets, std::uint8_t quality = 0,
              TQualityType qtype = TQualityType::Q0) {
    TValue1 v;
    const std::vector<std::uint8_t> bytes(octets);
    v.SetParam1(bytes, quality, true, 0, qtype, Cat(category));
    return v;
}

TEST(IecValue, CategoriesOfBothLists) {
    EXPECT_EQ(IecTagClasses().Count(), 4);
    EXPECT_EQ(IecTagClasses().GetPtc(TagCategName::tcn_TU)->FDescr, "Телеуправление");
    EXPECT_EQ(IecTagClasses().GetPtc(TagCategName::tcn_TIT)->valuelen, 4);
    EXPECT_EQ(IecTagClasses().GetPtc(TagCategName::dcn_TII), nullptr);
    EXPECT_EQ(IecValueCategories().Count(), 10);
    EXPECT_EQ(IecValueCategories().GetPtc(TagCategName::tcn_TS), nullptr);
    const std::pair<TagCategName, int> lengths[] = {
        {TagCategName::dcn_SingleTS1, 1}, {TagCategName::dcn_DoubleTS, 1}, {TagCategName::dcn_TITnorm, 2},
        {TagCategName::dcn_TITscale1, 2}, {TagCategName::dcn_TITfloat, 4}, {TagCategName::dcn_TII, 4},
        {TagCategName::dcn_Diskr7, 1},    {TagCategName::dcn_TS8a, 1},     {TagCategName::dcn_TS32, 4},
        {TagCategName::dcn_TS16IZM, 4}};
    for (auto [name, len] : lengths) EXPECT_EQ(Cat(name)->valuelen, len) << static_cast<int>(name);
}

TEST(IecValue, NumbersAndTextsByCategory) {
    struct Case {
        TValue1 v;
        double real;
        const char* text;
    } cases[] = {
        {Value(TagCategName::dcn_SingleTS1, {0x03}), 1, "вкл "},
        {Value(TagCategName::dcn_TS8a, {0xA4}), 0, "откл"},
        {Value(TagCategName::dcn_DoubleTS, {0x02}), 2, "вкл "},
        {Value(TagCategName::dcn_DoubleTS, {0x07}), 3, "переходн."},
        {Value(TagCategName::dcn_DoubleTS, {0x00}), 0, "не опред."},
        {Value(TagCategName::dcn_TITnorm, {0x00, 0xC0}), -16384, "-16384"},  // not divided by 32768
        {Value(TagCategName::dcn_TITscale1, {0x88, 0x13}, 0x04), 50.0, "  50.000"},
        {Value(TagCategName::dcn_TITscale1, {0x88, 0x13}, 0x00), 5000, "5000.000"},
        {Value(TagCategName::dcn_TITscale1, {0xE8, 0x03}, 0x02), 100, " 100.000"},
        {Value(TagCategName::dcn_TITscale1, {0xE8, 0x03}, 0x06), 1, "   1.000"},
        {Value(TagCategName::dcn_TITfloat, {0x00, 0x00, 0x48, 0x41}), 12.5, "  12.500"},
        {Value(TagCategName::dcn_TII, {0x01, 0x00, 0x00, 0x80}), -1, "-1"},  // sign and magnitude
        {Value(TagCategName::dcn_TII, {0x01, 0x02, 0x03, 0x04}), 0x04030201, "67305985"},
        {Value(TagCategName::dcn_Diskr7, {0x41}), -2, "-2"},
        {Value(TagCategName::dcn_Diskr7, {0x3F}), 63, "63"},
        {Value(TagCategName::dcn_TS32, {1, 2, 3, 4}), 0, "!!!! не определен вывод величины"},
        {Value(TagCategName::dcn_TS16IZM, {1, 2, 3, 4}), 0, "!!!! не определен вывод величины"},
        {TValue1{}, 0, "????"},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(RealValue(c.v), c.real) << c.text;
        EXPECT_EQ(c.v.ToStringValue(), c.text);
    }
}

// A scaled value is a signed 16-bit number: its sign bit is kept.
TEST(IecValue, ScaledValuesKeepTheirSign) {
    struct Case {
        std::uint8_t lo, hi, quality;
        double value;
    } cases[] = {
        {0x88, 0x93, 0x04, -277.68},  // 0x9388 = -27768, × 0.01
        {0xFF, 0xFF, 0x00, -1},      {0x00, 0x80, 0x00, -32768},
        {0xFF, 0x7F, 0x02, 3276.7},  {0x2E, 0xFB, 0x06, -1.234},  // -1234 × 0.001
    };
    for (const Case& c : cases) {
        const TValue1 v = Value(TagCategName::dcn_TITscale1, {c.lo, c.hi}, c.quality);
        double f = 0;
        EXPECT_TRUE(v.GetTitValue(f));
        EXPECT_NEAR(f, c.value, 1e-9) << int(c.hi) << " " << int(c.lo);
    }
}

TEST(IecValue, PointAndMeasuredGetters) {
    std::int32_t i = 5;
    double f = 5;
    EXPECT_TRUE(Value(TagCategName::dcn_TS8a, {0x81}).GetTsValue(i));
    EXPECT_EQ(i, 1);
    EXPECT_TRUE(Value(TagCategName::dcn_DoubleTS, {0xFE}).GetTsValue(i));
    EXPECT_EQ(i, 2);
    EXPECT_FALSE(Value(TagCategName::dcn_TITfloat, {0, 0, 0x80, 0x3F}).GetTsValue(i));
    EXPECT_EQ(i, -1);
    EXPECT_FALSE(Value(TagCategName::dcn_TITnorm, {0x10, 0x00}).GetTitValue(f));
    EXPECT_EQ(f, 0);
    EXPECT_TRUE(Value(TagCategName::dcn_TITfloat, {0, 0, 0x80, 0x3F}).GetTitValue(f));
    EXPECT_EQ(f, 1.0);
    EXPECT_FALSE(TValue1{}.GetTitValue(f));
}

TEST(IecValue, QualityTexts) {
    struct Case {
        std::uint8_t q;
        TQualityType t;
        const char* text;
    } cases[] = {
        {0x81, TQualityType::QBITS, "81 (OV=1, ,,,IV=1, )"},
        {0x00, TQualityType::QBITS, "00 (,,,,,)"},
        {0x0C, TQualityType::QTS1, "0C (GN=1, IN=1, ,,,,)"},
        {0x25, TQualityType::Q8TII, "25 (SQ=5, CY=1, ,,)"},
        {0x06, TQualityType::Q8F, "06 (,ZP=3, ,,,,,)"},
        {0x09, TQualityType::Q8R, "09 (OV=1, AV=1, ,,,,)"},
        {0x10, TQualityType::Q0, "10 ()"},
        {0x10, TQualityType::Q1, "10"},
        {0x80, TQualityType::Q1S, "80 ???? не определен вывод качества"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Value(TagCategName::dcn_SingleTS1, {0}, c.q, c.t).ToStringQuality(), c.text);
    EXPECT_EQ(TValue1{}.ToStringQuality(), "----");
    TValue1 noQuality;
    noQuality.SetParam1(1, 0x55, false, 0, TQualityType::QTS1, Cat(TagCategName::dcn_SingleTS1));
    EXPECT_EQ(noQuality.ToStringQuality(), "????");
    EXPECT_EQ(noQuality.Qualit, kQualityInvalid);  // without prQual the quality stays
}

TEST(IecValue, EquivalComparesQualityThenTheValueOctets) {
    const TValue1 a = Value(TagCategName::dcn_TITnorm, {1, 2}, 0x10);
    TValue1 b = a;
    EXPECT_TRUE(b.Equival(a));
    b.bv[2] = 9;  // beyond the value's length
    EXPECT_TRUE(b.Equival(a));
    b.bv[1] = 3;
    EXPECT_FALSE(b.Equival(a));
    TValue1 c = a;
    c.Qualit = 0x11;
    EXPECT_FALSE(c.Equival(a));
    TValue1 last = a;
    last.prQualit = false;
    EXPECT_FALSE(a.Equival(last));  // here a quality, there none
    EXPECT_TRUE(last.Equival(c));   // without quality the quality is ignored
}

TEST(IecValue, SetParamKeepsTimeWhenGivenZero) {
    TValue1 v;
    v.SetParam1(1, 0, true, 45000.5, TQualityType::QTS1, Cat(TagCategName::dcn_SingleTS1));
    v.SetParam1(0, 0, true, 0, TQualityType::QTS1, Cat(TagCategName::dcn_SingleTS1));
    EXPECT_EQ(v.dt, 45000.5);
    EXPECT_EQ(v.bv[0], 0);
    EXPECT_EQ(FloatOctets(12.5f), (std::array<std::uint8_t, 4>{0x00, 0x00, 0x48, 0x41}));
}

}  // namespace
}  // namespace tarvik::iec
