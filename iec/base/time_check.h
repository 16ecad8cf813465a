// Millisecond timers on the local clock (rtl::Now, which tests may replace) and a traffic meter.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace tarvik::iec {

// A date-time as two counts: milliseconds since midnight, and days since 1 January of year 1
// plus one.
struct TTimeStamp {
    std::int32_t Time = 0;
    std::int32_t Date = 0;
};
TTimeStamp DateTimeToTimeStamp(rtl::TDateTime dt);

class TTimeChecker {
  public:
    explicit TTimeChecker(bool prStart = false);

    // dt 0 means now.
    void Start(rtl::TDateTime dt = 0);
    void Stop() { prStart = false; }
    bool Started() const { return prStart; }
    // Milliseconds of the day now minus those of the start, plus one day when today is later than
    // the start's date (once, however many days passed); dt receives now. Ignores Started.
    std::int32_t TimeFromStart(rtl::TDateTime& dt) const;

  protected:
    TTimeStamp tmstamp0;
    bool prStart = false;
};

class TTimeCheckPause : public TTimeChecker {
  public:
    using TTimeChecker::TTimeChecker;
    // True when more than `pause` ms have passed; the timer is then stopped, or restarted at the
    // time just read when prRestart. Ignores Started: callers test it themselves.
    bool CheckExpire(std::int32_t pause, bool prRestart);
};

class TTimeTrace : public TTimeChecker {
  public:
    using TTimeChecker::TTimeChecker;
    // When started: delta := ms since the start, restart, "t=<delta>ms". When stopped: "" and
    // delta untouched.
    std::string Check(std::int32_t& delta);
};

// Bytes per second between two readings.
class TTraceTraffic {
  public:
    TTraceTraffic() : timer(true) {}

    void AddBytes(std::int32_t bytes) { nnBytes += bytes; }
    // Bytes × 1000 / elapsed ms since the last reading (the count starts again); the previous
    // value when no time has passed.
    std::int32_t GetTraffic();

  private:
    std::int32_t nnBytes = 0;
    TTimeTrace timer;
    std::int32_t Traffic = 0;
};

}  // namespace tarvik::iec
