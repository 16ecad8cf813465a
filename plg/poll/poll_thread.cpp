#include "plg/poll/poll_thread.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>

#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::plg {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTcpReadTimeoutMs = 6000;     // the client's wait for the first byte of an answer
constexpr int kTcpConnectTimeoutMs = 10000;
constexpr int kTcpWriteTimeoutMs = 6000;
constexpr int kAfterConnectPauseMs = 400;
constexpr int kAfterSendPauseMs = 10;
constexpr int kBeforeReadPauseMs = 8;
constexpr int kFirstRereadPauseMs = 700;
constexpr int kSecondRereadPauseMs = 1500;
constexpr int kNoConnectionPauseMs = 800;
constexpr double kReconnectAfter = 65.0 / 86400.0;  // 1 min 5 s since the last send or reconnection
constexpr int kPassPauseMs = 10;
constexpr std::size_t kReadChunk = 2048;  // one read of the port
constexpr int kWaitStepMs = 50;           // how often a wait asks whether the thread is to end

int MsLeft(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Appends at most what keeps `to` within kReadChunk bytes.
void AppendBounded(TBytes& to, const TBytes& more) {
    const std::size_t room = to.size() < kReadChunk ? kReadChunk - to.size() : 0;
    to.insert(to.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(std::min(room, more.size())));
}

}  // namespace

TPolling_dev_thread::~TPolling_dev_thread() {
    Terminate();
    WaitFor();
}

std::string TPolling_dev_thread::TimeText() {
    return rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss.zzz", rtl::Now());
}

bool TPolling_dev_thread::ExchangeLog() const {
    return PlgModule().exchange_log.load();
}

void TPolling_dev_thread::AddMessage(const std::string& line) {
    std::lock_guard lock(messagesMutex_);
    strl_messages.push_back(line);
}

std::string TPolling_dev_thread::LogFilePath() const {
    // The base path's folder (the log folder while the host's exchange log runs); the host's
    // folder when the base path names none.
    std::string folder = PlgModule().BaseFolder();
    if (folder.empty()) {
        folder = PlgModule().HostFolder();
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    return folder + "Thread" + rtl::IntToStr(Number_of_Thread) + ".txt";
}

void TPolling_dev_thread::SaveMessages() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(messagesMutex_);
        lines.swap(strl_messages);
    }
    if (lines.empty()) return;
    if (!PlgModule().short_log && !PlgModule().exchange_log) return;
    try {
        std::ofstream out(LogFilePath(), std::ios::binary | std::ios::app);
        for (const std::string& line : lines) out << line << '\n';
    } catch (...) {
    }
}

std::string TPolling_dev_thread::DevicePath() const {
    // "\\.\COM3" maps through the platform's port table; a device path is taken as it is.
    std::string name = Port;
    if (name.starts_with("\\\\.\\") && name.size() > 4 && name[4] == '/') name.erase(0, 4);
    return plat::SerialDevicePath(name);
}

std::string TPolling_dev_thread::PortText() const {
    return RTU_TCP_Thread == kModeTcp ? Host_Thread + ":" + rtl::IntToStr(Port_Thread) : Port;
}

void TPolling_dev_thread::GetFirstParam() {
    if (dev_pollig_arr.empty()) return;
    std::int32_t baud = 0;
    std::string parity;
    if (!dev_pollig_arr[0]->SerialSettings(baud, parity)) return;
    skorost_now = baud;
    parity_now = parity;
    stop_now = 1;
    data_now = 8;
    Timeout_now = 15;
    Virtual_com_now = false;
}

bool TPolling_dev_thread::OpenCOMPort() {
    if (RTU_TCP_Thread == kModeTcp || RTU_TCP_Thread == kModeNone) {
        comPortIsOpen_ = true;
        return true;
    }
    if (comPortIsOpen_) return true;
    comPortIsOpen_ = serial_.Open(DevicePath());
    if (comPortIsOpen_) {
        Tekush_Config_string_ComPort.clear();  // a newly opened port takes its settings again
        return true;
    }
    if (First_open_com_port) AddMessage(TimeText() + " : Can not open COM-port " + Port);
    return false;
}

