#include "iec/station/station.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>

#include "iec/base/cp56time.h"
#include "iec/config/stations.h"
#include "iec/signals/tag_signal_list.h"
#include "iec/signals/value.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::iec {
namespace {

constexpr std::uint8_t kSelect = 0x80;  // S/E bit of SCO, DCO and QOS

void PutFloat(std::vector<std::uint8_t>& out, double value) {
    const auto f = static_cast<float>(value);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

double GetFloat(std::span<const std::uint8_t> b) {
    const std::uint32_t bits = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return static_cast<double>(f);
}

bool SpontaneousMonitorFrame(const T104APDU& f) {
    constexpr std::size_t kType = kApciLength, kCause = kApciLength + 2;
    if (f.lenData <= static_cast<std::int32_t>(kCause) || (f.Data[2] & 0x01) != kFormatI) return false;
    const std::int32_t type = f.Data[kType];
    const bool monitor = type == kM_SP_NA_1 || type == kM_DP_NA_1 || type == kM_ME_NC_1 || type == kM_SP_TB_1 ||
                         type == kM_DP_TB_1 || type == kM_ME_TF_1;
    return monitor && (f.Data[kCause] & 0x3F) == kCotSpontaneous;
}

// A slot of the station: before its link ends for a fault of the link (sequence gap, t1) or a
// stop, the station keeps what the peer has not acknowledged.
class TStationSlot : public T104Server {
  public:
    TStationSlot(const TPrmn& prm, TIecPUServ& owner, std::int32_t index)
        : T104Server(prm), owner_(owner), index_(index) {}
    void StopConnect() override {
        owner_.HoldUnacknowledged(index_);
        T104Server::StopConnect();
    }

  private:
    TIecPUServ& owner_;
    std::int32_t index_;
};

}  // namespace

void TArmClient::Init1(std::string_view AName, std::string_view AIpAddress, bool Access, bool AccessTU) {
    Last_date_time = rtl::Now();
    Name = AName;
    IpAddress = AIpAddress;
    FAccess = Access;
    FAccessTu = AccessTU;
}

TArmClient* TArmClients::FindArmClientByIp(std::string_view ip) {
    for (std::int32_t i = 0; i < count_; ++i)
        if (list_[static_cast<std::size_t>(i)].IpAddress == ip) return &list_[static_cast<std::size_t>(i)];
    return nullptr;
}

TArmClient* TArmClients::AddArmClient(std::string_view name, std::string_view ip, bool access, bool accessTU) {
    if (count_ >= kArmClientCount) return nullptr;
    TArmClient& c = list_[static_cast<std::size_t>(count_++)];
    c.Init1(name, ip, access, access && accessTU);
    return &c;
}

bool TServerTU::Add(const TArmRec* Aparm, std::int32_t Aonoff, double Afloat_val, std::int32_t priznak) {
    if (nTU >= kServerTuSize) return false;
    const auto i = static_cast<std::size_t>(nTU++);
    parm[i] = Aparm;
    onoff[i] = Aonoff;
    float_val[i] = Afloat_val;
    priznak_op[i] = priznak;
    return true;
}

std::unique_ptr<TIEC_ASDUt> FormGroupAsdu(std::int32_t type, std::int32_t cause,
                                          std::span<const TGroupObject> objects, const TPrmn& prm) {
    if (objects.empty()) return nullptr;
    const bool timed = type == kM_SP_TB_1 || type == kM_DP_TB_1 || type == kM_ME_TF_1;
    const bool single = type == kM_SP_NA_1 || type == kM_SP_TB_1;
    const bool dbl = type == kM_DP_NA_1 || type == kM_DP_TB_1;
    const bool measured = type == kM_ME_NC_1 || type == kM_ME_TF_1;
    if (!single && !dbl && !measured) return nullptr;
    const TGroupObject& first = objects.front();
    if (first.AsduAddress == 0 || first.ObjAddress == 0) return nullptr;
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const TGroupObject& o = objects[i];
        if (i > 0)
            for (int b = 0; b < 3; ++b) data.push_back(static_cast<std::uint8_t>(o.ObjAddress >> (8 * b)));
        if (single) data.push_back(static_cast<std::uint8_t>((o.iValue & 1) | (o.Quality & 0xFE)));
        if (dbl) data.push_back(static_cast<std::uint8_t>((o.iValue & 3) | (o.Quality & 0xFC)));
        if (measured) {
            PutFloat(data, o.fValue);
            data.push_back(static_cast<std::uint8_t>(o.Quality));
        }
        if (timed) {
            const TCp56Time t = PackCp56Time(o.dt);
            data.insert(data.end(), t.begin(), t.end());
        }
    }
    auto asdu = std::make_unique<TIEC_ASDUt>(type, static_cast<std::int32_t>(objects.size()), cause,
                                             first.AsduAddress, first.ObjAddress, data, prm);
    if (!asdu->ptid) return nullptr;
    return asdu;
}

