// Ranges of a measured value: raw, engineering, warning and alarm.
#pragma once

#include <string>

namespace tarvik::iec {

struct TTitBound {
    double RawMin = 0, RawMax = 0;
    double EngMin = 0, EngMax = 0;
    double PredMin = 0, PredMax = 0;  // warning range
    double AvarMin = 0, AvarMax = 0;  // alarm range

    TTitBound() = default;
    // Stores the eight values when prcontrol, else leaves all 0.
    TTitBound(bool prcontrol, double ARawMin, double ARawMax, double AEngMin, double AEngMax, double APredMin,
              double APredMax, double AAvarMin, double AAvarMax);

    void SetValue(double ARawMin, double ARawMax, double AEngMin, double AEngMax, double APredMin,
                  double APredMax, double AAvarMin, double AAvarMax);
    void SetRawDiap(double AMin, double AMax) { RawMin = AMin, RawMax = AMax; }
    void SetEngDiap(double AMin, double AMax) { EngMin = AMin, EngMax = AMax; }

    double CalcStepRaw(double PercentStep) const { return (RawMax - RawMin) / 100 * PercentStep; }
    double LimitPredupr(double Value) const;
    double LimitAvar(double Value) const;
    double LimitEng(double Value) const;
    // The middle of the warning range (of the engineering range when the warning range is empty),
    // taken to the raw range when it has one and prRaw is false.
    double NormValue(bool prRaw) const;
    // " %f/%f/%f/%f/%f/%f" of the engineering, warning and alarm ranges, two decimals each.
    std::string toTxtString() const;
};

}  // namespace tarvik::iec
