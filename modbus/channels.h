// Transparent channels: an outside program (a vendor's setup tool) talks raw bytes to a device on
// one of the poll threads' lines while polling goes on. Each channel listens on its own port;
// the client's bytes wait in the channel's queue to the device until the poll thread sends them
// between its requests, and the device's answers wait in the queue from the device until the
// channel's connection thread sends them to the client. Each queue has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modbus/lines.h"
#include "modbus/model.h"
#include "modbus/tcp_server.h"

namespace tarvik::modbus {

class TProzrChannels {
  public:
    explicit TProzrChannels(TModbusTables& tables) : t_(tables) {}
    ~TProzrChannels() { Stop_Prozr_channels(); }
    TProzrChannels(const TProzrChannels&) = delete;
    TProzrChannels& operator=(const TProzrChannels&) = delete;

    // Empties the queues and starts the server of every channel 1..Kol_List_Of_Sootv on its
    // TCPPort_OUT (one client at a time). A channel whose server cannot start is reported in
    // `errors` as the error's text, " port = " and the port, and stays without a server.
    void Start_Prozr_channels(std::string& errors);
    // Stops every server (their clients are disconnected) and waits for their threads.
    void Stop_Prozr_channels();

  private:
    void Prozr_serv_Connect(TTcpConnection& c) const;
    void Prozr_serv_Execute(TTcpConnection& c);

    TModbusTables& t_;
    std::vector<std::unique_ptr<TTcpServer>> servers_;
};

// The poll thread's side of its channel, before each byte request: while the channel holds bytes
// for the device, sends them as they are, queues the device's answers for the client, and goes on
// until Timeout_Prozr ms have passed since the client last sent bytes and none wait. `eachPass`
// runs after every pass (the thread drops a write request waiting for it then).
void RelayProzrChannel(TList_Of_Sootv& channel, TMbLine& line, std::int32_t Timeout_Prozr,
                       const std::function<void()>& eachPass, const std::function<bool()>& terminated,
                       const std::function<void(const std::string&)>& log);

}  // namespace tarvik::modbus
