#include "iec104_slave/iec104_slave.h"

#include <chrono>
#include <exception>
#include <random>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/command_path.h"
#include "iec/base/link_params.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/logfile.h"
#include "platform/mainloop.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::iec104_slave {
namespace {

constexpr const char* kServiceLog = "log_service.txt";
constexpr std::int32_t kArmFlags = 8272;  // bfl_CifAdd, bfl_PrDisp, bfl_TxtAbsent
constexpr std::int32_t kQualityInvalid = 128;
constexpr std::int32_t kChannelNumber = 3;

std::string Message() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "";
    }
}

}  // namespace

// A connection of the listener, as the service's socket events hand it over.
class TIec104Slave::TListenerClient : public core::TSocketClient {
  public:
    explicit TListenerClient(plat::TTcpListener::TConnection& c) : c_(c) {}
    std::string RemoteAddress() const override { return c_.RemoteAddress(); }
    int RemotePort() const override { return c_.RemotePort(); }
    void SendBytes(const core::TBytes& data) override { c_.Send(data); }
    void Close() override { c_.Close(); }

  private:
    plat::TTcpListener::TConnection& c_;
};

// A socket peer as the link engine sees it: connected until it is closed or gone.
class TIec104Slave::TSocketTransport : public iec::T104Transport {
  public:
    explicit TSocketTransport(core::TSocketClient& c) : c_(c) {}
    bool Connected() const override { return open_; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        if (!open_) return false;
        c_.SendBytes(core::TBytes(bytes.begin(), bytes.end()));
        return true;
    }
    void Close() override {
        if (!open_) return;
        open_ = false;
        c_.Close();
    }
    std::string RemoteAddress() const override { return c_.RemoteAddress(); }
    int RemotePort() const override { return c_.RemotePort(); }
    void Gone() { open_ = false; }

  private:
    core::TSocketClient& c_;
    bool open_ = true;
};

// Outgoing channel 3: bytes go to the channel thread; closing asks it to drop the connection.
class TIec104Slave::TChannelTransport : public iec::T104Transport {
  public:
    bool Connected() const override { return connected; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        core::Services().channels->WriteToChannel(kChannelNumber, core::TBytes(bytes.begin(), bytes.end()));
        return true;
    }
    void Close() override { core::Services().channels->DisconnectChannel(kChannelNumber); }
    std::string RemoteAddress() const override { return kChannelName; }
    int RemotePort() const override { return 0; }

    bool connected = false;
};

TIec104Slave::TIec104Slave(plat::TMainLoop* loop, iec::TCommandSink command)
    : loop_(loop),
      command_(command ? std::move(command) : iec::TCommandSink(core::SetNewValueToPerem)),
      channel_(std::make_unique<TChannelTransport>()) {
    if (loop_ == nullptr) return;
    plat::TTcpListener::THandlers h;
    h.onConnect = [this](plat::TTcpListener::TConnection& c) {
        auto client = std::make_unique<TListenerClient>(c);
        TListenerClient& ref = *client;
        listenerClients_[&c] = std::move(client);
        Iec104ClientConnect(ref);
    };
    h.onRead = [this](plat::TTcpListener::TConnection& c, const std::uint8_t* data, std::size_t size) {
        const auto it = listenerClients_.find(&c);
        if (it != listenerClients_.end()) Iec104ClientRead(*it->second, core::TBytes(data, data + size));
    };
    h.onDisconnect = [this](plat::TTcpListener::TConnection& c) {
        const auto it = listenerClients_.find(&c);
        if (it == listenerClients_.end()) return;
        Iec104ClientDisconnect(*it->second);
        listenerClients_.erase(it);
    };
    listener_ = std::make_unique<plat::TTcpListener>(*loop_, std::move(h), kReadSize);
}

TIec104Slave::~TIec104Slave() {
    listener_.reset();
}

void TIec104Slave::SetLogOptions(std::uint32_t mask) {
    iec::IecConfig().ArmOptions |= static_cast<std::int32_t>(mask);
}

int TIec104Slave::ListenerPort() const {
    return listener_ && listener_->Active() ? listener_->Port() : 0;
}

// --- Start and stop

