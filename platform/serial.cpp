#include "platform/serial.h"

// The kernel's termios2 (not glibc's termios) so that any baud rate can be set with BOTHER.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::plat {
namespace {

using Clock = std::chrono::steady_clock;

// The n of "COM<n>" or "\\.\COM<n>", 0 when the name is neither.
int ComNumber(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
    if (name.size() < 4 || !rtl::SameText(name.substr(0, 3), "COM")) return 0;
    int n = 0;
    for (char c : name.substr(3)) {
        if (c < '0' || c > '9' || n > 99999) return 0;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The termios code of a standard baud rate, 0 for a rate that needs BOTHER.
unsigned SpeedCode(int baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 500000: return B500000;
        case 576000: return B576000;
        case 921600: return B921600;
        case 1000000: return B1000000;
        default: return 0;
    }
}

// Raw mode: no line editing, echo, signals, translation or flow control; reads return at once.
void MakeRaw(termios2& tio) {
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

std::string ErrnoText(int e) { return std::strerror(e); }

// The device paths named in section [ports] of platform.ini.
std::vector<std::string> ConfiguredPortPaths() {
    std::vector<std::string> paths;
    try {
        TIniFile ini(HomePath("platform.ini"));
        for (const std::string& line : ini.ReadSectionValues("ports")) {
            const std::size_t eq = line.find('=');
            if (eq != std::string::npos) paths.push_back(rtl::Trim(line.substr(eq + 1)));
        }
    } catch (...) {
        // An unreadable platform.ini names no ports.
    }
    return paths;
}

bool StartsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A path from a device list may name any file: only serial devices are opened, since opening
// some other devices has effects of its own (a watchdog arms a reboot). The path, with links
// resolved, must be a character device under /dev/tty*, /dev/pts/ or /dev/serial/, or a device
// that platform.ini lists in [ports]. Gives the resolved path and its state.
bool CheckSerialPath(const std::string& devicePath, std::string& resolved, struct stat& st, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path canonical = fs::canonical(devicePath, ec);
    if (ec || ::stat(canonical.c_str(), &st) != 0) {
        error = "порт " + devicePath + " не найден";
        return false;
    }
    resolved = canonical.string();
    const std::string given = fs::path(devicePath).lexically_normal().string();
    bool allowed = S_ISCHR(st.st_mode) &&
                   (StartsWith(resolved, "/dev/tty") || StartsWith(resolved, "/dev/pts/") ||
                    StartsWith(given, "/dev/serial/"));
    if (S_ISCHR(st.st_mode) && !allowed) {
        for (const std::string& listed : ConfiguredPortPaths()) {
            if (listed.empty()) continue;
            const fs::path p = fs::canonical(listed, ec);
            if (!ec && p == canonical) allowed = true;
        }
    }
    if (!allowed)
        error = "порт " + devicePath +
                " не открыт: это не последовательный порт (разрешены /dev/tty*, /dev/serial/, /dev/pts/ и "
                "устройства из [ports] в platform.ini)";
    return allowed;
}

// Milliseconds left until the deadline, at least 0.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for the fd to become ready for `events`; timeoutMs < 0 waits without end.
bool WaitFd(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    while (true) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r > 0) return true;
        if (r == 0 || errno != EINTR) return false;
    }
}

}  // namespace

std::string SerialDevicePath(std::string_view portName) {
    if (!portName.empty() && portName.front() == '/') return std::string(portName);
    const int n = ComNumber(portName);
    if (n <= 0) return std::string(portName);
    const std::string key = "COM" + std::to_string(n);
    std::string path;
    try {
        TIniFile ini(HomePath("platform.ini"));
        path = rtl::Trim(ini.ReadString("ports", key, ""));
    } catch (...) {
        // An unreadable platform.ini counts as a missing one.
    }
    return path.empty() ? "/dev/ttyS" + std::to_string(n - 1) : path;
}

bool ParseSerialSettings(std::string_view text, TSerialSettings& settings) {
    TSerialSettings s = settings;
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    };
    auto digits = [&]() -> std::optional<int> {
        const std::size_t start = i;
        int v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (v > 10'000'000) return std::nullopt;
            v = v * 10 + (text[i++] - '0');
        }
        if (i == start) return std::nullopt;
        return v;
    };
    skipBlanks();
    while (i < text.size()) {
        const std::size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) return false;
        const std::string key = rtl::LowerCase(rtl::Trim(text.substr(i, eq - i)));
        i = eq + 1;
        skipBlanks();
        if (key == "baud") {
            auto v = digits();
            if (!v || *v <= 0) return false;
            s.Baud = *v;
        } else if (key == "parity") {
            if (i >= text.size()) return false;
            const char p = static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]);
            if (p != 'N' && p != 'E' && p != 'O' && p != 'M' && p != 'S') return false;
            s.Parity = p;
            ++i;
        } else if (key == "data") {
            auto v = digits();
            if (!v || *v < 5 || *v > 8) return false;
            s.DataBits = *v;
        } else if (key == "stop") {
            if (text.substr(i, 3) == "1.5") {
                s.StopBits = 2;
                i += 3;
            } else {
                auto v = digits();
                if (!v || (*v != 1 && *v != 2)) return false;
                s.StopBits = *v;
            }
        } else {
            return false;
        }
        skipBlanks();
    }
    settings = s;
    return true;
}

TSerialPort::~TSerialPort() { Close(); }

