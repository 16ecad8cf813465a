// Controlled stations reached over the network, in a list of fixed capacity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iec/base/limits.h"
#include "iec/config/arm_types.h"

namespace tarvik::iec {

struct TKpEthernet {
    TKpEthernet(std::int32_t AID, std::int32_t AsstID, KpTypeAddr Akpta, std::string_view ANameKp,
                std::string_view AIPAddress, std::int32_t APort);

    // "%2d (%3d) " of ID and sstID, the kind text, Name fitted to 24, IPAddress to 16, the port.
    std::string ToString() const;
    // "KP,<ID>,<sstID>,<kind position>,<Name>,<IPAddress>".
    std::string ToStringFile() const;

    std::int32_t ID;     // KP number
    std::int32_t sstID;  // station number
    KpTypeAddr kpta;
    std::string Name;
    std::string IPAddress;
    std::int32_t Port;
    bool prPresent = false;
};

class TKpList {
  public:
    explicit TKpList(std::int32_t capacity = kKpListSize) : capacity_(capacity) {}

    // Appends the entry and returns ""; when the list is full the entry is freed and the text of
    // message 1001 is returned.
    std::string Add(std::unique_ptr<TKpEthernet> kp);
    TKpEthernet* FindKP_sstID(std::int32_t sstID) const;
    TKpEthernet* FindKP_KpID(std::int32_t KpID) const;
    TKpEthernet* FindKP_KpName(std::string_view AName) const;
    TKpEthernet* GetIndKP(std::int32_t ind) const;  // nullptr outside 0..Count-1
    TKpEthernet* FirstKp() const { return GetIndKP(0); }
    // The entry after pkp0, nullptr when pkp0 is the last entry or none of the list.
    TKpEthernet* NextKp(const TKpEthernet* pkp0) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    std::int32_t Capacity() const { return capacity_; }
    void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }
    void Clear() { List.clear(); }

  private:
    std::vector<std::unique_ptr<TKpEthernet>> List;
    std::int32_t capacity_;
};

}  // namespace tarvik::iec