TIecPUServ::TIecPUServ(std::int32_t nSignals, const TPrmn& Aprm) : prm(Aprm) {
    for (std::size_t i = 0; i < ListServ104.size(); ++i)
        ListServ104[i] = std::make_unique<TStationSlot>(Aprm, *this, static_cast<std::int32_t>(i));
    Resize(nSignals);
}

void TIecPUServ::Resize(std::int32_t nSignals) {
    std::unique_lock lock(marksLock_);
    nSignal_ = std::max(nSignals, 0);
    FlSignal = std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(nSignal_));
    for (std::int32_t i = 0; i < nSignal_; ++i) FlSignal[static_cast<std::size_t>(i)].store(0);
    FlSignal_station_int.assign(static_cast<std::size_t>(nSignal_), 0);
    for (auto& g : gi_) g = TInterrogation{};
    for (auto& h : held_) h.clear();  // they name the signals of the last start
}

void TIecPUServ::HoldUnacknowledged(std::int32_t iserv) {
    const TBufferAPDU& list = Slot(iserv).s_APDUBuf;
    auto& held = held_[static_cast<std::size_t>(iserv)];
    // Frames before the first acknowledged one were released: the list holds only what the peer
    // has not acknowledged, oldest first.
    for (std::int32_t j = 0; j < list.Count(); ++j) {
        const T104APDU* f = list.At(j);
        if (f && SpontaneousMonitorFrame(*f)) held.emplace_back(f->Bytes().begin(), f->Bytes().end());
    }
    if (held.size() > kMaxHeldFrames)
        held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() - kMaxHeldFrames));
}

std::uint32_t TIecPUServ::Marks(std::int32_t IndArm) const {
    std::shared_lock lock(marksLock_);
    return IndArm >= 0 && IndArm < nSignal_ ? FlSignal[static_cast<std::size_t>(IndArm)].load() : 0;
}

std::uint32_t TIecPUServ::InterrogationMarks(std::int32_t IndArm) const {
    return IndArm >= 0 && IndArm < nSignal_ ? FlSignal_station_int[static_cast<std::size_t>(IndArm)] : 0;
}

void TIecPUServ::SetNewTsTitMask(std::int32_t IndArm) {
    std::shared_lock lock(marksLock_);
    if (IndArm >= 0 && IndArm < nSignal_)
        FlSignal[static_cast<std::size_t>(IndArm)].store(kAllSlotsMask, std::memory_order_relaxed);
}

void TIecPUServ::ResetSlot(std::int32_t iserv) {
    gi_[static_cast<std::size_t>(iserv)] = TInterrogation{};
    for (auto& w : FlSignal_station_int) w &= ~(1u << iserv);
}

void TIecPUServ::ConnectService() {
    Mark(temp_int);
    for (std::int32_t i = 0; i < kStationSlots; ++i) {
        Mark(20);
        T104Server& s = Slot(i);
        try {
            if (s.Connected()) {
                Mark(2);
                s.ConnectService();
                Mark(3);
            }
            if (s.Must_disconnect && s.Socket() && !IsChannelSlot(i)) {
                if (s.Connected() && (settings.LogMin || settings.LogMax))
                    plat::LogToFile("Вышел таймаут. Необходимо разорвать соединение ",
                                    "IEC_104_serv_" + s.Socket()->RemoteAddress() + ".txt");
                s.Must_disconnect = false;
                if (s.Connected()) s.Socket()->Close();
            }
        } catch (const std::exception&) {
        }
    }
}