bool TPolling_dev_thread::SetupCOMPort() {
    if (RTU_TCP_Thread == kModeTcp || RTU_TCP_Thread == kModeNone) return true;
    const std::string text = ComPortConfigString(skorost_now, parity_now, data_now, stop_now);
    if (text == Tekush_Config_string_ComPort) return true;
    bool ok = false;
    try {
        plat::TSerialSettings settings;
        ok = serial_.IsOpen() && plat::ParseSerialSettings(text, settings);
        if (ok && !Virtual_com_now) ok = serial_.Apply(settings);
        if (ok) serial_.SetTimeouts(PortTimeouts(Timeout_now, skorost_now));
    } catch (...) {
        ok = false;
    }
    // Stored only once applied, so failed settings are tried again on the next visit.
    if (ok)
        Tekush_Config_string_ComPort = text;
    else
        AddMessage(TimeText() + ": Error Setup COM Port ");
    return ok;
}

void TPolling_dev_thread::SendBytes(TByteView bytes, std::size_t hideFrom, std::size_t hidden) {
    if (Terminated()) return;
    lastSent_.assign(bytes.begin(), bytes.end());
    const std::size_t from = std::min(hideFrom, bytes.size());
    const std::size_t to = std::min(from + hidden, bytes.size());
    secret_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
    if (RTU_TCP_Thread == kModeTcp) {
        if (pendingPauseMs_ > 0) Pause(pendingPauseMs_);
        pendingPauseMs_ = 0;
        if (tcp_ && tcp_->Connected()) {
            tcpWasUp_ = true;
            if (tcp_->Write(lastSent_, kTcpWriteTimeoutMs))
                Date_TimeLastOprosGood = rtl::Now();
            else
                AddMessage(TimeText() + ": Error Send TCP Packet ");
        } else if (tcpWasUp_) {
            // A connection that was up has dropped: the next read reconnects at once; later
            // attempts keep their 65 s apart.
            tcpWasUp_ = false;
            Date_TimeLastOprosGood = 0;
        }
        // The pause after a send is spent by the read that follows, which ends it once the answer is in.
        pendingPauseMs_ = kAfterSendPauseMs;
    } else if (RTU_TCP_Thread == kModeSerial && serial_.IsOpen()) {
        serial_.Write(bytes.data(), bytes.size());
    }
    if (ExchangeLog()) AddMessage(TimeText() + " -> " + HexDumpHidden(bytes, hideFrom, hidden));
}

void TPolling_dev_thread::SendText(const TBytes& s, std::size_t hideFrom, std::size_t hidden) {
    SendBytes(s, hideFrom, hidden);
}

void TPolling_dev_thread::SendText_arr(const std::uint8_t* s, std::size_t len) {
    SendBytes(TByteView(s, std::min(len, kSendBuffSize)));
}

TBytes TPolling_dev_thread::ReadSerial() {
    if (!serial_.IsOpen()) return {};
    const plat::TSerialTimeouts t = serial_.Timeouts();
    int total = t.ReadTotalTimeoutConstant + t.ReadTotalTimeoutMultiplier * static_cast<int>(kReadChunk);
    if (total <= 0) total = 60000;
    const auto deadline = Clock::now() + std::chrono::milliseconds(total);
    const auto interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
    TBytes out;
    Clock::time_point lastByte{};
    while (!Terminated() && out.size() < kReadChunk) {
        Clock::time_point limit = deadline;
        if (!out.empty() && t.ReadIntervalTimeout > 0) limit = std::min(deadline, lastByte + interval);
        const int left = MsLeft(limit);
        if (left <= 0) break;
        pollfd p{serial_.Descriptor(), POLLIN, 0};
        const int ready = ::poll(&p, 1, std::min(left, kWaitStepMs));
        if (ready <= 0) continue;
        const std::size_t waiting = std::min(serial_.BytesWaiting(), kReadChunk - out.size());
        if (waiting == 0) {
            if (p.revents & (POLLHUP | POLLERR)) break;
            continue;
        }
        const std::size_t had = out.size();
        out.resize(had + waiting);
        out.resize(had + serial_.Read(out.data() + had, waiting));
        lastByte = Clock::now();
    }
    return out;
}

bool TPolling_dev_thread::CollectTcp(TBytes& answer, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    while (!AnswerComplete(lastSent_, answer)) {
        const int left = MsLeft(deadline);
        if (left <= 0 || Terminated() || !tcp_ || !tcp_->Connected()) return false;
        AppendBounded(answer, tcp_->ReadAvailable(kReadChunk, std::min(left, kWaitStepMs)));
    }
    return true;
}

// Waits up to the client's read time-out for one byte, then takes every byte already waiting.
static TBytes ReadFirstAndWaiting(plat::TTcpClient& tcp, const std::function<bool()>& stop) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTcpReadTimeoutMs);
    while (!stop() && tcp.Connected()) {
        const int left = MsLeft(deadline);
        if (left <= 0) break;
        TBytes got = tcp.ReadAvailable(kReadChunk, std::min(left, kWaitStepMs));
        if (!got.empty()) return got;
    }
    return {};
}

