#include "iec101_slave/link/iec101_objects.h"

#include <algorithm>
#include <span>

#include "iec/base/cp56time.h"

namespace tarvik::iec101 {

void TIecDevice::SetParamDefault() {
    *this = TIecDevice();
    LinkAddress = 100;
    sz_InfObjAddress = 2;
    sz_LinkAddress = 1;
}

void TIecDevice::SetParam(const TIecDevice& d) {
    Name = d.Name;
    LinkAddress = d.LinkAddress;
    KPAddress2 = d.LinkAddress;
    LinkTimeOut = d.LinkTimeOut;
    PollingCycle = d.PollingCycle;
    Retries = d.Retries;
    sz_LinkAddress = d.sz_LinkAddress;
    sz_InfObjAddress = d.sz_InfObjAddress;
    sz_ASDUAddress = d.sz_ASDUAddress;
    sz_PrichinaPeredachi = d.sz_PrichinaPeredachi;
    opros_na_ustr = d.opros_na_ustr;
    tu_bit_QU = d.tu_bit_QU;
    ConfirmationTimeout = d.ConfirmationTimeout;
    TerminationTimeout = d.TerminationTimeout;
    First_opros = d.First_opros;
    Interval_opros_100 = d.Interval_opros_100;
    Interval_opros_counters_101 = d.Interval_opros_counters_101;
    Interval_opros_address_102 = d.Interval_opros_address_102;
}

namespace {

bool Known101(std::int32_t code) {
    return !((code >= 58 && code <= 64) || code == 107);
}

}  // namespace

const iec::TTypeIdent* FindTypeIdent101(std::int32_t code) {
    if (!Known101(code)) return nullptr;
    return iec::IecTypeIdents().FindTypeIdent(code);
}

std::int32_t TypeIdent101Count() {
    const iec::TTypeIdentList& all = iec::IecTypeIdents();
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < all.Count(); ++i)
        if (Known101(all[i].Code)) ++n;
    return n;
}

TIEC_ASDU::TIEC_ASDU(std::int32_t kpAddress, std::int32_t commonAddress, std::int32_t type,
                     std::uint8_t qualifier, std::uint8_t cause, std::int32_t len, std::int32_t objectAddress)
    : SeqNumb(qualifier),
      COT(cause),
      KpAddress1(kpAddress),
      LinkAddress(commonAddress),
      lenData(std::max(len, 0)),
      Data1(static_cast<std::size_t>(std::max(len, 0)), 0),
      typeCode(type),
      ptid(FindTypeIdent101(type)),
      SQ(static_cast<std::uint8_t>(qualifier >> 7)),
      nelem(static_cast<std::uint8_t>(qualifier & 0x7F)),
      BlockAddress(objectAddress) {}

TIEC_ASDU::TIEC_ASDU(std::int32_t kpAddress, std::int32_t commonAddress, std::int32_t type,
                     std::uint8_t qualifier, std::uint8_t cause, std::int32_t len, std::int32_t objectAddress,
                     const TACOMDATA& data)
    : TIEC_ASDU(kpAddress, commonAddress, type, qualifier, cause, len, objectAddress) {
    std::copy_n(data.begin(), std::min<std::size_t>(Data1.size(), data.size()), Data1.begin());
}

void DateTimeToCP56(std::uint8_t* bytes, rtl::TDateTime dt) {
    iec::PackCp56Time(std::span<std::uint8_t, iec::kCp56Length>(bytes, iec::kCp56Length), dt);
}

void CP56ToDateTime(const std::uint8_t* bytes, rtl::TDateTime& dt) {
    iec::UnpackCp56Time(std::span<const std::uint8_t, iec::kCp56Length>(bytes, iec::kCp56Length), dt);
}

}  // namespace tarvik::iec101
