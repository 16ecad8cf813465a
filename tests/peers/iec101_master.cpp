#include "tests/peers/iec101_master.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarvik::peers {

namespace {

void Le(std::vector<std::uint8_t>& out, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t FromLe(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

std::uint8_t Sum(const std::uint8_t* p, std::size_t n) {
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<std::uint8_t>(s);
}

}  // namespace

bool Iec101ElementSize(int type, int& element, int& timeTag) {
    timeTag = 0;
    switch (type) {
        case 1:
        case 3:
        case 45:
        case 46:
        case 70:
        case 100:
            element = 1;
            return true;
        case 30:
        case 31:
            element = 1;
            timeTag = 7;
            return true;
        case 13:
            element = 5;
            return true;
        case 36:
            element = 5;
            timeTag = 7;
            return true;
        case 11:
            element = 3;
            return true;
        case 9:
            element = 3;
            return true;
        default:
            return false;
    }
}

TIec101Master::TIec101Master(int fd, int linkAddress, TIec101Sizes sizes)
    : fd_(fd), address_(linkAddress), sizes_(sizes) {}

std::vector<std::uint8_t> TIec101Master::FixedFrame(std::uint8_t control) const {
    std::vector<std::uint8_t> f{0x10, control};
    Le(f, static_cast<std::uint32_t>(address_), sizes_.linkAddress);
    f.push_back(Sum(&f[1], f.size() - 1));
    f.push_back(0x16);
    return f;
}

std::vector<std::uint8_t> TIec101Master::VariableFrame(std::uint8_t control,
                                                       const std::vector<std::uint8_t>& asdu) const {
    std::vector<std::uint8_t> f{0x68, 0, 0, 0x68, control};
    Le(f, static_cast<std::uint32_t>(address_), sizes_.linkAddress);
    f.insert(f.end(), asdu.begin(), asdu.end());
    const auto L = static_cast<std::uint8_t>(f.size() - 4);
    f[1] = f[2] = L;
    f.push_back(Sum(&f[4], L));
    f.push_back(0x16);
    return f;
}

std::uint8_t TIec101Master::RequestControl(int function) {
    // PRM 1; FCV 1 for the functions with a frame count (send/confirm user data, requests of
    // data classes, test function), with the current FCB.
    const bool fcv = function == 2 || function == 3 || function == 10 || function == 11;
    std::uint8_t c = static_cast<std::uint8_t>(0x40 | function);
    if (fcv) c |= static_cast<std::uint8_t>(0x10 | (fcb_ ? 0x20 : 0));
    return c;
}

std::optional<TIec101Frame> TIec101Master::Exchange(const std::vector<std::uint8_t>& frame, bool fcv) {
    last_ = frame;
    lastFcv_ = fcv;
    auto answer = SendRaw(frame, answerTimeoutMs);
    if (answer && fcv) fcb_ = !fcb_;  // a valid answer: the next new request toggles FCB
    return answer;
}

std::optional<TIec101Frame> TIec101Master::ResetLink() {
    auto a = Exchange(FixedFrame(RequestControl(0)), false);
    if (a) fcb_ = true;
    return a;
}

std::optional<TIec101Frame> TIec101Master::RequestStatus() {
    return Exchange(FixedFrame(RequestControl(9)), false);
}

std::optional<TIec101Frame> TIec101Master::RequestClass(int cls) {
    return Exchange(FixedFrame(RequestControl(cls == 1 ? 10 : 11)), true);
}

std::optional<TIec101Frame> TIec101Master::SendConfirmed(const std::vector<std::uint8_t>& asdu) {
    return Exchange(VariableFrame(RequestControl(3), asdu), true);
}

std::optional<TIec101Frame> TIec101Master::RepeatLast() {
    // The same frame, the same FCB: the answer is not counted as a new exchange.
    return SendRaw(last_, answerTimeoutMs);
}

std::optional<TIec101Frame> TIec101Master::SendRaw(const std::vector<std::uint8_t>& bytes, int timeoutMs) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return ReadFrame(timeoutMs);
}

std::optional<TIec101Frame> TIec101Master::ReadFrame(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::size_t na = static_cast<std::size_t>(sizes_.linkAddress);
    for (;;) {
        // Parse what is held.
        while (!rx_.empty()) {
            const std::uint8_t first = rx_[0];
            if (first == 0xE5) {
                rx_.erase(rx_.begin());
                TIec101Frame f;
                f.kind = TIec101Frame::Kind::SingleCharacter;
                f.bytes = {0xE5};
                return f;
            }
            if (first != 0x10 && first != 0x68) {
                rx_.erase(rx_.begin());
                continue;
            }
            std::size_t length, from;
            if (first == 0x10) {
                length = 4 + na;
                from = 1;
            } else {
                if (rx_.size() < 4) break;
                if (rx_[1] != rx_[2] || rx_[3] != 0x68 || rx_[1] < 1 + na) {
                    rx_.erase(rx_.begin());
                    continue;
                }
                length = static_cast<std::size_t>(rx_[1]) + 6;
                from = 4;
            }
            if (rx_.size() < length) break;
            std::vector<std::uint8_t> bytes(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(length));
            if (bytes[length - 1] != 0x16 || Sum(&bytes[from], length - 2 - from) != bytes[length - 2]) {
                rx_.erase(rx_.begin());
                continue;
            }
            rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(length));
            TIec101Frame f;
            f.kind = first == 0x10 ? TIec101Frame::Kind::Fixed : TIec101Frame::Kind::Variable;
            f.control = bytes[from];
            f.address = static_cast<int>(FromLe(&bytes[from + 1], sizes_.linkAddress));
            if (first == 0x68)
                f.asdu.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from + 1 + na), bytes.end() - 2);
            f.bytes = std::move(bytes);
            return f;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            rx_.insert(rx_.end(), buf, buf + n);
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return std::nullopt;
    }
}

