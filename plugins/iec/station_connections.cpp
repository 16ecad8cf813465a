#include "plugins/iec/station_connections.h"

#include <algorithm>

#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/text.h"

namespace tarvik::iec_master {

namespace {
constexpr double kOpros101Delay = 18 * rtl::kOneSecond;
const char* const kErrorLog = "error_iec104.txt";
}  // namespace

bool TPassiveTransport::Send(std::span<const std::uint8_t> bytes) {
    std::lock_guard guard(station_.OutLock);
    // Frames queue behind those still waiting for the listener's thread, so a U or S frame formed
    // meanwhile is not lost; only a full text refuses (the I frame then stays in the send list).
    if (station_.OutText.size() + bytes.size() > kPassiveOutMax) return false;
    station_.OutText.insert(station_.OutText.end(), bytes.begin(), bytes.end());
    return true;
}

TStationConnections::TStationConnections(TClients104& clients, std::string logFolder)
    : clients_(clients), logFolder_(std::move(logFolder)) {}

TStationConnections::~TStationConnections() {
    Stop();
}

void TStationConnections::Start(std::vector<std::unique_ptr<TIecStation104>>& stations,
                                const std::vector<iec::TPrmn>& prms) {
    stations_ = &stations;
    slotOf_.assign(stations.size(), nullptr);
    frmOf_.assign(stations.size(), nullptr);
    channels_.resize(stations.size());
    for (std::size_t n = 0; n < stations.size() && clients_.Count() < clients_.Capacity(); ++n) {
        TIecStation104& station = *stations[n];
        const std::int32_t i = static_cast<std::int32_t>(n) + 1;
        if (n >= prms.size()) continue;
        iec::TPrmn prm = prms[n];
        prm.prWork1 = 1;
        if (!station.Passive) {
            AddActive(i, station, prm);
            continue;
        }
        station.Port = prm.Port;
        station.AddressGiven = !station.Address.empty();
        if (!station.AddressGiven) station.Address = "IP" + std::to_string(i);
        prm.Host = station.Address;  // received ASDUs name the station by its record's address and port
        transports_.push_back(std::make_unique<TPassiveTransport>(station));
        const PClientSocket record{.Number = i,
                                   .StationIndex = i,
                                   .Transport = transports_.back().get(),
                                   .Passive = true,
                                   .SendStartDtPassive = station.SendStartDt};
        if (!AddConnection(i, record, prm)) break;

        TPassiveEvents events;
        events.onConnect = [this](TPassiveConnection& c) -> std::int32_t {
            std::lock_guard guard(listenerLock_);
            const std::int32_t s = Iec104PassiveConnect(c.LocalPort(), c.Peer());
            LogListener(c.LocalPort(), " Connect " + c.Peer() + " to port " + std::to_string(c.LocalPort()));
            return s;
        };
        events.onService = [this](TPassiveConnection& c) {
            if (c.Station <= 0) return;
            Iec104PassiveDisconnectService(c.Station, c);
            Iec104PassiveWrite(c.Station, c);
        };
        events.onReceive = [this](TPassiveConnection& c, std::span<const std::uint8_t> bytes) {
            if (exchangeLog_) LogListener(c.LocalPort(), " Read from client " + rtl::BytesToHex(bytes));
            if (Iec104PassiveReceive(c.LocalPort(), bytes) > 0) Iec104PassiveWrite(c.Station, c);
        };
        events.onDisconnect = [this](TPassiveConnection& c) {
            std::lock_guard guard(listenerLock_);
            Iec104PassiveDisconnect(c.LocalPort());
            LogListener(c.LocalPort(), " DisConnect " + c.Peer() + " port " + std::to_string(c.LocalPort()));
        };
        auto listener = std::make_unique<TPassiveListener>(prm.Port, std::move(events));
        std::string error;
        if (!listener->Open(error)) {
            plat::AppendLogLine(logFolder_ + kErrorLog, "Ошибка открытия сокета " + std::to_string(prm.Port));
            continue;
        }
        listeners_.push_back(std::move(listener));
    }
    working_ = true;
    for (auto& channel : channels_)
        if (channel) channel->Start();
}

bool TStationConnections::AddConnection(std::int32_t i, const PClientSocket& record, const iec::TPrmn& prm) {
    if (!clients_.Add(record, prm)) return false;
    TClient104Slot* slot = clients_.GetItem(clients_.Count() - 1);
    slotOf_[static_cast<std::size_t>(i - 1)] = slot;
    {
        std::lock_guard guard(slot->Lock());
        slot->Client().setWork(true);
        if (exchangeLog_) slot->Client().ClientLogFile = SocketLog(i);
    }
    frms_.push_back(std::make_unique<TClient104Frm>(*slot, true));
    frmOf_[static_cast<std::size_t>(i - 1)] = frms_.back().get();
    return true;
}

void TStationConnections::AddActive(std::int32_t i, TIecStation104& station, iec::TPrmn& prm) {
    prm.Host = station.Address.substr(0, 32);
    if (prm.Port == 0) prm.Port = station.Port;
    plat::TChannelThreadSettings cs;
    cs.Number_of_Thread = i;
    cs.Host_Thread = station.Address;
    cs.Port_Thread = prm.Port;
    cs.Host_Thread2 = station.IP2;
    cs.Port_Thread2 = station.PORT2;
    cs.T0 = prm.t0 != 0 ? prm.t0 : kChannelT0DefaultMs;
    cs.firstConnectPauseMs = ChannelFirstConnectPauseMs;
    cs.passPauseMs = 10;
    cs.answerAtOnce = true;  // an acknowledgement formed on receipt leaves at once
    cs.lowerPriority = true;
    cs.logFile = logFolder_ + "Thread" + std::to_string(i - 1) + ".txt";
    cs.logOn = [this] { return exchangeLog_.load(); };
    plat::TChannelEvents events;
    events.onConnect = [this](int n) { Iec104SocketConnect(n); };
    events.onDisconnect = [this](int n) { Iec104SocketDisconnect(n); };
    events.onRead = [this](int n, const plat::TChannelBytes& bytes) { Iec104SocketRead(n, bytes); };
    auto channel = std::make_unique<plat::Toprosdevice>(std::move(cs), std::move(events));
    channelTransports_.push_back(std::make_unique<TChannelTransport>(*channel));
    const PClientSocket record{.Number = i, .Transport = channelTransports_.back().get()};
    if (!AddConnection(i, record, prm)) return;
    // Started at the end of Start, once every handler finds its connection.
    channels_[static_cast<std::size_t>(i - 1)] = std::move(channel);
}

void TStationConnections::Iec104SocketConnect(std::int32_t n) {
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(n - 1)];
    TClient104Slot& slot = *slotOf_[static_cast<std::size_t>(n - 1)];
    const plat::Toprosdevice& channel = *channels_[static_cast<std::size_t>(n - 1)];
    {
        std::lock_guard guard(slot.Lock());
        iec::T104Client& client = slot.Client();
        client.DoOnConnect();
        const bool sync = station.ClockSyncPeriod > 0;
        client.FSyncFirst = sync;
        client.FOprosAfterSync = sync;
        if (sync) client.ClockCorrHours = station.Popr;
    }
    const rtl::TDateTime now = rtl::Now();
    station.Connected = true;
    station.OprosRef = now;
    station.Opros101Ref = now + kOpros101Delay;
    LogSocket(n, " Connect - _" + channel.MainHost());
}

