// What the server core calls in the subsystems above it (data links, web server, slave
// protocol servers). The core declares each neighbour as a small interface whose default
// implementation does nothing; apps/tarviksrv plugs in the real implementations at start, and
// tests plug in recording fakes. The core never includes a subsystem's header.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/codepage.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace tarvik::core {

using rtl::TBytes;

// One client connection of a non-blocking server socket of the service (IEC 104 station,
// Modbus TCP slaves), as the socket events hand it to the protocol code.
class TSocketClient {
  public:
    virtual ~TSocketClient() = default;
    virtual std::string RemoteAddress() const = 0;
    virtual int RemotePort() const = 0;
    virtual void SendBytes(const TBytes& data) = 0;
    virtual void Close() = 0;
};

// A non-blocking server socket of the service (IEC 104 station, Modbus TCP slaves, device and
// server links). It is inactive on port 0 until the protocol that owns it sets it up at start
// and puts its listener behind it.
struct TServerSocket {
    bool Active = false;
    int Port = 0;
};

// Data links and plug-in host: OPC DA client, OPC UA, MQTT, plug-ins, Modbus register binding.
class TLinksService {
  public:
    virtual ~TLinksService() = default;
    // Connects the configured OPC DA servers again (after DeleteOPC).
    virtual void CreateOpcConnections() {}
    // One step of the Modbus master's write queue (the 70 ms write timer).
    virtual void ApplyModbusSettings() {}
};

// A request of the diagnostic HTTP server, as its router sees it.
struct TDiagRequest {
    std::string command;                                      // "GET", "POST", ...
    std::string document;                                     // the path, e.g. "/log.php"
    std::vector<std::pair<std::string, std::string>> params;  // query and form parameters
    std::string remote_addr;    // peer address, for the loopback rule of protected pages
    std::string authorization;  // the Authorization header, empty when absent
};

// The diagnostic router's answer: for the image types the content is a file name.
struct TDiagAnswer {
    std::string content;
    std::string cache_control;
    std::string content_type;
};

// Web server: the two request routers and the mimic page builder.
class TWebService {
  public:
    virtual ~TWebService() = default;
    // The diagnostic router; an empty content means "not found". Runs on HTTP server threads.
    virtual TDiagAnswer Web_classic_request(const TDiagRequest& request) {
        (void)request;
        return {};
    }
    // The operators' router answers the request completely. Runs on HTTP server threads.
    virtual void Web_main_request(const httplib::Request& request, httplib::Response& response);
    // Writes the page file of every mimic scheme; run once by the page builder thread.
    virtual void Build_scheme_pages() {}
};

// IEC 60870-5-104 controlled station and its library.
class TIec104Station {
  public:
    virtual ~TIec104Station() = default;
    // Switches on bits of the IEC library's log option word (savelog of load.ini).
    virtual void SetLogOptions(std::uint32_t mask) { (void)mask; }
    virtual void Iec104CommandTimer() {}                           // connection service, spontaneous sends
    virtual std::string Iec104CommandStep() const { return "0"; }  // progress marker of the above
    virtual void Iec104ExecuteCommandsTimer() {}                   // buffered commands
    // Socket form: client is the listener's connection.
    virtual void Iec104ClientConnect(TSocketClient& client) { (void)client; }
    virtual void Iec104ClientDisconnect(TSocketClient& client) { (void)client; }
    virtual void Iec104ClientRead(TSocketClient& client, const TBytes& data) {
        (void)client;
        (void)data;
    }
    // Channel form: the outgoing TCP channel thread `channel` (its number) named `name`.
    virtual void Iec104ChannelConnect(int channel, const std::string& name) {
        (void)channel;
        (void)name;
    }
    virtual void Iec104ChannelDisconnect(int channel, const std::string& name) {
        (void)channel;
        (void)name;
    }
    virtual void Iec104ChannelRead(int channel, const TBytes& data) {
        (void)channel;
        (void)data;
    }
};

// Modbus TCP and RTU slave; `slave` is 1 or 2.
class TModbusSlave {
  public:
    virtual ~TModbusSlave() = default;
    virtual void TimerWork(int slave) { (void)slave; }  // the 80 ms timer of the slave
    virtual void ClientConnect(int slave, TSocketClient& client) {
        (void)slave;
        (void)client;
    }
    virtual void ClientDisconnect(int slave, TSocketClient& client) {
        (void)slave;
        (void)client;
    }
    virtual void ClientRead(int slave, TSocketClient& client, const TBytes& data) {
        (void)slave;
        (void)client;
        (void)data;
    }
    // Bytes received by outgoing TCP channel `slave` (channels 1 and 2 serve slaves 1 and 2).
    virtual void ChannelRead(int slave, const TBytes& data) {
        (void)slave;
        (void)data;
    }
    // Bytes waiting on serial port `slave` of the RTU slave.
    virtual void ComPortRxChar(int slave, int count) {
        (void)slave;
        (void)count;
    }
};

// The implementations in use. Every pointer is set; unset ones are the do-nothing defaults.
struct TServices {
    TLinksService* links = nullptr;
    TWebService* web = nullptr;
    TIec104Station* iec104 = nullptr;
    TModbusSlave* modbus_slave = nullptr;
};

// The process-wide set. Wire it before the service starts; a null member means the default.
const TServices& Services();
void SetServices(const TServices& services);
void ResetServices();  // every member back to its do-nothing default

}  // namespace tarvik::core
