// The Modbus slaves of the server: the shared map, two TCP slaves with their listeners on the
// main loop, two RTU slaves on serial ports, and their start (Start_MB_Slave) and stop.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "core/service/services.h"
#include "modbus_slave/rtu_slave.h"
#include "modbus_slave/tcp_slave.h"
#include "platform/tcp_listener.h"

namespace tarvik::modbus_slave {

constexpr std::size_t kTcpReadSize = 2000;  // bytes one read of a connection takes

class TModbusSlaveServer : public core::TModbusSlave {
  public:
    // `loop` is the main loop (nullptr: no listeners and no port watches, for tests).
    explicit TModbusSlaveServer(plat::TMainLoop* loop, TCommandSink command = {});
    ~TModbusSlaveServer() override;

    TSlaveMap& Map() { return map_; }
    TTcpSlave& Tcp(int slave) { return slave == 1 ? tcp1_ : tcp2_; }
    TRtuSlave& Rtu(int slave) { return slave == 1 ? rtu1_ : rtu2_; }
    // The port a listener is bound to, 0 while inactive.
    int ListenerPort(int slave) const;

    void ConfigureComPort(int slave, const std::string& port, const std::string& speed,
                          const std::string& stopBits, const std::string& parity) override;
    void Start_MB_Slave() override;
    void StopTcpListeners() override;
    void FreeComPorts() override;
    void TimerWork(int slave) override;
    void ClientConnect(int slave, core::TSocketClient& client) override;
    void ClientDisconnect(int slave, core::TSocketClient& client) override;
    void ClientRead(int slave, core::TSocketClient& client, const TBytes& data) override;
    void ChannelRead(int slave, const TBytes& data) override;
    void ComPortRxChar(int slave, int count) override;
    std::vector<core::TMbSlaveConnectionDiag> ConnectionsDiag(int slave) const override;
    bool ExchangeLog() const override { return exchangeLog_; }
    void SetExchangeLog(bool on) override { exchangeLog_ = on; }

  private:
    class TClient;
    struct TListener;
    std::vector<core::TSocketClient*> Active(int slave) const;
    void StartTcp(int slave, bool enabled, bool clientMode, int port);

    plat::TMainLoop* loop_;
    std::atomic<bool> exchangeLog_{false};
    TSlaveMap map_;
    TCommandSink command_;
    TTcpSlave tcp1_, tcp2_;
    TRtuSlave rtu1_, rtu2_;
    std::unique_ptr<TListener> listeners_[2];
};

// Double-point pairing of the IEC slaves: binds the inverse tag of every double-point row of
// TS_map to its direct tag.
void Pair_double_points();

}  // namespace tarvik::modbus_slave
