/*
 * Ties the TCP and RTU slaves to one register map and one command sink. Connection events arrive
 * from the main loop's listeners, are matched to a TClient wrapper and go to the TCP slave of that
 * number; channel data and serial events are forwarded by number as well. Start_MB_Slave opens or
 * closes what the project settings say and then pairs the double-point tags. Slave numbers are 1
 * and 2, while listeners_ counts from 0.
 */
#include "modbus_slave/slave_server.h"

#include "core/base/service_state.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/command_path.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::modbus_slave {

// A listener connection as the slave code sees it.
class TModbusSlaveServer::TClient : public core::TSocketClient {
  public:
    explicit TClient(plat::TTcpListener::TConnection& c) : c_(c) {}
    std::string RemoteAddress() const override { return c_.RemoteAddress(); }
    int RemotePort() const override { return c_.RemotePort(); }
    void SendBytes(const TBytes& data) override { c_.Send(data); }
    void Close() override { c_.Close(); }
    bool Active() const { return c_.Active(); }

  private:
    // Not owned: the wrapper must be erased before its connection goes away, which onDisconnect
    // does.
    plat::TTcpListener::TConnection& c_;
};

struct TModbusSlaveServer::TListener {
    std::unique_ptr<plat::TTcpListener> socket;
    std::map<plat::TTcpListener::TConnection*, std::unique_ptr<TClient>> clients;
};

namespace {
constexpr int kDoublePoint = 3;
}

// An empty command selects the server's own command path. The slaves are handed map_, command_ and
// exchangeLog_, so these must stay declared before them. The Active callbacks use listeners_,
// which is filled only in the body below, so they must not run before that.
TModbusSlaveServer::TModbusSlaveServer(plat::TMainLoop* loop, TCommandSink command)
    : loop_(loop),
      command_(command ? std::move(command) : TCommandSink(core::SetNewValueToPerem)),
      tcp1_(
          1, map_, command_, [this] { return Active(1); },
          [](int ch, const TBytes& r) { core::Services().channels->WriteToChannel(ch, r); }, exchangeLog_),
      tcp2_(
          2, map_, command_, [this] { return Active(2); },
          [](int ch, const TBytes& r) { core::Services().channels->WriteToChannel(ch, r); }, exchangeLog_),
      rtu1_(1, loop, map_, command_, exchangeLog_),
      rtu2_(2, loop, map_, command_, exchangeLog_) {
    for (int i = 0; i < 2; ++i) {
        // Made even without a loop, since other methods dereference the entry unchecked; only its
        // socket then stays null.
        listeners_[i] = std::make_unique<TListener>();
        if (loop_ == nullptr) continue;
        const int slave = i + 1;
        // The handlers keep this reference; it stays valid because the listener lives on the heap
        // until the server is destroyed.
        TListener& l = *listeners_[i];
        plat::TTcpListener::THandlers h;
        h.onConnect = [this, &l, slave](plat::TTcpListener::TConnection& c) {
            auto client = std::make_unique<TClient>(c);
            TClient& ref = *client;
            // Stored before ClientConnect runs, so Active can already list the new client; the
            // move leaves ref valid because the object itself stays in place.
            l.clients[&c] = std::move(client);
            ClientConnect(slave, ref);
        };
        h.onRead = [this, &l, slave](plat::TTcpListener::TConnection& c, const std::uint8_t* data,
                                     std::size_t size) {
            const auto it = l.clients.find(&c);
            if (it != l.clients.end()) ClientRead(slave, *it->second, TBytes(data, data + size));
        };
        h.onDisconnect = [this, &l, slave](plat::TTcpListener::TConnection& c) {
            const auto it = l.clients.find(&c);
            if (it == l.clients.end()) return;
            // The slave is told while the wrapper still exists; the erase below destroys it and
            // ends every pointer that Active gave out for it.
            ClientDisconnect(slave, *it->second);
            l.clients.erase(it);
        };
        l.socket = std::make_unique<plat::TTcpListener>(*loop_, std::move(h), kTcpReadSize);
    }
}

