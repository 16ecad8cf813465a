// A controlled station made of the library's ASDUs and APDUs, for the wire tests: it listens on a
// free loopback port, serves one connection on its own thread, answers STARTDT, STOPDT and
// TESTFR, answers a station interrogation with the ASDUs it was given (between the activation
// confirmation and termination), confirms commands (negatively for an address it does not know,
// and with a termination after an execute) and keeps every ASDU it received, decoded by the
// library. The control fields are written here: the library's link engine is not in these tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "iec/apdu/apdu.h"
#include "iec/asdu/sequence.h"
#include "iec/base/tests/link_params_fixture.h"

namespace tarvik::iec {

class TLibraryStation {
  public:
    TLibraryStation(std::vector<TIEC_ASDUt> interrogation, std::set<std::int32_t> commandAddresses)
        : interrogation_(std::move(interrogation)), commandAddresses_(std::move(commandAddresses)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("station: cannot listen");
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TLibraryStation() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    int Port() const { return port_; }
    const TPrmn& Prm() const { return prm_; }
    // Waits until the connection has ended (at most the station's time limit).
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // After Join: what the station received and sent.
    const std::vector<TIEC_ASDUt>& Received() const { return received_; }
    int SentApdus() const { return sent_; }
    int ReceivedApdus() const { return receivedApdus_; }
    int LongestApdu() const { return longest_; }
    const std::string& Error() const { return error_; }

  private:
    static constexpr int kLimitMs = 60000;

    void Serve() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        auto left = [&] {
            return static_cast<int>(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          end - std::chrono::steady_clock::now())
                                                          .count()));
        };
        pollfd p{listener_, POLLIN, 0};
        while (!stop_ && left() > 0 && ::poll(&p, 1, 100) == 0) {
        }
        if (stop_ || left() == 0) return;
        fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<std::uint8_t> input;
        while (!stop_ && left() > 0) {
            pollfd q{fd_, POLLIN, 0};
            if (::poll(&q, 1, 100) <= 0) continue;
            std::uint8_t buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            input.insert(input.end(), buf, buf + n);
            while (input.size() >= 2 && input.size() >= static_cast<std::size_t>(input[1]) + 2) {
                const int size = input[1] + 2;
                const T104APDU apdu(input, 0, size, "127.0.0.1", port_);
                input.erase(input.begin(), input.begin() + size);
                if (apdu.lenData != size || apdu.Data[0] != kApduStart) error_ = "station: frame not kept";
                Handle(apdu);
            }
        }
        ::close(fd_);
    }

    void Handle(const T104APDU& apdu) {
        const std::uint8_t c0 = apdu.Data[2];
        if ((c0 & 3) == kFormatU) {
            if (c0 == 0x07) SendU(0x0B);  // STARTDT
            if (c0 == 0x13) SendU(0x23);  // STOPDT
            if (c0 == 0x43) SendU(0x83);  // TESTFR
            return;
        }
        if ((c0 & 1) != kFormatI) return;  // S frames acknowledge; nothing waits for them
        std::int32_t ns = -1, nr = -1;
        apdu.GetFromAPCI(kFormatI, ns, nr);
        if (ns != vr_)
            error_ = "station: N(S) " + std::to_string(ns) + " where " + std::to_string(vr_) + " was due";
        SeqIncrement(vr_);
        ++receivedApdus_;
        longest_ = std::max(longest_, apdu.lenData);
        TIEC_ASDUt asdu(apdu.Bytes(), kApciLength, apdu.lenData - kApciLength, prm_);
        received_.push_back(asdu);
        if (!asdu.ptid) return;
        const std::int32_t type = asdu.ptid->Code;
        if (type == 100) {
            const std::uint8_t qoi[] = {20};
            Send(TIEC_ASDUt(100, 1, 7, asdu.ASDUAddress, 0, qoi, prm_));
            for (const TIEC_ASDUt& a : interrogation_) Send(a);
            Send(TIEC_ASDUt(100, 1, 10, asdu.ASDUAddress, 0, qoi, prm_));
            return;
        }
        if (type != 45 && type != 46 && type != 48 && type != 49 && type != 50) return;
        // The reply is the command with its cause replaced: the element follows the address.
        const std::vector<std::uint8_t> element(asdu.Data1.begin() + prm_.sz_InfObjAddress, asdu.Data1.end());
        if (!commandAddresses_.contains(asdu.ObjAddress)) {
            Send(
                TIEC_ASDUt(type, asdu.SeqNumb1, 0x40 | 47, asdu.ASDUAddress, asdu.ObjAddress, element, prm_));
            return;
        }
        Send(TIEC_ASDUt(type, asdu.SeqNumb1, 7, asdu.ASDUAddress, asdu.ObjAddress, element, prm_));
        const std::uint8_t qualifier = element.empty() ? 0 : element.back();  // SCO, DCO or QOS
        if ((qualifier & 0x80) == 0)
            Send(TIEC_ASDUt(type, asdu.SeqNumb1, 10, asdu.ASDUAddress, asdu.ObjAddress, element, prm_));
    }

    void Write(std::span<const std::uint8_t> bytes) {
        if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
            error_ = "station: send failed";
    }
    void SendU(std::uint8_t control) {
        const std::uint8_t frame[] = {kApduStart, 4, control, 0, 0, 0};
        Write(frame);
    }
    void Send(const TIEC_ASDUt& asdu) {
        T104APDU apdu(asdu);
        if (apdu.lenData == 0) {
            error_ = "station: an ASDU without image";
            return;
        }
        apdu.Data[2] = static_cast<std::uint8_t>(vs_ << 1);
        apdu.Data[3] = static_cast<std::uint8_t>(vs_ >> 7);
        apdu.Data[4] = static_cast<std::uint8_t>(vr_ << 1);
        apdu.Data[5] = static_cast<std::uint8_t>(vr_ >> 7);
        Write(apdu.Bytes());
        SeqIncrement(vs_);
        ++sent_;
    }

    std::vector<TIEC_ASDUt> interrogation_;
    std::set<std::int32_t> commandAddresses_;
    TPrmn prm_ = Prm104();
    int listener_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::int32_t vs_ = 0, vr_ = 0;
    int sent_ = 0, receivedApdus_ = 0, longest_ = 0;
    std::vector<TIEC_ASDUt> received_;
    std::string error_;
};

}  // namespace tarvik::iec
