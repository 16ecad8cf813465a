#include "modbus/client_mode.h"

#include <algorithm>

namespace tarvik::modbus {
namespace {

constexpr std::size_t kMaxDeliveredBytes = 279;  // one pass hands over at most this many
constexpr std::size_t kAnswerResetSize = 300;    // a fuller buffer is emptied before new bytes
constexpr int kPassMs = 50;
constexpr auto kWaitStep = std::chrono::milliseconds(20);  // how often a wait looks at `cancelled`

}  // namespace

// ---- Link

void TClientModeLink::PutRequest(const TBytes& frame) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        answer_.clear();
        request_ = frame;
        wake = wake_;
    }
    if (wake) wake();
}

void TClientModeLink::Withdraw() {
    std::lock_guard lock(mutex_);
    request_.clear();
}

TBytes TClientModeLink::WaitAnswer(Clock::time_point deadline, const std::function<bool(const TBytes&)>& done,
                                   const std::function<bool()>& cancelled) {
    std::unique_lock lock(mutex_);
    while (!done(answer_) && Clock::now() < deadline && !(cancelled && cancelled()))
        changed_.wait_until(lock, std::min(deadline, Clock::now() + kWaitStep));
    return answer_;
}

TBytes TClientModeLink::TakeAnswer() {
    std::lock_guard lock(mutex_);
    TBytes out;
    out.swap(answer_);
    return out;
}

TBytes TClientModeLink::TakeRequest() {
    std::lock_guard lock(mutex_);
    TBytes out;
    out.swap(request_);
    return out;
}

void TClientModeLink::Received(const TBytes& bytes) {
    {
        std::lock_guard lock(mutex_);
        if (answer_.size() > kAnswerResetSize) answer_.clear();
        const std::size_t room = kFrameBufferSize - std::min(answer_.size(), kFrameBufferSize);
        answer_.insert(answer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
    }
    changed_.notify_all();
}

void TClientModeLink::DropReceived() {
    std::lock_guard lock(mutex_);
    answer_.clear();
}

void TClientModeLink::SetWake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// ---- Line

TClientModeLine::TClientModeLine(std::shared_ptr<TClientModeLink> link, std::int32_t RTU_TCP)
    : TTcpFramedLine(RTU_TCP), link_(std::move(link)) {}

void TClientModeLine::Send(const TBytes& frame) {
    const TBytes wire = Frame(frame);
    link_->PutRequest(wire);
    sent_ = Clock::now();
    LogSent(" tcp -> ", wire);
}

TBytes TClientModeLine::Receive() {
    settled_ = false;
    if (IsTerminated()) return {};
    const auto complete = [this](const TBytes& a) { return Complete(a); };
    const auto cancelled = [this] { return IsTerminated(); };
    const auto looked = sent_ + std::chrono::milliseconds(100 + 8 + 80 + 2 * MBtimout);
    TBytes answer = link_->WaitAnswer(looked, complete, cancelled);
    if (!Complete(answer)) answer = link_->WaitAnswer(looked + std::chrono::milliseconds(5000), complete, cancelled);
    if (!answer.empty() && !Complete(answer) && !IsTerminated()) {
        if (Logging()) WriteLog(" принят неполный пакет serv " + Hex_dump(answer));
        link_->WaitAnswer(Clock::now() + std::chrono::milliseconds(5000), complete, cancelled);
    }
    answer = link_->TakeAnswer();
    link_->Withdraw();
    return Unframe(std::move(answer));
}

// ---- Listener

bool StartClientModeListener(const std::shared_ptr<TTcpServer>& server, int port,
                             const std::shared_ptr<TClientModeLink>& link, std::string& error) {
    auto onExecute = [link](TTcpConnection& c) {
        const TBytes bytes = c.TakePass();
        if (!c.Connected()) return;  // a request left waiting goes to another converter
        if (bytes.size() > kMaxDeliveredBytes)
            link->DropReceived();
        else if (!bytes.empty())
            link->Received(bytes);
        const TBytes request = link->TakeRequest();
        if (!request.empty() && c.Connected()) c.Write(request);
        c.Wait(kPassMs);
    };
    if (!server->Start("0.0.0.0", port, kClientModeMaxConnections, nullptr, onExecute, error)) return false;
    link->SetWake([weak = std::weak_ptr<TTcpServer>(server)] {
        if (const auto s = weak.lock()) s->Wake();
    });
    return true;
}

}  // namespace tarvik::modbus