TModbusSlaveServer::~TModbusSlaveServer() {
    // Sockets go first, while the client maps and the slaves still exist, so a handler that runs
    // during their shutdown finds live objects. Default destruction would drop clients before
    // socket, as socket is declared first.
    for (auto& l : listeners_) l->socket.reset();
}

int TModbusSlaveServer::ListenerPort(int slave) const {
    const auto& s = listeners_[slave == 1 ? 0 : 1]->socket;
    return s && s->Active() ? s->Port() : 0;
}

std::vector<core::TSocketClient*> TModbusSlaveServer::Active(int slave) const {
    std::vector<core::TSocketClient*> list;
    for (const auto& [conn, client] : listeners_[slave == 1 ? 0 : 1]->clients)
        if (client->Active()) list.push_back(client.get());
    return list;
}

void TModbusSlaveServer::ConfigureComPort(int slave, const std::string& port, const std::string& speed,
                                          const std::string& stopBits, const std::string& parity) {
    Rtu(slave).Configure(port, speed, stopBits, parity);
}

void TModbusSlaveServer::StartTcp(int slave, bool enabled, bool clientMode, int port) {
    TListener& l = *listeners_[slave == 1 ? 0 : 1];
    TTcpSlave& tcp = Tcp(slave);
    // Client mode alone needs the timer but no listening port. With enabled set, the port is
    // opened first, and a failure throws before the timer is switched on.
    if (enabled || clientMode) {
        if (enabled && l.socket) {
            std::string error;
            if (!l.socket->Open(port, error))
                throw std::runtime_error("Modbus TCP slave " + rtl::IntToStr(slave) + ", port " +
                                         rtl::IntToStr(port) + ": " + error);
        }
        tcp.timerEnabled = true;
    } else {
        if (l.socket) l.socket->Close();
        tcp.timerEnabled = false;
    }
}

// Serial ports follow their settings first, then TCP, then the pairing of tags.
void TModbusSlaveServer::Start_MB_Slave() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    for (int slave = 1; slave <= 2; ++slave) {
        const bool on = slave == 1 ? ps.MB_RTU1_enabled : ps.MB_RTU2_enabled;
        if (on)
            Rtu(slave).Open();
        else
            Rtu(slave).Close();
    }
    try {
        StartTcp(1, ps.MB_TCP1_enabled, ps.MB_TCP1_client_mode, ps.MB_TCP1_port);
        StartTcp(2, ps.MB_TCP2_enabled, ps.MB_TCP2_client_mode, ps.MB_TCP2_port);
    } catch (const std::exception& e) {
        // A port that cannot be opened is logged and does not stop the start, so the pairing below
        // still runs.
        plat::LogToFile(e.what(), "log_service.txt");
    }
    Pair_double_points();
}

void TModbusSlaveServer::StopTcpListeners() {
    for (int slave = 1; slave <= 2; ++slave) {
        // Turns off the timer as well, so work in client mode ends too, not only the listening.
        Tcp(slave).timerEnabled = false;
        if (listeners_[slave - 1]->socket) listeners_[slave - 1]->socket->Close();
    }
}

void TModbusSlaveServer::FreeComPorts() {
    rtu1_.Close();
    rtu2_.Close();
}

void TModbusSlaveServer::TimerWork(int slave) {
    Tcp(slave).Timer();
}

void TModbusSlaveServer::ClientConnect(int slave, core::TSocketClient& client) {
    Tcp(slave).Connect(client);
}

void TModbusSlaveServer::ClientDisconnect(int slave, core::TSocketClient& client) {
    Tcp(slave).Disconnect(client);
}

void TModbusSlaveServer::ClientRead(int slave, core::TSocketClient& client, const TBytes& data) {
    Tcp(slave).Read(&client, data);
}

void TModbusSlaveServer::ChannelRead(int slave, const TBytes& data) {
    // The null client marks data that came over a channel and not from an accepted connection.
    Tcp(slave).Read(nullptr, data);
}