void TIec104Slave::FillIec104ArmSignals() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    const core::TStore& store = core::Store();
    iec::TIecConfig& cfg = iec::IecConfig();
    cfg.IecArmSignals.Clear();
    cfg.SstTable.Clear();
    const std::string added = cfg.SstTable.Add(std::make_unique<iec::TSst>(1, "1"));
    if (!added.empty()) plat::LogToFile(added, kServiceLog);
    auto rows = [&](const std::vector<core::TMBConnections>& map, std::int32_t count, iec::SignalType st) {
        for (std::int32_t i = 1; i <= count && i < static_cast<std::int32_t>(map.size()); ++i) {
            const core::TMBConnections& row = map[static_cast<std::size_t>(i)];
            if (row.Not_USE_104 || row.Nomer_Reg <= 0 || row.Name_Perem.empty()) continue;
            iec::TArmRec* rec = cfg.IecArmSignals.AddRec(1, st, row.Name_Perem, kArmFlags);
            if (!rec) continue;
            rec->SetIEC_Type_TS(st == iec::SignalType::stTS ? row.Type_Inf_TS : 0);
            const bool tu = row.ADDR_TU_IEC104 != 0;
            rec->SetParam(1, "", ps.Slave_address, row.Nomer_Reg, tu ? ps.Slave_address : 0,
                          tu ? row.ADDR_TU_IEC104 : 0, nullptr);
        }
    };
    rows(store.TS_map, store.TS_map_count, iec::SignalType::stTS);
    rows(store.TIT_map, store.TIT_map_count, iec::SignalType::stTIT);
}

void TIec104Slave::BuildIec104Signals() {
    FillIec104ArmSignals();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    signals.Clear();
    const iec::TArmSignals& arm = iec::IecConfig().IecArmSignals;
    for (std::int32_t i = 0; i < arm.Count(); ++i) {
        const iec::TArmRec* rec = arm.GetRec(i);
        const bool point = rec->st() == iec::SignalType::stTS;
        iec::TTagSignal ptg;
        ptg.Init(rec->DispName(), rec->SigASDUAddr(), rec->SigObjAddr(),
                 iec::IecTagClasses().GetPtc(point ? iec::TagCategName::tcn_TS : iec::TagCategName::tcn_TIT), i);
        signals.AddTag(ptg);
    }
}

void TIec104Slave::CountIec104Signals() {
    countTs_ = countTu_ = countTit_ = 0;
    const iec::TArmSignals& arm = iec::IecConfig().IecArmSignals;
    for (std::int32_t i = 0; i < arm.Count(); ++i) {
        const iec::TArmRec* rec = arm.GetRec(i);
        if (rec->st() == iec::SignalType::stTS) {
            ++countTs_;
            if (rec->PrTU()) ++countTu_;
        } else if (rec->st() == iec::SignalType::stTIT) {
            ++countTit_;
        }
    }
}

void TIec104Slave::BindTags(bool startedBefore) {
    const core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& store = core::Store();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        core::Tx2& tag = store.Tags[n];
        if (tag.Napravl_retrans_IEC_or_ModBus != 0 && tag.Napravl_retrans_IEC_or_ModBus != 1) continue;
        if (tag.Ptg2 != nullptr) continue;
        iec::TTagSignal* ptg = nullptr;
        if (signals.FindTag(ps.Slave_address, tag.MB_NomerReg, ptg) < 0 || !ptg) continue;
        ptg->SetPrQualit(true);
        if (startedBefore) {
            const std::string text = tag.GetText();
            const rtl::TDateTime now = rtl::Now();
            if (tag.MB_TypeReg == 1) {
                const bool on = text == "1" || text == "-1" || text == "True";
                const bool off = text == "0" || text == "False";
                if (on || off) {
                    std::int32_t v = -1;
                    if (tag.IEC_Type_TS <= 1) v = on ? 1 : 0;
                    else if (tag.IEC_Type_TS == 2 || (tag.IEC_Type_TS == 3 && tag.IEC_Type_Invers == 0)) v = on ? 2 : 1;
                    if (v >= 0) ptg->SetArmValueTS(v, 0, now, tag.IEC_Type_TS);
                } else {
                    ptg->SetArmValueTS(0, kQualityInvalid, now, tag.IEC_Type_TS);
                }
            } else {
                double v = 0;
                if (rtl::TryStrToFloat(text, v))
                    ptg->SetArmValueTIT(v, 0, now);
                else
                    ptg->SetArmValueTIT(0, kQualityInvalid, now);
            }
        }
        station_->SetNewTsTitMask(ptg->IndArm());
        ptg->SetIEC_Type_TS(tag.IEC_Type_TS);
        tag.Ptg2 = ptg;
    }
}