void TIecPUServ::StopConnect() {
    for (auto& s : ListServ104) s->StopConnect();
}

std::int32_t TIecPUServ::ConnectSocket(T104Transport* transport, TArmClient* Aparcl, bool as_client) {
    for (std::int32_t i = 0; i < kStationSlots; ++i) {
        T104Server& s = Slot(i);
        const auto u = static_cast<std::size_t>(i);
        const bool free = as_client ? (s.Socket() == nullptr || channel_[u]) : (s.Socket() == nullptr && !channel_[u]);
        if (!free) continue;
        if (as_client && settings.SaveLog)
            plat::LogToFile(std::string(" ConnectSocket ") + (s.Connected() ? "-1" : "0"), kChannelTrace);
        channel_[u] = as_client;
        s.SetSocket(transport);
        s.DoOnConnect();
        s.Last_date_time_104Server = s.Last_Send_I = rtl::Now();
        s.Must_disconnect = false;
        s.SilenceTimeoutMs = settings.SilenceSeconds * 1000;
        s.ExchangeLogFile = settings.LogMax && !as_client ? "IEC_104_serv_" + transport->RemoteAddress() + ".txt" : "";
        s.SaveLog = settings.SaveLog;
        s.TraceFile = settings.SaveLog && as_client ? kChannelTrace : "";
        parcls[u] = Aparcl;
        ResetSlot(i);
        return i;
    }
    return -1;
}

void TIecPUServ::DisconnectSocket(T104Transport* transport, bool as_client) {
    for (std::int32_t i = 0; i < kStationSlots; ++i) {
        T104Server& s = Slot(i);
        const auto u = static_cast<std::size_t>(i);
        if (as_client ? !channel_[u] : (channel_[u] || s.Socket() != transport || transport == nullptr)) continue;
        if (!as_client) s.SetSocket(nullptr);
        HoldUnacknowledged(i);
        s.DoOnDisconnect();
        parcls[u] = nullptr;
        ResetSlot(i);
        return;
    }
}

TArmClient* TIecPUServ::Receive(T104Transport* transport, bool as_client, std::span<const std::uint8_t> bytes) {
    for (std::int32_t i = 0; i < kStationSlots; ++i) {
        T104Server& s = Slot(i);
        const auto u = static_cast<std::size_t>(i);
        TArmClient* cl = parcls[u];
        if (as_client) {
            if (!channel_[u] || cl == nullptr || !cl->FAccess) continue;
        } else {
            if (channel_[u] || s.Socket() != transport || cl == nullptr) continue;
            cl->FAccess = true;
        }
        const bool trace = as_client && settings.SaveLog;
        if (trace) plat::LogToFile(rtl::BytesToHex(bytes, " Receive "), kChannelTrace);
        s.Receive(bytes);
        if (trace) plat::LogToFile(" WorkServerReceive ", kChannelTrace);
        WorkServerReceive(i);
        if (trace) plat::LogToFile(" after WorkServerReceive ", kChannelTrace);
        // An acknowledgement that makes room lets an interrogation go on at once rather than at
        // the next tick, so its pace is set by the window k and the peer's w.
        if (gi_[u].active && s.Connected() && !s.s_APDUBuf.Full()) SendNewTsTitClientGroups(i, kCotInterrogated);
        return cl;
    }
    return nullptr;
}

TArmClient* TIecPUServ::ReuseArmClient(std::string_view name, std::string_view ip, bool access, bool accessTU) {
    TArmClient* oldest = nullptr;
    for (std::int32_t j = 0; j < ArmClients.Count(); ++j) {
        TArmClient* c = &ArmClients.At(j);
        if (std::find(parcls.begin(), parcls.end(), c) != parcls.end()) continue;
        if (!oldest || c->Last_date_time < oldest->Last_date_time) oldest = c;
    }
    if (oldest) oldest->Init1(name, ip, access, access && accessTU);
    return oldest;
}

