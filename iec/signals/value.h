// One value of a signal as raw IEC octets with its quality and time, and its texts.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "iec/signals/categories.h"
#include "iec/types/type_ident.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec {

constexpr std::uint8_t kQualityInvalid = 0x80;  // IV bit of a quality octet

struct TValue1 {
    const TTagCategory* ptc = nullptr;  // the signal's class (IecTagClasses)
    const TTagCategory* pdc = nullptr;  // the value's category (IecValueCategories); none until a value
    TQualityType qtype = TQualityType::Q0;
    std::array<std::uint8_t, 8> bv{};  // the raw value; the first valuelen() octets count
    std::array<std::uint8_t, 8> bout1{};
    bool prQualit = false;  // a quality octet is present
    std::uint8_t Qualit = kQualityInvalid;
    rtl::TDateTime dt = 0;

    std::int32_t valuelen() const { return pdc ? pdc->valuelen : 0; }
    void Init(const TTagCategory* Aptc) { ptc = Aptc; }
    // Sets qtype and pdc; the quality only when prQual; the first octet; dt unless it is 0.
    void SetParam1(std::uint8_t bt, std::uint8_t Quality, bool prQual, rtl::TDateTime Adt,
                   TQualityType Aqtype, const TTagCategory* Apdc);
    // The same with the first valuelen octets of pdc taken from `value` (which holds them).
    void SetParam1(std::span<const std::uint8_t> value, std::uint8_t Quality, bool prQual, rtl::TDateTime Adt,
                   TQualityType Aqtype, const TTagCategory* Apdc);
    // With a quality octet here, the last value must carry the same one; then the first valuelen
    // octets decide. A value without quality octet ignores quality.
    bool Equival(const TValue1& LastValue) const;
    // Single and 8-point values give octet 0 and 1, double points octet 0 and 3; false (ival -1)
    // for other categories.
    bool GetTsValue(std::int32_t& ival) const;
    // Scaled and short float values; false (fval 0) for other categories.
    bool GetTitValue(double& fval) const;
    std::string ToStringValue() const;
    std::string ToStringQuality() const;
};

// The numbers of a raw value by its category: the integer ones (points, integrated totals,
// discrete, normalised) and the real ones (normalised, scaled, short float). A scaled value is a
// signed 16-bit number, times 0.1, 0.01 or 0.001 when bits 1-2 of the quality octet are 1, 2 or 3.
std::int32_t IntegerValue(const TValue1& v);
double RealValue(const TValue1& v);

// The value octets of a short float, low octet first.
std::array<std::uint8_t, 4> FloatOctets(float value);
float OctetsToFloat(std::span<const std::uint8_t, 4> bytes);

}  // namespace tarvik::iec
