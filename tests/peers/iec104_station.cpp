#include "tests/peers/iec104_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace tarvik::peers {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kStart = 0x68;
constexpr int kAsduHeader = 6;
constexpr int kAddressSize = 3;
constexpr int kSequenceModulo = 32768;
constexpr std::size_t kMaxAsdu = 249;  // 253 (largest length octet) less the four control octets
constexpr int kIdleAckMs = 100;
constexpr int kPollMs = 10;

constexpr std::uint8_t kStartDtAct = 0x07, kStartDtCon = 0x0B;
constexpr std::uint8_t kStopDtAct = 0x13, kStopDtCon = 0x23;
constexpr std::uint8_t kTestFrAct = 0x43, kTestFrCon = 0x83;

constexpr int kCauseSpontaneous = 3, kCauseConfirmation = 7, kCauseTermination = 10,
              kCauseInterrogated = 20, kCauseCounters = 37, kCauseUnknownType = 44;
constexpr std::uint8_t kNegative = 0x40;

std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

int Distance(int a, int b) {
    return (a - b + kSequenceModulo) % kSequenceModulo;
}

void PutTime(std::vector<std::uint8_t>& out) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const int msOfMinute = tm.tm_sec * 1000 + ms;
    const int weekDay = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    out.push_back(static_cast<std::uint8_t>(msOfMinute));
    out.push_back(static_cast<std::uint8_t>(msOfMinute >> 8));
    out.push_back(static_cast<std::uint8_t>(tm.tm_min));
    out.push_back(static_cast<std::uint8_t>(tm.tm_hour));
    out.push_back(static_cast<std::uint8_t>(tm.tm_mday | (weekDay << 5)));
    out.push_back(static_cast<std::uint8_t>(tm.tm_mon + 1));
    out.push_back(static_cast<std::uint8_t>(tm.tm_year % 100));
}

int PointType(const TIec104Point& p) {
    switch (p.kind) {
        case TIec104Point::TKind::Single: return p.timeTag ? 30 : 1;
        case TIec104Point::TKind::Double: return p.timeTag ? 31 : 3;
        case TIec104Point::TKind::Float: return p.timeTag ? 36 : 13;
    }
    return 0;
}

// The information object of a point: address, element and (when the type has one) the time tag.
void PutObject(std::vector<std::uint8_t>& out, const TIec104Point& p) {
    out.push_back(static_cast<std::uint8_t>(p.address));
    out.push_back(static_cast<std::uint8_t>(p.address >> 8));
    out.push_back(static_cast<std::uint8_t>(p.address >> 16));
    switch (p.kind) {
        case TIec104Point::TKind::Single:
            out.push_back(static_cast<std::uint8_t>((p.value != 0 ? 1 : 0) | (p.quality & 0xF0)));
            break;
        case TIec104Point::TKind::Double:
            out.push_back(static_cast<std::uint8_t>((static_cast<int>(p.value) & 0x03) | (p.quality & 0xF0)));
            break;
        case TIec104Point::TKind::Float: {
            const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(p.value));
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
            out.push_back(static_cast<std::uint8_t>(p.quality & 0xF1));
            break;
        }
    }
    if (p.timeTag) PutTime(out);
}

std::vector<std::uint8_t> Header(int type, int count, int cause, int commonAddress) {
    return {static_cast<std::uint8_t>(type),          static_cast<std::uint8_t>(count),
            static_cast<std::uint8_t>(cause),         0,
            static_cast<std::uint8_t>(commonAddress), static_cast<std::uint8_t>(commonAddress >> 8)};
}

// The received ASDU sent back with another cause (confirmations, terminations, refusals).
std::vector<std::uint8_t> Mirror(const TIec104Asdu& asdu, int cause) {
    std::vector<std::uint8_t> out = asdu.bytes;
    out[2] = static_cast<std::uint8_t>(cause);
    out[3] = 0;
    return out;
}

std::string Describe(const TIec104Asdu& a) {
    std::string text = "type=" + std::to_string(a.type) + " cause=" + std::to_string(a.cause) +
                       (a.negative ? " negative" : "") + " CA=" + std::to_string(a.commonAddress);
    for (const TIec104Object& o : a.objects) {
        text += " [IOA=" + std::to_string(o.address) + " value=" + std::to_string(o.value);
        if (o.quality >= 0) text += " q=" + std::to_string(o.quality);
        if (o.select) text += " select";
        text += "]";
    }
    return text;
}

int OpenSocket() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("IEC 104 station: no socket");
    return fd;
}

sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("IEC 104 station: not an IPv4 address: " + host);
    return addr;
}

void Prepare(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

std::unique_ptr<TIec104Station> TIec104Station::Listen(const std::string& address, int port, TOptions options) {
    std::unique_ptr<TIec104Station> s(new TIec104Station(options));
    s->listenFd_ = OpenSocket();
    const int one = 1;
    ::setsockopt(s->listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Address(address, port);
    socklen_t len = sizeof addr;
    if (::bind(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(s->listenFd_, 4) != 0 ||
        ::getsockname(s->listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("IEC 104 station: cannot listen on " + address + ":" + std::to_string(port));
    s->port_ = ntohs(addr.sin_port);
    s->thread_ = std::thread([p = s.get()] { p->Run(); });
    return s;
}

std::unique_ptr<TIec104Station> TIec104Station::Connect(const std::string& host, int port, const std::string& from,
                                                        TOptions options, int timeoutMs) {
    std::unique_ptr<TIec104Station> s(new TIec104Station(options));
    const int fd = OpenSocket();
    sockaddr_in local = Address(from, 0);
    const sockaddr_in remote = Address(host, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        throw std::runtime_error("IEC 104 station: cannot bind " + from);
    }
    Prepare(fd);
    int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            rc = 0;
    }
    if (rc != 0) {
        ::close(fd);
        throw std::runtime_error("IEC 104 station: cannot connect to " + host + ":" + std::to_string(port));
    }
    s->Serve(fd);
    s->thread_ = std::thread([p = s.get()] { p->Run(); });
    return s;
}

TIec104Station::~TIec104Station() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    Close();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void TIec104Station::Serve(int fd) {
    std::lock_guard guard(lock_);
    input_.clear();
    outgoing_.clear();
    vs_ = vr_ = ackedByPeer_ = unacknowledged_ = 0;
    started_ = false;
    lastReceived_ = Clock::now();
    fd_ = fd;
    ++connections_;
}

void TIec104Station::Close() {
    std::lock_guard guard(lock_);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    started_ = false;
}

void TIec104Station::Drop() {
    std::lock_guard guard(lock_);
    const int fd = fd_.load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void TIec104Station::Run() {
    while (!stop_) {
        const int fd = fd_.load();
        if (fd < 0) {
            if (listenFd_ < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
                continue;
            }
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) != 1) continue;
            const int accepted = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0) continue;
            Prepare(accepted);
            Serve(accepted);
            std::lock_guard guard(lock_);
            Print("<- connection accepted");
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) == 1) {
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                {
                    std::lock_guard guard(lock_);
                    Print("<- connection closed");
                }
                Close();
                continue;
            }
            if (n > 0) {
                std::lock_guard guard(lock_);
                lastReceived_ = Clock::now();
                input_.insert(input_.end(), buf, buf + n);
                while (input_.size() >= 2 && fd_.load() >= 0) {
                    if (input_[0] != kStart || input_[1] < 4) {
                        Fail("bad start octet or length:" + Hex(input_));
                        break;
                    }
                    const std::size_t size = static_cast<std::size_t>(input_[1]) + 2;
                    if (input_.size() < size) break;
                    const std::vector<std::uint8_t> frame(input_.begin(),
                                                          input_.begin() + static_cast<std::ptrdiff_t>(size));
                    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(size));
                    HandleFrame(frame);
                }
            }
        }
        std::lock_guard guard(lock_);
        if (fd_.load() < 0) continue;
        if (acknowledge_ && unacknowledged_ > 0 &&
            Clock::now() - lastReceived_ > std::chrono::milliseconds(kIdleAckMs))
            SendS();
        Flush();
    }
}

// Called with lock_ held: a breach of the standard ends the connection, as a station does.
void TIec104Station::Fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    Print("!! " + why);
    const int fd = fd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    started_ = false;
    input_.clear();
}

