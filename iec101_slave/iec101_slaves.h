// The server's IEC 60870-5-101 slaves: one thread per configured slave owns its serial port,
// its FT1.2 link and its device settings; the start builds every slave's signal table from the
// tag store, the change handler pushes each change of a bound tag into the tables, and commands
// received from a master go to the tags through the command path.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "core/service/services.h"
#include "core/values/value_consumers.h"

namespace tarvik::iec101 {

class TIEC101;

class TIec101SlaveServer : public core::TIec101Slaves, public core::TIec101Out {
  public:
    TIec101SlaveServer();
    ~TIec101SlaveServer() override;
    TIec101SlaveServer(const TIec101SlaveServer&) = delete;
    TIec101SlaveServer& operator=(const TIec101SlaveServer&) = delete;

    void StartIec101Slaves() override;
    void StopIec101Slaves() override;
    bool ExchangeLog() const override { return exchangeLog_; }
    void SetExchangeLog(bool on) override { exchangeLog_ = on; }
    void SetIec101SlaveValue(int kind, std::int32_t address, std::int32_t nomer, std::int32_t quality,
                             core::TDateTime time, double valueF, std::int32_t valueTs,
                             std::int32_t nomerInSlave101) override;

    // Slaves 1..count as configured at the last start.
    int SlaveCount() const;
    // The slave's port is open and served (start_ok).
    bool Serving(int slave) const;
    // Pause before a port that failed is opened again (milliseconds).
    void SetPortRetryMs(int ms) { portRetryMs_ = ms; }
    // A copy of the signal table of a slave (from index 1), for tests and diagnostics.
    std::vector<struct Tiec101_tag> Signals(int slave) const;

  private:
    class TSlave;
    std::atomic<bool> exchangeLog_{false};
    std::atomic<bool> IEC101_ready{false};
    std::atomic<int> portRetryMs_{5000};
    mutable std::shared_mutex slavesLock_;  // the list itself: changed only by start and stop
    std::vector<std::unique_ptr<TSlave>> slaves_;
};

}  // namespace tarvik::iec101
