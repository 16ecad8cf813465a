// The service `Ttarvikscada`: owner of everything that lives on the main thread (the timers of
// the slave protocols and the one-second work, the two HTTP servers), its start, execute and
// stop handlers, the 100 ms service loop, and the forwarding of component events to the code
// that serves them.
//
// All of it runs on the main loop's thread, except the HTTP request handlers, which run on the
// HTTP servers' worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/service/diag_reply.h"
#include "core/service/services.h"
#include "platform/http/http_server.h"
#include "platform/mainloop.h"

namespace tarvik::core {

class TShellCalls;

constexpr const char* kServiceName = "tarvikscada";
constexpr const char* kApplicationTitle = "TarvikVezur";

constexpr int kServiceLoopMs = 100;              // one pass of the service loop
constexpr int kStatusEveryPasses = 40;           // status report to the service manager
constexpr std::int32_t kPassCounterMax = 65000;  // the pass counter runs 1..65000, 0, 1, ...
constexpr int kWatchdogMinutes = 5;              // lock watchdog from the loop at most this often
// Request workers of the operators' and of the diagnostic server. Connections hold no worker:
// only a request being answered does (a document, an archive query, a file, a project save).
constexpr int kHttpMainWorkers = 16;
constexpr int kHttpDiagWorkers = 8;
// Open connections of one client address on each server: a browser opens six, and behind a
// reverse proxy on this machine every operator comes from loopback.
constexpr std::size_t kHttpConnectionsPerAddress = 256;
// Largest request body of the operators' server: commands and settings are a few lines. A
// larger body is refused with 413, and a body without accepted credentials with 401, before a
// byte of it is read.
constexpr std::size_t kHttpMainMaxBody = 1024u * 1024;
constexpr const char* kIec104ChannelName = "Client_iec_104";
constexpr int kIec104Channel = 3;  // outgoing channel thread of the IEC 104 station

class Ttarvikscada {
  public:
    // `calls` reaches the rest of the core and the service manager; it must outlive the service.
    Ttarvikscada(plat::TMainLoop& loop, TShellCalls& calls);
    ~Ttarvikscada();
    Ttarvikscada(const Ttarvikscada&) = delete;
    Ttarvikscada& operator=(const Ttarvikscada&) = delete;

    // --- Service handlers.
    void ServiceCreate() {}
    // Reads load.ini and the project, starts the mimic page builder and the channel threads.
    // An exception of the project read leaves it after "SVG" is logged.
    void ServiceStart();
    // Runs start-all, then starts the service loop on the main loop. Returns at once. When a
    // stop was requested before, start-all is skipped and the service ends at once.
    void ServiceExecute();
    // The service is asked to stop (signal, service manager): Synchronize is closed at once, the
    // loop ends, stop-all runs and the main loop is stopped. Call on the main loop's thread.
    void ServiceStop();
    bool Terminated() const { return terminated_; }

    // What the service framework does on the main loop's thread: ServiceStart, then
    // ServiceExecute. A failure of either goes to the exception hook and ends the service
    // (Shutdown); false then.
    bool RunServiceHandlers();
    // Ends the service: closes Synchronize (so a worker that waits there can be joined),
    // reports stopping, runs stop-all once (guarded) and stops the main loop.
    void Shutdown();

    // Control requests of the service manager; only stop means anything here.
    static constexpr int kControlStop = 1;
    using TServiceController = std::function<void(int CtrlCode)>;
    TServiceController GetServiceController();

    // Runs the start-all sequence.
    void Start_servece_service(int step_num, int Socket_Num);
    // Both return at once: the sockets are set up by the protocols that own them.
    void step_opros(int step_num, int Socket_Num) {
        (void)step_num;
        (void)Socket_Num;
    }
    void Create_Sockets_All() {}

    // One pass of the service loop (the timer of the loop calls it every 100 ms).
    void Service_loop();
    std::int32_t PassCounter() const { return pass_counter_; }

    // --- Timer handlers.
    void Timer1Timer();
    void TimerCommandTimer();
    void TimerShowTimer();
    void Timer_ModBus_TCPTimer();
    void Timer_ModBus_TCP2Timer();
    void Timer_BuferTimer();
    void ReadOPC_WDTimer() {}

    // --- Socket events of the non-blocking server sockets.
    void ServerSocket_IEC_104ClientConnect(TSocketClient& client);
    void ServerSocket_IEC_104ClientDisconnect(TSocketClient& client);
    void ServerSocket_IEC_104ClientRead(TSocketClient& client, const TBytes& data);
    void ServerSocket_IEC_104ClientWrite(TSocketClient&) {}
    void ServerSocket_MBClientConnect(TSocketClient& client);
    void ServerSocket_MBClientDisconnect(TSocketClient& client);
    void ServerSocket_MBClientRead(TSocketClient& client, const TBytes& data);
    void ServerSocket_MB2ClientConnect(TSocketClient& client);
    void ServerSocket_MB2ClientDisconnect(TSocketClient& client);
    void ServerSocket_MB2ClientRead(TSocketClient& client, const TBytes& data);
    // What a device sends to this socket is read and dropped.
    void ServerSocket_for_deviceClientRead(TSocketClient&, const TBytes&) {}
    // Bytes waiting on serial port 1 or 2 of the Modbus RTU slave.
    void Mt_ComPortMBSlaveRxChar(int Count);
    void Mt_ComPortMBSlaveRxChar2(int Count);

    // --- Callbacks of the outgoing TCP channel threads (run on the main thread).
    void On_Connect_Main(int Number_of_Thread);
    void On_DisConnect_Main(int Number_of_Thread);
    void On_Read_Main(int Number_of_Thread, const TBytes& Read_str);

    // --- Request handlers of the two HTTP servers.
    void IdHTTPServer1CommandGet(const httplib::Request& request, httplib::Response& response);
    void IdHTTPServer_mainCommandGet(const httplib::Request& request, httplib::Response& response);

    // --- Components, in declaration order (the HTTP servers are held below).
    plat::TMainLoop& Loop() { return loop_; }
    plat::http::THttpServer& IdHTTPServer1() { return *http_diag_; }
    plat::http::THttpServer& IdHTTPServer_main() { return *http_main_; }
    TServerSocket ServerSocket_for_server;
    TServerSocket ServerSocket_for_device;
    TServerSocket ServerSocket_MB;
    plat::TTimer Timer_ModBus_TCP;
    plat::TTimer TimerShow;
    plat::TTimer TimerCommand;
    TServerSocket ServerSocket_IEC_104;
    plat::TTimer ReadOPC_WD;
    plat::TTimer Timer1;
    plat::TTimer Timer_ModBus_TCP2;
    TServerSocket ServerSocket_MB2;
    plat::TTimer Timer_Bufer;

  private:
    plat::TMainLoop& loop_;
    TShellCalls& calls_;
    std::unique_ptr<plat::http::THttpServer> http_diag_;
    std::unique_ptr<plat::http::THttpServer> http_main_;
    plat::TTimer service_loop_timer_;
    bool executing_ = false;
    bool terminated_ = false;
    bool shut_down_ = false;
    std::int32_t pass_counter_ = 0;
    int last_second_ = -1;  // second seen by the previous pass; -1 makes the first pass new
};

}  // namespace tarvik::core