void TPolling_dev_thread::ReconnectIfDue() {
    Pause(kNoConnectionPauseMs);
    if (ExchangeLog()) AddMessage(TimeText() + " нет соединения c " + Host_Thread);
    const rtl::TDateTime now = rtl::Now();
    if (now < Date_TimeLastOprosGood) Date_TimeLastOprosGood = 0;
    if (now <= Date_TimeLastOprosGood + kReconnectAfter || Terminated()) return;
    AddMessage(TimeText() + " пробую убрать соединение  " + Host_Thread);
    tcp_->Disconnect();
    Pause(20);
    Pause(2000);
    AddMessage(TimeText() + " пробую соединиться с  " + Host_Thread);
    tcp_->Connect(Host_Thread, Port_Thread & 0xFFFF, kTcpConnectTimeoutMs, [this] { return Terminated(); });
    Date_TimeLastOprosGood = rtl::Now();
}

TBytes TPolling_dev_thread::ReadTcp() {
    const int T = std::max(Timeout_now, 0);
    TBytes answer;
    const bool connected = !tcp_ || tcp_->Connected();
    if (!connected) {
        pendingPauseMs_ = 0;
        Pause(T + kBeforeReadPauseMs + T);
        ReconnectIfDue();
        return answer;
    }
    if (!tcp_) return answer;
    const auto stop = [this] { return Terminated(); };
    // The pauses before the read (after the send, T, 8 ms and T more) end once the answer is in.
    const int before = pendingPauseMs_ + T + kBeforeReadPauseMs + T;
    pendingPauseMs_ = 0;
    if (!CollectTcp(answer, before) && answer.empty()) {
        answer = ReadFirstAndWaiting(*tcp_, stop);
        if (ExchangeLog() && !answer.empty())
            AddMessage(TimeText() + " RecvBufferSize " + rtl::IntToStr(static_cast<std::int64_t>(answer.size() - 1)) +
                       "  " + ReceivedDump(TByteView(answer).first(1)));
        CollectTcp(answer, 0);
    }
    for (const int extra : {kFirstRereadPauseMs, kSecondRereadPauseMs}) {
        if (answer.empty() || AnswerComplete(lastSent_, answer) || Terminated()) break;
        Date_TimeLastOprosGood = rtl::Now();
        if (ExchangeLog()) AddMessage(TimeText() + " принят неполный пакет " + ReceivedDump(answer));
        const std::size_t had = answer.size();
        if (!CollectTcp(answer, T + extra) && answer.size() == had) {
            AppendBounded(answer, ReadFirstAndWaiting(*tcp_, stop));
        }
    }
    return answer;
}

std::string TPolling_dev_thread::ReceivedDump(TByteView answer) const {
    return HexDumpMasked(answer, secret_);
}

TBytes TPolling_dev_thread::ReadText() {
    TBytes answer;
    if (RTU_TCP_Thread != kModeTcp && Timeout_now > 0) Pause(Timeout_now);
    if (!Terminated()) {
        if (RTU_TCP_Thread == kModeTcp)
            answer = ReadTcp();
        else if (RTU_TCP_Thread == kModeSerial)
            answer = ReadSerial();
    }
    settled_ = AnswerComplete(lastSent_, answer);
    if (answer.size() > kSendBuffSize) answer.resize(kSendBuffSize);  // what an answer may hold
    if (ExchangeLog()) AddMessage(TimeText() + " <- " + ReceivedDump(answer));
    sr = answer;
    return answer;
}

std::size_t TPolling_dev_thread::ReadText_array(TSEND_BUFF& buffer) {
    const TBytes answer = ReadText();
    const std::size_t len = std::min(answer.size(), buffer.size());
    std::copy_n(answer.begin(), len, buffer.begin());
    return len;
}

void TPolling_dev_thread::Out_To_vezur(bool bad, std::int32_t tag, std::int32_t type, std::int32_t ival, double value) {
    TPlgModule& m = PlgModule();
    if (!m.DriversRunning()) return;
    m.UpdateTagValue(bad, tag, type, ival, value);
}