void TIec104Station::HandleFrame(std::span<const std::uint8_t> frame) {
    const std::uint8_t c0 = frame[2];
    if ((c0 & 0x01) == 0) {  // I
        const int ns = (frame[2] | (frame[3] << 8)) >> 1;
        const int nr = (frame[4] | (frame[5] << 8)) >> 1;
        TIec104Asdu asdu;
        const bool decoded = DecodeIec104Asdu(frame.subspan(6), asdu);
        Print("<- I(" + std::to_string(ns) + "," + std::to_string(nr) + ") " + Describe(asdu) + " |" + Hex(frame));
        ++iFrames_;
        if (ns != vr_) {
            Fail("N(S) " + std::to_string(ns) + " where " + std::to_string(vr_) + " was due");
            return;
        }
        vr_ = (vr_ + 1) % kSequenceModulo;
        ackedByPeer_ = nr;
        if (!started_) {
            Fail("an I frame before STARTDT");
            return;
        }
        if (++unacknowledged_ >= options_.w && acknowledge_) SendS();
        if (!decoded) {
            if (error_.empty()) error_ = "an ASDU that does not decode:" + Hex(frame);
            return;
        }
        HandleAsdu(asdu);
        return;
    }
    if ((c0 & 0x03) == 0x01) {  // S
        const int nr = (frame[4] | (frame[5] << 8)) >> 1;
        Print("<- S(" + std::to_string(nr) + ")");
        ++sFrames_;
        lastNr_ = nr;
        ackedByPeer_ = nr;
        return;
    }
    // U
    Print("<- U" + Hex(frame));
    if (frame[1] != 4 || frame[3] != 0 || frame[4] != 0 || frame[5] != 0) {
        Fail("a U frame of wrong length or with non-zero octets");
        return;
    }
    switch (c0) {
        case kStartDtAct:
            ++startDtActs_;
            if (confirmStartDt_) {
                SendU(kStartDtCon);
                started_ = true;
            }
            break;
        case kStopDtAct:
            started_ = false;
            SendU(kStopDtCon);
            break;
        case kTestFrAct:
            ++testFrActs_;
            SendU(kTestFrCon);
            break;
        case kTestFrCon:
            ++testFrCons_;
            break;
        default:
            break;
    }
}

void TIec104Station::HandleAsdu(const TIec104Asdu& asdu) {
    const int qualifier = asdu.objects.empty() ? 0 : static_cast<int>(asdu.objects[0].value);
    switch (asdu.type) {
        case 100:  // station interrogation
            interrogations_.push_back(qualifier);
            Queue(Mirror(asdu, kCauseConfirmation));
            for (std::vector<std::uint8_t>& a : PointAsdus(kCauseInterrogated)) Queue(std::move(a));
            Queue(Mirror(asdu, kCauseTermination));
            break;
        case 101: {  // counter interrogation
            counterInterrogations_.push_back(qualifier & 0x3F);
            Queue(Mirror(asdu, kCauseConfirmation));
            for (std::size_t i = 0; i < counters_.size();) {
                std::vector<std::uint8_t> a = Header(15, 0, kCauseCounters, options_.commonAddress);
                int n = 0;
                for (; i < counters_.size() && a.size() + 8 + 1 <= kMaxAsdu; ++i, ++n) {
                    const auto [address, reading] = counters_[i];
                    a.push_back(static_cast<std::uint8_t>(address));
                    a.push_back(static_cast<std::uint8_t>(address >> 8));
                    a.push_back(static_cast<std::uint8_t>(address >> 16));
                    for (int b = 0; b < 4; ++b) a.push_back(static_cast<std::uint8_t>(reading >> (8 * b)));
                    a.push_back(0);  // sequence number 0, no carry, not adjusted, valid
                }
                a[1] = static_cast<std::uint8_t>(n);
                Queue(std::move(a));
            }
            Queue(Mirror(asdu, kCauseTermination));
            break;
        }
        case 103:  // clock synchronisation
            if (!asdu.objects.empty() && asdu.objects[0].time)
                clockSyncs_.push_back({*asdu.objects[0].time, std::chrono::system_clock::now()});
            Queue(Mirror(asdu, kCauseConfirmation));
            break;
        case 45:
        case 46: {  // single and double commands
            commands_.push_back(asdu);
            const bool refuse = refuseCommands_;
            Queue(Mirror(asdu, kCauseConfirmation | (refuse ? kNegative : 0)));
            if (!refuse && !asdu.objects.empty() && !asdu.objects[0].select)
                Queue(Mirror(asdu, kCauseTermination));
            break;
        }
        default:
            Queue(Mirror(asdu, kCauseUnknownType | kNegative));
            break;
    }
    Flush();
}

