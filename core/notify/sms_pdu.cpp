#include "core/notify/sms_pdu.h"

#include <cstdio>

#include "platform/rtl/text.h"

namespace tarvik::core {
namespace {

constexpr std::size_t kMaxPhoneDigits = 20;    // the destination address holds 10 octets
constexpr std::size_t kMaxUserDataOctets = 140;  // one message

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

}  // namespace

std::optional<TSmsPdu> Sms_pdu(const std::string& phone, const std::string& message, std::string* why) {
    std::string digits;
    for (char c : phone)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty() || digits.size() > kMaxPhoneDigits) {
        if (why) *why = "неверный номер телефона \"" + rtl::OneLineText(phone) + "\"";
        return std::nullopt;
    }
    std::string number = digits;
    if (number.size() % 2 != 0) number += 'F';
    for (std::size_t i = 0; i + 1 < number.size(); i += 2) std::swap(number[i], number[i + 1]);

    std::string userData;
    for (char16_t unit : rtl::Utf8ToUtf16(message)) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(unit));
        userData += buf;
    }
    if (userData.size() / 2 > kMaxUserDataOctets) {
        if (why) *why = "текст длиннее 70 знаков";
        return std::nullopt;
    }
    TSmsPdu out;
    out.pdu = "00"                               // service centre from the SIM
              "11"                               // SMS-SUBMIT, relative validity period
              "00"                               // message reference
              + Hex2(static_cast<unsigned>(digits.size())) +  // digits of the number
              "91"                               // international number
              + number +
              "00"                               // protocol identifier
              "08"                               // UCS-2
              "C1"                               // validity period code
              + Hex2(static_cast<unsigned>(userData.size() / 2)) + userData;
    out.length = static_cast<int>((out.pdu.size() - 2) / 2);
    return out;
}

}  // namespace tarvik::core