void TPolling_dev_thread::Execute() {
    // Polling yields to the server's own work: one step below normal.
    plat::LowerCallingThreadPriority();
    First_open_com_port = true;
    if (RTU_TCP_Thread == kModeSerial && !Port.starts_with("/")) Port = "\\\\.\\" + Port;
    AddMessage(TimeText() + " : Start thread N " + rtl::IntToStr(Number_of_Thread) + ". Port " + PortText());
    Failed_open_com_port_at_start = false;
    Alarm = false;
    comPortIsOpen_ = false;
    if (RTU_TCP_Thread == kModeTcp) {
        tcp_ = std::make_unique<plat::TTcpClient>();
        if (tcp_->Connect(Host_Thread, Port_Thread & 0xFFFF, kTcpConnectTimeoutMs, [this] { return Terminated(); }))
            Pause(kAfterConnectPauseMs);
    }
    GetFirstParam();
    if (OpenCOMPort())
        SetupCOMPort();
    else
        Failed_open_com_port_at_start = true;
    First_open_com_port = false;

    while (!Terminated()) {
        try {
            settled_ = false;
            for (std::size_t i = 0; i < dev_pollig_arr.size() && !Terminated(); ++i)
                dev_pollig_arr[i]->Poll(*this, static_cast<std::int32_t>(i));
            // The pause lets the line fall quiet: after a complete answer it already is.
            if (!settled_) Pause(kPassPauseMs);
        } catch (...) {
            // The rest of the pass waits for the next one.
        }
        SaveMessages();
    }

    if (comPortIsOpen_ && RTU_TCP_Thread == kModeSerial) serial_.Close();
    comPortIsOpen_ = false;
    if (tcp_) {
        tcp_->Disconnect();
        tcp_.reset();
    }
    AddMessage(TimeText() + " : Stop thread N " + rtl::IntToStr(Number_of_Thread));
    SaveMessages();
}

TAll_tags_of_opc PolledDeviceTag(std::uint64_t nomer_dev, std::int32_t i, std::int32_t type, std::string name,
                                 std::string comment, std::int32_t thread) {
    TAll_tags_of_opc tag;
    tag.nomer_dev = nomer_dev;
    tag.nomer_tag_in_dev = static_cast<std::uint64_t>(i);
    tag.vtDataType_OPC_UA = static_cast<std::uint64_t>(type);
    tag.Name_param = std::move(name);
    tag.comment = std::move(comment);
    tag.vtDataType = VariantTypeOf(type);
    tag.read_write2 = 1;
    tag.nomer_thread = thread;
    tag.quality = kQualityWordBad;
    tag.quality_old = kQualityWordBad;
    return tag;
}

TPollThreads& PollThreads() {
    // Made by the first poll driver, before the module state, so it outlives the module's stop
    // at unload.
    static TPollThreads threads;
    return threads;
}

TPollThreads::~TPollThreads() {
    StopAll();
}

TPolling_dev_thread& TPollThreads::Attach(const std::string& port, std::int32_t tcpPort, std::int32_t mode,
                                  std::unique_ptr<TPollSlot> slot) {
    std::lock_guard lock(mutex_);
    for (auto it = threads_.rbegin(); it != threads_.rend(); ++it) {
        TPolling_dev_thread& t = **it;
        if (t.Port != port || (mode == kModeTcp && t.Port_Thread != tcpPort)) continue;
        t.dev_pollig_arr.push_back(std::move(slot));
        t.RTU_TCP_Thread = mode;
        return t;
    }
    return NewThread(port, tcpPort, mode, std::move(slot));
}

TPolling_dev_thread& TPollThreads::NewThread(const std::string& port, std::int32_t tcpPort, std::int32_t mode,
                                     std::unique_ptr<TPollSlot> slot) {
    auto t = std::make_unique<TPolling_dev_thread>();
    t->Number_of_Thread = static_cast<std::int32_t>(threads_.size()) + 1;
    t->Port = port;
    if (mode == kModeTcp) t->Host_Thread = port;
    t->Port_Thread = tcpPort;
    t->RTU_TCP_Thread = mode;
    t->dev_pollig_arr.push_back(std::move(slot));
    threads_.push_back(std::move(t));
    return *threads_.back();
}

TPolling_dev_thread& TPollThreads::AttachOwn(const std::string& name, std::unique_ptr<TPollSlot> slot) {
    std::lock_guard lock(mutex_);
    return NewThread(name, 0, kModeNone, std::move(slot));
}

void TPollThreads::StartAll() {
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t->Start();
}

void TPollThreads::StopAll() {
    std::vector<std::unique_ptr<TPolling_dev_thread>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t->Terminate();
    for (auto& t : threads) t->WaitFor();
}

std::int32_t TPollThreads::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(threads_.size());
}

}  // namespace tarvik::plg
