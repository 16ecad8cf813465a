// What the server core calls in the subsystems above it (data links, web server, slave
// protocol servers). The core declares each neighbour as a small interface whose default
// implementation does nothing; apps/tarviksrv plugs in the real implementations at start, and
// tests plug in recording fakes. The core never includes a subsystem's header.
// Every stop and free call of every interface ends and joins the threads it stops before it
// returns, and does nothing when there is nothing (left) to stop: stop-all calls each of them
// again at its end, whatever the sequence reached.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"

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

// What the diagnostic pages show of one plug-in slot that is initialised and in use.
struct TPluginSlotDiag {
    std::int32_t slot = 0;  // 1..5
    std::string Name;
    bool save_plg_start = false;  // its log is on
    std::int32_t WatchDog = 0;
};

// What the diagnostic pages show of one MQTT broker connection.
struct TMqttBrokerDiag {
    std::string Name;
    std::int32_t mqtt_lifebit = 0;  // passes of its read thread
    bool connected = false;
    rtl::TDateTime last_try_connect = 0;
    rtl::TDateTime last_connect = 0;
    std::int32_t last_step = 0;  // where its read thread is
    std::int64_t buffered = 0;   // messages waiting for the connection
    std::int64_t dropped = 0;    // messages dropped beyond the publish buffer
};

// What the diagnostic pages show of the data links; the default: nothing configured or running.
struct TLinksDiag {
    std::vector<TPluginSlotDiag> plugins;         // by slot number
    std::vector<std::int32_t> opc_ua_watch_dogs;  // one per OPC UA client
    bool opc_ua_log = false;                      // save_log_to_file of the first OPC UA client
    bool opc_ua_forced_read = false;
    std::vector<TMqttBrokerDiag> mqtt_brokers;    // by broker, in the project's order
};

// Data links and plug-in host: OPC DA client, OPC UA, MQTT, plug-ins, Modbus register binding.
// The start and stop calls may throw; start-all and stop-all log the failure and go on. Every
// stop call ends and joins the threads it stops before it returns, and does nothing when there
// is nothing to stop (stop-all may call it twice).
class TLinksService {
  public:
    virtual ~TLinksService() = default;

    // --- OPC DA client
    // Connects the configured OPC DA servers (at start, and again after DeleteOPC).
    virtual void CreateOpcConnections() {}
    // Process-wide security of the OPC DA client; the result code (negative: failure).
    virtual std::int32_t InitializeDcomSecurity(std::int32_t authnLevel, std::int32_t impLevel,
                                                std::int32_t capabilities) {
        (void)authnLevel, (void)impLevel, (void)capabilities;
        return 0;
    }

    // --- OPC UA server
    // Loads the outside server library and starts it when the project enables it.
    virtual void StartOpcUaServer() {}
    // Stops the server when its library reports it running, then unloads the library.
    virtual void StopOpcUaServer() {}

    // --- OPC UA clients (their tag lists are bound by Bind_OPC_UA_client_tags first)
    virtual void StartOpcUaClients() {}
    virtual void StopOpcUaClients() {}

    // --- MQTT
    virtual void StartMqtt() {}
    virtual void StopMqtt() {}

    // --- Plug-in host
    virtual void StartPlugins() {}
    virtual void StopPluginThreads() {}

    // One step of the Modbus master's write queue (the 70 ms write timer).
    virtual void ApplyModbusSettings() {}

    // --- Diagnostic pages (HTTP server threads)
    virtual TLinksDiag Diagnostics() const { return {}; }
    // The log of plug-in slot `slot`: on into `folder` (a full path ending in "/"), or off.
    virtual void SetPluginLog(std::int32_t slot, bool on, const std::string& folder) {
        (void)slot, (void)on, (void)folder;
    }
    // Every plug-in thread reads all its values once.
    virtual void ReadPluginsManually() {}
    // The exchange log of every OPC UA client thread, and their forced reading.
    virtual void SetOpcUaClientLog(bool on) { (void)on; }
    virtual void SetOpcUaForcedRead(bool on) { (void)on; }
    // Test switch: every plug-in thread skips its periodic work until the service restarts.
    virtual void SimulatePluginHang() {}
};

// One listener for devices in TCP client mode, as the diagnostic page shows it.
struct TTcpClientModeListenerDiag {
    std::int32_t port = 0;
    std::vector<std::string> peers;  // "<ip>:<port>" of each connected device
};

