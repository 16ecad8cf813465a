#include "slave_channels/client_channels.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "platform/logfile.h"
#include "platform/mainloop.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::slave_channels {
namespace {

bool Older(rtl::TDateTime since, int seconds) {
    return rtl::Now() > since + seconds * rtl::kOneSecond;
}

}  // namespace

Toprosdevice::Toprosdevice(const core::TClientThreadSettings& settings, const TChannelEvents& events)
    : s_(settings), events_(events) {}

Toprosdevice::~Toprosdevice() {
    Terminate();
    WaitFor();
    Disconnect();
}

std::string Toprosdevice::LogFileName() const {
    return "ClientChannel" + rtl::IntToStr(s_.Number_of_Thread) + ".txt";
}

void Toprosdevice::Log(const std::string& text, bool always) const {
    if (!always && !core::Shell().savelog) return;
    plat::AppendLogLine(LogFileName(), rtl::TimeToStr(rtl::Now()) + text);
}

std::string Toprosdevice::HostPort() const {
    return Host_Thread_tek + ":" + rtl::IntToStr(Port_Thread_tek);
}

void Toprosdevice::Notify(const std::function<void()>& fn) {
    // A call that the main loop does not take up within the limit is dropped: the loop may be
    // the one ending this thread.
    if (plat::TMainLoop* loop = plat::TMainLoop::Current()) loop->Synchronize(fn, std::chrono::seconds(2));
}

void Toprosdevice::Append(const TBytes& bytes) {
    std::lock_guard lock(str_To_writ_crit_sect);
    str_To_write.insert(str_To_write.end(), bytes.begin(), bytes.end());
}

