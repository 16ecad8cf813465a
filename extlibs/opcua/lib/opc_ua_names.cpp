#include "extlibs/opcua/lib/opc_ua_names.h"

#include <algorithm>

#include "extlibs/opcua/encoding/ua_limits.h"

namespace tarvik::opcua {

namespace {

std::size_t Bounded(std::int32_t length, std::int32_t bufferSize, std::int32_t cap) {
    return static_cast<std::size_t>(std::max(0, std::min({length, bufferSize, cap})));
}

// The bytes as UTF-8: a sequence cut by the end of the bytes is dropped, every other invalid
// byte becomes U+FFFD.
std::string ValidUtf8(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 1) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (len != 0 && i + len > n) {
            bool prefix = true;
            for (std::size_t k = i + 1; k < n; ++k) prefix = prefix && (p[k] & 0xC0) == 0x80;
            if (prefix) break;  // cut by the end
        }
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
        if (ok && len == 2 && b < 0xC2) ok = false;  // overlong
        if (ok) {
            out.append(reinterpret_cast<const char*>(p + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string Text(const std::uint8_t* buffer, std::size_t n) {
    if (!buffer) return {};
    const std::uint8_t* end = std::find(buffer, buffer + n, std::uint8_t{0});
    return ValidUtf8(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

std::string UaNameFromBuffer(const std::uint8_t* buffer, std::int32_t length, std::int32_t bufferSize) {
    return Text(buffer, Bounded(length, bufferSize, kMaxNameBytes));
}

std::string UaTextFromBuffer(const std::uint8_t* buffer, std::int32_t length, std::int32_t bufferSize) {
    return Text(buffer, Bounded(length, bufferSize, bufferSize));
}

TUaCredentials UaCredentialsFromBuffer(const std::uint8_t* buffer, std::int32_t userLength,
                                       std::int32_t passwordLength, std::int32_t bufferSize) {
    TUaCredentials c;
    if (!buffer) return c;
    const std::size_t user = Bounded(userLength, bufferSize, kMaxNameBytes);
    const std::int32_t left = std::max(0, bufferSize - static_cast<std::int32_t>(user));
    const std::size_t password = Bounded(passwordLength, left, kMaxNameBytes);
    c.userName.assign(reinterpret_cast<const char*>(buffer), user);
    c.password.assign(reinterpret_cast<const char*>(buffer + user), password);
    return c;
}

}  // namespace tarvik::opcua
