#include "tests/peers/iec101_station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

namespace tarvik::peers {

namespace {

using Bytes = TIec101Station::Bytes;

std::uint8_t Sum(const Bytes& b, std::size_t from, std::size_t to) {
    unsigned s = 0;
    for (std::size_t i = from; i < to; ++i) s += b[i];
    return static_cast<std::uint8_t>(s);
}

int GetAddress(const Bytes& b, std::size_t at, int size) {
    int v = 0;
    for (int i = 0; i < size; ++i) v |= b[at + static_cast<std::size_t>(i)] << (8 * i);
    return v;
}

void WriteAll(int fd, const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Control field of the secondary station (PRM 0): ACD in bit 5, function code in bits 0-3.
constexpr std::uint8_t kAck = 0, kUserData = 8, kNoData = 9, kStatus = 11, kNotImplemented = 15;
constexpr std::uint8_t kAcd = 0x20;
constexpr std::uint8_t kCotSpont = 3, kCotAct = 6, kCotActCon = 7, kCotActTerm = 10, kCotRequest = 5,
                       kCotInterrogated = 20, kCotCounter = 37, kCotUnknownType = 44, kCotUnknownCommon = 46,
                       kCotUnknownObject = 47, kNegative = 0x40;

}  // namespace

TIec101Station::TIec101Station(TSizes sizes) : sizes_(sizes) {}

TIec101Station::~TIec101Station() {
    Stop();
}

void TIec101Station::AddStation(int link, int common) {
    std::lock_guard lock(lock_);
    links_[link].common = common;
}

void TIec101Station::AddPoint(int link, std::uint8_t type, int address, const Bytes& element) {
    std::lock_guard lock(lock_);
    links_.at(link).points.push_back({type, address, element});
}

void TIec101Station::AddCounter(int link, int address, const Bytes& element) {
    std::lock_guard lock(lock_);
    links_.at(link).counters.push_back({15, address, element});
}

void TIec101Station::PushEvent(int link, std::uint8_t type, int address, const Bytes& element) {
    std::lock_guard lock(lock_);
    TLink& l = links_.at(link);
    Bytes a = Asdu(l, type, 1, kCotSpont);
    PutAddress(a, address, sizes_.object);
    a.insert(a.end(), element.begin(), element.end());
    l.class1.push_back(a);
}

void TIec101Station::RefuseCommands(int link, int address) {
    std::lock_guard lock(lock_);
    links_.at(link).refused.push_back(address);
}

void TIec101Station::Serve(int fd) {
    stop_ = false;
    thread_ = std::thread([this, fd] { Run(fd, -1); });
}

void TIec101Station::ServeTcp(int port) {
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(lfd, 1) != 0) {
        ::close(lfd);
        throw std::runtime_error("iec101 station: cannot listen on port " + std::to_string(port));
    }
    stop_ = false;
    thread_ = std::thread([this, lfd] { Run(-1, lfd); });
}

void TIec101Station::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<Bytes> TIec101Station::Received() const {
    std::lock_guard lock(lock_);
    return received_;
}

std::vector<TIec101Station::TExecuted> TIec101Station::Executed() const {
    std::lock_guard lock(lock_);
    return executed_;
}

int TIec101Station::ResetCount() const {
    std::lock_guard lock(lock_);
    return resets_;
}

void TIec101Station::Run(int fd, int listenFd) {
    bool own = false;
    while (!stop_) {
        if (fd < 0) {
            pollfd p{listenFd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                own = fd >= 0;
            }
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (own) {
                ::close(fd);
                fd = -1;
                own = false;
                continue;
            }
            break;
        }
        input_.insert(input_.end(), buf, buf + n);
        // Take out every whole frame; bytes that begin no valid frame are skipped one by one.
        for (;;) {
            const auto start = std::find_if(input_.begin(), input_.end(),
                                            [](std::uint8_t b) { return b == 0x10 || b == 0x68; });
            input_.erase(input_.begin(), start);
            if (input_.empty()) break;
            std::size_t length;
            if (input_[0] == 0x10) {
                length = 4 + static_cast<std::size_t>(sizes_.link);
                if (input_.size() < length) break;
                if (input_[length - 1] != 0x16 || Sum(input_, 1, length - 2) != input_[length - 2]) {
                    input_.erase(input_.begin());
                    continue;
                }
            } else {
                if (input_.size() < 4) break;
                if (input_[1] != input_[2] || input_[3] != 0x68) {
                    input_.erase(input_.begin());
                    continue;
                }
                length = static_cast<std::size_t>(input_[1]) + 6;
                if (input_.size() < length) break;
                if (input_[length - 1] != 0x16 || Sum(input_, 4, length - 2) != input_[length - 2]) {
                    input_.erase(input_.begin());
                    continue;
                }
            }
            const Bytes frame(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(length));
            input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(length));
            Take(frame, fd);
        }
    }
    if (own) ::close(fd);
    if (listenFd >= 0) ::close(listenFd);
}

