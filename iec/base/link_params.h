// The parameters of one IEC 60870-5 link, copied by value into every object that keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::iec {

constexpr std::int32_t kMaxPrmnText = 32;  // characters of Name and Host

struct TPrmn {
    std::string Name;  // at most kMaxPrmnText characters
    std::string Host;  // host name or IP address of the peer or of the local end
    std::int32_t Port = 0;
    std::int32_t t0 = 0, t1 = 0, t2 = 0, t3 = 0;  // time-outs, ms
    std::int32_t kMax = 0, wMax = 0;              // IEC 60870-5-104 windows k and w
    std::int32_t ReceiveBufferLength = 0;
    std::int32_t OriginatorAddress = 0;
    std::int32_t LinkAddress1 = 0;
    std::int32_t sz_LinkAddress = 0;  // bytes of the link address
    std::int32_t PollingCycle = 0;
    std::int32_t ConfirmationTimeout = 0;
    std::int32_t TerminationTimeout = 0;
    std::int32_t RetryCount = 0;
    std::int32_t RetryTimeOut = 0;
    std::int32_t CommonAsduAddress = 0;
    std::int32_t sz_ASDUAddress = 0;    // bytes of the common address of the ASDU
    std::int32_t sz_InfObjAddress = 0;  // bytes of the information object address
    std::int32_t sz_COT = 0;            // bytes of the cause of transmission
    bool ClockSinhronizationCheck = false;
    std::int32_t ClockSinhronizationTime = 0;
    std::int32_t prWork1 = 0;
};

constexpr std::int32_t kLinkKind104 = 104;

// Defaults of a link. Kind 104: "Client104", the host (cut to 32 characters), port, time-outs given
// in seconds, windows k and w, address sizes 3/0/2/2. Any other kind: "Master101", address sizes
// 2/1/1/1; host, port, time-outs and windows stay. Both: confirmation 5000 ms, termination
// 30000 ms, common address 3, originator 0, clock check off every 30.
void FillDefaultPrmn(TPrmn& prm, std::int32_t kind, std::string_view host, std::int32_t port, std::int32_t k,
                     std::int32_t w, std::int32_t t0, std::int32_t t1, std::int32_t t2, std::int32_t t3);

}  // namespace tarvik::iec
