#include "modbus_slave/tcp_slave.h"

#include <algorithm>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::modbus_slave {

namespace {

constexpr std::size_t kMaxRtuOverTcp = 20;  // longer texts of RTU-over-TCP framing are dropped
constexpr rtl::TDateTime kStaleAtConnect = 3 * rtl::kOneMinute;

// Holds a slot lock for a scope (the lock may be missing on a slot that never connected).
class TSlotLock {
  public:
    explicit TSlotLock(const core::TLockRef& lock) : lock_(lock) {
        if (lock_) token_ = lock_->Acquire(0);
    }
    ~TSlotLock() {
        if (lock_) lock_->Release(token_);
    }
    TSlotLock(const TSlotLock&) = delete;
    TSlotLock& operator=(const TSlotLock&) = delete;

  private:
    core::TLockRef lock_;
    plat::TLeaseLock::TToken token_ = plat::TLeaseLock::kNoLease;
};

TBytes Bytes(const std::string& s) {
    return TBytes(s.begin(), s.end());
}

std::vector<core::TSocket_DEV>& Slots(int n) {
    return core::Store().MB_slots[static_cast<std::size_t>(n)];
}
std::int32_t& SlotCount(int n) {
    return core::Store().MB_slot_count[static_cast<std::size_t>(n)];
}

std::string Peer(const std::string& address, std::int32_t port) {
    return address + ":" + rtl::IntToStr(port);
}
bool SameSlot(const core::TSocket_DEV& s, const core::TSocketClient& c) {
    return s.RemoteAddress == c.RemoteAddress() && s.RemotePort == c.RemotePort();
}

bool Allowed(const std::string& address) {
    const core::TStore& store = core::Store();
    for (std::int32_t i = 1;
         i <= store.Allowed_IP_count && i < static_cast<std::int32_t>(store.Allowed_IPs.size()); ++i)
        if (store.Allowed_IPs[i].IP_ == address) return true;
    return false;
}

}  // namespace

TTcpSlave::TTcpSlave(int number, TSlaveMap& map, TCommandSink command, TActive active,
                     TChannelWrite toChannel, const std::atomic<bool>& detailedLog)
    : n_(number),
      map_(map),
      command_(std::move(command)),
      active_(std::move(active)),
      toChannel_(std::move(toChannel)),
      detailedLog_(detailedLog) {}

bool TTcpSlave::RtuFraming() const {
    const core::TProjectSettings& ps = core::ProjectSettings();
    return n_ == 1 ? ps.MB_TCP1_rtu_framing : ps.MB_TCP2_rtu_framing;
}

// The log file "<base><slot>.txt" ("<base>.txt" without a slot).
std::string TTcpSlave::Log(const char* base, std::int32_t slot) const {
    return std::string(base) + (slot >= 0 ? rtl::IntToStr(slot) : std::string()) + ".txt";
}

void TTcpSlave::Connect(core::TSocketClient& client) {
    const std::string address = client.RemoteAddress();
    if (core::ProjectSettings().Allow_listed_IPs_only && !Allowed(address)) {
        client.Close();
        return;
    }
    std::int32_t& count = SlotCount(n_);
    std::vector<core::TSocket_DEV>& slots = Slots(n_);
    if (count < 1 || count >= core::kMaxMbSlots || count + 1 >= static_cast<std::int32_t>(slots.size())) {
        client.Close();  // the slot table is full
        return;
    }
    const rtl::TDateTime now = rtl::Now();
    core::TSocket_DEV& slot = slots[static_cast<std::size_t>(++count)];
    slot.RemoteAddress = address;
    slot.RemotePort = client.RemotePort();
    slot.Date_time = now;
    slot.Read_Packet.clear();
    slot.Read_Packet_Temp.clear();
    slot.ref_ref.clear();
    if (!slot.crit_sect_Read) slot.crit_sect_Read = std::make_shared<plat::TLeaseLock>();
    if (!slot.crit_sect_Read_Packet_Temp)
        slot.crit_sect_Read_Packet_Temp = std::make_shared<plat::TLeaseLock>();
    if (n_ == 1 && detailedLog_)
        plat::LogToFile(" connect " + Peer(address, slot.RemotePort), Log("mb_tcp_slave_on", count));

    // Connections from an address whose slot has been silent for more than three minutes.
    std::vector<std::string> stale;
    for (std::int32_t i = 1; i <= count; ++i)
        if (now - slots[static_cast<std::size_t>(i)].Date_time > kStaleAtConnect)
            stale.push_back(slots[static_cast<std::size_t>(i)].RemoteAddress);
    if (stale.empty()) return;
    for (core::TSocketClient* c : active_())
        if (std::find(stale.begin(), stale.end(), c->RemoteAddress()) != stale.end()) c->Close();
}