bool Toprosdevice::Connect(int timeoutMs, std::string& error) {
    Disconnect();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string port = rtl::IntToStr(Port_Thread_tek);
    if (const int rc = ::getaddrinfo(Host_Thread_tek.c_str(), port.c_str(), &hints, &res); rc != 0 || !res) {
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
    Log(" Execute");
    Log(" Create thread " + s_.Host_Thread);
    while (!Terminated() && !core::Server_started) Sleep(kStartWaitStepMs);
    if (Terminated()) {
        Log(" поток завершается " + HostPort() + " ", true);  // ended before it ever connected
        return;
    }
    Log(" Start thread");
    first_zapusk = true;
    Date_TimeLast_OTVET_Good = rtl::Now();
    is_Connect_ = false;
    Sleep(kFirstConnectPauseMs);
    Host_Thread_tek = s_.Host_Thread;
    Port_Thread_tek = s_.Port_Thread;
    std::string error;
    if (!Terminated() && Connect(kFirstConnectTimeoutMs, error)) {
        Log(" первое соединение с " + HostPort() + " установлено");
        Notify([this] {
            if (events_.onConnect) events_.onConnect(s_.Number_of_Thread);
        });
        Log(" On_Connect " + HostPort() + " установлено");
        Date_TimeLast_OTVET_Good = rtl::Now();
        is_Connect_ = true;
        must_connect = false;
    } else {
        Log(" ошибка первого соединения с " + HostPort() + "   " + error);
        Date_TimeLast_OTVET_Good = rtl::Now();
        is_Connect_ = false;
        Date_TimeLast_CONNECT_BAD = rtl::Now();
    }
    const int pause = s_.Number_of_Thread == 3 ? kPassPauseIec104Ms : kPassPauseModbusMs;
    while (!Terminated()) {
        try {
            Step();
        } catch (...) {
        }
        Sleep(pause);
    }
    Log(" поток завершается " + HostPort() + " ", true);
    must_Disconnect = false;
    Notify([this] {
        if (events_.onDisconnect) events_.onDisconnect(s_.Number_of_Thread);
    });
    Disconnect();
}

void Toprosdevice::Step() {
    if (!is_Connect_ && Older(Date_TimeLast_CONNECT_BAD, kReconnectSeconds)) must_connect = true;
    if (Older(Date_TimeLast_OTVET_Good, kSilenceSeconds)) must_Disconnect = true;
    {
        std::lock_guard lock(str_To_writ_crit_sect);
        if (str_To_write.size() > kMaxPendingBytes) str_To_write.clear();
    }
    if (must_connect) {
        Log(" пробую убрать соединение " + HostPort() + " ");
        Disconnect();
        Sleep(100);
        const bool backup = s_.Port_Thread2 > 0 && !s_.Host_Thread2.empty();
        if (backup && s_.Host_Thread != s_.Host_Thread2) {
            if (Host_Thread_tek != s_.Host_Thread && Host_Thread_tek == s_.Host_Thread2) {
                Host_Thread_tek = s_.Host_Thread;
                Port_Thread_tek = s_.Port_Thread;
            } else {
                Host_Thread_tek = s_.Host_Thread2;
                Port_Thread_tek = s_.Port_Thread2;
            }
            Log(" cмена текущего IP на  " + HostPort() + " ");
        }
        Log(" пробую соединиться с " + HostPort() + " ");
        std::string error;
        if (Connect(kConnectTimeoutMs, error)) {
            Date_TimeLast_CONNECT_BAD = rtl::Now();
            Log(" соединение с " + HostPort() + " установлено");
            Date_TimeLast_OTVET_Good = rtl::Now();
            must_Disconnect = false;
            is_Connect_ = true;
            Notify([this] {
                if (events_.onConnect) events_.onConnect(s_.Number_of_Thread);
            });
        } else {
            Log(" не удалось соединиться с " + HostPort() + " ");
            Date_TimeLast_OTVET_Good = rtl::Now();
            Date_TimeLast_CONNECT_BAD = rtl::Now();
        }
        must_connect = false;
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
        // The next attempt follows 30 s after this drop.
        Date_TimeLast_CONNECT_BAD = rtl::Now();
    }
    if (Older(Date_Time_Period_test, kPeriodicLogSeconds)) {
        Log(" периодическая запись в лог " + HostPort() + " ");
        Date_Time_Period_test = rtl::Now();
    }
    TBytes out;
    {
        std::lock_guard lock(str_To_writ_crit_sect);
        out.swap(str_To_write);
    }
    if (!out.empty()) WriteBytes(out);
    const TBytes in = ReadBytes();
    if (!in.empty()) {
        Date_TimeLast_OTVET_Good = rtl::Now();
        Notify([this, in] {
            if (events_.onRead) events_.onRead(s_.Number_of_Thread, in);
        });
    }
}

void Toprosdevice::WriteBytes(const TBytes& bytes) {
    first_zapusk = false;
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
    Date_TimeLastOprosGood = rtl::Now();
    Sleep(10);
}

TBytes Toprosdevice::ReadBytes() {
    TBytes in;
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
    Sleep(3);
    return in;
}

TClientChannels::~TClientChannels() {
    TerminateClientThreads();
}

void TClientChannels::CreateClientThread(const core::TClientThreadSettings& settings) {
    const int n = settings.Number_of_Thread;
    if (n < 1 || n > kChannelCount) return;
    threads_[static_cast<std::size_t>(n)] = std::make_unique<Toprosdevice>(settings, events_);
    if (settings.resume) threads_[static_cast<std::size_t>(n)]->Start();
}

void TClientChannels::TerminateClientThreads() {
    for (auto& t : threads_) t.reset();
}

void TClientChannels::WriteToChannel(int channel, const TBytes& reply) {
    if (channel < 1 || channel > kChannelCount) return;
    if (auto& t = threads_[static_cast<std::size_t>(channel)]; t && t->Started()) t->Append(reply);
}

void TClientChannels::DisconnectChannel(int channel) {
    if (channel < 1 || channel > kChannelCount) return;
    if (auto& t = threads_[static_cast<std::size_t>(channel)]; t && t->Started()) t->RequestDisconnect();
}

bool TClientChannels::Running(int channel) const {
    if (channel < 1 || channel > kChannelCount) return false;
    const auto& t = threads_[static_cast<std::size_t>(channel)];
    return t && t->Started() && !t->Finished();
}

}  // namespace tarvik::slave_channels