void TIecPUServ::WorkServerReceive(std::int32_t iserv) {
    T104Server& s = Slot(iserv);
    do {
        while (const T104APDU* apdu = s.r_APDUBuf.GetToSend()) {
            std::unique_ptr<TIEC_ASDUt> asdu = s.RaspakAPDU(*apdu);
            if (s.flag.Yes(TBit104Subj::bsb_ERRSEQAPDU)) {
                // Lost frames: the connection is closed before anything more of it is used.
                s.r_APDUBuf.Reset(true);
                s.Fail(TLinkFault::SequenceGap);
                return;
            }
            if (asdu && asdu->ptid) HandleAsdu(iserv, *asdu);
        }
        s.r_APDUBuf.Reset(false);
    } while (s.Connected() && s.CutFrames());
}

void TIecPUServ::Reply(std::int32_t iserv, const TIEC_ASDUt& asdu, std::int32_t cause) {
    const auto skip = static_cast<std::size_t>(std::clamp(asdu.prm.sz_InfObjAddress, 0, asdu.lenData()));
    const std::vector<std::uint8_t> element(asdu.Data1.begin() + static_cast<std::ptrdiff_t>(skip), asdu.Data1.end());
    const TIEC_ASDUt reply(asdu.ptid->Code, asdu.SeqNumb1, cause, asdu.ASDUAddress, asdu.ObjAddress, element, prm);
    Slot(iserv).SendBufPutASDU(&reply);
}

void TIecPUServ::HandleAsdu(std::int32_t iserv, const TIEC_ASDUt& asdu) {
    const std::int32_t type = asdu.ptid->Code;
    const auto at = static_cast<std::size_t>(std::max(asdu.prm.sz_InfObjAddress, 0));
    const std::span<const std::uint8_t> element =
        at <= asdu.Data1.size() ? std::span(asdu.Data1).subspan(at) : std::span<const std::uint8_t>{};
    auto target = [&]() -> const TArmRec* {
        const TArmRec* rec = IecConfig().IecArmSignals.FindRec(asdu.ASDUAddress, asdu.ObjAddress);
        // Telecontrol access: only a signal that carries command addresses takes commands.
        return rec && rec->PrTU() ? rec : nullptr;
    };
    auto execute = [&](const TArmRec* rec, std::int32_t onoff, double value, std::int32_t priznak) {
        if (ServerTU.Add(rec, onoff, value, priznak)) Reply(iserv, asdu, kCotActivationCon);
    };
    switch (type) {
        case kC_SC_NA_1: {
            if (element.empty()) return;
            const std::uint8_t sco = element[0];
            const TArmRec* rec = target();
            if (!rec) return Reply(iserv, asdu, kCotUnknownObject);
            if (sco & kSelect) return Reply(iserv, asdu, kCotActivationCon);
            return execute(rec, sco & 1, 0, 0);
        }
        case kC_DC_NA_1: {
            if (element.empty()) return;
            const std::uint8_t dco = element[0];
            const std::int32_t dcs = dco & 3;
            const bool valid = dcs == 1 || dcs == 2;
            const TArmRec* rec = target();
            if (!rec || !valid) return Reply(iserv, asdu, valid ? kCotUnknownObject : kCotUnknownCause);
            if (dco & kSelect) return Reply(iserv, asdu, kCotActivationCon);
            return execute(rec, dcs == 2 ? 1 : 0, 0, 0);
        }
        case kC_SE_NC_1: {
            if (element.size() < 5) return;
            const TArmRec* rec = target();
            if (!rec) return Reply(iserv, asdu, kCotUnknownObject);
            if (element[4] & kSelect) return Reply(iserv, asdu, kCotActivationCon);
            return execute(rec, 0, GetFloat(element.first(4)), 1);
        }
        case kC_IC_NA_1: PrepareOpros(iserv, asdu); return;
        default: return;
    }
}

