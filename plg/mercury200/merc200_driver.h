// The Mercury 200/206 driver as the frame sees it ("Driver_Name" "Mercury_200"), and the visit of
// one meter by its poll thread.
#pragma once

#include "plg/mercury200/merc200.h"
#include "plg/poll/meter_parts.h"

namespace tarvik::plg {

// One meter on a poll thread.
class TMerc200Slot final : public TMeterSlot {
  public:
    explicit TMerc200Slot(TMerc200 rec) : rec_(std::move(rec)) {}
    std::int32_t TypeDev() const override { return kTypeMercury200; }
    bool SerialSettings(std::int32_t& baud, std::string& parity) const override {
        baud = rec_.skorost;
        parity = rec_.parity;
        return true;
    }
    void Poll(TPolling_dev_thread& thread, std::int32_t slot) override;
    TMerc200& Record() { return rec_; }

  private:
    void SetMercury200Time(TPolling_dev_thread& th);
    TBytes Exchange(TPolling_dev_thread& th, const TBytes& frame);

    TMerc200 rec_;
};

class TMerc200Driver final : public TPollDriver {
  public:
    const char* DriverName() const override { return "Mercury_200"; }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
};

}  // namespace tarvik::plg