void TTcpSlave::Disconnect(core::TSocketClient& client) {
    std::int32_t& count = SlotCount(n_);
    std::vector<core::TSocket_DEV>& slots = Slots(n_);
    for (std::int32_t i = 2; i <= count;) {
        if (!SameSlot(slots[static_cast<std::size_t>(i)], client)) {
            ++i;
            continue;
        }
        if (n_ == 1 && detailedLog_)
            plat::LogToFile(" Disconnect " + Peer(client.RemoteAddress(), client.RemotePort()),
                            Log("mb_tcp_slave_on", i));
        slots[static_cast<std::size_t>(i)] = slots[static_cast<std::size_t>(count)];
        --count;
    }
}

void TTcpSlave::Read(core::TSocketClient* client, const TBytes& data) {
    std::vector<core::TSocket_DEV>& slots = Slots(n_);
    std::int32_t slot = 0;
    if (client == nullptr) {
        slot = 1;
    } else {
        for (std::int32_t i = SlotCount(n_); i >= 2 && slot == 0; --i)
            if (SameSlot(slots[static_cast<std::size_t>(i)], *client)) slot = i;
    }
    if (slot == 0 || slot >= static_cast<std::int32_t>(slots.size()) || !core::Server_started) return;
    core::TSocket_DEV& s = slots[static_cast<std::size_t>(slot)];
    {
        TSlotLock lock(s.crit_sect_Read_Packet_Temp);
        s.Read_Packet_Temp.append(data.begin(), data.end());
        if (detailedLog_)
            plat::LogToFile(MB_HexText(Bytes(s.Read_Packet_Temp)) + " -Read_t_Temp ",
                            n_ == 1 ? Log("mb_tcp_slave", slot) : Log("mb_tcp_slave2"));
    }
    Frame(slot);
    // A complete request is answered at once; the timer answers what is left.
    if (!s.Read_Packet.empty()) Serve(slot);
}

// Slave 2 traces its framing to one file: bytes dropped (222), bytes waiting for more (333) and
// a request taken whole.
void TTcpSlave::Trace2(const std::string& bytes, const char* what) const {
    if (n_ == 2 && detailedLog_) plat::LogToFile(MB_HexText(Bytes(bytes)) + what, Log("mb_tcp_slave2"));
}

void TTcpSlave::Frame(std::int32_t slot) {
    core::TSocket_DEV& s = Slots(n_)[static_cast<std::size_t>(slot)];
    const std::uint8_t unit = static_cast<std::uint8_t>(core::ProjectSettings().Slave_address);
    if (!RtuFraming()) {
        TSlotLock lock(s.crit_sect_Read_Packet_Temp);
        std::string& t = s.Read_Packet_Temp;
        if (t.size() <= 8) return;
        const std::size_t whole =
            (static_cast<std::uint8_t>(t[4]) << 8 | static_cast<std::uint8_t>(t[5])) + kMbapHeadSize;
        if (t.size() > whole || whole > kMaxMbapAduSize || static_cast<std::uint8_t>(t[6]) != unit) {
            Trace2(t, " -Read_Packet_Temp 222");
            t.clear();
        } else if (t.size() == whole) {
            Trace2(t, " -Read_Packet1 ");
            TSlotLock read(s.crit_sect_Read);
            s.ref_ref = t.substr(0, 2);
            s.Read_Packet = t;
            t.clear();
        } else {
            Trace2(t, " -Read_Packet_Temp 333");
        }
        return;
    }
    {
        TSlotLock lock(s.crit_sect_Read_Packet_Temp);
        std::string& t = s.Read_Packet_Temp;
        const std::size_t first = t.find(static_cast<char>(unit));
        if (first != std::string::npos && first > 0) {
            Trace2(t, " -Read_Packet_Temp 222");
            t.erase(0, first);
        }
        if (MB_CRC_ok(Bytes(t))) {
            Trace2(t, " -Read_Packet1 ");
            TSlotLock read(s.crit_sect_Read);
            s.Read_Packet = t;
            t.clear();
        } else if (!t.empty()) {
            Trace2(t, " -Read_Packet_Temp 333");
        }
    }
    {
        TSlotLock lock(s.crit_sect_Read);
        if (s.Read_Packet.size() > kMaxRtuOverTcp) s.Read_Packet.clear();
    }
    TSlotLock lock(s.crit_sect_Read_Packet_Temp);
    if (s.Read_Packet_Temp.size() > kMaxRtuOverTcp) s.Read_Packet_Temp.clear();
}