void TIecPUServ::PrepareOpros(std::int32_t iserv, const TIEC_ASDUt& request) {
    if (IsChannelSlot(iserv) && settings.SaveLog) plat::LogToFile(" Опрос Станции... ", kChannelTrace);
    const std::uint32_t mask = 1u << iserv;
    station_int |= mask;
    TTagSignalList& signals = IecTagSignals();
    for (std::int32_t i = 0; i < signals.Count(); ++i) {
        const std::int32_t ind = signals.GetTag(i)->IndArm();
        if (ind >= 0 && ind < nSignal_) FlSignal_station_int[static_cast<std::size_t>(ind)] |= mask;
    }
    const auto skip = static_cast<std::size_t>(std::clamp(request.prm.sz_InfObjAddress, 0, request.lenData()));
    const std::vector<std::uint8_t> qoi(request.Data1.begin() + static_cast<std::ptrdiff_t>(skip), request.Data1.end());
    TInterrogation& gi = gi_[static_cast<std::size_t>(iserv)];
    gi.confirmation = std::make_unique<TIEC_ASDUt>(kC_IC_NA_1, request.SeqNumb1, kCotActivationCon,
                                                   request.ASDUAddress, request.ObjAddress, qoi, prm);
    gi.termination = std::make_unique<TIEC_ASDUt>(kC_IC_NA_1, request.SeqNumb1, kCotActivationTerm,
                                                  request.ASDUAddress, request.ObjAddress, qoi, prm);
    gi.active = true;
    if (Slot(iserv).SendBufPutASDU(gi.confirmation.get())) gi.confirmation.reset();
}

bool TIecPUServ::InterrogationLeft(std::int32_t iserv) const {
    const std::uint32_t bit = 1u << iserv;
    for (const std::uint32_t w : FlSignal_station_int)
        if (w & bit) return true;
    return false;
}

bool TIecPUServ::SendNewTsTit() {
    bool sendIec = false;
    auto connected = [&] {
        std::uint32_t bits = 0;
        for (std::int32_t i = 0; i < kStationSlots; ++i)
            if (Slot(i).Connected()) bits |= 1u << i;
        return bits;
    };
    auto pass = [&](bool interrogation) {
        std::uint32_t open = connected();
        {
            std::shared_lock lock(marksLock_);
            std::uint32_t due = 0;
            for (std::int32_t j = 0; j < nSignal_ && (due & open) != open; ++j)
                due |= interrogation ? FlSignal_station_int[static_cast<std::size_t>(j)]
                                     : FlSignal[static_cast<std::size_t>(j)].load(std::memory_order_relaxed);
            open &= due;
        }
        for (std::int32_t i = 0; i < kStationSlots; ++i) {
            const auto u = static_cast<std::size_t>(i);
            const bool owed = ((interrogation && gi_[u].active) || !held_[u].empty()) && Slot(i).Connected();
            if (!(open & (1u << i)) && !owed) continue;
            try {
                if (SendNewTsTitClientGroups(i, interrogation ? kCotInterrogated : kCotSpontaneous)) sendIec = true;
            } catch (const std::exception&) {
            }
        }
    };
    pass(true);
    pass(false);
    return sendIec;
}