void TIec101Station::Print(const char* what, const Bytes& frame) const {
    std::string s;
    char b[4];
    for (std::uint8_t x : frame) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    std::printf("iec101 station %s %s\n", what, s.c_str());
    std::fflush(stdout);
}

void TIec101Station::Take(const Bytes& frame, int fd) {
    Print("<-", frame);
    Bytes answer;
    {
        std::lock_guard lock(lock_);
        received_.push_back(frame);
        if (silent_) return;
        const bool fixed = frame[0] == 0x10;
        const std::size_t c = fixed ? 1 : 4;
        const std::uint8_t control = frame[c];
        const int address = GetAddress(frame, c + 1, sizes_.link);
        const auto it = links_.find(address);
        if (it == links_.end() || !(control & 0x40)) return;  // another station's, or not a request
        const Bytes asdu = fixed ? Bytes{}
                                 : Bytes(frame.begin() + static_cast<std::ptrdiff_t>(
                                                             c + 1 + static_cast<std::size_t>(sizes_.link)),
                                         frame.end() - 2);
        answer = Answer(it->second, address, control, asdu);
    }
    if (answer.empty()) return;
    Print("->", answer);
    WriteAll(fd, answer);
}

Bytes TIec101Station::Answer(TLink& link, int address, std::uint8_t control, const Bytes& asdu) {
    const int fc = control & 0x0F;
    const bool fcv = (control & 0x10) != 0, fcb = (control & 0x20) != 0;
    auto acd = [&] { return link.class1.empty() ? std::uint8_t{0} : kAcd; };
    auto ackOrNoData = [&](std::uint8_t code) {
        if (singleChar_ && acd() == 0) return Bytes{0xE5};
        return Fixed(address, static_cast<std::uint8_t>(code | acd()));
    };
    if (fc == 0) {  // reset of remote link
        link.fcbKnown = false;
        link.lastAnswer.clear();
        ++resets_;
        if (endOfInit_) {
            Bytes a = Asdu(link, 70, 1, 4);
            PutAddress(a, 0, sizes_.object);
            a.push_back(0);
            link.class1.push_back(a);
        }
        return ackOrNoData(kAck);
    }
    if (fc == 9) return Fixed(address, static_cast<std::uint8_t>(kStatus | acd()));
    if (!fcv) return fc == 4 ? Bytes{} : Fixed(address, kNotImplemented);
    if (link.fcbKnown && fcb == link.fcb && !link.lastAnswer.empty()) return link.lastAnswer;  // a repetition
    link.fcbKnown = true;
    link.fcb = fcb;
    Bytes answer;
    switch (fc) {
        case 3:
            if (!asdu.empty()) Application(link, asdu);
            answer = ackOrNoData(kAck);
            break;
        case 10:
        case 11: {
            std::deque<Bytes>& q = fc == 10 || link.class2.empty() ? link.class1 : link.class2;
            if (fc == 11 && link.class2.empty()) {
                answer = ackOrNoData(kNoData);
            } else if (q.empty()) {
                answer = ackOrNoData(kNoData);
            } else {
                const Bytes a = q.front();
                q.pop_front();
                answer = Variable(address, static_cast<std::uint8_t>(kUserData | acd()), a);
            }
            break;
        }
        default:
            answer = Fixed(address, kNotImplemented);
    }
    link.lastAnswer = answer;
    return answer;
}

