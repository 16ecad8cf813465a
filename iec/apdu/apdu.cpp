#include "iec/apdu/apdu.h"

#include <algorithm>

#include "platform/rtl/text.h"

namespace tarvik::iec {

namespace {

constexpr std::int32_t kCotAndOriginator = 2;  // the image always carries a two-byte cause

// The 15-bit number of a control-field pair, low byte first, shifted right by one bit.
std::int32_t SeqNumber(std::uint8_t low, std::uint8_t high) {
    return ((high << 8) | low) >> 1;
}

}  // namespace

T104APDU::T104APDU(std::span<const std::uint8_t> pData, std::int32_t ind_t, std::int32_t AlenData,
                   std::string_view, std::int32_t) {
    if (ind_t < 0 || AlenData < 0 || AlenData > kMaxApduLength ||
        static_cast<std::size_t>(ind_t) > pData.size() ||
        pData.size() - static_cast<std::size_t>(ind_t) < static_cast<std::size_t>(AlenData))
        return;
    std::copy_n(pData.begin() + ind_t, AlenData, Data.begin());
    lenData = AlenData;
}

T104APDU::T104APDU(const TIEC_ASDUt& pasdu) {
    const TPrmn& p = pasdu.prm;
    const std::int32_t size =
        kApciLength + 2 + kCotAndOriginator + p.sz_ASDUAddress + p.sz_InfObjAddress + pasdu.lenData();
    if (!pasdu.ptid || p.sz_ASDUAddress < 0 || p.sz_ASDUAddress > 2 || p.sz_InfObjAddress < 1 ||
        p.sz_InfObjAddress > 3 || size > kMaxApduLength)
        return;
    std::size_t i = 0;
    Data[i++] = kApduStart;
    Data[i++] = static_cast<std::uint8_t>(size - 2);
    i += 4;  // control field
    Data[i++] = static_cast<std::uint8_t>(pasdu.ptid->Code);
    Data[i++] = pasdu.SeqNumb1;
    Data[i++] = static_cast<std::uint8_t>(pasdu.COT);
    Data[i++] = static_cast<std::uint8_t>(p.OriginatorAddress);
    for (std::int32_t k = 0; k < p.sz_ASDUAddress; ++k)
        Data[i++] = static_cast<std::uint8_t>(pasdu.ASDUAddress >> (8 * k));
    for (std::int32_t k = 0; k < p.sz_InfObjAddress; ++k)
        Data[i++] = static_cast<std::uint8_t>(pasdu.ObjAddress >> (8 * k));
    std::copy(pasdu.Data1.begin(), pasdu.Data1.end(), Data.begin() + static_cast<std::ptrdiff_t>(i));
    lenData = size;
}

void T104APDU::GetFromAPCI(std::uint8_t format, std::int32_t& a, std::int32_t& b) const {
    if (format == kFormatI) {
        a = SeqNumber(Data[2], Data[3]);
        b = SeqNumber(Data[4], Data[5]);
    } else if (format == kFormatS) {
        a = 0;
        b = SeqNumber(Data[4], Data[5]);
    }
}

std::string T104APDU::toString(std::string_view mess) const {
    return rtl::BytesToHex(Bytes(), mess);
}

}  // namespace tarvik::iec
