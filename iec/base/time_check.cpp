#include "iec/base/time_check.h"

#include <cmath>

namespace tarvik::iec {

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int32_t kDateDelta = 693594;  // days from 1 January of year 1 (plus one) to 30.12.1899

}  // namespace

TTimeStamp DateTimeToTimeStamp(rtl::TDateTime dt) {
    const std::int64_t ms = std::isfinite(dt) ? std::llround(dt * rtl::kMSecsPerDay) : 0;
    std::int64_t days = ms / kMsPerDay;
    std::int64_t msOfDay = ms % kMsPerDay;
    if (msOfDay < 0) msOfDay = -msOfDay;  // before 1899 the time of day is the fraction's magnitude
    return {static_cast<std::int32_t>(msOfDay), static_cast<std::int32_t>(days + kDateDelta)};
}

TTimeChecker::TTimeChecker(bool start) {
    if (start) Start();
}

void TTimeChecker::Start(rtl::TDateTime dt) {
    if (dt == 0) dt = rtl::Now();
    tmstamp0 = DateTimeToTimeStamp(dt);
    prStart = true;
}

std::int32_t TTimeChecker::TimeFromStart(rtl::TDateTime& dt) const {
    dt = rtl::Now();
    const TTimeStamp now = DateTimeToTimeStamp(dt);
    std::int32_t elapsed = now.Time - tmstamp0.Time;
    if (now.Date > tmstamp0.Date) elapsed += static_cast<std::int32_t>(kMsPerDay);
    return elapsed;
}

bool TTimeCheckPause::CheckExpire(std::int32_t pause, bool prRestart) {
    rtl::TDateTime now = 0;
    if (TimeFromStart(now) <= pause) return false;
    if (prRestart)
        Start(now);
    else
        Stop();
    return true;
}

std::string TTimeTrace::Check(std::int32_t& delta) {
    if (!prStart) return {};
    rtl::TDateTime now = 0;
    delta = TimeFromStart(now);
    Start(now);
    return "t=" + std::to_string(delta) + "ms";
}

std::int32_t TTraceTraffic::GetTraffic() {
    std::int32_t elapsed = 0;
    timer.Check(elapsed);
    if (elapsed > 0) {
        Traffic = static_cast<std::int32_t>(static_cast<std::int64_t>(nnBytes) * 1000 / elapsed);
        nnBytes = 0;
    }
    return Traffic;
}

}  // namespace tarvik::iec
