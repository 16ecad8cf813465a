// One IEC 60870-5-104 APDU as the byte image that travels on the wire:
//   0 start byte 0x68; 1 length of the rest (the image's length - 2); 2-5 control field:
//     I format: N(S) << 1 in bytes 2-3, N(R) << 1 in bytes 4-5 (low byte first);
//     S format: 0x01, 0x00, then N(R) << 1;
//     U format: the function code with bits 0 and 1 set, then three zero bytes;
//   6.. the ASDU: type, qualifier, cause, originator, common address (sz_ASDUAddress bytes),
//     the first object's address (sz_InfObjAddress bytes), then the ASDU's Data1.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "iec/asdu/asdu.h"
#include "iec/base/limits.h"

namespace tarvik::iec {

enum class U_Func : std::uint8_t { U_TESTFR, U_STOPDT, U_STARTDT };
enum class UActCon : std::uint8_t { UACT, UCON };

// Frame formats as the two low bits of byte 2 tell them (I is 0 or 2).
constexpr std::uint8_t kFormatI = 0;
constexpr std::uint8_t kFormatS = 1;
constexpr std::uint8_t kFormatU = 3;

class T104APDU {
  public:
    T104APDU() = default;
    // Copies AlenData bytes of pData from ind_t. Every frame of legal length (up to 255 bytes,
    // length byte 253) is kept; a longer one, or a range that pData does not hold, leaves the
    // APDU empty. AIp and APort name the peer and are not kept.
    T104APDU(std::span<const std::uint8_t> pData, std::int32_t ind_t, std::int32_t AlenData,
             std::string_view AIp, std::int32_t APort);
    // The image of an ASDU with the control field 0 (the link engine fills it when it sends the
    // frame). An ASDU without a type entry, one whose image would pass 255 bytes, or one whose
    // address sizes are not 0-2 for the common address and 1-3 for the object address, gives an
    // empty APDU.
    explicit T104APDU(const TIEC_ASDUt& pasdu);

    // Format 0 (I): a := N(S), b := N(R); format 1 (S): a := 0, b := N(R); otherwise unchanged.
    void GetFromAPCI(std::uint8_t format, std::int32_t& a, std::int32_t& b) const;
    // mess, then each byte as two upper-case hexadecimal digits and a blank.
    std::string toString(std::string_view mess) const;
    std::span<const std::uint8_t> Bytes() const {
        return std::span(Data.data(), static_cast<std::size_t>(lenData));
    }

    std::int32_t lenData = 0;
    std::array<std::uint8_t, kApduImageSize> Data{};
};

}  // namespace tarvik::iec