void TIec104Slave::StartIec104Slave() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    if (!ps.IEC104_enabled) return;
    try {
        const bool startedBefore = started_;
        std::unique_lock lock(signalsLock_);
        signalsReady_ = false;
        BuildIec104Signals();
        iec::TPrmn prm;
        iec::FillDefaultPrmn(prm, iec::kLinkKind104, "127.0.0.1", ps.IEC104_port, ps.IEC104_k, ps.IEC104_w,
                             ps.IEC104_t0, ps.IEC104_t1, ps.IEC104_t2, ps.IEC104_t3);
        const std::int32_t n = iec::IecConfig().IecArmSignals.Count();
        if (!station_) {
            station_ = std::make_unique<iec::TIecPUServ>(n, prm);
            station_->progress = &commandStep_;
        } else {
            station_->Resize(n);  // a start with more signals than the last one
        }
        station_->settings.TS_without_time = ps.TS_without_time;
        station_->settings.TI_without_time = ps.TI_without_time;
        station_->settings.SilenceSeconds = ps.IEC104_t0;
        station_->settings.LogMin = ps.IEC104_log_min;
        station_->settings.LogMax = ps.IEC104_log_max;
        station_->settings.SaveLog = core::Shell().savelog;
        plat::LogToFile(
            "C"
            "оздан 104_Slave",
            kServiceLog);
        Iec104Listen(1);
        CountIec104Signals();
        live_.clear();
        for (std::int32_t i = 0; i < iec::IecTagSignals().Count(); ++i) live_.insert(iec::IecTagSignals().GetTag(i));
        BindTags(startedBefore);
        signalsReady_ = true;
        started_ = true;
    } catch (...) {
        plat::LogToFile("Ошибка  " + Message(), kServiceLog);
    }
}

void TIec104Slave::StopIec104Slave() {
    if (!core::ProjectSettings().IEC104_enabled) return;
    const bool savelog = core::Shell().savelog;
    if (savelog) plat::LogToFile(" Stop timers /IEC_104_Slave", "stt.txt");
    // Commands already confirmed to a master are carried out before their signals are freed.
    if (station_) station_->ExecuteIec104Commands(command_);
    {
        std::unique_lock lock(signalsLock_);
        signalsReady_ = false;
        if (savelog) plat::LogToFile(" Stop .Free", "stt.txt");
        core::TStore& store = core::Store();
        for (std::int32_t n = 1; n <= store.Total; ++n) store.Tags[n].Ptg2 = nullptr;
        live_.clear();
        iec::IecTagSignals().Clear();
        iec::IecConfig().IecArmSignals.Clear();
    }
    if (savelog) plat::LogToFile(" Stop .ServerSocketListenOnOff", "stt.txt");
    Iec104Listen(0);
    if (savelog) {
        plat::LogToFile("end Stop .ServerSocketListenOnOff", "stt.txt");
        plat::LogToFile("end Stop IEC_104_Slave", "stt.txt");
    }
}

void TIec104Slave::Iec104Listen(int on) {
    if (on == 1) {
        if (!listener_) return;
        std::string error;
        if (!listener_->Open(station_->prm.Port, error))
            plat::LogToFile("Ошибка Открытия порта 104_S " + error, kServiceLog);
        return;
    }
    try {
        if (station_) station_->StopConnect();
        if (listener_) listener_->Close();
    } catch (...) {
        plat::LogToFile("Ошибка закрытия порта 104_S " + Message(), kServiceLog);
    }
}

// --- Timers

void TIec104Slave::Iec104CommandTimer() {
    if (!core::ProjectSettings().IEC104_enabled || !core::Opros_is_Work || !station_) return;
    commandStep_ = 1;
    station_->ConnectService();
    commandStep_ = 4;
    std::shared_lock lock(signalsLock_);
    if (signalsReady_) station_->SendNewTsTit();
}

std::string TIec104Slave::Iec104CommandStep() const {
    return rtl::IntToStr(commandStep_.load());
}

void TIec104Slave::Iec104ExecuteCommandsTimer() {
    if (!core::ProjectSettings().IEC104_enabled || !core::Opros_is_Work || !station_) return;
    executeStep_ = 1;
    executeStep_ = 2;
    station_->ExecuteIec104Commands(command_);
    executeStep_ = 3;
}

// --- Socket peers

