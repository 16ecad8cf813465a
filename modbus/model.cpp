#include "modbus/model.h"

#include <algorithm>
#include <stdexcept>

namespace tarvik::modbus {

TTAG_REG& TTagSlots::operator[](std::int32_t k) {
    if (k < 0 || k > kMaxTagsInGroup) throw std::out_of_range("tag index out of range");
    if (static_cast<std::size_t>(k) >= tags_.size()) tags_.resize(static_cast<std::size_t>(k) + 1);
    return tags_[static_cast<std::size_t>(k)];
}

const TTAG_REG& TTagSlots::operator[](std::int32_t k) const {
    static const TTAG_REG kEmpty;
    if (k < 0 || k > kMaxTagsInGroup) throw std::out_of_range("tag index out of range");
    return static_cast<std::size_t>(k) < tags_.size() ? tags_[static_cast<std::size_t>(k)] : kEmpty;
}

void TWriteQueue::FillSlot(const TBuferWrite& request, std::uint64_t sequence) {
    slot_ = request;
    slotSequence_ = sequence;
    slotDevice_.store(request.Nomer_dev_WRITE, std::memory_order_release);
}

bool TWriteQueue::Put(const TBuferWrite& request, std::uint64_t* sequence) {
    std::lock_guard lock(mutex_);
    if (slotDevice_.load(std::memory_order_relaxed) == 0 && count_ == 0) {
        FillSlot(request, ++lastSequence_);
    } else {
        if (count_ >= kWriteQueueLimit) return false;
        ++count_;
        queue_[static_cast<std::size_t>(count_)] = request;
        queueSequence_[static_cast<std::size_t>(count_)] = ++lastSequence_;
    }
    if (sequence != nullptr) *sequence = lastSequence_;
    return true;
}

std::uint64_t TWriteQueue::DoneThrough() const {
    std::lock_guard lock(mutex_);
    std::uint64_t oldest = lastSequence_ + 1;  // the queue keeps its entries in the order given
    if (slotDevice_.load(std::memory_order_relaxed) != 0) oldest = std::min(oldest, slotSequence_);
    if (count_ > 0) oldest = std::min(oldest, queueSequence_[1]);
    return oldest - 1;
}

namespace {

// The slot's request made from a queue entry; nothing of an earlier request stays in the slot.
TBuferWrite SlotRequest(const TBuferWrite& e, bool wholeEntry) {
    if (wholeEntry) return e;
    TBuferWrite r = e;
    r.nomer_Group_of_REG = 0;
    return r;
}

}  // namespace

void TWriteQueue::MoveOldestToSlot(bool wholeEntry) {
    std::lock_guard lock(mutex_);
    if (slotDevice_.load(std::memory_order_relaxed) != 0 || count_ <= 0) return;
    FillSlot(SlotRequest(queue_[1], wholeEntry), queueSequence_[1]);
    for (std::int32_t k = 1; k < count_; ++k) {
        queue_[static_cast<std::size_t>(k)] = queue_[static_cast<std::size_t>(k) + 1];
        queueSequence_[static_cast<std::size_t>(k)] = queueSequence_[static_cast<std::size_t>(k) + 1];
    }
    --count_;
}

TBuferWrite TWriteQueue::Slot(std::uint64_t* sequence) const {
    std::lock_guard lock(mutex_);
    if (sequence != nullptr) *sequence = slotSequence_;
    return slot_;
}

void TWriteQueue::FreeSlot() {
    std::lock_guard lock(mutex_);
    slot_.Nomer_dev_WRITE = 0;
    slotDevice_.store(0, std::memory_order_release);
}

bool TWriteQueue::FreeSlot(std::uint64_t sequence) {
    std::lock_guard lock(mutex_);
    if (sequence != slotSequence_ || slotDevice_.load(std::memory_order_relaxed) == 0) return false;
    slot_.Nomer_dev_WRITE = 0;
    slotDevice_.store(0, std::memory_order_release);
    return true;
}

void TWriteQueue::Clear() {
    std::lock_guard lock(mutex_);
    count_ = 0;
}

std::int32_t TWriteQueue::Kol_BuferWrite() const {
    std::lock_guard lock(mutex_);
    return count_;
}

TBuferWrite TWriteQueue::Entry(std::int32_t k) const {
    std::lock_guard lock(mutex_);
    if (k < 1 || k > count_) return {};
    return queue_[static_cast<std::size_t>(k)];
}

TModbusTables::TModbusTables() { Reset(); }

void TModbusTables::Reset() {
    ModBus_dev.assign(kMaxDevices + 1, TModBus_dev{});
    Kol_ModBus_dev = 0;
    NomerTelefona_dev.assign(kPhoneCapacity, TNomerTelefona{});
    MBtimout = 0;
    povtornZapros = 0;
    Save_Obmen_v_File = false;
    Opros_is_Work = false;
    Use_TCP_client_thread = false;
    Pwd_bzp_default = kRelayDefaultPassword;
    Use_Reserv = false;
    Role_reserv = 0;
    Timeout_reaktivacii = 30;
    Main_server_is_Work_m = false;
    Writes.Clear();
    Writes.FreeSlot();
    Sootv_Tag_REG.assign(kMaxTagNumber + 1, TSootv_Tag_REG{});
    Indent.assign(kMaxTagNumber + 1, TIndent{});
    Spisok_GSMmodem.assign(kMaxGsmModems + 1, TGSMmodem{});
    Kol_GSMmodem = 0;
    AT_komandy.assign(kAtCommandCapacity, std::string());
    Kol_AT_komandy = 0;
    List_Of_Sootv.clear();
    List_Of_Sootv.resize(kMaxChannels + 1);  // each channel with locks of its own
    Kol_List_Of_Sootv = 0;
    Papka_oscill_sepam.clear();
}

TModbusTables& MB() {
    static TModbusTables tables;
    return tables;
}

}  // namespace tarvik::modbus
