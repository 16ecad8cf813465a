#include "iec/signals/value.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rtl/numbers.h"

namespace tarvik::iec {

namespace {

using C = TagCategName;

const char* const kSingleTexts[2] = {"откл", "вкл "};
const char* const kDoubleTexts[4] = {"не опред.", "откл", "вкл ", "переходн."};

// "N=v, " for a non-zero field of the quality octet, "," for a zero one.
std::string BitsToText(std::string_view name, std::uint8_t quality, std::uint8_t mask) {
    const int v = (quality & mask) >> std::countr_zero(mask);
    return v != 0 ? std::string(name) + "=" + std::to_string(v) + ", " : std::string(",");
}

struct Field {
    const char* name;
    std::uint8_t mask;
};

std::string Fields(std::uint8_t quality, std::initializer_list<Field> fields) {
    std::string out = " (";
    for (const Field& f : fields) out += BitsToText(f.name, quality, f.mask);
    return out + ")";
}

}  // namespace

std::array<std::uint8_t, 4> FloatOctets(float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

float OctetsToFloat(std::span<const std::uint8_t, 4> b) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16)) |
                                (static_cast<std::uint32_t>(b[3]) << 24));
}

std::int32_t IntegerValue(const TValue1& v) {
    if (!v.pdc) return 0;
    const auto& b = v.bv;
    switch (v.pdc->tcName) {
        case C::dcn_SingleTS1:
        case C::dcn_TS8a:
            return b[0] & 1;
        case C::dcn_DoubleTS:
            return b[0] & 3;
        case C::dcn_TITnorm:
            return static_cast<std::int16_t>(b[0] | (b[1] << 8));
        case C::dcn_TII: {
            const std::int32_t magnitude = b[0] | (b[1] << 8) | (b[2] << 16) | ((b[3] & 0x7F) << 24);
            return (b[3] & 0x80) != 0 ? -magnitude : magnitude;
        }
        case C::dcn_Diskr7: {
            const int n = b[0] & 0x3F;
            return (b[0] & 0x40) != 0 ? -1 - n : n;
        }
        default:
            return 0;
    }
}

double RealValue(const TValue1& v) {
    if (!v.pdc) return 0;
    switch (v.pdc->tcName) {
        case C::dcn_TITscale1: {
            const double value = static_cast<std::int16_t>(v.bv[0] | (v.bv[1] << 8));
            static constexpr double kFactors[4] = {1, 0.1, 0.01, 0.001};
            return value * kFactors[(v.Qualit & 6) / 2];
        }
        case C::dcn_TITfloat:
            return OctetsToFloat(std::span<const std::uint8_t, 4>(v.bv.data(), 4));
        default:
            return IntegerValue(v);
    }
}

void TValue1::SetParam1(std::uint8_t bt, std::uint8_t Quality, bool prQual, rtl::TDateTime Adt,
                        TQualityType Aqtype, const TTagCategory* Apdc) {
    qtype = Aqtype;
    pdc = Apdc;
    if (prQual) {
        prQualit = true;
        Qualit = Quality;
    }
    bv[0] = bt;
    if (Adt != 0) dt = Adt;
}

void TValue1::SetParam1(std::span<const std::uint8_t> value, std::uint8_t Quality, bool prQual,
                        rtl::TDateTime Adt, TQualityType Aqtype, const TTagCategory* Apdc) {
    SetParam1(value.empty() ? std::uint8_t{0} : value[0], Quality, prQual, Adt, Aqtype, Apdc);
    const std::size_t n = std::min({value.size(), bv.size(), static_cast<std::size_t>(valuelen())});
    std::copy_n(value.begin(), n, bv.begin());
}

bool TValue1::Equival(const TValue1& LastValue) const {
    if (prQualit && (!LastValue.prQualit || LastValue.Qualit != Qualit)) return false;
    const auto n = static_cast<std::size_t>(std::clamp(valuelen(), 0, 8));
    return std::equal(bv.begin(), bv.begin() + static_cast<std::ptrdiff_t>(n), LastValue.bv.begin());
}

bool TValue1::GetTsValue(std::int32_t& ival) const {
    ival = -1;
    if (!pdc) return false;
    if (pdc->tcName == C::dcn_SingleTS1 || pdc->tcName == C::dcn_TS8a || pdc->tcName == C::dcn_DoubleTS) {
        ival = IntegerValue(*this);
        return true;
    }
    return false;
}

bool TValue1::GetTitValue(double& fval) const {
    fval = 0;
    if (!pdc || (pdc->tcName != C::dcn_TITscale1 && pdc->tcName != C::dcn_TITfloat)) return false;
    fval = RealValue(*this);
    return true;
}

std::string TValue1::ToStringValue() const {
    if (!pdc) return "????";
    switch (pdc->tcName) {
        case C::dcn_SingleTS1:
        case C::dcn_TS8a:
            return kSingleTexts[IntegerValue(*this)];
        case C::dcn_DoubleTS:
            return kDoubleTexts[IntegerValue(*this)];
        case C::dcn_TITnorm:
        case C::dcn_TII:
        case C::dcn_Diskr7:
            return std::to_string(IntegerValue(*this));
        case C::dcn_TITscale1:
        case C::dcn_TITfloat:
            return rtl::FormatFixed(RealValue(*this), 3, 8);
        default:
            return "!!!! не определен вывод величины";
    }
}

std::string TValue1::ToStringQuality() const {
    if (!pdc) return "----";
    if (!prQualit) return "????";
    const std::uint8_t q = Qualit;
    std::string out = rtl::IntToHex(q, 2);
    switch (qtype) {
        case TQualityType::Q0:
            return out + " ()";
        case TQualityType::Q1:
            return out;
        case TQualityType::QTS1:
        case TQualityType::QTS2:
            return out +
                   Fields(
                       q,
                       {{"GN", 0x04}, {"IN", 0x08}, {"BL", 0x10}, {"SB", 0x20}, {"NT", 0x40}, {"IV", 0x80}});
        case TQualityType::QBITS:
            return out + Fields(q, {{"OV", 0x01}, {"BL", 0x10}, {"SB", 0x20}, {"NT", 0x40}, {"IV", 0x80}});
        case TQualityType::Q8TII:
            return out + Fields(q, {{"SQ", 0x1F}, {"CY", 0x20}, {"CA", 0x40}, {"IV", 0x80}});
        case TQualityType::Q8I:
        case TQualityType::Q8R:
            return out +
                   Fields(
                       q,
                       {{"OV", 0x01}, {"AV", 0x08}, {"BL", 0x10}, {"SB", 0x20}, {"NT", 0x40}, {"IV", 0x80}});
        case TQualityType::Q8F:
            return out + Fields(q, {{"OV", 0x01},
                                    {"ZP", 0x06},
                                    {"AV", 0x08},
                                    {"BL", 0x10},
                                    {"SB", 0x20},
                                    {"NT", 0x40},
                                    {"IV", 0x80}});
        case TQualityType::Q1S:
            return out + " ???? не определен вывод качества";
    }
    return out;
}

}  // namespace tarvik::iec
