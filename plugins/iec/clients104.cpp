#include "plugins/iec/clients104.h"

#include "iec/config/stations.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec_master {

using iec::TBit104Subj;
using iec::TBitClient;
using iec::TFlagOperation;

TClient104Slot::TClient104Slot(const PClientSocket& record, const iec::TPrmn& prm)
    : record_(record), client_(record.Transport, prm) {
    client_.SendStartDt = !record.Passive || record.SendStartDtPassive;
}

bool TClients104::Add(const PClientSocket& record, const iec::TPrmn& prm) {
    if (Count() >= capacity_) return false;
    items_.push_back(std::make_unique<TClient104Slot>(record, prm));
    items_.back()->Client().Index = Count() - 1;
    return true;
}

TClient104Slot* TClients104::FindByAddr(std::string_view host, std::int32_t port) const {
    for (const auto& slot : items_) {
        const iec::TPrmn& prm = slot->Client().prm;
        if (prm.Host == host && prm.Port == port) return slot.get();
    }
    return nullptr;
}

TClient104Slot* TClients104::GetItem(std::int32_t i) const {
    return i >= 0 && i < Count() ? items_[static_cast<std::size_t>(i)].get() : nullptr;
}

void TClients104::ServiceAll() {
    for (const auto& slot : items_) {
        std::lock_guard guard(slot->Lock());
        if (slot->Client().Work()) slot->Client().Connecting();
    }
}

void TClients104::Clear() {
    for (auto& slot : items_) retired_.push_back(std::move(slot));
    items_.clear();
}

TClient104Frm::TClient104Frm(TClient104Slot& slot, bool autoConnect) : slot_(slot) {
    SetAutoConnect(autoConnect);
}

void TClient104Frm::SetAutoConnect(bool on) {
    std::lock_guard guard(slot_.Lock());
    slot_.Client().ClSFlag.Op(on ? TFlagOperation::FSet : TFlagOperation::FClear, TBitClient::bclb_AutoConnect);
}

bool TClient104Frm::ServiceLocked() {
    iec::T104Client& c = slot_.Client();
    if (!c.Work()) return false;
    c.TuService1();
    c.ConnectService();
    return c.Connected();
}

bool TClient104Frm::Service() {
    std::lock_guard guard(slot_.Lock());
    return ServiceLocked();
}

void TClient104Frm::OnReceive(const PSocket_temp& chunk) {
    std::lock_guard guard(slot_.Lock());
    iec::T104Client& c = slot_.Client();
    c.Receive(chunk.Data);
    c.RaspakReceiveBufferAPDU();
    ServiceLocked();
}

void TClient104Frm::InvalidateStation(bool all) {
    std::lock_guard guard(slot_.Lock());
    iec::T104Client& c = slot_.Client();
    if (c.FDelayInvalidate && rtl::Now() < c.DisconnectTime + kInvalidateDelayMs * rtl::kOneSecond / 1000) return;
    if (!c.flag.Yes(TBit104Subj::bsb_ClearValid)) return;
    iec::TIecConfig& config = iec::IecConfig();
    iec::TTagSignalList& signals = iec::IecTagSignals();
    for (std::int32_t k = 0; k < config.IecKpList.Count(); ++k) {
        const iec::TKpEthernet* kp = config.IecKpList.GetIndKP(k);
        if (!all && (kp->IPAddress != c.prm.Host || kp->Port != c.prm.Port)) continue;
        for (std::int32_t i = 0; i < signals.Count(); ++i) {
            iec::TTagSignal* ptg = signals.GetTag(i);
            const iec::TArmRec* rec = config.IecArmSignals.GetRec(ptg->IndArm());
            if (rec && rec->KpID() == kp->ID) ptg->SetInvalid();
        }
    }
    c.flag.Op(TFlagOperation::FClear, TBit104Subj::bsb_ClearValid);
}

}  // namespace tarvik::iec_master
