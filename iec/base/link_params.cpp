#include "iec/base/link_params.h"

#include "platform/rtl/text.h"

namespace tarvik::iec {

void FillDefaultPrmn(TPrmn& prm, std::int32_t kind, std::string_view host, std::int32_t port, std::int32_t k,
                     std::int32_t w, std::int32_t t0, std::int32_t t1, std::int32_t t2, std::int32_t t3) {
    if (kind == kLinkKind104) {
        prm.Name = "Client104";
        prm.Host = rtl::Copy(host, 1, kMaxPrmnText);
        prm.Port = port;
        prm.t0 = t0 * 1000;
        prm.t1 = t1 * 1000;
        prm.t2 = t2 * 1000;
        prm.t3 = t3 * 1000;
        prm.kMax = k;
        prm.wMax = w;
        prm.ReceiveBufferLength = 100;
        prm.sz_InfObjAddress = 3;
        prm.sz_LinkAddress = 0;
        prm.sz_ASDUAddress = 2;
        prm.sz_COT = 2;
        prm.RetryCount = 3;
        prm.RetryTimeOut = 20000;
    } else {
        prm.Name = "Master101";
        prm.sz_InfObjAddress = 2;
        prm.sz_LinkAddress = 1;
        prm.sz_ASDUAddress = 1;
        prm.sz_COT = 1;
        prm.RetryCount = 3;
        prm.RetryTimeOut = 2000;
    }
    prm.ConfirmationTimeout = 5000;
    prm.TerminationTimeout = 30000;
    prm.CommonAsduAddress = 3;
    prm.OriginatorAddress = 0;
    prm.ClockSinhronizationCheck = false;
    prm.ClockSinhronizationTime = 30;
}

}  // namespace tarvik::iec
