#include "tests/peers/iec104_master.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace tarvik::peers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kStart = 0x68;
constexpr int kAsduHeader = 6;   // type, qualifier, cause, originator, common address (2)
constexpr int kAddressSize = 3;  // information object address
constexpr int kSequenceModulo = 32768;
constexpr int kIdleAckMs = 200;  // an idle wait acknowledges what arrived (t2 of the standard is longer)

// U frame control bytes.
constexpr std::uint8_t kStartDtAct = 0x07, kStartDtCon = 0x0B;
constexpr std::uint8_t kStopDtAct = 0x13, kStopDtCon = 0x23;
constexpr std::uint8_t kTestFrAct = 0x43, kTestFrCon = 0x83;

constexpr int kCauseActivation = 6, kCauseConfirmation = 7, kCauseTermination = 10;
constexpr int kInterrogation = 100;

int Le16(const std::uint8_t* p) {
    return p[0] | (p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

TIec104Time DecodeTime(const std::uint8_t* p, int size) {
    TIec104Time t;
    t.milliseconds = Le16(p);
    t.minute = p[2] & 0x3F;
    t.invalid = (p[2] & 0x80) != 0;
    if (size == 7) {
        t.hour = p[3] & 0x1F;
        t.summer = (p[3] & 0x80) != 0;
        t.day = p[4] & 0x1F;
        t.weekDay = p[4] >> 5;
        t.month = p[5] & 0x0F;
        t.year = p[6] & 0x7F;
    }
    return t;
}

// The value and quality of one element, by type.
void DecodeElement(int type, TIec104Object& o) {
    const std::uint8_t* e = o.element.data();
    switch (type) {
        case 1:
        case 2:
        case 30:  // SIQ
            o.value = e[0] & 0x01;
            o.quality = e[0] & 0xF0;
            break;
        case 3:
        case 4:
        case 31:  // DIQ
            o.value = e[0] & 0x03;
            o.quality = e[0] & 0xF0;
            break;
        case 5:
        case 6:
        case 32:  // VTI (7-bit two's complement, bit 7 transient) + QDS
            o.value = static_cast<std::int8_t>(static_cast<std::uint8_t>(e[0] << 1)) >> 1;
            o.quality = e[1];
            break;
        case 7:
        case 8:
        case 33:  // BSI + QDS
            o.value = Le32(e);
            o.quality = e[4];
            break;
        case 9:
        case 10:
        case 34:  // NVA + QDS
            o.value = static_cast<std::int16_t>(Le16(e)) / 32768.0;
            o.quality = e[2];
            break;
        case 11:
        case 12:
        case 35:  // SVA + QDS
            o.value = static_cast<std::int16_t>(Le16(e));
            o.quality = e[2];
            break;
        case 13:
        case 14:
        case 36:  // IEEE 754 short float + QDS
            o.value = std::bit_cast<float>(Le32(e));
            o.quality = e[4];
            break;
        case 15:
        case 16:
        case 37:  // BCR: counter reading (two's complement) and sequence octet
            o.value = static_cast<std::int32_t>(Le32(e));
            o.quality = e[4];
            break;
        case 20:  // SCD + QDS
            o.value = Le32(e);
            o.quality = e[4];
            break;
        case 21:  // NVA
            o.value = static_cast<std::int16_t>(Le16(e)) / 32768.0;
            break;
        case 45:
        case 58:  // SCO
            o.value = e[0] & 0x01;
            o.select = (e[0] & 0x80) != 0;
            o.quality = (e[0] >> 2) & 0x1F;
            break;
        case 46:
        case 59:  // DCO
        case 47:
        case 60:  // RCO
            o.value = e[0] & 0x03;
            o.select = (e[0] & 0x80) != 0;
            o.quality = (e[0] >> 2) & 0x1F;
            break;
        case 48:
        case 61:  // NVA + QOS
            o.value = static_cast<std::int16_t>(Le16(e)) / 32768.0;
            o.quality = e[2];
            o.select = (e[2] & 0x80) != 0;
            break;
        case 49:
        case 62:  // SVA + QOS
            o.value = static_cast<std::int16_t>(Le16(e));
            o.quality = e[2];
            o.select = (e[2] & 0x80) != 0;
            break;
        case 50:
        case 63:  // IEEE 754 short float + QOS
            o.value = std::bit_cast<float>(Le32(e));
            o.quality = e[4];
            o.select = (e[4] & 0x80) != 0;
            break;
        case 51:
        case 64:  // BSI
            o.value = Le32(e);
            break;
        case 103:  // the clock: its CP56Time2a is the element
            o.time = DecodeTime(e, 7);
            break;
        case 104:
        case 106:
        case 107:  // FBP, CP16Time2a, TSC
            o.value = Le16(e);
            break;
        default:  // one qualifier octet (COI, QOI, QCC, QRP, QPA) or protection events
            if (!o.element.empty()) o.value = e[0];
            break;
    }
}

std::chrono::milliseconds Left(Clock::time_point end) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()),
                    std::chrono::milliseconds(0));
}

}  // namespace

