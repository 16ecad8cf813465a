// ICMP echo (IPv4) for the ping driver: one client per device thread, through an ICMP datagram
// socket where net.ipv4.ping_group_range admits the process, else a raw ICMP socket (root or
// CAP_NET_RAW). Host names are resolved within the ping's time-out. A reply counts only when its
// identifier and sequence are those of the request just sent, so clients pinging at once never
// take each other's replies.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvik::plg {

// The echo request with identifier `id`, sequence `seq` and `payload`, checksum filled in.
std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t id, std::uint16_t seq, const std::vector<std::uint8_t>& payload);

// Whether `data` is the echo reply to the request (id, seq): an ICMP echo reply (type 0, code 0)
// with a right checksum, at least 8 bytes long. `withIpHeader`: the bytes begin with the IPv4
// header (raw sockets), which must then be whole and carry ICMP. `checkId`: datagram sockets
// get only their own replies, with the identifier the kernel chose.
bool IsEchoReply(const std::uint8_t* data, std::size_t len, bool withIpHeader, bool checkId, std::uint16_t id,
                 std::uint16_t seq);

// The outcome of a ping.
enum class TPingResult {
    Answered,
    Silent,    // no reply in time, or the name did not resolve
    NoSocket,  // no ICMP socket could be opened
};

class TIcmpEchoClient {
  public:
    TIcmpEchoClient() = default;
    ~TIcmpEchoClient();
    TIcmpEchoClient(const TIcmpEchoClient&) = delete;
    TIcmpEchoClient& operator=(const TIcmpEchoClient&) = delete;

    // Opens the socket when none is open; false, with Error() telling why, when none can be had.
    bool Open();
    // "datagram" or "raw" once open.
    const char* Kind() const { return raw_ ? "raw" : "datagram"; }
    const std::string& Error() const { return error_; }

    // One echo request to `host` (a name or an IPv4 address), waiting up to timeoutMs for the
    // reply; `stop` cuts the wait short (the result is then Silent).
    TPingResult Ping(const std::string& host, int timeoutMs, const std::function<bool()>& stop = {});

  private:
    int fd_ = -1;
    bool raw_ = false;
    std::uint16_t id_ = 0;
    std::uint16_t seq_ = 0;
    std::string error_;
};

// Resolves `host` to an IPv4 address within timeoutMs; false when it does not resolve in time
// (or `stop` says so first).
bool ResolveIpv4(const std::string& host, int timeoutMs, in_addr& out, const std::function<bool()>& stop = {});

}  // namespace tarvik::plg