void TModbusSlaveServer::ComPortRxChar(int slave, int count) {
    Rtu(slave).RxChar(count);
}

std::vector<core::TMbSlaveConnectionDiag> TModbusSlaveServer::ConnectionsDiag(int slave) const {
    std::vector<core::TMbSlaveConnectionDiag> list;
    // The number indexes the store's arrays directly, so anything but 1 or 2 is turned away here,
    // whereas Tcp and Rtu take every number but 1 as 2.
    if (slave != 1 && slave != 2) return list;
    const core::TStore& store = core::Store();
    const auto& slots = store.MB_slots[static_cast<std::size_t>(slave)];
    // Slots count from 1, and the loop is held by both the stored count and the vector's size.
    for (std::int32_t i = 1; i <= store.MB_slot_count[static_cast<std::size_t>(slave)] &&
                             i < static_cast<std::int32_t>(slots.size());
         ++i) {
        const core::TSocket_DEV& s = slots[static_cast<std::size_t>(i)];
        core::TMbSlaveConnectionDiag d;
        d.RemoteAddress = s.RemoteAddress;
        d.RemotePort = s.RemotePort;
        d.Date_time = s.Date_time;
        d.Read_Packet = MB_HexText(TBytes(s.Read_Packet.begin(), s.Read_Packet.end()));
        list.push_back(std::move(d));
    }
    return list;
}

void Pair_double_points() {
    core::TStore& store = core::Store();
    // Entry 0 is unused, so the last index is size - 1. An empty vector gives -1 and the loop does
    // not run.
    const std::int32_t total =
        std::min<std::int32_t>(store.Total, static_cast<std::int32_t>(store.Tags.size()) - 1);
    const std::int32_t rows =
        std::min<std::int32_t>(store.TS_map_count, static_cast<std::int32_t>(store.TS_map.size()) - 1);
    for (std::int32_t t = 1; t <= total; ++t) {
        core::Tx2& tag = store.Tags[t];
        if (tag.MB_TypeReg != 1 || tag.IEC_Type_TS != kDoublePoint) continue;
        const std::string name = tag.perem.Get();
        for (std::int32_t r = 1; r <= rows; ++r) {
            core::TMBConnections& row = store.TS_map[r];
            if (row.Type_Inf_TS != kDoublePoint) continue;
            // A row pairs two different tags; one that names the same tag as direct and inverse is
            // not bound.
            if (row.Name_Perem == name && row.Name_Perem_Invers != name) {
                tag.IEC_Type_Invers = 0;
                row.Nomer_Perem_prjamoj = t;
                const std::int32_t inv = core::FindTagNomer(row.Name_Perem_Invers);
                // A result of 0 or less counts as no such tag: the row then keeps its direct index
                // and no inverse is bound.
                if (inv > 0) {
                    // The inverse tag takes register and type from the row and the index of its
                    // direct tag. With direct tag 5 and inverse tag 8, tag 8 gets
                    // IEC_Nomer_pryamoj = 5, and the outer loop later reaches it as a double point
                    // of its own.
                    core::Tx2& invers = store.Tags[inv];
                    invers.IEC_Type_Invers = 1;
                    invers.IEC_Nomer_pryamoj = row.Nomer_Perem_prjamoj;
                    invers.MB_TypeReg = 1;
                    invers.MB_NomerReg = row.Nomer_Reg;
                    invers.IEC_Type_TS = row.Type_Inf_TS;
                }
            }
            // Picks the first-value flag by the tag's role, so it has to follow the binding above,
            // which may just have set IEC_Type_Invers to 0.
            if (tag.IEC_Type_Invers == 1)
                tag.IEC_Value_obratnoje_Firsts = true;
            else
                tag.IEC_Value_pryamoe_First = true;
            tag.IEC_Type_TS = row.Type_Inf_TS;
        }
    }
}

}  // namespace tarvik::modbus_slave