bool TIec104Slave::Admitted(const std::string& address) const {
    const core::TProjectSettings& ps = core::ProjectSettings();
    if (!ps.Allow_listed_IPs_only) return true;
    const core::TStore& store = core::Store();
    for (std::int32_t i = 1; i <= store.Allowed_IP_count && i < static_cast<std::int32_t>(store.Allowed_IPs.size()); ++i)
        if (!store.Allowed_IPs[static_cast<std::size_t>(i)].IP_.empty() &&
            store.Allowed_IPs[static_cast<std::size_t>(i)].IP_ == address)
            return true;
    return false;  // an empty row admits nobody
}

void TIec104Slave::LogPeer(const std::string& address, const std::string& text) const {
    const core::TProjectSettings& ps = core::ProjectSettings();
    if (ps.IEC104_log_min || ps.IEC104_log_max) plat::LogToFile(text, "IEC_104_serv_" + address + ".txt");
}

TIec104Slave::TSocketTransport* TIec104Slave::TransportOf(core::TSocketClient& client) {
    const auto it = transports_.find(&client);
    return it == transports_.end() ? nullptr : it->second.get();
}

void TIec104Slave::Iec104ClientConnect(core::TSocketClient& client) {
    if (!started_ || !station_) {
        client.Close();
        return;
    }
    const std::string address = client.RemoteAddress();
    if (core::Shell().savelog) plat::LogToFile(" IEC_104ClientConnect ", "stt.txt");
    LogPeer(address, "Connect " + address + ":" + rtl::IntToStr(client.RemotePort()));
    if (!Admitted(address)) {
        plat::LogToFile("МЭК 104: отказано в подключении " + address + ":" + rtl::IntToStr(client.RemotePort()) +
                            " (нет в списке разрешённых адресов)",
                        kServiceLog);
        client.Close();
        return;
    }
    iec::TArmClient* rec = station_->ArmClients.FindArmClientByIp(address);
    if (!rec) {
        static std::mt19937 random{std::random_device{}()};
        const std::string name = "Name" + rtl::IntToStr(std::uniform_int_distribution<int>(0, 1499)(random));
        rec = station_->ArmClients.AddArmClient(name, address, true, false);
        // Once 14 addresses have connected, a new one takes over the record of a peer that left;
        // without a record it would hold a slot unserved.
        if (!rec) rec = station_->ReuseArmClient(name, address, true, false);
        if (rec && core::Shell().savelog) plat::LogToFile(" Добавлен клиент " + address, "stt.txt");
    }
    if (!rec) {
        plat::LogToFile("МЭК 104: все " + rtl::IntToStr(iec::kArmClientCount) + " записей клиентов заняты, " +
                            address + ":" + rtl::IntToStr(client.RemotePort()) + " закрыто",
                        kServiceLog);
        client.Close();
        return;
    }
    auto transport = std::make_unique<TSocketTransport>(client);
    if (station_->ConnectSocket(transport.get(), rec, false) < 0) {
        // Every slot is taken: the connection would stay open unserved.
        plat::LogToFile("МЭК 104: все " + rtl::IntToStr(iec::kStationSlots) + " соединений заняты, " + address +
                            ":" + rtl::IntToStr(client.RemotePort()) + " закрыто",
                        kServiceLog);
        client.Close();
        return;
    }
    transports_[&client] = std::move(transport);
}

void TIec104Slave::Iec104ClientDisconnect(core::TSocketClient& client) {
    TSocketTransport* t = TransportOf(client);
    if (!t) return;
    const std::string address = client.RemoteAddress();
    LogPeer(address, "Disonnect " + address + ":" + rtl::IntToStr(client.RemotePort()));
    t->Gone();
    if (station_) station_->DisconnectSocket(t, false);
    transports_.erase(&client);
}

void TIec104Slave::Iec104ClientRead(core::TSocketClient& client, const core::TBytes& data) {
    TSocketTransport* t = TransportOf(client);
    if (!started_ || !station_ || !t) return;
    try {
        if (!station_->Receive(t, false, data) && !station_->ArmClients.FindArmClientByIp(client.RemoteAddress()))
            station_->ArmClients.AddArmClient("???????", client.RemoteAddress(), false, false);
    } catch (...) {
        if (core::Shell().savelog) plat::LogToFile("Ошибка Receive " + Message(), "iec104_log.txt");
    }
}

// --- Channel 3