bool TSerialPort::Open(const std::string& devicePath) {
    Close();
    error_.clear();
    std::string path;
    struct stat before {};
    if (!CheckSerialPath(devicePath, path, before, error_)) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error_ = "порт " + devicePath + " не открыт: " + ErrnoText(errno);
        return false;
    }
    auto fail = [&](std::string text) {
        ::close(fd);
        error_ = std::move(text);
        return false;
    };
    struct stat after {};
    if (::fstat(fd, &after) != 0 || after.st_rdev != before.st_rdev || !S_ISCHR(after.st_mode))
        return fail("порт " + devicePath + " не открыт: устройство сменилось при открытии");
    // One program at a time on a line: the lock holds against every process, the exclusive
    // mode against further opens of other programs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("порт " + devicePath + " занят другой программой");
    (void)::ioctl(fd, TIOCEXCL);
    termios2 tio{};
    if (::ioctl(fd, TCGETS2, &tio) != 0) return fail("порт " + devicePath + " не открыт: " + ErrnoText(errno));
    MakeRaw(tio);
    if (::ioctl(fd, TCSETS2, &tio) != 0) return fail("порт " + devicePath + " не открыт: " + ErrnoText(errno));
    fd_ = fd;
    return true;
}

void TSerialPort::Close() {
    if (fd_ >= 0) {
        (void)::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
}

bool TSerialPort::Apply(const TSerialSettings& settings) {
    if (fd_ < 0) return false;
    if (settings.Baud <= 0) {
        error_ = "скорость " + std::to_string(settings.Baud) + " недопустима";
        return false;
    }
    termios2 tio{};
    if (::ioctl(fd_, TCGETS2, &tio) != 0) {
        error_ = "настройки порта не прочитаны: " + ErrnoText(errno);
        return false;
    }
    MakeRaw(tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (settings.DataBits) {
        case 5: tio.c_cflag |= CS5; break;
        case 6: tio.c_cflag |= CS6; break;
        case 7: tio.c_cflag |= CS7; break;
        default: tio.c_cflag |= CS8; break;
    }
    switch (settings.Parity) {
        case 'E': tio.c_cflag |= PARENB; break;
        case 'O': tio.c_cflag |= PARENB | PARODD; break;
        case 'M': tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
        case 'S': tio.c_cflag |= PARENB | CMSPAR; break;
        default: break;
    }
    if (settings.StopBits == 2) tio.c_cflag |= CSTOPB;
    // A standard rate by its code, any other (14400, 28800, 56000 ...) as BOTHER with the rate
    // itself; the input speed follows the output speed.
    const unsigned code = SpeedCode(settings.Baud);
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code != 0 ? code : BOTHER;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(settings.Baud);
    if (::ioctl(fd_, TCSETS2, &tio) != 0) {
        error_ = "скорость " + std::to_string(settings.Baud) + " не установлена: " + ErrnoText(errno);
        return false;
    }
    return true;
}

bool TSerialPort::SetDtrRts(bool dtr, bool rts) {
    if (fd_ < 0) return false;
    int on = 0, off = 0;
    (dtr ? on : off) |= TIOCM_DTR;
    (rts ? on : off) |= TIOCM_RTS;
    bool ok = true;
    if (on != 0) ok = ::ioctl(fd_, TIOCMBIS, &on) == 0;
    if (off != 0) ok = ::ioctl(fd_, TIOCMBIC, &off) == 0 && ok;
    return ok;
}

void TSerialPort::PurgeInput() {
    if (fd_ >= 0) (void)::ioctl(fd_, TCFLSH, TCIFLUSH);
}

std::size_t TSerialPort::Write(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return 0;
    const auto& t = timeouts_;
    const bool bounded = t.WriteTotalTimeoutMultiplier > 0 || t.WriteTotalTimeoutConstant > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(
        static_cast<std::int64_t>(t.WriteTotalTimeoutMultiplier) * static_cast<std::int64_t>(size) +
        t.WriteTotalTimeoutConstant);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        const int wait = bounded ? MsLeft(deadline) : -1;
        if (bounded && wait == 0) break;
        if (!WaitFd(fd_, POLLOUT, wait)) break;
    }
    return done;
}

std::size_t TSerialPort::Read(std::uint8_t* data, std::size_t size) {
    if (fd_ < 0 || size == 0) return 0;
    const auto& t = timeouts_;
    const bool totalBounded = t.ReadTotalTimeoutMultiplier > 0 || t.ReadTotalTimeoutConstant > 0;
    const auto total = Clock::now() + std::chrono::milliseconds(
        static_cast<std::int64_t>(t.ReadTotalTimeoutMultiplier) * static_cast<std::int64_t>(size) +
        t.ReadTotalTimeoutConstant);
    std::size_t done = 0;
    bool readable = false;  // poll said so before this read
    while (done < size) {
        const ssize_t n = ::read(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            readable = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;  // an error (a closed pseudo-terminal)
        // A raw terminal reads 0 bytes when none wait; after poll said readable it is a hang-up.
        if (n == 0 && readable) break;
        int wait = totalBounded ? MsLeft(total) : -1;
        if (done > 0 && t.ReadIntervalTimeout > 0 && (wait < 0 || wait > t.ReadIntervalTimeout))
            wait = t.ReadIntervalTimeout;
        if (wait == 0) break;
        if (!WaitFd(fd_, POLLIN, wait)) break;
        readable = true;
    }
    return done;
}

std::size_t TSerialPort::BytesWaiting() const {
    int n = 0;
    if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<std::size_t>(n);
}

}  // namespace tarvik::plat