std::vector<std::vector<std::uint8_t>> TIec104Station::PointAsdus(int cause) const {
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::uint8_t> current;
    int type = 0, count = 0;
    for (const TIec104Point& p : points_) {
        std::vector<std::uint8_t> object;
        PutObject(object, p);
        if (count > 0 && (PointType(p) != type || current.size() + object.size() > kMaxAsdu || count == 127)) {
            current[1] = static_cast<std::uint8_t>(count);
            out.push_back(std::move(current));
            count = 0;
        }
        if (count == 0) {
            type = PointType(p);
            current = Header(type, 0, cause, options_.commonAddress);
        }
        current.insert(current.end(), object.begin(), object.end());
        ++count;
    }
    if (count > 0) {
        current[1] = static_cast<std::uint8_t>(count);
        out.push_back(std::move(current));
    }
    return out;
}

void TIec104Station::Queue(std::vector<std::uint8_t> asdu) {
    outgoing_.push_back(std::move(asdu));
}

// Called with lock_ held: sends what the window k allows.
void TIec104Station::Flush() {
    while (started_ && fd_.load() >= 0 && !outgoing_.empty() && Distance(vs_, ackedByPeer_) < options_.k) {
        const std::vector<std::uint8_t> asdu = std::move(outgoing_.front());
        outgoing_.pop_front();
        std::vector<std::uint8_t> frame = {kStart,
                                           static_cast<std::uint8_t>(asdu.size() + 4),
                                           static_cast<std::uint8_t>(vs_ << 1),
                                           static_cast<std::uint8_t>(vs_ >> 7),
                                           static_cast<std::uint8_t>(vr_ << 1),
                                           static_cast<std::uint8_t>(vr_ >> 7)};
        frame.insert(frame.end(), asdu.begin(), asdu.end());
        Write(frame);
        vs_ = (vs_ + 1) % kSequenceModulo;
        unacknowledged_ = 0;
        ++sent_;
    }
}

void TIec104Station::SendU(std::uint8_t control) {
    const std::uint8_t frame[] = {kStart, 4, control, 0, 0, 0};
    Write(frame);
}

void TIec104Station::SendS() {
    const std::uint8_t frame[] = {
        kStart, 4, 1, 0, static_cast<std::uint8_t>(vr_ << 1), static_cast<std::uint8_t>(vr_ >> 7)};
    Write(frame);
    unacknowledged_ = 0;
}

// Called with lock_ held.
void TIec104Station::Write(std::span<const std::uint8_t> bytes) {
    const int fd = fd_.load();
    if (fd < 0) return;
    std::size_t done = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && Clock::now() < end) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            break;
        }
    }
    if (done < bytes.size() && error_.empty()) error_ = "send failed";
}

// Called with lock_ held.
void TIec104Station::Print(const std::string& line) {
    std::fprintf(stderr, "iec104 station %s\n", line.c_str());
    lines_.push_back(line);
}

void TIec104Station::SetPoints(std::vector<TIec104Point> points) {
    std::lock_guard guard(lock_);
    points_ = std::move(points);
}

void TIec104Station::SetCounters(std::vector<std::pair<std::uint32_t, std::int32_t>> counters) {
    std::lock_guard guard(lock_);
    counters_ = std::move(counters);
}

void TIec104Station::Change(std::uint32_t address, double value, int quality) {
    std::lock_guard guard(lock_);
    for (TIec104Point& p : points_) {
        if (p.address != address) continue;
        p.value = value;
        p.quality = quality;
        if (!started_) return;
        std::vector<std::uint8_t> a = Header(PointType(p), 1, kCauseSpontaneous, options_.commonAddress);
        PutObject(a, p);
        Queue(std::move(a));
        Flush();
        return;
    }
}

void TIec104Station::SendTestFrAct() {
    std::lock_guard guard(lock_);
    SendU(kTestFrAct);
}

void TIec104Station::SendAsdu(std::span<const std::uint8_t> asdu) {
    std::lock_guard guard(lock_);
    Queue(std::vector<std::uint8_t>(asdu.begin(), asdu.end()));
    Flush();
}

void TIec104Station::SendRaw(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    Write(bytes);
}

std::vector<int> TIec104Station::Interrogations() const {
    std::lock_guard guard(lock_);
    return interrogations_;
}

std::vector<int> TIec104Station::CounterInterrogations() const {
    std::lock_guard guard(lock_);
    return counterInterrogations_;
}

std::vector<TIec104ClockSync> TIec104Station::ClockSyncs() const {
    std::lock_guard guard(lock_);
    return clockSyncs_;
}

std::vector<TIec104Asdu> TIec104Station::Commands() const {
    std::lock_guard guard(lock_);
    return commands_;
}

std::vector<std::string> TIec104Station::Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
}

std::string TIec104Station::Error() const {
    std::lock_guard guard(lock_);
    return error_;
}

}  // namespace tarvik::peers
