// One Modbus TCP slave (1 or 2): its connection slots in the store (slot 1 is the outgoing
// client channel, slots 2..120 the listener's connections), the receive with MBAP or
// RTU-over-TCP framing, the 80 ms timer that answers, the connect and disconnect events.
// Everything runs on the main thread; the slot locks guard the hand-over of received bytes.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "core/service/services.h"
#include "modbus_slave/slave_answer.h"

namespace tarvik::modbus_slave {

class TTcpSlave {
  public:
    using TActive = std::function<std::vector<core::TSocketClient*>()>;
    using TChannelWrite = std::function<void(int channel, const TBytes& reply)>;

    // `active` lists the listener's open connections; `toChannel` hands slot 1's reply to its
    // client channel thread; `detailedLog` is the exchange log switch.
    TTcpSlave(int number, TSlaveMap& map, TCommandSink command, TActive active, TChannelWrite toChannel,
              const std::atomic<bool>& detailedLog);

    void Connect(core::TSocketClient& client);
    void Disconnect(core::TSocketClient& client);
    // From a listener connection (client set) or from the client channel (client null, slot 1).
    void Read(core::TSocketClient* client, const TBytes& data);
    void Timer();

    bool timerEnabled = false;  // the slave's 80 ms timer, switched by the start

  private:
    bool RtuFraming() const;
    void Frame(std::int32_t slot);
    void Trace2(const std::string& bytes, const char* what) const;
    void Serve(std::int32_t slot);
    void IdleCheck();
    std::string Log(const char* base, std::int32_t slot = -1) const;

    int n_;
    TSlaveMap& map_;
    TCommandSink command_;
    TActive active_;
    TChannelWrite toChannel_;
    const std::atomic<bool>& detailedLog_;
};

}  // namespace tarvik::modbus_slave
