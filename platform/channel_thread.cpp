#include "platform/channel_thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::plat {
namespace {

constexpr int kReadTimeoutMs = 111;
constexpr int kStartWaitStepMs = 100;
constexpr int kPeriodicLogSeconds = 60;

}  // namespace

Toprosdevice::Toprosdevice(TChannelThreadSettings settings, TChannelEvents events)
    : s_(std::move(settings)), events_(std::move(events)) {}

Toprosdevice::~Toprosdevice() {
    Terminate();
    WaitFor();
    Disconnect();
}

bool Toprosdevice::Older(rtl::TDateTime since, int seconds) const {
    return rtl::Now() > since + seconds * rtl::kOneSecond;
}

void Toprosdevice::Log(const std::string& text, bool always) const {
    if (s_.logFile.empty()) return;
    if (!always && !(s_.logOn && s_.logOn())) return;
    AppendLogLine(s_.logFile, rtl::TimeToStr(rtl::Now()) + text);
}

std::string Toprosdevice::HostPort() const {
    std::lock_guard lock(addrLock_);
    return Host_Thread_tek + ":" + rtl::IntToStr(Port_Thread_tek);
}

std::string Toprosdevice::MainHost() const {
    std::lock_guard lock(addrLock_);
    return s_.Host_Thread;
}

std::string Toprosdevice::CurrentHost() const {
    std::lock_guard lock(addrLock_);
    return Host_Thread_tek;
}

std::int32_t Toprosdevice::CurrentPort() const {
    std::lock_guard lock(addrLock_);
    return Port_Thread_tek;
}

void Toprosdevice::Notify(const std::function<void()>& fn) {
    if (s_.invoke)
        s_.invoke(fn);
    else
        fn();
}

void Toprosdevice::Append(const TChannelBytes& bytes) {
    std::lock_guard lock(str_To_writ_crit_sect);
    str_To_write.insert(str_To_write.end(), bytes.begin(), bytes.end());
}

bool Toprosdevice::TryAppend(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    std::lock_guard lock(str_To_writ_crit_sect);
    if (str_To_write.size() + size > limit) return false;
    str_To_write.insert(str_To_write.end(), data, data + size);
    return true;
}

void Toprosdevice::RequestConnect(const std::string& host, std::int32_t port) {
    {
        std::lock_guard lock(addrLock_);
        s_.Host_Thread = host;
        s_.Port_Thread = port;
    }
    must_connect = true;
}

bool Toprosdevice::Connect(int timeoutMs, std::string& error) {
    Disconnect();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string host;
    std::string port;
    {
        std::lock_guard lock(addrLock_);
        host = Host_Thread_tek;
        port = rtl::IntToStr(Port_Thread_tek);
    }
    if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0 || !res) {
        error = ::gai_strerror(rc);
        return false;
    }
    const int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int rc = fd < 0 ? -1 : ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (rc != 0 && errno == EINPROGRESS) {
        // Waits in short steps, so a stop is not held up by a long connect time-out.
        int waited = 0;
        while (waited < timeoutMs && !Terminated()) {
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, 100);
            waited += 100;
            if (r == 1) {
                int so = 0;
                socklen_t len = sizeof so;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len);
                rc = so == 0 ? 0 : -1;
                if (so != 0) errno = so;
                break;
            }
        }
        if (rc != 0 && waited >= timeoutMs) errno = ETIMEDOUT;
    }
    if (rc != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    return true;
}

void Toprosdevice::Disconnect() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void Toprosdevice::OnDisconnected() {
    Log(" On! ClientDisconnected " + HostPort() + " ");
    Disconnect();
    is_Connect_ = false;
    Notify([this] {
        if (events_.onDisconnect) events_.onDisconnect(s_.Number_of_Thread);
    });
}

void Toprosdevice::Execute() {
    if (s_.lowerPriority) LowerCallingThreadPriority();
    Log(" Execute");
    Log(" Create thread " + MainHost());
    while (!Terminated() && s_.mayStart && !s_.mayStart()) Sleep(kStartWaitStepMs);
    {
        std::lock_guard lock(addrLock_);
        Host_Thread_tek = s_.Host_Thread;
        Port_Thread_tek = s_.Port_Thread;
    }
    if (Terminated()) {
        Log(" поток завершается " + HostPort() + " ", true);  // ended before it ever connected
        return;
    }
    Log(" Start thread");
    Date_TimeLast_OTVET_Good = rtl::Now();
    is_Connect_ = false;
    Sleep(s_.firstConnectPauseMs);
    std::string error;
    if (!Terminated() && Connect(s_.firstConnectTimeoutMs, error)) {
        Log(" первое соединение с " + HostPort() + " установлено");
        is_Connect_ = true;
        must_connect = false;
        Notify([this] {
            if (events_.onConnect) events_.onConnect(s_.Number_of_Thread);
        });
        Log(" On_Connect " + HostPort() + " установлено");
        Date_TimeLast_OTVET_Good = rtl::Now();
    } else {
        Log(" ошибка первого соединения с " + HostPort() + "   " + error);
        Date_TimeLast_OTVET_Good = rtl::Now();
        is_Connect_ = false;
        Date_TimeLast_CONNECT_BAD = rtl::Now();
    }
    while (!Terminated()) {
        bool read = false;
        try {
            read = Step();
        } catch (...) {
        }
        if (!(read && s_.answerAtOnce)) Sleep(s_.passPauseMs);
    }
    Log(" поток завершается " + HostPort() + " ", true);
    must_Disconnect = false;
    is_Connect_ = false;
    Notify([this] {
        if (events_.onDisconnect) events_.onDisconnect(s_.Number_of_Thread);
    });
    Disconnect();
}

