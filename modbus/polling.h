// Start and stop of polling: the device table becomes running poll threads, one per
// transmission path (serial port, or TCP address and port), each with its own device copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modbus/model.h"
#include "modbus/poll_thread.h"

namespace tarvik::modbus {

// Numbers the tags of the device table: a counter from 99, +2 per device (its Poz_Alarm), +1 per
// group, +1 per tag (its Nomer_IN_Values, recorded in Sootv_Tag_REG). Throws std::runtime_error
// when a number would exceed kMaxTagNumber.
void NumberTags(TModbusTables& t);

class TPolling {
  public:
    explicit TPolling(TModbusTables& tables = MB()) : t_(tables) {}
    ~TPolling() { Stop_Polling(); }
    TPolling(const TPolling&) = delete;
    TPolling& operator=(const TPolling&) = delete;

    // Waits for the threads of a previous run, numbers the tags, places every device on the
    // thread of its path and starts the threads. A device that cannot be placed (its path already
    // has kMaxDevicesInThread devices, or kMaxPollThreads paths exist) is logged to
    // log_service.txt and left out; the others are polled. `deliver` receives every group read.
    void Start_Polling(std::string& errors, const TResultSink& deliver);
    // Drops the queued writes, ends every poll thread and waits for it.
    void Stop_Polling();

    bool Running() const { return running_; }
    std::int32_t Kol_Opros_threads() const { return static_cast<std::int32_t>(threads_.size()); }
    const TOpros_device& Thread(std::int32_t j) const { return *threads_.at(j - 1); }
    // Devices left out by the last start (indices in ModBus_dev).
    const std::vector<std::int32_t>& NotPlaced() const { return notPlaced_; }

  private:
    TModbusTables& t_;
    std::vector<std::unique_ptr<TOpros_device>> threads_;
    std::vector<std::int32_t> notPlaced_;
    bool running_ = false;
};

}  // namespace tarvik::modbus
