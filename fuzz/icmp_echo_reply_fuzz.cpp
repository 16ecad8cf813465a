// The ping driver's echo-reply check on arbitrary bytes. Input: one flags byte (bit 0: the bytes
// begin with an IPv4 header, bit 1: the identifier counts), the identifier and sequence asked for
// (big-endian), then the datagram as the socket gave it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "plg/ping/icmp_echo.h"

using namespace tarvik::plg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const bool withIp = (data[0] & 1) != 0;
    const bool checkId = (data[0] & 2) != 0;
    const auto id = static_cast<std::uint16_t>(data[1] << 8 | data[2]);
    const auto seq = static_cast<std::uint16_t>(data[3] << 8 | data[4]);
    const std::vector<std::uint8_t> datagram(data + 5, data + size);
    if (IsEchoReply(datagram.data(), datagram.size(), withIp, checkId, id, seq)) {
        // An accepted reply holds a whole echo header with the sequence asked for.
        std::size_t at = withIp ? static_cast<std::size_t>(datagram[0] & 0x0F) * 4 : 0;
        if (datagram.size() < at + 8 || datagram[at] != 0 || datagram[at + 1] != 0) std::abort();
        if ((datagram[at + 6] << 8 | datagram[at + 7]) != seq) std::abort();
        if (checkId && (datagram[at + 4] << 8 | datagram[at + 5]) != id) std::abort();
    }
    // The request built from the same identifier and sequence, turned into its reply, is accepted.
    std::vector<std::uint8_t> reply = BuildEchoRequest(id, seq, datagram);
    const unsigned sum = (reply[2] << 8 | reply[3]) + 0x0800u;  // type 8 -> 0 in the one's-complement sum
    reply[0] = 0;
    const unsigned folded = (sum & 0xFFFF) + (sum >> 16);
    reply[2] = static_cast<std::uint8_t>(folded >> 8);
    reply[3] = static_cast<std::uint8_t>(folded);
    if (!IsEchoReply(reply.data(), reply.size(), false, true, id, seq)) std::abort();
    return 0;
}
