/*
 * Runs one line, serial or TCP, and visits its stations in turn on a thread of its own. Execute
 * readies the port for a station and hands the visit to the poller, which exchanges bytes through
 * SendBytes and ReceiveBytes of this object. Stations must be added before Start, because the link
 * states are sized there and the running thread reads the settings without a lock. The termination
 * flag cuts short the loops and pauses so that Stop can join the thread.
 */
#include "plugins/iec/iec101plug/poll_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace tarvik::iec101plug {

namespace {

std::string Stamp() {
    return rtl::FormatDateTime("dd-mm-yyyy hh:nn:ss.zzz", rtl::Now());
}

std::int32_t Round(double v) {
    return static_cast<std::int32_t>(std::lround(v));
}

}  // namespace

// The fields follow each other without separators, as in "baud=9600parity=Ndata=8stop=1".
// SetupPort also compares this text to see whether the line settings changed.
std::string Iec101DcbText(std::int32_t baud, const std::string& parity) {
    return "baud=" + std::to_string(baud) + "parity=" + parity + "data=8stop=1";
}

// From 700 ms up, the time-out itself is the whole limit of a read. Below that the limits grow as
// the line gets slower: t = 20 at 9600 baud gives an interval of 20 + 20 = 40 ms and a total of 23
// + 150 + 20 + 5 = 198 ms.
plat::TSerialTimeouts Iec101SerialTimeouts(std::int32_t& t, std::int32_t& baud) {
    if (t < 20) t = 20;
    plat::TSerialTimeouts to;
    if (t >= 700) {
        to.ReadTotalTimeoutConstant = t;
        to.WriteTotalTimeoutMultiplier = 1000;
        to.WriteTotalTimeoutConstant = 1000;
        return to;
    }
    // Keeps the divisions below from dividing by zero.
    if (baud < 1) baud = 300;
    to.ReadIntervalTimeout = t + Round(192000.0 / baud);
    // 9600 / baud is rounded before the multiplication, so the 150 ms share drops to 0 above 19200
    // baud: at 115200 and t = 20 the total is 2 + 0 + 20 + 5 = 27 ms.
    to.ReadTotalTimeoutConstant = Round(220.0 / baud * 1000) + 150 * Round(9600.0 / baud) + t + 5;
    return to;
}

// The poller receives this object as its transport and callbacks bound to it, so the object must
// stay at one address. The engine holds it by unique_ptr, and growth of its vector does not move
// it.
TIec101PollThread::TIec101PollThread(std::int32_t threadNo, std::string portName, std::int32_t connKind,
                                     std::int32_t tcpPort, TIec101Shared& shared)
    : threadNo_(threadNo),
      portName_(std::move(portName)),
      connKind_(connKind),
      tcpPort_(tcpPort),
      shared_(shared),
      poller_(*this, [] { return rtl::Now(); }, [this](const std::string& line) { Log(line); }) {}

TIec101PollThread::~TIec101PollThread() {
    Stop();
}

// links_ and the poller's stations grow together; slot n must mean the same station in both, since
// SetupPort and PollStation are called with one number.
std::int32_t TIec101PollThread::AddStation(const std::string& name, const iec_master::TIecLinkSettings& link) {
    links_.push_back(link);
    TIecDevice dev;
    dev.SetParamDefault();
    dev.Name = name;
    dev.LinkAddress = link.LinkAddress;
    dev.KPAddress2 = link.LinkAddress;
    dev.LinkTimeOut = link.LinkTimeOut;
    dev.PollingCycle = link.PollingCycle;
    dev.Retries = link.Retries;
    dev.sz_LinkAddress = link.sz_LinkAddress;
    dev.sz_InfObjAddress = static_cast<std::uint32_t>(link.sz_InfObjAddress);
    dev.sz_ASDUAddress = link.sz_ASDUAddress;
    dev.sz_PrichinaPeredachi = link.sz_PrichinaPeredachi;
    dev.tu_bit_QU = link.tu_bit_QU;
    dev.opros_na_ustr = link.opros_na_ustr;
    dev.ConfirmationTimeout = link.ConfirmationTimeout;
    dev.TerminationTimeout = link.TerminationTimeout;
    dev.Interval_opros_100 = link.Interval_opros_100;
    dev.Interval_opros_counters_101 = link.Interval_opros_counters_101;
    dev.Interval_opros_address_102 = link.Interval_opros_address_102;
    return poller_.AddStation(dev);
}

void TIec101PollThread::Start() {
    // One entry more than stations, so that a slot indexes it directly; entry 0 stays unused. All
    // states begin as false.
    connected_ = std::make_unique<std::atomic<bool>[]>(links_.size() + 1);
    // Both flags are reset before the thread exists; left over from an earlier Stop, they would
    // end it at once.
    terminated_ = false;
    poller_.Terminated = false;
    thread_ = std::thread([this] { Execute(); });
}