// Modbus master: the device list, the binding of registers to tags and the poll threads.
class TModbusMaster {
  public:
    virtual ~TModbusMaster() = default;
    // Reads the device list file; the number of devices read.
    virtual std::int32_t Load_Modbus_cfg(const std::string& fileName) {
        (void)fileName;
        return 0;
    }
    virtual void BindModbusRegistersToTags() {}
    // Starts the poll threads; failures of the transparent channels are appended to errors.
    virtual void Start_Polling(std::string& errors) { (void)errors; }
    virtual void Stop_Polling() {}
    // Frees the listeners of the TCP client mode; failures are appended to errors.
    virtual void Free_tcp_cl_mode_servers(std::string& errors) { (void)errors; }
    // The listeners of the TCP client mode, each read under its connection list's lock.
    virtual std::vector<TTcpClientModeListenerDiag> TcpClientModeListeners() const { return {}; }
};

// Life counters of the cyclic script threads, as the diagnostic pages show them.
struct TScriptDiag {
    std::int32_t script_thread_main_lifebit = 0;    // the DWScript cyclic thread
    std::int32_t CurrentNumScript_thread_main = 0;  // the script the cyclic threads run now
};

// Script engines (Pascal Script, DWScript, Lua) and the SMS sender of the script library.
class TScriptEngines {
  public:
    virtual ~TScriptEngines() = default;
    // Pascal Script
    virtual void PreparePascalScripts() {}
    virtual void RunPascalScriptsAtStart() {}
    virtual void StartIndependentPascalScripts() {}
    virtual void StartPascalScriptThread() {}
    virtual void RunPascalScriptsAtStop() {}
    // Ends the Pascal Script threads, then frees the compilers and executers.
    virtual void FreePascalScripts() {}
    // DWScript
    virtual void PrepareDwsScripts() {}
    virtual void RunDwsScriptsAtStart() {}
    virtual void StartDwsScriptThread() {}
    virtual void StartIndependentDwsScripts() {}
    virtual void RunDwsScriptsAtStop() {}
    // Ends the DWScript threads, then frees the compiled programs, units and engines.
    virtual void FreeDwsScripts() {}
    // Lua
    virtual void PrepareLuaScripts() {}
    virtual void RunLuaScriptsAtStart() {}
    virtual void StartIndependentLuaScripts() {}
    virtual void StartLuaScriptThread() {}
    // Ends the Lua threads, then frees the interpreters.
    virtual void FreeLuaScripts() {}
    // SMS sender thread
    virtual void StartSmsThread() {}
    virtual void StopSmsThread() {}
    // Diagnostic pages (HTTP server threads).
    virtual TScriptDiag Diagnostics() const { return {}; }
};

// IEC 60870-5-101 slaves.
class TIec101Slaves {
  public:
    virtual ~TIec101Slaves() = default;
    virtual void StartIec101Slaves() {}
    virtual void StopIec101Slaves() {}
    // The exchange log of the slave threads (off at start), switched from the diagnostic page.
    virtual bool ExchangeLog() const { return false; }
    virtual void SetExchangeLog(bool on) { (void)on; }
};

// IEC 61850 server bridge.
class TIec61850Server {
  public:
    virtual ~TIec61850Server() = default;
    // Loads the outside library from exeDir and starts the server when the project enables it.
    virtual void StartIec61850Server(const std::string& exeDir) { (void)exeDir; }
    virtual void StopIec61850Server() {}
};

// The settings of one outgoing TCP channel thread (1 and 2 feed the Modbus TCP slaves, 3 the
// IEC 104 station).
struct TClientThreadSettings {
    std::int32_t Number_of_Thread = 0;
    std::string Host_Thread;
    std::int32_t Port_Thread = 0;
    std::string Host_Thread2;
    std::int32_t Port_Thread2 = 0;
    std::string App_path;
    std::string Name_client_Thread_Remote_addres;
    bool resume = false;  // the project asks for this channel: start it
};

// The outgoing TCP channel threads.
class TChannelThreads {
  public:
    virtual ~TChannelThreads() = default;
    virtual void CreateClientThread(const TClientThreadSettings& settings) { (void)settings; }
    virtual void TerminateClientThreads() {}
    // Hands a reply of the Modbus TCP slave 1 or 2 to channel `channel` (its str_To_write).
    virtual void WriteToChannel(int channel, const TBytes& reply) {
        (void)channel;
        (void)reply;
    }
    // Asks channel `channel` to drop its connection (it reconnects later as usual).
    virtual void DisconnectChannel(int channel) { (void)channel; }
};

// A request of the diagnostic HTTP server, as its router sees it.
struct TDiagRequest {
    std::string command;        // "GET", "POST", ...
    std::string document;       // the path, e.g. "/log.php"
    std::string remote_addr;    // peer address, for the loopback rule of protected pages
    std::string authorization;  // the Authorization header, empty when absent
    std::string query;          // the raw query string (the text after "?"), not decoded
    std::string body;           // the request body (a project file upload)
};