bool Iec104ElementSize(int type, int& element, int& timeTag) {
    struct Size {
        int type, element, time;
    };
    static constexpr Size kSizes[] = {
        {1, 1, 0},   {2, 1, 3},   {3, 1, 0},   {4, 1, 3},   {5, 2, 0},   {6, 2, 3},   {7, 5, 0},
        {8, 5, 3},   {9, 3, 0},   {10, 3, 3},  {11, 3, 0},  {12, 3, 3},  {13, 5, 0},  {14, 5, 3},
        {15, 5, 0},  {16, 5, 3},  {17, 3, 3},  {18, 4, 3},  {19, 4, 3},  {20, 5, 0},  {21, 2, 0},
        {30, 1, 7},  {31, 1, 7},  {32, 2, 7},  {33, 5, 7},  {34, 3, 7},  {35, 3, 7},  {36, 5, 7},
        {37, 5, 7},  {38, 3, 7},  {39, 4, 7},  {40, 4, 7},  {45, 1, 0},  {46, 1, 0},  {47, 1, 0},
        {48, 3, 0},  {49, 3, 0},  {50, 5, 0},  {51, 4, 0},  {58, 1, 7},  {59, 1, 7},  {60, 1, 7},
        {61, 3, 7},  {62, 3, 7},  {63, 5, 7},  {64, 4, 7},  {70, 1, 0},  {100, 1, 0}, {101, 1, 0},
        {102, 0, 0}, {103, 7, 0}, {104, 2, 0}, {105, 1, 0}, {106, 2, 0}, {107, 2, 7}, {110, 3, 0},
        {111, 3, 0}, {112, 5, 0}, {113, 1, 0},
    };
    for (const Size& s : kSizes) {
        if (s.type == type) {
            element = s.element;
            timeTag = s.time;
            return true;
        }
    }
    return false;
}

bool DecodeIec104Asdu(std::span<const std::uint8_t> bytes, TIec104Asdu& asdu) {
    asdu = {};
    asdu.bytes.assign(bytes.begin(), bytes.end());
    if (bytes.size() < static_cast<std::size_t>(kAsduHeader)) return false;
    asdu.type = bytes[0];
    asdu.sequence = (bytes[1] & 0x80) != 0;
    asdu.count = bytes[1] & 0x7F;
    asdu.cause = bytes[2] & 0x3F;
    asdu.negative = (bytes[2] & 0x40) != 0;
    asdu.test = (bytes[2] & 0x80) != 0;
    asdu.originator = bytes[3];
    asdu.commonAddress = Le16(&bytes[4]);
    int element = 0, timeTag = 0;
    if (!Iec104ElementSize(asdu.type, element, timeTag)) return true;  // known header, unknown objects
    const std::size_t body = bytes.size() - kAsduHeader;
    const std::size_t each = static_cast<std::size_t>(element + timeTag);
    const std::size_t n = static_cast<std::size_t>(asdu.count);
    const std::size_t expected =
        asdu.sequence ? (n > 0 ? kAddressSize + n * each : 0) : n * (kAddressSize + each);
    if (body != expected) return false;
    std::size_t at = kAsduHeader;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!asdu.sequence || i == 0) {
            address = static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16));
            at += kAddressSize;
        } else {
            ++address;
        }
        TIec104Object o;
        o.address = address;
        o.element.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(element)));
        at += static_cast<std::size_t>(element);
        if (timeTag > 0) {
            o.time = DecodeTime(&bytes[at], timeTag);
            at += static_cast<std::size_t>(timeTag);
        }
        DecodeElement(asdu.type, o);
        asdu.objects.push_back(std::move(o));
    }
    return true;
}

std::vector<std::uint8_t> EncodeIec104Asdu(int type, int cause, int commonAddress, std::uint32_t address,
                                           std::span<const std::uint8_t> element) {
    std::vector<std::uint8_t> asdu = {
        static_cast<std::uint8_t>(type),          1,
        static_cast<std::uint8_t>(cause),         0,
        static_cast<std::uint8_t>(commonAddress), static_cast<std::uint8_t>(commonAddress >> 8),
        static_cast<std::uint8_t>(address),       static_cast<std::uint8_t>(address >> 8),
        static_cast<std::uint8_t>(address >> 16)};
    asdu.insert(asdu.end(), element.begin(), element.end());
    return asdu;
}

