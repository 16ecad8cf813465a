#include "iec/config/kp_list.h"

#include <cstdio>

#include "iec/base/messages.h"
#include "iec/base/text_tools.h"

namespace tarvik::iec {

TKpEthernet::TKpEthernet(std::int32_t AID, std::int32_t AsstID, KpTypeAddr Akpta, std::string_view ANameKp,
                         std::string_view AIPAddress, std::int32_t APort)
    : ID(AID), sstID(AsstID), kpta(Akpta), Name(ANameKp), IPAddress(AIPAddress), Port(APort) {}

std::string TKpEthernet::ToString() const {
    char head[40];
    std::snprintf(head, sizeof head, "%2d (%3d) ", ID, sstID);
    return head + KpAddrKindText(kpta) + FitText(Name, 24) + FitText(IPAddress, 16) + std::to_string(Port);
}

std::string TKpEthernet::ToStringFile() const {
    return "KP," + std::to_string(ID) + "," + std::to_string(sstID) + "," +
           std::to_string(static_cast<int>(kpta)) + "," + Name + "," + IPAddress;
}

std::string TKpList::Add(std::unique_ptr<TKpEthernet> kp) {
    if (Count() >= capacity_) return IecErrList().GetMess(1001);  // kp is freed here
    List.push_back(std::move(kp));
    return {};
}

TKpEthernet* TKpList::FindKP_sstID(std::int32_t sstID) const {
    for (const auto& kp : List)
        if (kp->sstID == sstID) return kp.get();
    return nullptr;
}

TKpEthernet* TKpList::FindKP_KpID(std::int32_t KpID) const {
    for (const auto& kp : List)
        if (kp->ID == KpID) return kp.get();
    return nullptr;
}

TKpEthernet* TKpList::FindKP_KpName(std::string_view AName) const {
    for (const auto& kp : List)
        if (kp->Name == AName) return kp.get();
    return nullptr;
}

TKpEthernet* TKpList::GetIndKP(std::int32_t ind) const {
    return ind >= 0 && ind < Count() ? List[static_cast<std::size_t>(ind)].get() : nullptr;
}

TKpEthernet* TKpList::NextKp(const TKpEthernet* pkp0) const {
    for (std::size_t i = 0; i + 1 < List.size(); ++i)
        if (List[i].get() == pkp0) return List[i + 1].get();
    return nullptr;
}

}  // namespace tarvik::iec