bool Toprosdevice::Step() {
    if (s_.reconnectSeconds > 0 && !is_Connect_ && Older(Date_TimeLast_CONNECT_BAD, s_.reconnectSeconds))
        must_connect = true;
    if (s_.silenceSeconds > 0 && Older(Date_TimeLast_OTVET_Good, s_.silenceSeconds)) must_Disconnect = true;
    {
        std::lock_guard lock(str_To_writ_crit_sect);
        if (str_To_write.size() > s_.maxPendingBytes) str_To_write.clear();
    }
    if (must_connect) {
        Log(" пробую убрать соединение " + HostPort() + " ");
        const bool was = is_Connect_.exchange(false);
        Disconnect();
        if (was)
            Notify([this] {
                if (events_.onDisconnect) events_.onDisconnect(s_.Number_of_Thread);
            });
        Sleep(100);
        {
            std::lock_guard lock(addrLock_);
            const bool otherHost = s_.Host_Thread != s_.Host_Thread2;
            const bool otherAddr = otherHost || s_.Port_Thread != s_.Port_Thread2;
            if (HasReserve() && (s_.reserveNeedsOtherHost ? otherHost : otherAddr)) {
                const bool onReserve = Host_Thread_tek == s_.Host_Thread2 && Port_Thread_tek == s_.Port_Thread2 &&
                                       (s_.reserveNeedsOtherHost ? Host_Thread_tek != s_.Host_Thread : true);
                if (onReserve) {
                    Host_Thread_tek = s_.Host_Thread;
                    Port_Thread_tek = s_.Port_Thread;
                } else {
                    Host_Thread_tek = s_.Host_Thread2;
                    Port_Thread_tek = s_.Port_Thread2;
                }
            } else {
                Host_Thread_tek = s_.Host_Thread;
                Port_Thread_tek = s_.Port_Thread;
            }
        }
        if (HasReserve()) Log(" cмена текущего IP на  " + HostPort() + " ");
        Log(" пробую соединиться с " + HostPort() + " ");
        std::string error;
        must_connect = false;
        if (Connect(s_.T0 > 0 ? s_.T0 : 15000, error)) {
            Date_TimeLast_CONNECT_BAD = rtl::Now();
            Log(" соединение с " + HostPort() + " установлено");
            Date_TimeLast_OTVET_Good = rtl::Now();
            must_Disconnect = false;
            {
                // What was waiting belonged to the previous connection.
                std::lock_guard lock(str_To_writ_crit_sect);
                str_To_write.clear();
            }
            is_Connect_ = true;
            Notify([this] {
                if (events_.onConnect) events_.onConnect(s_.Number_of_Thread);
            });
        } else {
            Log(" не удалось соединиться с " + HostPort() + " ");
            Date_TimeLast_OTVET_Good = rtl::Now();
            Date_TimeLast_CONNECT_BAD = rtl::Now();
        }
    }
    if (must_Disconnect) {
        Date_TimeLast_OTVET_Good = rtl::Now();
        Disconnect();
        Log(" соединение с " + HostPort() + " разорвано");
        must_Disconnect = false;
        const bool was = is_Connect_.exchange(false);
        if (was)
            Notify([this] {
                if (events_.onDisconnect) events_.onDisconnect(s_.Number_of_Thread);
            });
        Date_TimeLast_CONNECT_BAD = rtl::Now();
    }
    if (Older(Date_Time_Period_test, kPeriodicLogSeconds)) {
        Log(" периодическая запись в лог " + HostPort() + " ");
        Date_Time_Period_test = rtl::Now();
    }
    WritePending();
    const TChannelBytes in = ReadBytes();
    if (!in.empty()) {
        Date_TimeLast_OTVET_Good = rtl::Now();
        Notify([this, &in] {
            if (events_.onRead) events_.onRead(s_.Number_of_Thread, in);
        });
        if (s_.answerAtOnce) WritePending();
    }
    return !in.empty();
}

void Toprosdevice::WritePending() {
    TChannelBytes out;
    {
        std::lock_guard lock(str_To_writ_crit_sect);
        out.swap(str_To_write);
    }
    if (!out.empty()) WriteBytes(out);
}

void Toprosdevice::WriteBytes(const TChannelBytes& bytes) {
    Log(" WriteText len=" + rtl::IntToStr(static_cast<std::int64_t>(bytes.size())));
    std::size_t done = 0;
    if (fd_ >= 0 && is_Connect_) {
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, 1000) == 1) continue;
            }
            break;
        }
    }
    const std::string hex = rtl::BytesToHex(bytes);
    Log(" -> " + hex);
    if (done == 0) Log(" Ошибка отправки байт " + hex);
}

TChannelBytes Toprosdevice::ReadBytes() {
    TChannelBytes in;
    if (fd_ < 0 || !is_Connect_) {
        Sleep(3);
        return in;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kReadTimeoutMs) == 1) {
        std::uint8_t buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            in.assign(buf, buf + n);
            Log(" <- " + rtl::BytesToHex(in));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            OnDisconnected();
            Date_TimeLast_CONNECT_BAD = rtl::Now();
        }
    }
    return in;
}

}  // namespace tarvik::plat