TIec104Master::TIec104Master(const std::string& host, int port, int timeoutMs) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) throw std::runtime_error("IEC 104 master: no socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        ::close(fd_);
        throw std::runtime_error("IEC 104 master: not an IPv4 address: " + host);
    }
    int rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 &&
            error == 0)
            rc = 0;
    }
    if (rc != 0) {
        ::close(fd_);
        throw std::runtime_error("IEC 104 master: cannot connect to " + host + ":" + std::to_string(port));
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TIec104Master::TIec104Master(TAccepted accepted) : fd_(accepted.fd) {
    const int flags = ::fcntl(fd_, F_GETFL, 0);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

TIec104Master::~TIec104Master() {
    if (fd_ >= 0) ::close(fd_);
}

void TIec104Master::Write(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && Clock::now() < end) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            break;
        }
    }
    if (done < bytes.size()) error_ = "IEC 104 master: send failed";
}

void TIec104Master::SendU(std::uint8_t control) {
    const std::uint8_t frame[] = {kStart, 4, control, 0, 0, 0};
    Write(frame);
}

void TIec104Master::SendS() {
    if (!acknowledge_) return;
    const std::uint8_t frame[] = {
        kStart, 4, 1, 0, static_cast<std::uint8_t>(vr_ << 1), static_cast<std::uint8_t>(vr_ >> 7)};
    Write(frame);
    unacknowledged_ = 0;
    ++sFrames_;
}

void TIec104Master::SendAsdu(std::span<const std::uint8_t> asdu) {
    std::vector<std::uint8_t> frame = {kStart,
                                       static_cast<std::uint8_t>(asdu.size() + 4),
                                       static_cast<std::uint8_t>(vs_ << 1),
                                       static_cast<std::uint8_t>(vs_ >> 7),
                                       static_cast<std::uint8_t>(vr_ << 1),
                                       static_cast<std::uint8_t>(vr_ >> 7)};
    frame.insert(frame.end(), asdu.begin(), asdu.end());
    Write(frame);
    vs_ = (vs_ + 1) % kSequenceModulo;
    ++sent_;
    unacknowledged_ = 0;  // the I frame carries N(R)
}

bool TIec104Master::ReadFrame(int waitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
    while (true) {
        if (input_.size() >= 2) {
            if (input_[0] != kStart || input_[1] < 4) {
                error_ = "IEC 104 master: bad frame start or length";
                input_.clear();
                return false;
            }
            const std::size_t size = static_cast<std::size_t>(input_[1]) + 2;
            if (input_.size() >= size) {
                const std::vector<std::uint8_t> frame(input_.begin(),
                                                      input_.begin() + static_cast<std::ptrdiff_t>(size));
                input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(size));
                HandleFrame(frame);
                return true;
            }
        }
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(Left(end).count())) <= 0) return false;
        std::uint8_t buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            closed_ = true;
            if (error_.empty()) error_ = "IEC 104 master: connection closed";
            return false;
        }
        input_.insert(input_.end(), buf, buf + n);
    }
}

void TIec104Master::HandleFrame(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t c0 = frame[2];
    if ((c0 & 0x01) == 0) {  // I
        const int ns = Le16(&frame[2]) >> 1;
        if (ns != vr_ && error_.empty())
            error_ =
                "IEC 104 master: N(S) " + std::to_string(ns) + " where " + std::to_string(vr_) + " was due";
        vr_ = (ns + 1) % kSequenceModulo;
        ++received_;
        TIec104Asdu asdu;
        if (!DecodeIec104Asdu(std::span(frame).subspan(6), asdu) && error_.empty())
            error_ = "IEC 104 master: an ASDU of type " + std::to_string(asdu.type) + " does not decode";
        asdus_.push_back(std::move(asdu));
        if (++unacknowledged_ >= w_) SendS();
    } else if ((c0 & 0x03) == 0x03) {  // U
        lastU_ = c0;
        if (c0 == kTestFrAct) {
            ++testFrActs_;
            SendU(kTestFrCon);
        }
    } else {  // S
        ++sReceived_;
        lastNr_ = Le16(&frame[4]) >> 1;
    }
    // S frames acknowledge what the master sent; nothing waits for them here.
}

bool TIec104Master::Pump(const std::function<bool()>& done, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = Left(end);
        if (left.count() == 0 || closed_) break;
        if (!ReadFrame(static_cast<int>(std::min<long>(left.count(), kIdleAckMs))) && unacknowledged_ > 0)
            SendS();
    }
    return done();
}

bool TIec104Master::Idle(int timeoutMs) {
    Pump([] { return false; }, timeoutMs);
    return !closed_;
}

bool TIec104Master::WaitClosed(int timeoutMs) {
    return Pump([&] { return closed_; }, timeoutMs);
}

