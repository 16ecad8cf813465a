#include "platform/http/basic_auth.h"

#include <cstdint>

namespace tarvik::plat::http {
namespace {

// Value of a Base64 character; -1 for any other.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict Base64: only the alphabet, then at most two "=" that fill the last group of four
// (or no padding at all); the bits left over after the last byte are zero.
bool DecodeBase64(std::string_view in, std::string& out) {
    const std::size_t length = in.size();
    std::size_t padding = 0;
    while (!in.empty() && in.back() == '=') in.remove_suffix(1), ++padding;
    if (padding > 2 || (padding > 0 && length % 4 != 0) || in.size() % 4 == 1) return false;
    std::uint32_t value = 0;
    int bits = 0;
    for (const char c : in) {
        const int v = Base64Value(c);
        if (v < 0) return false;
        value = (value << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return (value & ((1u << bits) - 1)) == 0;
}

}  // namespace

bool BasicCredentials(std::string_view authorization, std::string& name, std::string& password) {
    constexpr std::string_view kBasic = "Basic ";
    if (authorization.size() < kBasic.size()) return false;
    for (std::size_t i = 0; i < kBasic.size(); ++i)  // the scheme name is case-insensitive
        if ((authorization[i] | 0x20) != (kBasic[i] | 0x20)) return false;
    std::string pair;
    if (!DecodeBase64(authorization.substr(kBasic.size()), pair)) return false;
    const auto colon = pair.find(':');
    if (colon == std::string::npos) return false;
    name = pair.substr(0, colon);
    password = pair.substr(colon + 1);
    return true;
}

}  // namespace tarvik::plat::http