void TStationConnections::Iec104SocketDisconnect(std::int32_t n) {
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(n - 1)];
    TClient104Slot& slot = *slotOf_[static_cast<std::size_t>(n - 1)];
    const plat::Toprosdevice& channel = *channels_[static_cast<std::size_t>(n - 1)];
    {
        std::lock_guard guard(slot.Lock());
        slot.Client().flag.Op(iec::TFlagOperation::FSet, iec::TBit104Subj::bsb_CallDoDisconnect);
        slot.Client().FDelayInvalidate = channel.HasReserve();
    }
    station.Connected = false;
    LogSocket(n, " DisConnect - _" + channel.MainHost());
}

void TStationConnections::Iec104SocketRead(std::int32_t n, const std::vector<std::uint8_t>& bytes) {
    if (!working_) return;
    const plat::Toprosdevice& channel = *channels_[static_cast<std::size_t>(n - 1)];
    (*stations_)[static_cast<std::size_t>(n - 1)]->LastReceive = rtl::Now();
    frmOf_[static_cast<std::size_t>(n - 1)]->OnReceive(
        {.Data = bytes, .Address = channel.CurrentHost(), .Port = channel.CurrentPort()});
}

void TStationConnections::Stop() {
    working_ = false;
    // Each channel thread ends after its current step, with a last disconnect event.
    for (auto& channel : channels_)
        if (channel) channel->Terminate();
    for (auto& channel : channels_)
        if (channel) channel->WaitFor();
    channels_.clear();
    channelTransports_.clear();
    for (auto& listener : listeners_) listener->Stop();
    listeners_.clear();
    frms_.clear();
    clients_.Clear();
    slotOf_.clear();
    frmOf_.clear();
}

void TStationConnections::Tick() {
    clients_.ServiceAll();
    for (auto& frm : frms_) {
        frm->Service();
        frm->InvalidateStation(false);
    }
}

std::int32_t TStationConnections::FindPassive(int port) const {
    if (!stations_) return 0;
    for (std::size_t n = 0; n < stations_->size(); ++n) {
        const TIecStation104& s = *(*stations_)[n];
        if (s.Passive && s.Port == port && n < slotOf_.size() && slotOf_[n]) return static_cast<std::int32_t>(n) + 1;
    }
    return 0;
}