void TTcpSlave::Serve(std::int32_t slot) {
    core::TSocket_DEV& s = Slots(n_)[static_cast<std::size_t>(slot)];
    if (s.Read_Packet.empty()) return;
    s.Date_time = rtl::Now();
    TBytes request;
    {
        TSlotLock lock(s.crit_sect_Read);
        request = Bytes(s.Read_Packet);
    }
    if (n_ == 2) {
        TSlotLock lock(s.crit_sect_Read_Packet_Temp);
        s.Read_Packet_Temp.clear();
    }
    const bool mbap = !RtuFraming();
    if (mbap) request = MBAP_to_RTU(request);
    TMbRequest r;
    TBytes reply;
    if (MB_ParseRequest(request, r)) reply = MB_Slave_Answer(map_, request, r, command_);
    if (reply.size() > 4) {
        if (mbap) {
            reply.resize(reply.size() - 2);
            const std::string& ref = s.ref_ref;
            TBytes head{static_cast<std::uint8_t>(ref.size() > 0 ? ref[0] : 0),
                        static_cast<std::uint8_t>(ref.size() > 1 ? ref[1] : 0),
                        0,
                        0,
                        0,
                        static_cast<std::uint8_t>(reply.size())};
            reply.insert(reply.begin(), head.begin(), head.end());
        }
        const std::string peer = Peer(s.RemoteAddress, s.RemotePort);
        if (slot == 1) {
            toChannel_(n_, reply);
            if (n_ == 1 && core::Shell().savelog)
                plat::LogToFile(MB_HexText(reply) + " - Write to thread", "mb_tcp_slave.txt");
        } else {
            const std::string file = n_ == 1 ? Log("mb_tcp_slave", slot) : Log("mb_tcp_slave_second", slot);
            if (detailedLog_)
                plat::LogToFile(peer + " Запрос " + MB_HexText(request) + " ответ - " + MB_HexText(reply),
                                file);
            for (core::TSocketClient* c : active_())
                if (SameSlot(s, *c)) c->SendBytes(reply);
            if (n_ == 1 && detailedLog_) plat::LogToFile(peer + " ответ - " + MB_HexText(reply), file);
        }
    }
    TSlotLock lock(s.crit_sect_Read);
    s.Read_Packet.clear();
}

void TTcpSlave::Timer() {
    if (!timerEnabled) return;
    const rtl::TDateTime now = rtl::Now();
    for (std::int32_t i = 1; i <= SlotCount(n_) && i < static_cast<std::int32_t>(Slots(n_).size()); ++i) {
        try {
            core::TSocket_DEV& s = Slots(n_)[static_cast<std::size_t>(i)];
            if (n_ == 1 && detailedLog_ && now - s.last_log_time > core::One_minute) {
                s.last_log_time = now;
                plat::LogToFile(Peer(s.RemoteAddress, s.RemotePort) + " " + rtl::DateTimeToStr(now) +
                                    " Периодический лог",
                                Log("mb_tcp_slave", i));
            }
            Serve(i);
        } catch (...) {
        }
    }
    int h = 0, m = 0, sec = 0, ms = 0;
    rtl::DecodeTime(now, h, m, sec, ms);
    if (n_ == 1 && (sec == 0 || sec == 30)) IdleCheck();
}

// Closes the connections whose slot has been silent for more than a minute.
void TTcpSlave::IdleCheck() {
    const std::vector<core::TSocketClient*> active = active_();
    if (detailedLog_) {
        for (std::size_t k = 0; k < active.size(); ++k) {
            const std::string line = rtl::IntToStr(static_cast<std::int64_t>(k)) + ". " +
                                     Peer(active[k]->RemoteAddress(), active[k]->RemotePort());
            plat::LogToFile(line, "mb_tcp_slave_connections0.txt");
            plat::LogToFile(line, "mb_tcp_slave_on0.txt");
        }
    }
    const rtl::TDateTime now = rtl::Now();
    std::vector<core::TSocket_DEV>& slots = Slots(n_);
    for (core::TSocketClient* c : active) {
        for (std::int32_t i = 2; i <= SlotCount(n_); ++i) {
            core::TSocket_DEV& s = slots[static_cast<std::size_t>(i)];
            if (!SameSlot(s, *c) || now - s.Date_time <= core::One_minute) continue;
            s.Date_time = now;
            if (detailedLog_)
                plat::LogToFile(" Disconnect " + Peer(c->RemoteAddress(), c->RemotePort()),
                                Log("mb_tcp_slave_on", i));
            c->Close();
            break;
        }
    }
}

}  // namespace tarvik::modbus_slave
