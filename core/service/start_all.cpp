// The start-all sequence of the service, and the set-up steps that the start handler runs
// before it (channel threads) or that the sequence calls (Modbus slave ports).
#include "core/service/start_all.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "core/archive/archive_writers.h"
#include "core/archive/sql_threads.h"
#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/consumers/alarms.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/service/opc_da_glue.h"
#include "core/service/saved_state.h"
#include "core/service/server_ini.h"
#include "core/service/service.h"
#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/service/tag_preparation.h"
#include "core/store/store.h"
#include "core/values/change_handler.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

constexpr const char* kServiceLog = "log_service.txt";
// Texts that begin with the Latin capital C, as the system has always written them.
#define TARVIK_LATIN_C "C"

void Log(const std::string& text) {
    plat::LogToFile(text, kServiceLog);
}


std::string Hex10(std::int32_t value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010X", static_cast<unsigned>(value));
    return buf;
}

std::string ExecutablePath() {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : path.string();
}

std::string HomeFolder() {
    std::string dir = plat::HomeDir().string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

void InitializeDcomSecurity() {
    const TProjectSettings& ps = ProjectSettings();
    const std::int32_t hr =
        Services().links->InitializeDcomSecurity(ps.Dcom_authn_level, ps.Dcom_imp_level, ps.Dcom_capabilities);
    Log(" initialize DCOM security AUTHN_LEVEL=" + rtl::IntToStr(ps.Dcom_authn_level) +
        " IMP_LEVEL=" + rtl::IntToStr(ps.Dcom_imp_level) + " AUTHENTICATION=" + Hex10(ps.Dcom_capabilities) +
        " HR=" + Hex10(hr));
    if (hr < 0) Log(rtl::TimeToStr(rtl::Now()) + " Failed to initialize DCOM security  " + Hex10(hr));
}

// Serial ports, slave servers, MQTT and the OPC DA client. A failure of an unguarded step
// skips the rest of the block without a log line.
void StartSlavesAndOpcDa(Ttarvikscada& service) {
    try {
        const TServices& s = Services();
        Project_file_name = plat::HomePath("main.gpr").string();
        Guarded("Ошибка Start_service ", [&] {
            s.modbus_slave->CreateComPort(1);
            Log(TARVIK_LATIN_C "оздан ComPortMBSlave1");
        });
        Guarded("Ошибка ", [&] {
            s.modbus_slave->CreateComPort(2);
            Log(TARVIK_LATIN_C "оздан ComPortMBSlave2");
        });
        Last_OPC_restart = rtl::Now();
        Configure_MB_slave_ports();
        s.modbus_slave->Start_MB_Slave();
        Guarded("Ошибка 27 ", [&] { s.iec61850->StartIec61850Server(Exe_dir); });
        Guarded("Ошибка 28 ", [&] { s.links->StartMqtt(); });
        s.iec104->StartIec104Slave();
        if (ProjectSettings().IEC104_enabled) {
            service.TimerShow.SetEnabled(true);
            service.TimerCommand.SetEnabled(true);
        }
        s.links->CreateOpcConnections();
        TStore& store = Store();
        for (std::int32_t i = 1; i <= store.OPC_item_count && i < static_cast<std::int32_t>(store.OPC_items.size()); ++i)
            store.OPC_items[i].ConnectOK = false;
        System_running = true;
        Log(TARVIK_LATIN_C "оздан OPC");
        ReadOPC();
        Log("Прочитаны данные OPC DA");
        service.ReadOPC_WD.SetEnabled(true);
        service.Timer1.SetEnabled(true);
        Opros_is_Work = true;
    } catch (...) {
    }
}

void StartModbusMaster() {
    TModbusMaster& master = *Services().modbus_master;
    Use_TCP_client_thread = true;
    if (master.Load_Modbus_cfg(plat::HomePath("Modbus.cfg").string()) <= 0) return;
    master.BindModbusRegistersToTags();
    Opros_is_Work = true;
    std::string errors;
    master.Start_Polling(errors);
    if (!errors.empty()) Log("Ошибка прозрачных каналов: " + errors);
}

void StartScripts() {
    TScriptEngines& scripts = *Services().scripts;
    Guarded("Ошибка 201_1 ", [&] { scripts.PreparePascalScripts(); });
    Guarded("Ошибка 202_1 ", [&] { scripts.RunPascalScriptsAtStart(); });
    Guarded("Ошибка 203_2 ", [&] { scripts.StartIndependentPascalScripts(); });
    Guarded("Ошибка 203_3 ", [&] { scripts.StartPascalScriptThread(); });

    Guarded("Ошибка 201 ", [&] {
        Log("Подготовка скриптов ");
        scripts.PrepareDwsScripts();
    });
    Guarded("Ошибка 202 ", [&] {
        Log("Выполнение скриптов при запуске ");
        scripts.RunDwsScriptsAtStart();
        Log("скрипты при запуске выполнены");
    });
    Guarded("Ошибка 203 ", [&] { scripts.StartDwsScriptThread(); });
    Guarded("Ошибка 204 ", [&] { scripts.StartIndependentDwsScripts(); });

    Guarded("Ошибка 205 ", [&] { scripts.PrepareLuaScripts(); });
    Guarded("Ошибка 206 ", [&] { scripts.RunLuaScriptsAtStart(); });
    Guarded("Ошибка 207 ", [&] { scripts.StartIndependentLuaScripts(); });
    Guarded("Ошибка 208 ", [&] { scripts.StartLuaScriptThread(); });
}

}  // namespace