std::int32_t TStationConnections::Iec104PassiveConnect(int localPort, const std::string& peer) {
    const std::int32_t i = FindPassive(localPort);
    if (i == 0) return 0;
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(i - 1)];
    if (station.AddressGiven && peer != station.Address) {
        // Only the station's own address is served on its port.
        plat::AppendLogLine(logFolder_ + kErrorLog, rtl::DateTimeToStr(rtl::Now()) + " Отказано в подключении " + peer +
                                           " к порту " + std::to_string(localPort) + ": ожидается " + station.Address);
        return 0;
    }
    TClient104Slot& slot = *slotOf_[static_cast<std::size_t>(i - 1)];
    const rtl::TDateTime now = rtl::Now();
    station.LastReceive = now;
    {
        // Connected before the connect event, so the next tick's STARTDT finds the link up.
        std::lock_guard guard(slot.Lock());
        station.Connected = true;
        slot.Client().DoOnConnect();
    }
    station.OprosRef = now;
    station.Opros101Ref = now + kOpros101Delay;
    LogSocket(i, " Connect -  to port " + std::to_string(localPort));
    return i;
}

std::int32_t TStationConnections::Iec104PassiveReceive(int localPort, std::span<const std::uint8_t> bytes) {
    const std::int32_t i = FindPassive(localPort);
    if (i == 0) return 0;
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(i - 1)];
    std::lock_guard guard(station.ReceiveLock);
    station.LastReceive = rtl::Now();
    frmOf_[static_cast<std::size_t>(i - 1)]->OnReceive(
        {.Data = std::vector<std::uint8_t>(bytes.begin(), bytes.end()), .Address = station.Address, .Port = localPort});
    return i;
}

void TStationConnections::Iec104PassiveDisconnect(int localPort) {
    const std::int32_t i = FindPassive(localPort);
    if (i == 0) return;
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(i - 1)];
    TClient104Slot& slot = *slotOf_[static_cast<std::size_t>(i - 1)];
    {
        std::lock_guard guard(slot.Lock());
        slot.Client().flag.Op(iec::TFlagOperation::FSet, iec::TBit104Subj::bsb_CallDoDisconnect);
    }
    station.Connected = false;
    station.PassiveDisconnect = false;
    LogSocket(i, " DisConnect -  from port " + std::to_string(localPort));
}

void TStationConnections::Iec104PassiveWrite(std::int32_t i, TPassiveConnection& connection) {
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(i - 1)];
    std::vector<std::uint8_t> out;
    {
        std::lock_guard guard(station.OutLock);
        out = station.OutText;
    }
    if (out.empty()) return;
    const std::int32_t t0 = slotOf_[static_cast<std::size_t>(i - 1)]->Client().prm.t0;
    if (station.Connected && rtl::Now() > station.LastReceive + (t0 + 1) * rtl::kOneSecond / 1000)
        station.PassiveDisconnect = true;  // silent for longer than t0
    const bool written = connection.Write(out);
    if (exchangeLog_)
        LogListener(connection.LocalPort(), (written ? " Write to client " : " Error Write ") + rtl::BytesToHex(out));
    if (!written) {
        station.PassiveDisconnect = true;
        // The count shown is that of the bytes not written.
        if (exchangeLog_) {
            plat::AppendLogLine(ListenerLog(connection.LocalPort()), " Count " + std::to_string(out.size()));
            LogListener(connection.LocalPort(), " := ' ");
        }
    }
    std::lock_guard guard(station.OutLock);  // what was written goes; what came meanwhile stays
    station.OutText.erase(station.OutText.begin(),
                          station.OutText.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), station.OutText.size())));
}

void TStationConnections::Iec104PassiveDisconnectService(std::int32_t i, TPassiveConnection& connection) {
    TIecStation104& station = *(*stations_)[static_cast<std::size_t>(i - 1)];
    if (!station.PassiveDisconnect) return;
    LogListener(connection.LocalPort(), " disconnect_SVR");
    station.Connected = false;
    connection.Close();
    station.PassiveDisconnect = false;
    LogListener(connection.LocalPort(), " start disconnect SVR");
    LogListener(connection.LocalPort(), " disconnected SVR");
}

std::string TStationConnections::ListenerLog(int port) const {
    return logFolder_ + "Thread_srv_port_" + std::to_string(port) + ".txt";
}

std::string TStationConnections::SocketLog(std::int32_t station) const {
    return logFolder_ + "Socket" + std::to_string(station - 1) + ".txt";
}

void TStationConnections::SetExchangeLog(bool on) {
    exchangeLog_ = on;
    for (std::int32_t i = 0; i < clients_.Count(); ++i) {
        TClient104Slot* slot = clients_.GetItem(i);
        std::lock_guard guard(slot->Lock());
        slot->Client().ClientLogFile = on ? SocketLog(slot->Record().Number) : "";
    }
}

void TStationConnections::LogSocket(std::int32_t station, const std::string& line) const {
    if (exchangeLog_) plat::AppendLogLine(SocketLog(station), line);
}

void TStationConnections::LogListener(int port, const std::string& text) const {
    if (exchangeLog_) plat::AppendLogLine(ListenerLog(port), rtl::DateTimeToStr(rtl::Now()) + text + " ");
}

}  // namespace tarvik::iec_master
