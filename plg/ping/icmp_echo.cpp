#include "plg/ping/icmp_echo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace tarvik::plg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeader = 8;
constexpr std::size_t kIpHeaderMin = 20;
constexpr std::uint8_t kProtoIcmp = 1;
constexpr int kStepMs = 50;  // how often a wait asks whether to stop

std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t len) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (len % 2 != 0) sum += static_cast<std::uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

int MsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Lookups given up at their time-out: their request block must live until the resolver is done.
struct TLookup {
    std::string name;
    addrinfo hints{};
    gaicb cb{};
};
std::mutex abandonedMutex;
std::vector<std::unique_ptr<TLookup>> abandoned;

void Release(TLookup& l) {
    if (l.cb.ar_result != nullptr) ::freeaddrinfo(l.cb.ar_result);
    l.cb.ar_result = nullptr;
}

void SweepAbandoned() {
    std::lock_guard lock(abandonedMutex);
    std::erase_if(abandoned, [](std::unique_ptr<TLookup>& l) {
        if (::gai_error(&l->cb) == EAI_INPROGRESS) return false;
        Release(*l);
        return true;
    });
}

// A process-wide source of identifiers for raw sockets, which see every ICMP datagram.
std::uint16_t NextRawIdentifier() {
    static std::atomic<std::uint32_t> next{static_cast<std::uint32_t>(::getpid()) * 7919u};
    return static_cast<std::uint16_t>(next.fetch_add(1));
}

}  // namespace

std::vector<std::uint8_t> BuildEchoRequest(std::uint16_t id, std::uint16_t seq, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> p{kEchoRequest, 0, 0, 0, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id),
                                static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq)};
    p.insert(p.end(), payload.begin(), payload.end());
    const std::uint16_t sum = InternetChecksum(p.data(), p.size());
    p[2] = static_cast<std::uint8_t>(sum >> 8);
    p[3] = static_cast<std::uint8_t>(sum);
    return p;
}

bool IsEchoReply(const std::uint8_t* data, std::size_t len, bool withIpHeader, bool checkId, std::uint16_t id,
                 std::uint16_t seq) {
    if (data == nullptr) return false;
    if (withIpHeader) {
        if (len < kIpHeaderMin || (data[0] >> 4) != 4) return false;
        const std::size_t ihl = static_cast<std::size_t>(data[0] & 0x0F) * 4;
        if (ihl < kIpHeaderMin || ihl > len || data[9] != kProtoIcmp) return false;
        data += ihl;
        len -= ihl;
    }
    if (len < kIcmpHeader || data[0] != kEchoReply || data[1] != 0) return false;
    if (InternetChecksum(data, len) != 0) return false;
    const auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); };
    if (checkId && word(4) != id) return false;
    return word(6) == seq;
}

bool ResolveIpv4(const std::string& host, int timeoutMs, in_addr& out, const std::function<bool()>& stop) {
    if (host.empty()) return false;
    if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
    SweepAbandoned();
    auto l = std::make_unique<TLookup>();
    l->name = host;
    l->hints.ai_family = AF_INET;
    l->hints.ai_socktype = SOCK_DGRAM;
    l->cb.ar_name = l->name.c_str();
    l->cb.ar_request = &l->hints;
    gaicb* list[1] = {&l->cb};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (::gai_error(&l->cb) == EAI_INPROGRESS) {
        const int left = std::min(MsLeft(deadline), kStepMs);
        if (left <= 0 || (stop && stop())) break;
        const timespec ts{0, static_cast<long>(left) * 1000000L};
        ::gai_suspend(list, 1, &ts);
    }
    if (::gai_error(&l->cb) == EAI_INPROGRESS) ::gai_cancel(&l->cb);
    if (::gai_error(&l->cb) == EAI_INPROGRESS) {
        std::lock_guard lock(abandonedMutex);
        abandoned.push_back(std::move(l));
        return false;
    }
    bool found = false;
    if (::gai_error(&l->cb) == 0) {
        for (const addrinfo* a = l->cb.ar_result; a != nullptr && !found; a = a->ai_next)
            if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
                out = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
                found = true;
            }
    }
    Release(*l);
    return found;
}

TIcmpEchoClient::~TIcmpEchoClient() {
    if (fd_ >= 0) ::close(fd_);
}

bool TIcmpEchoClient::Open() {
    if (fd_ >= 0) return true;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ >= 0) {
        raw_ = false;
        return true;
    }
    const int dgramErrno = errno;
    fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd_ >= 0) {
        raw_ = true;
        id_ = NextRawIdentifier();
        return true;
    }
    error_ = std::string("ICMP datagram: ") + std::strerror(dgramErrno) + "; ICMP raw: " + std::strerror(errno);
    return false;
}

TPingResult TIcmpEchoClient::Ping(const std::string& host, int timeoutMs, const std::function<bool()>& stop) {
    if (!Open()) return TPingResult::NoSocket;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    const auto wait = [&](pollfd* p) {
        for (;;) {
            const int left = std::min(MsLeft(deadline), kStepMs);
            if (left <= 0 || (stop && stop())) return 0;
            const int ready = ::poll(p, p != nullptr ? 1 : 0, left);
            if (ready > 0 || (ready < 0 && errno != EINTR)) return ready;
        }
    };
    if (!ResolveIpv4(host, timeoutMs, to.sin_addr, stop)) return TPingResult::Silent;

    const std::uint16_t seq = ++seq_;
    static const std::vector<std::uint8_t> payload{'T', 'a', 'r', 'v', 'i', 'k', ' ', 'p', 'i', 'n', 'g', 0, 1, 2, 3, 4};
    const std::vector<std::uint8_t> request = BuildEchoRequest(id_, seq, payload);
    if (::sendto(fd_, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) < 0) {
        // No route and the like: the host cannot answer; wait out the time-out as for silence.
        wait(nullptr);
        return TPingResult::Silent;
    }
    std::uint8_t buffer[1500];
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        if (wait(&p) <= 0) return TPingResult::Silent;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) continue;
        if (from.sin_addr.s_addr != to.sin_addr.s_addr) continue;
        if (IsEchoReply(buffer, static_cast<std::size_t>(n), raw_, raw_, id_, seq)) return TPingResult::Answered;
    }
}

}  // namespace tarvik::plg