// The diagnostic router's answer: for the image types the content is a file name.
struct TDiagAnswer {
    std::string content;
    std::string cache_control;
    std::string content_type;
    int status = 0;  // 0: by the content (200, or 404 when empty); 401 asks for credentials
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
    // Before a request body of the diagnostic server is read: 0 when the router takes it whole
    // (an authorised upload of a project file), else the status for a body that is not taken
    // (401: a project file without the login). Runs on the main loop.
    virtual int Web_classic_body_refusal(const TDiagRequest& head) {
        (void)head;
        return 413;
    }
    // Before the body of an operators' request is read: true when it may be read, else the
    // answer that refuses it (401 for credentials that cannot be accepted). Must not change
    // any login state: the router checks the login again. Runs on the main loop.
    virtual bool Web_main_body_allowed(const httplib::Request& head, httplib::Response& refusal);
    // The operators' router answers the request completely. Runs on HTTP server threads.
    virtual void Web_main_request(const httplib::Request& request, httplib::Response& response);
    // Writes the page file of every mimic scheme; run once by the page builder thread.
    virtual void Build_scheme_pages() {}
};

// One client slot of the IEC 104 station, as the diagnostic page shows it.
struct TIec104ClientDiag {
    bool has_socket = false;  // the slot has an accepted socket
    std::string RemoteAddress;
    std::int32_t RemotePort = 0;
    bool socket_connected = false;
    bool isConnect = false;    // the peer's connected test
    std::string flag;          // its flag word as "(<hex>h)"
    bool has_channel = false;  // the outgoing channel thread of the slot
    std::string str_To_write;
    std::string Read_str;
    bool channel_Is_Connect = false;
};

// The IEC 104 station as the diagnostic page shows it; the default: no station.
struct TIec104Diag {
    bool exists = false;
    std::vector<TIec104ClientDiag> clients;  // slots 0..nClients-1
    std::vector<std::string> arm_clients;    // ToStringFrm of the allowed clients 1..14
};

// IEC 60870-5-104 controlled station and its library.
class TIec104Station {
  public:
    virtual ~TIec104Station() = default;
    // Switches on bits of the IEC library's log option word (savelog of load.ini).
    virtual void SetLogOptions(std::uint32_t mask) { (void)mask; }
    // Start and stop of the station (both do nothing while the project disables it).
    virtual void StartIec104Slave() {}
    virtual void StopIec104Slave() {}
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
    // Diagnostic page (HTTP server threads): a consistent copy of the station's client slots.
    virtual TIec104Diag Diagnostics() const { return {}; }
};

// One connection record of a Modbus TCP slave, as the diagnostic page shows it.
struct TMbSlaveConnectionDiag {
    std::string RemoteAddress;
    std::int32_t RemotePort = 0;
    rtl::TDateTime Date_time = 0;  // last receive
    std::string Read_Packet;
    bool read_lock_free = true;       // crit_sect_Read could be taken at once (and was released)
    bool read_temp_lock_free = true;  // the same for crit_sect_Read_Packet_Temp
};

// Modbus TCP and RTU slave; `slave` is 1 or 2.
class TModbusSlave {
  public:
    virtual ~TModbusSlave() = default;
    // Start and stop: the serial port objects of the RTU slave (created with their receive
    // events, configured, freed), the opening of ports and listeners, the end of the listeners.
    virtual void CreateComPort(int slave) { (void)slave; }
    // Speed, stop bits and parity as the project's texts give them.
    virtual void ConfigureComPort(int slave, const std::string& port, const std::string& speed,
                                  const std::string& stopBits, const std::string& parity) {
        (void)slave, (void)port, (void)speed, (void)stopBits, (void)parity;
    }
    virtual void Start_MB_Slave() {}
    virtual void StopTcpListeners() {}
    virtual void FreeComPorts() {}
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
    // Diagnostic page (HTTP server threads): a consistent copy of the connection records of
    // TCP port `slave`, from record 1 on.
    virtual std::vector<TMbSlaveConnectionDiag> ConnectionsDiag(int slave) const {
        (void)slave;
        return {};
    }
    // The exchange log of the TCP slave (off at start), switched from the diagnostic page.
    virtual bool ExchangeLog() const { return false; }
    virtual void SetExchangeLog(bool on) { (void)on; }
};

// The implementations in use. Every pointer is set; unset ones are the do-nothing defaults.
struct TServices {
    TLinksService* links = nullptr;
    TWebService* web = nullptr;
    TIec104Station* iec104 = nullptr;
    TModbusSlave* modbus_slave = nullptr;
    TModbusMaster* modbus_master = nullptr;
    TScriptEngines* scripts = nullptr;
    TIec101Slaves* iec101 = nullptr;
    TIec61850Server* iec61850 = nullptr;
    TChannelThreads* channels = nullptr;
};

// The process-wide set. Wire it before the service starts; a null member means the default.
const TServices& Services();
void SetServices(const TServices& services);
void ResetServices();  // every member back to its do-nothing default

}  // namespace tarvik::core
