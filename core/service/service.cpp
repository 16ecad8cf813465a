#include "core/service/service.h"

#include <httplib.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "core/base/folder_path.h"
#include "core/base/service_state.h"
#include "core/project/project_file.h"
#include "core/service/saved_state.h"
#include "core/service/shell_calls.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "platform/home.h"
#include "platform/http/httplib_bridge.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

constexpr const char* kServiceLog = "log_service.txt";
// The first letter is the Latin capital C, as the system has always written it.
constexpr const char* kStartText =
    "C"
    "тарт сервиса";

std::string TimeText() {
    return rtl::TimeToStr(rtl::Now());
}

// Runs one timer's work; an exception is written as prefix + message to log_service.txt.
template <class Fn, class Prefix>
void GuardedWork(Fn&& work, Prefix&& prefix) {
    try {
        work();
    } catch (...) {
        LogToFile3(std::string(prefix()) + CurrentExceptionMessage(), kServiceLog);
    }
}

// What the diagnostic router needs of a request before its body is read.
TDiagRequest DiagRequestHead(const httplib::Request& rq) {
    TDiagRequest head;
    head.command = rq.method;
    head.document = rq.path;
    head.remote_addr = rq.remote_addr;
    head.authorization = rq.get_header_value("Authorization");
    return head;
}

// The request record of a header, for the checks made before its body is read.
httplib::Request HeadRecord(const plat::http::THttpRequest& head) {
    plat::http::THttpRequest copy = head;
    return plat::http::ToHttplibRequest(std::move(copy));
}

// The diagnostic server takes the configurator's upload of a project file, with the login, up to
// its large cap; a project file without the login is refused with the router's 401 before its
// body, and any other body is read up to a small cap.
bool DiagBodyAllowed(const plat::http::THttpRequest& head, plat::http::THttpAnswer& refusal, std::size_t& cap) {
    const int verdict = Services().web->Web_classic_body_refusal(DiagRequestHead(HeadRecord(head)));
    if (verdict == 401) {
        TDiagAnswer answer;
        answer.status = 401;
        const TDiagReply reply = Make_diag_reply(answer);
        refusal.status = 401;
        refusal.SetHeader("WWW-Authenticate", reply.authenticate);
        return false;
    }
    cap = verdict == 0 ? kDiagMaxBody : kDiagSmallBody;
    return true;
}

// The operators' server reads a body only for credentials that can be accepted.
bool MainBodyAllowed(const plat::http::THttpRequest& head, plat::http::THttpAnswer& refusal, std::size_t& cap) {
    cap = kHttpMainMaxBody;
    httplib::Response response;
    if (Services().web->Web_main_body_allowed(HeadRecord(head), response)) return true;
    refusal = plat::http::ToHttpAnswer(std::move(response));
    return false;
}

plat::http::THttpLimits Limits(int workers, std::size_t bodyCap) {
    plat::http::THttpLimits limits;
    limits.workers = workers;
    limits.body_cap = bodyCap;
    limits.per_address = kHttpConnectionsPerAddress;
    return limits;
}

// Enables the timer again when the handler is left, whatever way it is left.
struct TReenable {
    plat::TTimer& timer;
    ~TReenable() { timer.SetEnabled(true); }
};

}  // namespace

Ttarvikscada::Ttarvikscada(plat::TMainLoop& loop, TShellCalls& calls)
    : Timer_ModBus_TCP(
          loop, 80, [this] { Timer_ModBus_TCPTimer(); }, true),
      TimerShow(
          loop, 200, [this] { TimerShowTimer(); }, false),
      TimerCommand(
          loop, 60, [this] { TimerCommandTimer(); }, true),
      ReadOPC_WD(
          loop, 1000, [this] { ReadOPC_WDTimer(); }, false),
      Timer1(
          loop, 1000, [this] { Timer1Timer(); }, false),
      Timer_ModBus_TCP2(
          loop, 80, [this] { Timer_ModBus_TCP2Timer(); }, true),
      Timer_Bufer(
          loop, 70, [this] { Timer_BuferTimer(); }, true),
      loop_(loop),
      calls_(calls),
      http_diag_(std::make_unique<plat::http::THttpServer>(
          loop,
          plat::http::THttpHandlers{
              DiagBodyAllowed,
              // Every method reaches the diagnostic router, which gives the ones it does not
              // handle the answer of a GET. Multipart parts are not kept.
              plat::http::HttplibHandler([this](const httplib::Request& rq, httplib::Response& rs) {
                  if (!rq.is_multipart_form_data()) return IdHTTPServer1CommandGet(rq, rs);
                  httplib::Request request = rq;
                  request.body.clear();
                  IdHTTPServer1CommandGet(request, rs);
              })},
          Limits(kHttpDiagWorkers, kDiagMaxBody))),
      // Every method reaches the operators' router, which answers the ones it does not handle.
      http_main_(std::make_unique<plat::http::THttpServer>(
          loop,
          plat::http::THttpHandlers{MainBodyAllowed,
                                    plat::http::HttplibHandler([this](const httplib::Request& rq,
                                                                      httplib::Response& rs) {
                                        IdHTTPServer_mainCommandGet(rq, rs);
                                    })},
          Limits(kHttpMainWorkers, kHttpMainMaxBody))),
      service_loop_timer_(
          loop, kServiceLoopMs, [this] { Service_loop(); }, false) {}