void TIec104Slave::Iec104ChannelConnect(int, const std::string& name) {
    if (!started_ || !station_) return;
    const bool savelog = core::Shell().savelog;
    if (savelog) plat::LogToFile(" Попытка добавления " + name, "stt.txt");
    iec::TArmClient* rec = station_->ArmClients.FindArmClientByIp(name);
    if (!rec) {
        rec = station_->ArmClients.AddArmClient(name, name, true, false);
        if (!rec) rec = station_->ReuseArmClient(name, name, true, false);
        if (savelog) plat::LogToFile(" Добавлен клиент " + name, "stt.txt");
    }
    channel_->connected = true;
    station_->ConnectSocket(channel_.get(), rec, true);
}

void TIec104Slave::Iec104ChannelDisconnect(int, const std::string&) {
    channel_->connected = false;
    if (!started_ || !station_) return;
    station_->DisconnectSocket(nullptr, true);
}

void TIec104Slave::Iec104ChannelRead(int, const core::TBytes& data) {
    if (!started_ || !station_) return;
    const bool savelog = core::Shell().savelog;
    // The trace file carries the number the channel notification passes (1).
    const std::string hex = savelog ? rtl::BytesToHex(data) : "";
    if (savelog) plat::LogToFile(" ClientRead " + hex, "clent1.txt");
    try {
        if (savelog) plat::LogToFile(" ClientRead before " + hex, "clent1.txt");
        const bool served = station_->Receive(nullptr, true, data) != nullptr;
        if (savelog) plat::LogToFile(" ClientRead after " + hex, "clent1.txt");
        if (!served && !station_->ArmClients.FindArmClientByIp(kChannelName))
            station_->ArmClients.AddArmClient("???????", kChannelName, false, false);
    } catch (...) {
        if (core::Shell().savelog) plat::LogToFile("Ошибка Receive " + Message(), "iec104_log.txt");
    }
}

// --- Diagnostics

core::TIec104Diag TIec104Slave::Diagnostics() const {
    core::TIec104Diag d;
    auto copy = [&] {
        if (!station_) return;
        d.exists = true;
        for (std::int32_t i = 0; i < iec::kStationSlots; ++i) {
            const iec::T104Server& s = station_->Slot(i);
            core::TIec104ClientDiag c;
            c.has_channel = station_->IsChannelSlot(i);
            c.has_socket = s.Socket() != nullptr && !c.has_channel;
            if (c.has_socket) {
                c.RemoteAddress = s.Socket()->RemoteAddress();
                c.RemotePort = s.Socket()->RemotePort();
                c.socket_connected = s.Socket()->Connected();
            }
            c.isConnect = s.isConnect();
            c.flag = s.flag.ToString();
            c.channel_Is_Connect = c.has_channel && channel_->connected;
            d.clients.push_back(std::move(c));
        }
        for (std::int32_t i = 0; i < station_->ArmClients.Count(); ++i)
            d.arm_clients.push_back(station_->ArmClients.Get(i).ToStringFrm());
    };
    if (loop_ && !loop_->IsLoopThread()) {
        if (!loop_->Synchronize(copy, std::chrono::seconds(2))) return {};
    } else {
        copy();
    }
    return d;
}

// --- Signals (the change handler, any thread)

bool TIec104Slave::SignalsExist() {
    return signalsReady_;
}

void* TIec104Slave::FindTag(std::int32_t commonAddress, std::int32_t ioa) {
    std::shared_lock lock(signalsLock_);
    if (!signalsReady_) return nullptr;
    iec::TTagSignal* ptg = nullptr;
    iec::IecTagSignals().FindTag(commonAddress, ioa, ptg);
    return ptg;
}

void TIec104Slave::SetArmValueTS(void* signal, std::int32_t value, std::int32_t quality, int typeTs,
                                 rtl::TDateTime time) {
    std::shared_lock lock(signalsLock_);
    if (Live(signal)) static_cast<iec::TTagSignal*>(signal)->SetArmValueTS(value, quality, time, typeTs);
}

void TIec104Slave::SetArmValueTIT(void* signal, std::int32_t quality, rtl::TDateTime time, double value) {
    std::shared_lock lock(signalsLock_);
    if (Live(signal)) static_cast<iec::TTagSignal*>(signal)->SetArmValueTIT(value, quality, time);
}

void TIec104Slave::SetNewTsTitMask(void* signal) {
    std::shared_lock lock(signalsLock_);
    if (Live(signal) && station_) station_->SetNewTsTitMask(static_cast<iec::TTagSignal*>(signal)->IndArm());
}

}  // namespace tarvik::iec104_slave