// Sets the flags before joining, since the join returns only when Execute has left its loops.
// Without a running thread it does nothing more, so it may be called repeatedly.
void TIec101PollThread::Stop() {
    terminated_ = true;
    poller_.Terminated = true;
    if (thread_.joinable()) thread_.join();
}

bool TIec101PollThread::Connected(std::int32_t slot) const {
    return connected_ && slot >= 1 && slot <= StationCount() && connected_[static_cast<std::size_t>(slot)];
}

// Sleeps in pieces of at most 50 ms, so a pause of seconds still ends soon after Stop sets the
// flag.
void TIec101PollThread::Sleep(std::int32_t ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!terminated_ && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            end - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
}

void TIec101PollThread::Log(const std::string& line) {
    if (shared_.ExchangeLog) LogAlways(line);
}

void TIec101PollThread::LogAlways(const std::string& line) {
    plat::AppendLogLine(shared_.Folder + "Thread" + std::to_string(threadNo_) + ".txt", line);
}

void TIec101PollThread::Execute() {
    Sleep(10);
    if (connKind_ == 1) {
        tcp_.Connect(portName_, tcpPort_, kTcpConnectTimeoutMs, [this] { return terminated_.load(); });
        // Counted from this attempt whatever its result, so ReceiveTcp leaves a full reconnect
        // interval before it tries again.
        lastTcpSend_ = rtl::Now();
    }
    while (!terminated_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // ReceiveBytes and SetupPort index links_ by slot, so a thread needs at least one station
        // before it starts.
        currentSlot_ = 1;
        if (OpenPort()) SetupPort(1);
        for (std::int32_t n = 1; n <= StationCount() && !terminated_; ++n) {
            try {
                currentSlot_ = n;
                // Stations on one port may differ in baud rate or parity, so the settings are
                // checked before each visit.
                if (OpenPort()) SetupPort(n);
                if (terminated_) break;
                // A port that is not open leaves the station silent: its visit reads nothing.
                poller_.PollStation(n);
                // Published only after a completed visit; when the visit throws, the previous
                // state stays.
                connected_[static_cast<std::size_t>(n)] = (poller_.Device(n).flASDU2 & 0x4000) != 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } catch (const std::exception& e) {
                // An error costs the station this visit only, and the round goes on with the next
                // one. The message appears only with the exchange log on.
                Log(Stamp() + " " + e.what());
            }
        }
    }
    port_.Close();
    if (connKind_ == 1) tcp_.Disconnect();
}

bool TIec101PollThread::OpenPort() {
    if (connKind_ == 1 || port_.IsOpen()) return true;
    if (port_.Open(plat::SerialDevicePath(portName_))) {
        // A newly opened port has none of our settings yet; an empty text makes the next SetupPort
        // apply them.
        lastDcb_.clear();
        return true;
    }
    // Spaces out the attempts, since Execute tries again for every station.
    Sleep(1000);
    return false;
}

bool TIec101PollThread::SetupPort(std::int32_t slot) {
    if (connKind_ == 1) return true;
    iec_master::TIecLinkSettings& link = links_[static_cast<std::size_t>(slot - 1)];
    const std::string dcb = Iec101DcbText(link.Baud, link.Parity);
    if (dcb == lastDcb_) return true;
    // Remembered before it is applied, so settings that fail are not tried again until the text
    // changes or the port is reopened.
    lastDcb_ = dcb;
    bool ok = true;
    plat::TSerialSettings settings;
    if (!plat::ParseSerialSettings(dcb, settings))
        ok = false;
    else if (!link.KeepPortSettings && !port_.Apply(settings))
        ok = false;
    std::int32_t t = shared_.ReceiveTimeout;
    port_.SetTimeouts(Iec101SerialTimeouts(t, link.Baud));
    // Writes back a time-out raised to 20, which then holds for the other threads too.
    shared_.ReceiveTimeout = t;
    return ok;
}

