// The stop-all sequence of the service, its release step, and the final end of every worker
// thread. Producers are ended before what they use is freed: every thread that delivers values
// or commands before the script engines, SQL connectors and OPC UA server that the change handler
// calls; the script and SQL threads before their engines and connectors; every thread before the
// archive writers and the tags' script variables. The tag store and the archive queue stay until
// the process ends.
#include <string>

#include "core/archive/archive_writers.h"
#include "core/archive/sql_threads.h"
#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/service/opc_da_glue.h"
#include "core/service/saved_state.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/service/start_all.h"
#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/logfile.h"

namespace tarvik::core {
namespace {

constexpr const char* kServiceLog = "log_service.txt";

void Log(const std::string& text) {
    plat::LogToFile(text, kServiceLog);
}

// Trace lines of the stop, only with savelog on.
void Stt(const char* text) {
    if (Shell().savelog) plat::LogToFile(text, "stt.txt");
}


template <class Fn>
void Quiet(Fn&& step) {
    try {
        step();
    } catch (...) {
    }
}

void StopSequence(Ttarvikscada& service) {
    const TServices& s = Services();
    // Only after a complete restore: otherwise the files still hold saved values that the tags
    // never got, and saving the tags would overwrite them. A failed save is told (log file or
    // journal) and the stop goes on.
    Stop_periodic_save();
    if (Saved_values_restored && !Save_values_logged()) Values_save_failed_at_stop = true;
    Guarded("Ошибка Stop_plugins ", [&] { s.links->StopPluginThreads(); });
    s.scripts->RunPascalScriptsAtStop();
    s.scripts->RunDwsScriptsAtStop();
    service.ReadOPC_WD.SetEnabled(false);
    service.Timer1.SetEnabled(false);
    service.TimerShow.SetEnabled(false);
    service.TimerCommand.SetEnabled(false);

    Stt(" OPC_Connect_Thr.Terminate ");
    Guarded("Ошибка Stop_service ", [] { Terminate_OPC_connect_threads(); });
    Stt(" DeleteOPC ");
    Guarded("Ошибка DeleteOPC ", [] { DeleteOPC(); });
    Guarded("Ошибка 22 ", [&] {
        if (Shell().savelog) Log(" Stop Modbus ");
        s.modbus_slave->StopTcpListeners();
        service.ServerSocket_MB.Active = false;
        service.ServerSocket_MB2.Active = false;
        service.Timer_ModBus_TCP.SetEnabled(false);
        service.Timer_ModBus_TCP2.SetEnabled(false);
    });
    if (Shell().savelog) Log(" Stop IEC_104_Slave");
    Guarded("Ошибка 23 ", [&] { s.iec104->StopIec104Slave(); });
    Guarded("Ошибка 123 Modbus", [&] { s.modbus_master->Stop_Polling(); });
    Stt(" Stop WebServ");
    Guarded("Ошибка 25 ", [&] {
        Log("Остановка Web-сервера ");
        Stop_WebServ(service);
        Log(" Web-сервер остановлен");
        s.modbus_slave->FreeComPorts();
    });
    Guarded("Ошибка 214 ", [&] { s.scripts->StopSmsThread(); });
    Guarded("Ошибка 24 ", [&] {
        Log("Очистка памяти ");
        Free_core_objects(service);
    });
    if (ProjectSettings().Iec61850_enabled) s.iec61850->StopIec61850Server();
    Guarded("Ошибка 25 ", [&] { s.links->StopMqtt(); });
    Log("Stop_UA_clients ");
    Quiet([&] { s.links->StopOpcUaClients(); });
    Quiet([&] {
        Stop_WebServ_main(service);
        Log("Stop WebServ ");
    });
    Guarded("Ошибка 269 ", [&] {
        std::string errors;
        s.modbus_master->Free_tcp_cl_mode_servers(errors);
    });
    Guarded("Ошибка 276 ", [&] { s.iec101->StopIec101Slaves(); });
    Log("Сервис остановлен");
    plat::FlushLogRepeats();
}

}  // namespace

namespace {

// The threads that deliver values or commands into the tags and that the sequence ends only
// after its release step: IEC 61850 server, MQTT, OPC UA clients, the operators' web server,
// the channel threads, the TCP client mode listeners and the IEC 101 slaves.
void End_value_producers(Ttarvikscada& service) {
    const TServices& s = Services();
    Quiet([&] { s.iec61850->StopIec61850Server(); });
    Quiet([&] { s.links->StopMqtt(); });
    Quiet([&] { s.links->StopOpcUaClients(); });
    Quiet([&] { Stop_WebServ_main(service); });
    Quiet([&] { s.channels->TerminateClientThreads(); });
    Quiet([&] {
        std::string errors;
        s.modbus_master->Free_tcp_cl_mode_servers(errors);
    });
    Quiet([&] { s.iec101->StopIec101Slaves(); });
}

}  // namespace

void Free_core_objects(Ttarvikscada& service) {
    const TServices& s = Services();
    // The producers that the sequence stops only after this step end first; their own steps
    // then find nothing left to stop.
    End_value_producers(service);
    // Each engine ends its own threads before it frees what they use.
    Quiet([&] { s.scripts->FreeDwsScripts(); });
    Quiet([] { Stop_SQL_threads(); });
    Quiet([&] { s.scripts->FreeLuaScripts(); });
    // The per-tag locks belong to the tags and stay while any thread may still reach them.
    if (ProjectSettings().OpcUa_server_enabled) s.links->StopOpcUaServer();
    Quiet([&] { s.scripts->FreePascalScripts(); });
}

void End_worker_threads(Ttarvikscada& service) {
    const TServices& s = Services();
    Quiet([] { Stop_periodic_save(); });
    // Every producer of values and commands first: sources, slave protocol servers, channels,
    // web servers. Each stop does nothing when the sequence already stopped it.
    Quiet([&] { s.links->StopPluginThreads(); });
    Quiet([&] { s.modbus_master->Stop_Polling(); });
    Quiet([] { Terminate_OPC_connect_threads(); });
    Quiet([&] { s.modbus_slave->StopTcpListeners(); });
    Quiet([&] { s.modbus_slave->FreeComPorts(); });
    Quiet([&] { s.iec104->StopIec104Slave(); });
    Quiet([&] { Stop_WebServ(service); });
    End_value_producers(service);
    Quiet([] { Join_scheme_thread(); });
    Quiet([&] { s.scripts->StopSmsThread(); });
    // Then what the change handler and the scripts call: script engines, SQL, the OPC UA server.
    Quiet([&] { s.scripts->FreeDwsScripts(); });
    Quiet([&] { s.scripts->FreeLuaScripts(); });
    Quiet([&] { s.scripts->FreePascalScripts(); });
    Quiet([] { Stop_SQL_threads(); });
    Quiet([&] { s.links->StopOpcUaServer(); });
    // Every producer of archive statements has ended: the writers go last.
    Quiet([] { Stop_archive_threads(); });
    // Nothing runs a script any more: the tags' script variables can go.
    TStore& store = Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) store.Tags[n].Subj_tx.reset();
}

void Stop_all_subsystems(Ttarvikscada& service) {
    Stt(" Stop service ");
    Stopping = true;
    if (!System_running.exchange(false)) {
        // The start never reached the OPC DA part. Values restored at start are saved again
        // (they may have changed since); then whatever the start began is ended.
        Stop_periodic_save();
        if (Saved_values_restored && !Save_values_logged()) Values_save_failed_at_stop = true;
        End_worker_threads(service);
        return;
    }
    try {
        StopSequence(service);
    } catch (...) {
        End_worker_threads(service);
        throw;
    }
    End_worker_threads(service);
}

}  // namespace tarvik::core