bool TIecPUServ::SendNewTsTitClientGroups(std::int32_t iserv, std::int32_t) {
    T104Server& s = Slot(iserv);
    if (!s.Connected() || !s.StartDT()) return false;
    const std::uint32_t bit = 1u << iserv;
    TInterrogation& gi = gi_[static_cast<std::size_t>(iserv)];
    bool put = false;
    bool BuffOk = true;
    if (gi.confirmation) {
        if (!s.SendBufPutASDU(gi.confirmation.get())) return false;
        gi.confirmation.reset();
        put = true;
    }
    // Spontaneous frames that an earlier link of the slot left unacknowledged go before anything
    // newer, so the peer sees the changes in their order.
    auto& held = held_[static_cast<std::size_t>(iserv)];
    std::size_t taken = 0;
    for (; taken < held.size() && !s.s_APDUBuf.Full(); ++taken) {
        const auto& f = held[taken];
        if (s.s_APDUBuf.Put1(std::make_unique<T104APDU>(f, 0, static_cast<std::int32_t>(f.size()), "", 0)))
            put = true;
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(taken));
    if (!held.empty()) BuffOk = false;
    TTagSignalList& signals = IecTagSignals();
    const TArmSignals& arm = IecConfig().IecArmSignals;
    {
        std::shared_lock lock(marksLock_);
        for (int passNo = 1; passNo <= 3 && BuffOk; ++passNo) {
            const std::int32_t limit = passNo == 3 ? kMeasuredPerAsdu : kPointsPerAsdu;
            std::vector<TGroupObject> group;
            std::int32_t groupType = 0, groupCause = 0;
            auto flush = [&] {
                if (group.empty()) return;
                std::unique_ptr<TIEC_ASDUt> asdu = FormGroupAsdu(groupType, groupCause, group, prm);
                if (!asdu || !s.SendBufPutASDU(asdu.get()))
                    BuffOk = false;
                else
                    put = true;
                group.clear();
            };
            for (std::int32_t i = 0; i < signals.Count() && BuffOk; ++i) {
                const TTagSignal* ptg = signals.GetTag(i);
                const std::int32_t ind = ptg->IndArm();
                const TArmRec* rec = arm.GetRec(ind);
                if (!rec || ind >= nSignal_) continue;
                const bool point = rec->st() == SignalType::stTS;
                if (passNo == 1 && !(point && ptg->IEC_Type_TS() <= 1)) continue;
                if (passNo == 2 && !(point && ptg->IEC_Type_TS() >= 2)) continue;
                if (passNo == 3 && rec->st() != SignalType::stTIT) continue;
                std::uint32_t& giWord = FlSignal_station_int[static_cast<std::size_t>(ind)];
                std::atomic<std::uint32_t>& spWord = FlSignal[static_cast<std::size_t>(ind)];
                const bool interrogated = (giWord & bit) != 0;
                if (!interrogated && !(spWord.load(std::memory_order_relaxed) & bit)) continue;
                if (s.s_APDUBuf.Full()) {
                    BuffOk = false;
                    break;
                }
                // The mark is cleared before the value is read: a change written meanwhile marks
                // the signal again and is sent once more.
                std::int32_t cause = kCotSpontaneous;
                if (interrogated) {
                    giWord &= ~bit;
                    cause = kCotInterrogated;
                } else {
                    spWord.fetch_and(~bit, std::memory_order_relaxed);
                }
                TGroupObject o;
                o.ObjAddress = rec->SigObjAddr();
                o.AsduAddress = rec->SigASDUAddr();
                ptg->GetArmValue(o.iValue, o.Quality, o.fValue, o.dt);
                o.Quality &= 0xFF;
                const bool noTime = interrogated || (passNo == 3 ? settings.TI_without_time : settings.TS_without_time);
                const std::int32_t type = passNo == 1   ? (noTime ? kM_SP_NA_1 : kM_SP_TB_1)
                                          : passNo == 2 ? (noTime ? kM_DP_NA_1 : kM_DP_TB_1)
                                                        : (noTime ? kM_ME_NC_1 : kM_ME_TF_1);
                if (group.empty()) {
                    groupType = type;
                    groupCause = cause;
                }
                group.push_back(o);
                if (static_cast<std::int32_t>(group.size()) >= limit) flush();
            }
            if (BuffOk) flush();
        }
    }
    if (gi.active && !gi.confirmation && !InterrogationLeft(iserv) && gi.termination &&
        s.SendBufPutASDU(gi.termination.get())) {
        gi = TInterrogation{};
        put = true;
    }
    if (put) s.ConnectService();
    return put;
}

void TIecPUServ::ExecuteIec104Commands(const TCommandSink& sink) {
    while (ServerTU.nTU > 0) {
        const auto i = static_cast<std::size_t>(ServerTU.nTU - 1);
        const TArmRec* rec = ServerTU.parm[i];
        const std::string value = ServerTU.priznak_op[i] == 0 ? rtl::IntToStr(ServerTU.onoff[i])
                                                              : rtl::FloatToStr(ServerTU.float_val[i]);
        --ServerTU.nTU;
        if (rec && sink) sink(rec->DispName(), value);
    }
}

}  // namespace tarvik::iec