bool TIec104Master::StartDt(int timeoutMs) {
    lastU_ = 0;
    SendU(kStartDtAct);
    return Pump([&] { return lastU_ == kStartDtCon; }, timeoutMs);
}

bool TIec104Master::StopDt(int timeoutMs) {
    lastU_ = 0;
    SendU(kStopDtAct);
    return Pump([&] { return lastU_ == kStopDtCon; }, timeoutMs);
}

bool TIec104Master::TestFr(int timeoutMs) {
    lastU_ = 0;
    SendU(kTestFrAct);
    return Pump([&] { return lastU_ == kTestFrCon; }, timeoutMs);
}

std::optional<TIec104Asdu> TIec104Master::Receive(int timeoutMs) {
    if (asdus_.empty()) Pump([&] { return !asdus_.empty(); }, timeoutMs);
    if (asdus_.empty()) return std::nullopt;
    TIec104Asdu a = std::move(asdus_.front());
    asdus_.pop_front();
    return a;
}

std::optional<TIec104Asdu> TIec104Master::WaitFor(const std::function<bool(const TIec104Asdu&)>& match,
                                                  int timeoutMs) {
    std::optional<TIec104Asdu> found;
    auto take = [&] {
        for (auto it = asdus_.begin(); it != asdus_.end(); ++it) {
            if (match(*it)) {
                found = std::move(*it);
                asdus_.erase(it);
                return true;
            }
        }
        return false;
    };
    Pump(take, timeoutMs);
    return found;
}

std::vector<TIec104Asdu> TIec104Master::Interrogate(int commonAddress, int timeoutMs) {
    const std::uint8_t qoi[] = {20};
    SendAsdu(EncodeIec104Asdu(kInterrogation, kCauseActivation, commonAddress, 0, qoi));
    std::vector<TIec104Asdu> answer;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        std::optional<TIec104Asdu> a = Receive(static_cast<int>(Left(end).count()));
        if (!a) break;
        const bool last = a->type == kInterrogation && a->cause == kCauseTermination;
        answer.push_back(std::move(*a));
        if (last) break;
    }
    return answer;
}

std::optional<TIec104Asdu> TIec104Master::Command(TCommand kind, int commonAddress, std::uint32_t address,
                                                  double value, bool select, int timeoutMs) {
    const std::uint8_t se = select ? 0x80 : 0x00;
    std::vector<std::uint8_t> element;
    int type = 0;
    auto add16 = [&](int v) {
        element.push_back(static_cast<std::uint8_t>(v));
        element.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    switch (kind) {
        case TCommand::Single:
            type = 45;
            element = {static_cast<std::uint8_t>(se | (value != 0 ? 1 : 0))};
            break;
        case TCommand::Double:
            type = 46;
            element = {static_cast<std::uint8_t>(se | (value != 0 ? 2 : 1))};
            break;
        case TCommand::SetpointNormalized:
            type = 48;
            add16(static_cast<int>(std::clamp(std::lround(value * 32768.0), -32768L, 32767L)));
            element.push_back(se);
            break;
        case TCommand::SetpointScaled:
            type = 49;
            add16(static_cast<int>(std::clamp(std::lround(value), -32768L, 32767L)));
            element.push_back(se);
            break;
        case TCommand::SetpointFloat: {
            type = 50;
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(value));
            for (int i = 0; i < 4; ++i) element.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            element.push_back(se);
            break;
        }
    }
    SendAsdu(EncodeIec104Asdu(type, kCauseActivation, commonAddress, address, element));
    return WaitFor(
        [&](const TIec104Asdu& a) {
            return a.type == type && (a.cause == kCauseConfirmation || a.negative) &&
                   a.commonAddress == commonAddress && !a.objects.empty() && a.objects[0].address == address;
        },
        timeoutMs);
}

std::vector<TIec104Asdu> TIec104Master::SelectAndExecute(TCommand kind, int commonAddress,
                                                         std::uint32_t address, double value, int timeoutMs) {
    std::vector<TIec104Asdu> answers;
    std::optional<TIec104Asdu> selected = Command(kind, commonAddress, address, value, true, timeoutMs);
    if (!selected) return answers;
    answers.push_back(*selected);
    if (selected->negative) return answers;
    if (std::optional<TIec104Asdu> executed = Command(kind, commonAddress, address, value, false, timeoutMs))
        answers.push_back(*executed);
    return answers;
}

TIec104Listener::TIec104Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd_ >= 0) ::close(fd_);
        throw std::runtime_error("IEC 104 master: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
}

TIec104Listener::~TIec104Listener() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TIec104Master> TIec104Listener::Accept(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return nullptr;
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<TIec104Master>(TIec104Master::TAccepted{fd});
}

}  // namespace tarvik::peers
