// The SMS-SUBMIT PDU that the SMS thread hands to a GSM modem in PDU mode ("AT+CMGF=0"): the
// number in international form, the text in UCS-2, a relative validity period.
#pragma once

#include <optional>
#include <string>

namespace tarvik::core {

struct TSmsPdu {
    std::string pdu;  // upper-case hexadecimal text, the service-centre octet "00" first
    int length = 0;   // octets after the service-centre octet: the number for "AT+CMGS="
};

// The PDU of `message` (UTF-8) to `phone`. The number's digits are taken in international form
// ("79001234567"; a "+" and any other non-digit is left out), in swapped semi-octets with an "F"
// after an odd count; the text goes as UTF-16 code units, four hex digits each. nullopt, with
// the reason in `why`, when the number holds no digit or more than 20 (the address field's
// limit), or the text is longer than one message holds (70 UTF-16 code units).
std::optional<TSmsPdu> Sms_pdu(const std::string& phone, const std::string& message, std::string* why = nullptr);

}  // namespace tarvik::core