std::vector<std::uint8_t> TIec101Master::Interrogation(int qualifier) const {
    std::vector<std::uint8_t> a{100, 1, 6};
    if (sizes_.cause == 2) a.push_back(0);
    Le(a, static_cast<std::uint32_t>(address_), sizes_.commonAddress);
    Le(a, 0, sizes_.objectAddress);
    a.push_back(static_cast<std::uint8_t>(qualifier));
    return a;
}

std::vector<std::uint8_t> TIec101Master::SingleCommand(std::uint32_t ioa, bool on, bool select) const {
    std::vector<std::uint8_t> a{45, 1, 6};
    if (sizes_.cause == 2) a.push_back(0);
    Le(a, static_cast<std::uint32_t>(address_), sizes_.commonAddress);
    Le(a, ioa, sizes_.objectAddress);
    a.push_back(static_cast<std::uint8_t>((select ? 0x80 : 0) | (on ? 1 : 0)));
    return a;
}

std::vector<std::uint8_t> TIec101Master::DoubleCommand(std::uint32_t ioa, bool on, bool select) const {
    std::vector<std::uint8_t> a{46, 1, 6};
    if (sizes_.cause == 2) a.push_back(0);
    Le(a, static_cast<std::uint32_t>(address_), sizes_.commonAddress);
    Le(a, ioa, sizes_.objectAddress);
    a.push_back(static_cast<std::uint8_t>((select ? 0x80 : 0) | (on ? 2 : 1)));
    return a;
}

bool TIec101Master::DecodeAsdu(const std::vector<std::uint8_t>& b, TIec101Asdu& a) const {
    const std::size_t head = 2 + static_cast<std::size_t>(sizes_.cause + sizes_.commonAddress);
    if (b.size() < head) return false;
    a = TIec101Asdu{};
    a.type = b[0];
    a.sequence = (b[1] & 0x80) != 0;
    a.count = b[1] & 0x7F;
    a.cause = b[2] & 0x3F;
    a.negative = (b[2] & 0x40) != 0;
    a.commonAddress =
        static_cast<int>(FromLe(&b[2 + static_cast<std::size_t>(sizes_.cause)], sizes_.commonAddress));
    int element = 0, timeTag = 0;
    if (!Iec101ElementSize(a.type, element, timeTag)) return true;
    const std::size_t ioa = static_cast<std::size_t>(sizes_.objectAddress);
    const std::size_t one = static_cast<std::size_t>(element + timeTag);
    const std::size_t count = static_cast<std::size_t>(a.count);
    const std::size_t need = a.sequence ? ioa + count * one : count * (ioa + one);
    if (b.size() - head != need) return false;
    std::size_t at = head;
    std::uint32_t base = 0;
    for (std::size_t i = 0; i < count; ++i) {
        TIec101Object o;
        if (!a.sequence || i == 0) {
            base = FromLe(&b[at], sizes_.objectAddress);
            at += ioa;
        }
        o.address = a.sequence ? base + static_cast<std::uint32_t>(i) : base;
        const std::uint8_t* e = &b[at];
        switch (a.type) {
            case 1:
            case 30:
                o.value = e[0] & 1;
                o.quality = e[0] & 0xF0;
                break;
            case 3:
            case 31:
                o.value = e[0] & 3;
                o.quality = e[0] & 0xF0;
                break;
            case 13:
            case 36: {
                float f;
                const std::uint32_t raw = FromLe(e, 4);
                std::memcpy(&f, &raw, 4);
                o.value = f;
                o.quality = e[4];
                break;
            }
            case 45:
                o.value = e[0] & 1;
                o.select = (e[0] & 0x80) != 0;
                o.quality = (e[0] >> 2) & 0x1F;
                break;
            case 46:
                o.value = e[0] & 3;
                o.select = (e[0] & 0x80) != 0;
                o.quality = (e[0] >> 2) & 0x1F;
                break;
            default:
                o.value = e[0];
                break;
        }
        if (timeTag == 7) {
            std::array<std::uint8_t, 7> t{};
            std::copy_n(e + element, 7, t.begin());
            o.time = t;
        }
        at += one;
        a.objects.push_back(o);
    }
    return true;
}

}  // namespace tarvik::peers
