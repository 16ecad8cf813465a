#include "slave_channels/client_channels.h"

#include <chrono>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "platform/mainloop.h"
#include "platform/rtl/numbers.h"

namespace tarvik::slave_channels {

plat::TChannelThreadSettings ServerChannelSettings(const core::TClientThreadSettings& settings) {
    plat::TChannelThreadSettings s;
    s.Number_of_Thread = settings.Number_of_Thread;
    s.Host_Thread = settings.Host_Thread;
    s.Port_Thread = settings.Port_Thread;
    s.Host_Thread2 = settings.Host_Thread2;
    s.Port_Thread2 = settings.Port_Thread2;
    s.T0 = kConnectTimeoutMs;
    s.firstConnectTimeoutMs = kFirstConnectTimeoutMs;
    s.firstConnectPauseMs = kFirstConnectPauseMs;
    s.passPauseMs = settings.Number_of_Thread == 3 ? kPassPauseIec104Ms : kPassPauseModbusMs;
    s.reconnectSeconds = kReconnectSeconds;
    s.silenceSeconds = kSilenceSeconds;
    s.reserveNeedsOtherHost = true;
    s.maxPendingBytes = kMaxPendingBytes;
    s.logFile = "ClientChannel" + rtl::IntToStr(settings.Number_of_Thread) + ".txt";
    s.logOn = [] { return core::Shell().savelog.load(); };
    s.mayStart = [] { return core::Server_started.load(); };
    // A call that the main loop does not take up within the limit is dropped: the loop may be the
    // one ending this thread.
    s.invoke = [](const std::function<void()>& fn) {
        if (plat::TMainLoop* loop = plat::TMainLoop::Current()) loop->Synchronize(fn, std::chrono::seconds(2));
    };
    return s;
}

TClientChannels::~TClientChannels() {
    TerminateClientThreads();
}

void TClientChannels::CreateClientThread(const core::TClientThreadSettings& settings) {
    const int n = settings.Number_of_Thread;
    if (n < 1 || n > kChannelCount) return;
    threads_[static_cast<std::size_t>(n)] = std::make_unique<plat::Toprosdevice>(ServerChannelSettings(settings), events_);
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
