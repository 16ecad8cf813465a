// The ping driver ("Driver_Name" "ping"): each host of a device's table becomes a discrete tag,
// 1 or 0 by whether it answers an ICMP echo; every device polls on a thread of its own.
#pragma once

#include <string>
#include <vector>

#include "plg/ping/icmp_echo.h"
#include "plg/poll/poll_thread.h"

namespace tarvik::plg {

// One host: the tag's name, the host text and its time-out (ms).
struct TPing_poll_arr {
    std::string Name;
    std::string IP_addr;
    std::int32_t timeout = 0;
};

struct TPing_poll {
    std::string Name;
    std::string Comment_rus;
    std::int32_t Povtor_Zapros = 1;
    std::int32_t Interval = 0;  // pause after each round, s
    std::int32_t RTU_TCP = kModeNone;
    std::int32_t Ping_OK_Val = 1;  // the value of a host that answers: 1 or 0
    std::vector<TPing_poll_arr> Ping_poll_arr;
    std::int32_t Kol_Params = 0;
    std::int32_t NomerPC = 0;
    std::vector<std::int32_t> OutPointers;  // the tag-table number of each host's tag
};

void ReadPingConfig(const TJson& device, TPing_poll& rec);

// The shortest wait for an echo reply, ms, and the tries per host and round.
constexpr std::int32_t kPingMinTimeoutMs = 5000;
constexpr int kPingTries = 3;

class TPingSlot final : public TPollSlot {
  public:
    explicit TPingSlot(TPing_poll rec) : rec_(std::move(rec)) {}
    std::int32_t TypeDev() const override { return kTypePing; }
    void Poll(TPolling_dev_thread& thread, std::int32_t slot) override;
    TPing_poll& Record() { return rec_; }

  private:
    TPing_poll rec_;
    TIcmpEchoClient client_;
    bool noSocketLogged_ = false;
};

class TPingDriver final : public TPollDriver {
  public:
    const char* DriverName() const override { return "ping"; }
    std::int32_t SetUpDevice(const TJson& device, std::uint64_t nomer_dev, bool start,
                             TTagTableBuilder& table) override;
};

}  // namespace tarvik::plg