void TIec101Station::Application(TLink& link, const Bytes& asdu) {
    const std::size_t head =
        2 + static_cast<std::size_t>(sizes_.cause) + static_cast<std::size_t>(sizes_.common);
    if (asdu.size() < head + static_cast<std::size_t>(sizes_.object)) return;
    const std::uint8_t type = asdu[0], vsq = asdu[1];
    const int common = GetAddress(asdu, 2 + static_cast<std::size_t>(sizes_.cause), sizes_.common);
    const int object = GetAddress(asdu, head, sizes_.object);
    const Bytes body(asdu.begin() + static_cast<std::ptrdiff_t>(head), asdu.end());
    auto mirror = [&](std::uint8_t cause) {
        Bytes a = Asdu(link, type, vsq, cause);
        a.insert(a.end(), body.begin(), body.end());
        return a;
    };
    const int broadcast = sizes_.common == 2 ? 0xFFFF : 0xFF;
    if (common != link.common && common != broadcast) {
        link.class1.push_back(mirror(kCotUnknownCommon | kNegative));
        return;
    }
    auto objects = [&](const std::vector<TLink::TPoint>& points, std::uint8_t cause, std::deque<Bytes>& q) {
        // Consecutive points of one type share an ASDU (at most 8 objects).
        for (std::size_t i = 0; i < points.size();) {
            std::size_t j = i;
            Bytes a = Asdu(link, points[i].type, 0, cause);
            while (j < points.size() && points[j].type == points[i].type && j - i < 8) {
                PutAddress(a, points[j].address, sizes_.object);
                a.insert(a.end(), points[j].element.begin(), points[j].element.end());
                ++j;
            }
            a[1] = static_cast<std::uint8_t>(j - i);
            q.push_back(a);
            i = j;
        }
    };
    switch (type) {
        case 100:  // interrogation: confirmation, the points, termination
            link.class2.push_back(mirror(kCotActCon));
            objects(link.points, kCotInterrogated, link.class2);
            link.class2.push_back(mirror(kCotActTerm));
            return;
        case 101:
            link.class2.push_back(mirror(kCotActCon));
            objects(link.counters, kCotCounter, link.class2);
            link.class2.push_back(mirror(kCotActTerm));
            return;
        case 102: {
            for (const TLink::TPoint& p : link.points) {
                if (p.address != object) continue;
                objects({p}, kCotRequest, link.class2);
                return;
            }
            link.class2.push_back(mirror(kCotUnknownObject | kNegative));
            return;
        }
        case 45:
        case 46: {
            if (asdu.size() != head + static_cast<std::size_t>(sizes_.object) + 1 ||
                (asdu[2] & 0x3F) != kCotAct) {
                link.class1.push_back(mirror(kCotUnknownType | kNegative));
                return;
            }
            const std::uint8_t command = asdu.back();
            if (std::find(link.refused.begin(), link.refused.end(), object) != link.refused.end()) {
                link.class1.push_back(mirror(kCotActCon | kNegative));
                return;
            }
            link.class1.push_back(mirror(kCotActCon));
            if (!(command & 0x80)) {
                executed_.push_back({type, object, command});
                link.class1.push_back(mirror(kCotActTerm));
            }
            return;
        }
        case 103:
        case 106:
            link.class1.push_back(mirror(kCotActCon));
            return;
        default:
            link.class1.push_back(mirror(kCotUnknownType | kNegative));
    }
}

Bytes TIec101Station::Asdu(const TLink& link, std::uint8_t type, std::uint8_t vsq, std::uint8_t cause) const {
    Bytes a{type, vsq, cause};
    if (sizes_.cause == 2) a.push_back(0);  // originator address
    PutAddress(a, link.common, sizes_.common);
    return a;
}

void TIec101Station::PutAddress(Bytes& b, int value, int size) const {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

Bytes TIec101Station::Fixed(int address, std::uint8_t control) const {
    Bytes f{0x10, control};
    PutAddress(f, address, sizes_.link);
    f.push_back(Sum(f, 1, f.size()));
    f.push_back(0x16);
    return f;
}

Bytes TIec101Station::Variable(int address, std::uint8_t control, const Bytes& asdu) const {
    Bytes f{0x68, 0, 0, 0x68, control};
    PutAddress(f, address, sizes_.link);
    f.insert(f.end(), asdu.begin(), asdu.end());
    f[1] = f[2] = static_cast<std::uint8_t>(f.size() - 4);
    f.push_back(Sum(f, 4, f.size()));
    f.push_back(0x16);
    return f;
}

}  // namespace tarvik::peers