void Configure_MB_slave_ports() {
    const TProjectSettings& ps = ProjectSettings();
    TModbusSlave& slave = *Services().modbus_slave;
    slave.ConfigureComPort(1, ps.MB_RTU1_port, ps.MB_RTU1_speed, "1", ps.MB_RTU1_parity);
    slave.ConfigureComPort(2, ps.MB_RTU2_port, rtl::IntToStr(ps.MB_RTU2_speed), "1", ps.MB_RTU2_parity);
}

void Create_client_threads() {
    const TProjectSettings& ps = ProjectSettings();
    const std::string appPath = HomeFolder() + "/";
    struct TChannel {
        const std::string& host;
        std::int32_t port;
        bool mode;
        const char* name;
    };
    const TChannel channels[3] = {
        {ps.MB_TCP1_client_host, ps.MB_TCP1_client_port, ps.MB_TCP1_client_mode, ""},
        {ps.MB_TCP2_client_host, ps.MB_TCP2_client_port, ps.MB_TCP2_client_mode, ""},
        {ps.IEC104_client_host, ps.IEC104_client_port, ps.IEC104_client_mode, kIec104ChannelName},
    };
    for (std::int32_t i = 1; i <= 3; ++i) {
        const TChannel& c = channels[i - 1];
        TClientThreadSettings settings;
        settings.Number_of_Thread = i;
        settings.Host_Thread = c.host;
        settings.Port_Thread = c.port;
        settings.App_path = appPath;
        settings.resume = c.mode;
        if (c.mode) settings.Name_client_Thread_Remote_addres = c.name;
        Services().channels->CreateClientThread(settings);
    }

    TStore& store = Store();
    for (int slave = 1; slave <= 2; ++slave) {
        store.MB_slot_count[slave] = 1;
        TSocket_DEV& slot = store.MB_slots[slave][1];
        slot.RemoteAddress = slave == 1 ? "ClientMB1" : "ClientMB2";
        slot.crit_sect_Read = std::make_shared<plat::TLeaseLock>();
        slot.crit_sect_Read_Packet_Temp = std::make_shared<plat::TLeaseLock>();
    }
}

void Start_all_subsystems(Ttarvikscada& service) {
    const TServices& s = Services();
    TProjectSettings& ps = ProjectSettings();
    TStore& store = Store();

    Exe_name = ExecutablePath();
    Exe_dir = HomeFolder();
    // Number texts always use the decimal point: platform/rtl never follows the process locale.
    Read_cnf_ini();
    One_second = rtl::kOneSecond;
    Stopping = false;
    Rotate_service_log();
    One_minute = rtl::kOneMinute;
    One_hour = rtl::kOneHour;
    // The archive queue (Retro_events) is process-wide and lives until the process ends.

    Guarded("Ошибка Start OPC UA ", [&] {
        s.links->StartOpcUaServer();
        if (ps.OpcUa_server_enabled) std::this_thread::sleep_for(std::chrono::milliseconds(store.Total / 2));
    });
    InitializeDcomSecurity();
    if (System_running) return;  // a second start does nothing more
    Read_load_ini_OPC();

    StartSlavesAndOpcDa(service);
    Guarded("Ошибка Start_WebServ ", [&] {
        Start_WebServ(service);
        Log(TARVIK_LATIN_C "оздан Web Server");
    });
    Start_archive_threads();
    Guarded("Ошибка Start_WebServ_main ", [&] {
        Start_WebServ_main(service);
        Log(TARVIK_LATIN_C "оздан Web 2");
    });
    Resolve_Tag_for_TU();
    Guarded("Ошибка MB ", [] { StartModbusMaster(); });

    Values_loaded = false;
    Guarded("Ошибка 796 ", [] {
        try {
            Load_saved_values();
            Start_periodic_save(Save_values_seconds);
            Make_alarm_slots();
        } catch (...) {
            Values_loaded = true;
            throw;
        }
    });
    Bind_OPC_UA_client_tags();
    if (ps.OpcUa_client_count > 0) Log(TARVIK_LATIN_C "озданы OPC_UA тэги ");
    Guarded("Ошибка Plugin ", [&] { s.links->StartPlugins(); });
    Guarded("Ошибка загрузки значений ", [] {
        try {
            Update_Alarms();
        } catch (...) {
            Values_loaded = true;
            throw;
        }
        Values_loaded = true;
    });
    Log("Загружены значения");
    Scan_file_history_tags();
    Log(TARVIK_LATIN_C "оединение с БД ");
    Start_SQL_threads();
    Add_html_to_permissions();
    s.scripts->StartSmsThread();
    StartScripts();

    Opros_is_Work = true;
    Server_started = true;
    s.iec101->StartIec101Slaves();
    Log("Полный запуск ");
}

}  // namespace tarvik::core
