#include "iec/config/tit_bound.h"

#include <algorithm>

#include "platform/rtl/numbers.h"

namespace tarvik::iec {

namespace {

double Clamp(double value, double min, double max) {
    return value < min ? min : (value > max ? max : value);
}

}  // namespace

TTitBound::TTitBound(bool prcontrol, double ARawMin, double ARawMax, double AEngMin, double AEngMax,
                     double APredMin, double APredMax, double AAvarMin, double AAvarMax) {
    if (prcontrol) SetValue(ARawMin, ARawMax, AEngMin, AEngMax, APredMin, APredMax, AAvarMin, AAvarMax);
}

void TTitBound::SetValue(double ARawMin, double ARawMax, double AEngMin, double AEngMax, double APredMin,
                         double APredMax, double AAvarMin, double AAvarMax) {
    RawMin = ARawMin, RawMax = ARawMax;
    EngMin = AEngMin, EngMax = AEngMax;
    PredMin = APredMin, PredMax = APredMax;
    AvarMin = AAvarMin, AvarMax = AAvarMax;
}

double TTitBound::LimitPredupr(double Value) const {
    return Clamp(Value, PredMin, PredMax);
}
double TTitBound::LimitAvar(double Value) const {
    return Clamp(Value, AvarMin, AvarMax);
}
double TTitBound::LimitEng(double Value) const {
    return Clamp(Value, EngMin, EngMax);
}

double TTitBound::NormValue(bool prRaw) const {
    const double mid = PredMax - PredMin > 0 ? (PredMin + PredMax) / 2 : (EngMin + EngMax) / 2;
    if (!(RawMax - RawMin > 0)) return mid;
    if (!prRaw && EngMax - EngMin != 0) return RawMin + (RawMax - RawMin) / (EngMax - EngMin) * mid;
    return (RawMin + RawMax) / 2;
}

std::string TTitBound::toTxtString() const {
    std::string out = " ";
    const double values[] = {EngMin, EngMax, PredMin, PredMax, AvarMin, AvarMax};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        if (i > 0) out += '/';
        out += rtl::FormatFixed(values[i], 2);
    }
    return out;
}

}  // namespace tarvik::iec
