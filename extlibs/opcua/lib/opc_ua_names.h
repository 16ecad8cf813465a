// Texts of the entry points: byte buffers with a length, read as UTF-8 without ever reading past
// the buffer size the call gives (the length may be the text's full length while the buffer
// holds at most 99 bytes of it).
#pragma once

#include <cstdint>
#include <string>

namespace tarvik::opcua {

// A node name: at most min(length, bufferSize, 99) bytes, up to the first NUL; a UTF-8 sequence
// cut at the end is dropped, other invalid bytes become U+FFFD.
std::string UaNameFromBuffer(const std::uint8_t* buffer, std::int32_t length, std::int32_t bufferSize);
// A value text: the same without the 99-byte cap.
std::string UaTextFromBuffer(const std::uint8_t* buffer, std::int32_t length, std::int32_t bufferSize);

struct TUaCredentials {
    std::string userName;
    std::string password;
};
// The user name from the buffer's start (at most 99 bytes), the password right behind it (at
// most 99 bytes), both within the buffer; the bytes as they are.
TUaCredentials UaCredentialsFromBuffer(const std::uint8_t* buffer, std::int32_t userLength,
                                       std::int32_t passwordLength, std::int32_t bufferSize);

}  // namespace tarvik::opcua
