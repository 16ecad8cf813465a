#include "tests/peers/merc200_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "tests/peers/free_port.h"

namespace tarvik::peers {
namespace {

double Seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// `digits` decimal digits of a value as packed BCD, most significant first.
std::string Bcd(double value, int digits) {
    auto v = static_cast<std::uint64_t>(std::llround(std::fabs(value)));
    std::string out(static_cast<std::size_t>(digits / 2), '\0');
    for (int i = digits / 2 - 1; i >= 0; --i) {
        const auto lo = v % 10;
        v /= 10;
        const auto hi = v % 10;
        v /= 10;
        out[static_cast<std::size_t>(i)] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

std::string Int32Be(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string TMerc200Sim::Crc(const std::string& bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    }
    return {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
}

TMerc200Sim::TMerc200Sim() : started_(Seconds()) {
    if (::pipe2(stop_, O_CLOEXEC) != 0 || ::pipe2(drop_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
}

TMerc200Sim::~TMerc200Sim() {
    (void)::write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    if (deviceFd_ >= 0) ::close(deviceFd_);
    if (listener_ >= 0) ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(drop_[0]);
    ::close(drop_[1]);
}

void TMerc200Sim::DropConnection() {
    (void)::write(drop_[1], "x", 1);
}

void TMerc200Sim::AddMeter(std::uint32_t address, TMerc200Meter meter) {
    std::lock_guard lock(mutex_);
    meters_[address] = std::move(meter);
}

void TMerc200Sim::Update(std::uint32_t address, const std::function<void(TMerc200Meter&)>& change) {
    std::lock_guard lock(mutex_);
    change(meters_[address]);
}

std::string TMerc200Sim::StartPty() {
    pty_ = std::make_unique<TPtyPair>();
    const int fd = pty_->Master();
    thread_ = std::thread([this, fd] { ServeFd(fd); });
    return pty_->SlavePath();
}

void TMerc200Sim::StartOnDevice(const std::string& path) {
    deviceFd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (deviceFd_ < 0) throw std::runtime_error("cannot open " + path);
    termios t{};
    if (::tcgetattr(deviceFd_, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(deviceFd_, TCSANOW, &t);
    }
    thread_ = std::thread([this] { ServeFd(deviceFd_); });
}

int TMerc200Sim::StartTcp() {
    const int port = FreeLoopbackPort();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (listener_ < 0 || ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0)
        throw std::runtime_error("simulator cannot listen");
    thread_ = std::thread([this] { RunTcp(); });
    return port;
}

void TMerc200Sim::RunTcp() {
    while (true) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, 1000) <= 0) continue;
        if (p[1].revents) return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ServeFd(client);
        ::close(client);
        pollfd s{stop_[0], POLLIN, 0};
        if (::poll(&s, 1, 0) > 0) return;
    }
}

void TMerc200Sim::ServeFd(int fd) {
    std::string buffer;
    while (true) {
        pollfd p[3] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}, {drop_[0], POLLIN, 0}};
        // A request comes whole; bytes that stay without a frame for 200 ms are dropped.
        const int ready = ::poll(p, listener_ >= 0 ? 3 : 2, 200);
        if (ready < 0 && errno != EINTR) return;
        if (ready == 0) {
            buffer.clear();
            continue;
        }
        if (p[1].revents) return;
        if (listener_ >= 0 && p[2].revents) {
            char x;
            while (::read(drop_[0], &x, 1) > 0) {
            }
            return;
        }
        if (!(p[0].revents & POLLIN)) {
            if (p[0].revents & (POLLHUP | POLLERR)) return;
            continue;
        }
        char chunk[512];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        OnBytes(fd, buffer);
    }
}

void TMerc200Sim::OnBytes(int fd, std::string& buffer) {
    if (buffer.size() > 64) buffer.clear();
    if (buffer.size() < 5) return;
    const std::string body = buffer.substr(0, buffer.size() - 2);
    if (Crc(body) != buffer.substr(buffer.size() - 2)) return;
    const std::string request = buffer;
    std::string answer;
    if (IsMilurFrame(request)) {
        buffer.clear();
        const auto address = static_cast<std::uint8_t>(body[0]);
        const auto command = static_cast<std::uint8_t>(body[1]);
        std::lock_guard lock(mutex_);
        milurRequests_.push_back({address, command, body.substr(2), Seconds() - started_});
        ++requestCount_;
        answer = MilurAnswer(address, command, body.substr(2));
    } else {
        if (buffer.size() < 7) return;
        buffer.clear();
        const std::uint32_t address = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[0])) << 24) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[1])) << 16) |
                                      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(body[2])) << 8) |
                                      static_cast<std::uint8_t>(body[3]);
        const auto command = static_cast<std::uint8_t>(body[4]);
        const std::string data = body.substr(5);
        std::lock_guard lock(mutex_);
        requests_.push_back({address, command, data, Seconds() - started_});
        ++requestCount_;
        answer = Answer(address, command, data);
    }
    std::string out = echo_ ? request : std::string();
    out += answer;
    if (!out.empty()) WriteAll(fd, out);
}