void TIec101PollThread::SendBytes(std::span<const std::uint8_t> bytes) {
    if (connKind_ == 1) {
        try {
            // Without a connection nothing is sent: the receive path reconnects.
            if (tcp_.Connected()) {
                if (!tcp_.Write(rtl::TBytes(bytes.begin(), bytes.end()), kTcpReadTimeoutMs))
                    throw std::runtime_error("write");
                lastTcpSend_ = rtl::Now();
                Sleep(10);
            }
        } catch (const std::exception&) {
            Log(rtl::DateTimeToStr(rtl::Now()) + "  " + portName_ + " ошибка отправки байт " + rtl::BytesToHex(bytes));
            Sleep(1000);
        }
    } else if (port_.IsOpen()) {
        // A write that does not go out whole is logged when it starts failing, and every time
        // with the exchange log on.
        const bool failed = port_.Write(bytes.data(), bytes.size()) != bytes.size();
        // Three failed writes in a row give one line with the exchange log off; a successful write
        // in between lets the next failure be logged again.
        if (failed && (!writeFailed_ || shared_.ExchangeLog))
            LogAlways(Stamp() + " ошибка записи в порт " + portName_ + ": " + rtl::BytesToHex(bytes));
        writeFailed_ = failed;
    }
    // Written for every call, even when no connection or open port let the bytes go out.
    Log(Stamp() + " -> " + rtl::BytesToHex(bytes));
}

std::vector<std::uint8_t> TIec101PollThread::ReceiveBytes() {
    std::vector<std::uint8_t> rx;
    if (connKind_ == 1) {
        rx = ReceiveTcp();
    } else if (port_.IsOpen()) {
        rx.resize(kSerialReadSize);
        const std::size_t n = port_.Read(rx.data(), rx.size());
        // A read of 2000 bytes or more is noise on the line, not an answer.
        rx.resize(n < kSerialReadTooLong ? n : 0);
    } else {
        // The port is not open: the round waits as a silent line would.
        std::int32_t t = shared_.ReceiveTimeout, baud = links_[static_cast<std::size_t>(currentSlot_ - 1)].Baud;
        Sleep(Iec101SerialTimeouts(t, baud).ReadTotalTimeoutConstant);
    }
    Log(Stamp() + " <- " + rtl::BytesToHex(rx));
    return rx;
}

// Appends to `into`, so a second call can complete a first part. It returns after the first
// portion and whatever is already waiting behind it; later bytes are left for the next read.
void TIec101PollThread::ReadTcp(std::vector<std::uint8_t>& into, std::int32_t wait) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    while (!terminated_ && into.size() < kTcpRoundLimit && tcp_.Connected()) {
        const rtl::TBytes got = tcp_.ReadAvailable(kTcpRoundLimit - into.size(), 200);
        if (!got.empty()) {
            into.insert(into.end(), got.begin(), got.end());
            const rtl::TBytes more = tcp_.ReadWaiting(kTcpRoundLimit - into.size());
            into.insert(into.end(), more.begin(), more.end());
            return;
        }
        if (std::chrono::steady_clock::now() >= end) return;
    }
}

std::vector<std::uint8_t> TIec101PollThread::ReceiveTcp() {
    std::vector<std::uint8_t> rx;
    // Gives the answer time to gather, since ReadTcp returns with the first portion: 28 ms for a
    // time-out of 20.
    Sleep(shared_.ReceiveTimeout + 8);
    try {
        if (tcp_.Connected()) {
            ReadTcp(rx, kTcpReadTimeoutMs);
            Log(Stamp() + " <-- " + "  " + rtl::BytesToHex(rx));
            // One to three bytes are taken as the beginning of a packet, and the rest is awaited
            // once more. An empty result is not repeated, because the full wait has already
            // passed.
            if (!rx.empty() && rx.size() <= 3) {
                Log(Stamp() + " принят неполный пакет " + rtl::BytesToHex(rx));
                Sleep(301);
                ReadTcp(rx, kTcpReadTimeoutMs);
            }
        } else {
            // Without this pause a thread with no connection would run through its stations with
            // hardly any delay.
            Sleep(800);
            Log(rtl::DateTimeToStr(rtl::Now()) + " нет соединения c " + portName_);
            // TDateTime counts in days, so milliseconds are turned into seconds and multiplied by
            // the length of one: 20000 becomes 20 seconds.
            if (rtl::Now() - lastTcpSend_ > shared_.TcpReconnectAfterMs / 1000.0 * rtl::kOneSecond) {
                Log(rtl::DateTimeToStr(rtl::Now()) + " пробую убрать соединение  " + portName_);
                tcp_.Disconnect();
                Sleep(4000);
                Log(rtl::DateTimeToStr(rtl::Now()) + " пробую соединиться с  " + portName_);
                tcp_.Connect(portName_, tcpPort_, kTcpConnectTimeoutMs, [this] { return terminated_.load(); });
                // Restarts the interval even if the connection failed, which keeps attempts apart.
                lastTcpSend_ = rtl::Now();
                Log(rtl::DateTimeToStr(rtl::Now()) + " Возможно соединение установлено  " + portName_);
            }
        }
    } catch (const std::exception&) {
        Log(rtl::DateTimeToStr(rtl::Now()) + " ошибка при чтении пакета от " + portName_);
    }
    // Bytes that arrived before an exception are still returned.
    return rx;
}

}  // namespace tarvik::iec101plug