Ttarvikscada::~Ttarvikscada() {
    http_diag_->Close();
    http_main_->Close();
}

// ---------------------------------------------------------------------------------------------
// Service handlers

void Ttarvikscada::ServiceStart() {
    Shell().savelog = Read_load_ini_savelog();
    if (Shell().savelog) Services().iec104->SetLogOptions(kIecLogAllOptions);
    // Number texts always use the decimal point: platform/rtl never follows the process locale.

    calls_.EventLogInfo(std::string(kStartText) + " \"" + kApplicationTitle + "\"");
    LogToFile3(kStartText, kServiceLog);

    // Temporary files of saves that a crash interrupted (this server holds the folder alone).
    Remove_interrupted_saves();

    std::exception_ptr failure;
    try {
        Project_file_name = plat::HomePath("main.gpr").string();
        calls_.Read_project_file();
        LogToFile3("конфигурация прочитана", kServiceLog);
        try {
            calls_.Start_scheme_thread();
        } catch (...) {
            failure = std::current_exception();
        }
        calls_.Create_client_threads();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    LogToFile3("SVG", kServiceLog);
    if (failure) std::rethrow_exception(failure);
}

void Ttarvikscada::ServiceExecute() {
    if (terminated_) {  // stopped before it ran: nothing to start
        Shutdown();
        return;
    }
    calls_.ReportStatus("Запуск");
    Start_servece_service(0, 0);
    calls_.ReportReady();

    Timer1.SetEnabled(true);
    Shell().Last_watchdog_run = rtl::Now();
    executing_ = true;
    service_loop_timer_.SetEnabled(true);
}

void Ttarvikscada::Start_servece_service(int step_num, int Socket_Num) {
    (void)step_num;
    (void)Socket_Num;
    calls_.Start_all_subsystems(*this);
}

void Ttarvikscada::ServiceStop() {
    if (terminated_) return;
    terminated_ = true;
    // Released first: stop-all joins threads that may be waiting in Synchronize right now.
    loop_.CloseSynchronize();
    if (executing_) Shutdown();
}

bool Ttarvikscada::RunServiceHandlers() {
    const char* step = "ServiceStart";
    try {
        ServiceCreate();
        ServiceStart();
        step = "ServiceExecute";
        ServiceExecute();
        return true;
    } catch (...) {
        plat::TMainLoop::ReportCurrentException(step);
    }
    Shutdown();  // threads already started are ended and joined
    return false;
}

void Ttarvikscada::Shutdown() {
    loop_.CloseSynchronize();
    if (!shut_down_) {
        shut_down_ = true;
        executing_ = false;
        service_loop_timer_.SetEnabled(false);
        plat::TMainLoop::Guarded("ReportStopping", [this] { calls_.ReportStopping(); });
        plat::TMainLoop::Guarded("Stop_all_subsystems", [this] { calls_.Stop_all_subsystems(*this); });
    }
    loop_.Stop();
}

Ttarvikscada::TServiceController Ttarvikscada::GetServiceController() {
    return [this](int CtrlCode) {
        if (CtrlCode == kControlStop) ServiceStop();
    };
}

// ---------------------------------------------------------------------------------------------
// Service loop

void Ttarvikscada::Service_loop() {
    try {
        TShellState& shell = Shell();

        // The pass counter runs 1, 2, ..., 65000, 0, 1, ...
        if (++pass_counter_ > kPassCounterMax) pass_counter_ = 0;

        // A new second (the first pass always counts as one).
        int hour = 0, min = 0, sec = 0, msec = 0;
        rtl::DecodeTime(rtl::Now(), hour, min, sec, msec);
        if (sec != last_second_) {
            last_second_ = sec;
            calls_.Second_tick_OPC();
        }

        if (shell.OPC_restart_request) {
            LogToFile3("restart_OPC", kServiceLog);
            calls_.DeleteOPC();
            calls_.CreateOpcConnections();
            shell.OPC_restart_request = false;
        }

        // One queued OPC DA write is retried per pass, the most recent first. The entry leaves the
        // queue before the retry, so it is tried once more only even when the retry raises. A
        // count past the used entries (written by another thread without a lock) is cut back to
        // the last one, so the queue always drains.
        Tarr_write_OPC entry;
        if (Take_OPC_write(entry)) {
            if (shell.savelog)
                LogToFile3(TimeText() + " Set_New_Value_to_OPC_str main thred ", "OPC_log_m.txt");
            calls_.Set_New_Value(entry.Nameper2, entry.New_Value2, true);
        }

        if (pass_counter_ % kStatusEveryPasses == 0) {
            calls_.ReportStatus("Работает, проход " + rtl::IntToStr(pass_counter_));
            const rtl::TDateTime now = rtl::Now();
            if (now > shell.Last_watchdog_run + kWatchdogMinutes * rtl::kOneMinute) {
                shell.Last_watchdog_run = now;
                calls_.Check_crit_sections();
            }
            shell.Timer1_running = Timer1.Enabled();
        }

        // Service control requests (signals) are main-loop events and run between passes.
        ++shell.Main_life_counter;
    } catch (...) {
        // A failing pass is abandoned silently; the next one follows as usual.
    }
}

// ---------------------------------------------------------------------------------------------
// Timers. None lets an exception out: each logs its failure and the timer goes on.

void Ttarvikscada::Timer1Timer() {
    Timer1.SetEnabled(false);
    const TReenable reenable{Timer1};
    GuardedWork([this] { calls_.Timer1_work(); }, [] { return "Ошибка Timer1   "; });
}

void Ttarvikscada::TimerCommandTimer() {
    TimerCommand.SetEnabled(false);
    const TReenable reenable{TimerCommand};
    GuardedWork(
        [] { Services().iec104->Iec104CommandTimer(); },
        [] { return "Ошибка TimerCommandTimer step=" + Services().iec104->Iec104CommandStep() + "  "; });
}

void Ttarvikscada::TimerShowTimer() {
    TimerShow.SetEnabled(false);
    const TReenable reenable{TimerShow};
    GuardedWork([] { Services().iec104->Iec104ExecuteCommandsTimer(); },
                [] { return "Ошибка TimerShowTimer "; });
}

void Ttarvikscada::Timer_ModBus_TCPTimer() {
    GuardedWork([] { Services().modbus_slave->TimerWork(1); },
                [] { return "Ошибка M_Timer_ModBus_TCPTimer "; });
}

void Ttarvikscada::Timer_ModBus_TCP2Timer() {
    GuardedWork([] { Services().modbus_slave->TimerWork(2); },
                [] { return "Ошибка M_Timer_ModBus_TCP2Timer "; });
}

void Ttarvikscada::Timer_BuferTimer() {
    GuardedWork([] { Services().links->ApplyModbusSettings(); }, [] { return "Ошибка Timer_BuferTimer "; });
}

// ---------------------------------------------------------------------------------------------
// Socket and serial port events

void Ttarvikscada::ServerSocket_IEC_104ClientConnect(TSocketClient& client) {
    Services().iec104->Iec104ClientConnect(client);
}
void Ttarvikscada::ServerSocket_IEC_104ClientDisconnect(TSocketClient& client) {
    Services().iec104->Iec104ClientDisconnect(client);
}
void Ttarvikscada::ServerSocket_IEC_104ClientRead(TSocketClient& client, const TBytes& data) {
    Services().iec104->Iec104ClientRead(client, data);
}
void Ttarvikscada::ServerSocket_MBClientConnect(TSocketClient& client) {
    Services().modbus_slave->ClientConnect(1, client);
}
void Ttarvikscada::ServerSocket_MBClientDisconnect(TSocketClient& client) {
    Services().modbus_slave->ClientDisconnect(1, client);
}
void Ttarvikscada::ServerSocket_MBClientRead(TSocketClient& client, const TBytes& data) {
    Services().modbus_slave->ClientRead(1, client, data);
}
void Ttarvikscada::ServerSocket_MB2ClientConnect(TSocketClient& client) {
    Services().modbus_slave->ClientConnect(2, client);
}
void Ttarvikscada::ServerSocket_MB2ClientDisconnect(TSocketClient& client) {
    Services().modbus_slave->ClientDisconnect(2, client);
}
void Ttarvikscada::ServerSocket_MB2ClientRead(TSocketClient& client, const TBytes& data) {
    Services().modbus_slave->ClientRead(2, client, data);
}
void Ttarvikscada::Mt_ComPortMBSlaveRxChar(int Count) {
    Services().modbus_slave->ComPortRxChar(1, Count);
}
void Ttarvikscada::Mt_ComPortMBSlaveRxChar2(int Count) {
    Services().modbus_slave->ComPortRxChar(2, Count);
}

// ---------------------------------------------------------------------------------------------
// Outgoing TCP channel threads: 1 and 2 feed the Modbus TCP slaves, 3 the IEC 104 station.

void Ttarvikscada::On_Connect_Main(int Number_of_Thread) {
    if (Number_of_Thread != kIec104Channel) return;
    const bool savelog = Shell().savelog;
    const std::string n = rtl::IntToStr(Number_of_Thread);
    if (savelog) plat::LogToFile(TimeText() + " On_Connect_Main  " + n, "iec_tcp_cli1.txt");
    Services().iec104->Iec104ChannelConnect(Number_of_Thread, kIec104ChannelName);
    if (savelog) plat::LogToFile(TimeText() + " END On_Connect_Main  " + n, "iec_tcp_cli1.txt");
}

void Ttarvikscada::On_DisConnect_Main(int Number_of_Thread) {
    if (Number_of_Thread != kIec104Channel) return;
    if (Shell().savelog)
        plat::LogToFile(TimeText() + " On_DisConnect_Main  " + rtl::IntToStr(Number_of_Thread),
                        "iec_tcp_cli1.txt");
    Services().iec104->Iec104ChannelDisconnect(Number_of_Thread, kIec104ChannelName);
}

void Ttarvikscada::On_Read_Main(int Number_of_Thread, const TBytes& Read_str) {
    if (Number_of_Thread == 1 || Number_of_Thread == 2)
        Services().modbus_slave->ChannelRead(Number_of_Thread, Read_str);
    else if (Number_of_Thread == kIec104Channel)
        Services().iec104->Iec104ChannelRead(Number_of_Thread, Read_str);
}

// ---------------------------------------------------------------------------------------------
// HTTP servers

void Ttarvikscada::IdHTTPServer1CommandGet(const httplib::Request& request, httplib::Response& response) {
    try {
        TDiagRequest diag = DiagRequestHead(request);
        if (const auto q = request.target.find('?'); q != std::string::npos)
            diag.query = request.target.substr(q + 1);
        diag.body = request.body;
        const TDiagReply reply = Make_diag_reply(Services().web->Web_classic_request(diag));

        response.status = reply.status;
        if (!reply.authenticate.empty()) response.set_header("WWW-Authenticate", reply.authenticate);
        if (!reply.cache_control.empty()) response.set_header("Cache-Control", reply.cache_control);
        if (!reply.send_file) {
            response.set_content(reply.text, reply.content_type);
            return;
        }
        std::ifstream file;
        // The image file the router named, below the home folder (a relative name is taken there).
        if (const auto path = Path_in_folder(plat::HomeDir(), plat::HomePath(reply.file.string()));
            !path.empty())
            file.open(path, std::ios::binary);
        if (!file.is_open()) {
            response.status = 404;  // missing, unreadable, or outside the home folder
            response.set_content("", reply.content_type);
            return;
        }
        std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        response.set_content(bytes, reply.content_type);
    } catch (...) {
        plat::TMainLoop::ReportCurrentException("IdHTTPServer1CommandGet");
        response.status = 500;
        response.set_content("", "text/plain");
    }
}

void Ttarvikscada::IdHTTPServer_mainCommandGet(const httplib::Request& request, httplib::Response& response) {
    try {
        Services().web->Web_main_request(request, response);
    } catch (...) {
        plat::TMainLoop::ReportCurrentException("IdHTTPServer_mainCommandGet");
        response.status = 500;
        response.set_content("", "text/plain");
    }
}

}  // namespace tarvik::core