std::string TMerc200Sim::Answer(std::uint32_t address, std::uint8_t command, const std::string& data) {
    const auto it = meters_.find(address);
    if (it == meters_.end() || it->second.silent) return "";
    TMerc200Meter& m = it->second;
    std::string body = Int32Be(static_cast<std::int32_t>(address)) + static_cast<char>(command);
    const auto energy = [&](int param) {
        const auto e = m.energy.find({command, param});
        std::string out;
        for (int t = 0; t < 4; ++t) out += Bcd(e == m.energy.end() ? 0 : e->second[static_cast<std::size_t>(t)] * 100, 8);
        return out;
    };
    switch (command) {
        case 0x24:  // the seasonal-time flag, which the driver reads as its link probe
            body += static_cast<char>(m.season_flag);
            break;
        case 0x02:  // set the clock
            clockSets_[address] = data;
            break;
        case 0x20: body += Int32Be(m.group_address); break;
        case 0x22: body += Bcd(m.limit_power_w / 10, 4); break;
        case 0x23: body += Bcd(m.limit_energy_kwh, 4); break;
        case 0x26: body += Bcd(m.p_w / 10, 4); break;
        case 0x28: body += Int32Be(m.serial) + std::string("\x01\x02\x03", 3); break;  // and a release date
        case 0x29: body += Bcd(m.ubat_v * 100, 4); break;
        case 0x2F: body += Int32Be(m.pseudo_serial); break;
        case 0x63: body += Bcd(m.u_v * 10, 4) + Bcd(m.i_a * 100, 4) + Bcd(m.p_instant_w, 6); break;
        case 0x86: body += std::string(1, '\0') + Bcd(m.q_var, 6); break;
        case 0x81:
            if (data != std::string(1, '\x11')) return "";
            body += Bcd(m.f_hz * 100, 4);
            break;
        case 0x2A: body += static_cast<char>(m.display); break;
        case 0x27:
        case 0x85:
            if (!data.empty()) return "";
            body += energy(-1);
            break;
        case 0x32:
        case 0x38:
            if (data.size() != 1 || static_cast<std::uint8_t>(data[0]) > 11) return "";
            body += energy(static_cast<std::uint8_t>(data[0]));
            break;
        case 0x21: {  // the clock: day of week, hh mm ss, DD MM YY
            const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(m.clock_offset_s);
            std::tm tm{};
            ::localtime_r(&now, &tm);
            body += static_cast<char>(m.day_of_week);
            for (const int v : {tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100})
                body += Bcd(v, 2);
            break;
        }
        default:
            return "";
    }
    if (const auto raw = m.raw_answers.find(command); raw != m.raw_answers.end()) body = raw->second;
    std::string crc = Crc(body);
    if (m.bad_crc) crc[0] = static_cast<char>(crc[0] ^ 0x5A);
    return body + crc;
}

std::vector<TMerc200Request> TMerc200Sim::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t TMerc200Sim::Count(std::uint32_t address, std::uint8_t command, int param) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const TMerc200Request& r : requests_)
        if (r.address == address && r.command == command &&
            (param < 0 || (r.data.size() == 1 && static_cast<std::uint8_t>(r.data[0]) == param)))
            ++n;
    return n;
}

void TMerc200Sim::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    milurRequests_.clear();
}

std::string TMerc200Sim::LastClockSet(std::uint32_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = clockSets_.find(address);
    return it == clockSets_.end() ? std::string() : it->second;
}

}  // namespace tarvik::peers
