// The Milur 307 driver as the frame sees it ("Driver_Name" "Milur_307"), and the visit of one
// meter by its poll thread: the login, the parameter requests and the daily clock check.
#pragma once

#include "plg/milur307/milur307.h"
#include "plg/poll/meter_parts.h"

namespace tarvik::plg {

// One meter on a poll thread.
class TMilurSlot final : public TMeterSlot {
  public:
    explicit TMilurSlot(TMilur rec) : rec_(std::move(rec)) {}
    std::int32_t TypeDev() const override { return kTypeMilur307; }
    bool SerialSettings(std::int32_t& baud, std::string& parity) const override {
        baud = rec_.skorost;
        parity = rec_.parity;
        return true;
    }
    void Poll(TPolling_dev_thread& thread, std::int32_t slot) override;
    TMilur& Record() { return rec_; }

  private:
    bool Login(TPolling_dev_thread& th);
    void SyncMilurClock(TPolling_dev_thread& th);
    // Sends the frame and reads the answer; the answer is good when its CRC is right and it
    // begins with the meter's address and the frame's command (and parameter, `echoed` bytes).
    bool Exchange(TPolling_dev_thread& th, const TBytes& frame, std::size_t echoed, TBytes& answer,
                  std::size_t hidden = 0);

    TMilur rec_;
};

class TMilur307Driver final : public TPollDriver {
  public:
    const char* DriverName() const override { return "Milur_307"; }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
};

}  // namespace tarvik::plg
