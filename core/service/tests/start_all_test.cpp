// The start-all and stop-all sequences: their order, their guards, and the end of every worker
// thread, in process with recording fakes of the subsystems; then the daemon itself.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/project/project_file.h"
#include "core/service/service.h"
#include "core/service/shell_calls.h"
#include "core/service/tag_preparation.h"
#include "core/values/source_path.h"
#include "platform/mainloop.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"
#include "start_stop_fixture.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/wait.h"

namespace tarvik::core::testing {
namespace {

using namespace std::chrono_literals;

// A worker thread of a fake subsystem: runs `work` until stopped, then is joined.
class TFakeWorker {
  public:
    ~TFakeWorker() { Stop(); }
    void Start(std::function<void()> work) {
        Stop();
        stop_ = false;
        thread_ = std::thread([this, work] {
            while (!stop_) {
                work();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool Running() const { return thread_.joinable(); }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records every start and stop call; some calls throw on request; plug-ins, a Lua script thread
// and a channel thread are real threads that use the tag store until they are stopped.
class TFakes : public TLinksService,
               public TModbusMaster,
               public TScriptEngines,
               public TIec101Slaves,
               public TIec61850Server,
               public TChannelThreads,
               public TIec104Station,
               public TModbusSlave {
  public:
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> throwing;  // calls that throw "boom"
    std::int32_t devices = 0;

    TFakeWorker plugin, lua, channel, mqtt;
    // Releases that ran while a producer of values still delivered (must stay empty).
    std::vector<std::string> freedWhileProducing;
    bool valuesLoadedAtPlugins = false;

    // A release of what the change handler and the scripts use: no producer may still run.
    void Freeing(const std::string& what) {
        if (mqtt.Running() || channel.Running()) freedWhileProducing.push_back(what);
        Note(what);
    }

    void Note(const std::string& what) {
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(what);
        }
        if (std::find(throwing.begin(), throwing.end(), what) != throwing.end()) throw std::runtime_error("boom");
    }

    // Data links
    void CreateOpcConnections() override { Note("CreateOpcConnections"); }
    std::int32_t InitializeDcomSecurity(std::int32_t, std::int32_t, std::int32_t) override {
        Note("InitializeDcomSecurity");
        return 0;
    }
    void StartOpcUaServer() override { Note("StartOpcUaServer"); }
    void StopOpcUaServer() override { Freeing("StopOpcUaServer"); }
    void StartOpcUaClients() override { Note("StartOpcUaClients"); }
    void StopOpcUaClients() override { Note("StopOpcUaClients"); }
    void StartMqtt() override {
        Note("StartMqtt");
        // A subscription delivering to tag 3 even after the stop has begun.
        mqtt.Start([] { SetNewValueToPeremNomer("Valve", 3, "1", 1, 0, kQualityGood, rtl::Now(), rtl::Now()); });
    }
    void StopMqtt() override {
        Note("StopMqtt");
        mqtt.Stop();
    }
    void StartPlugins() override {
        Note("StartPlugins");
        valuesLoadedAtPlugins = Values_loaded;
        // A plug-in delivering values to tag 2 through the source path, ignoring them once the
        // stop has begun, as the plug-in host does.
        plugin.Start([n = 0]() mutable {
            if (Stopping) return;
            SetNewValueToPeremNomer("Flow", 2, std::to_string(++n % 100), 0, 0, kQualityGood, rtl::Now(), rtl::Now());
        });
    }
    void StopPluginThreads() override {
        Note("StopPluginThreads");
        plugin.Stop();
    }
    // Modbus master
    std::int32_t Load_Modbus_cfg(const std::string&) override {
        Note("Load_Modbus_cfg");
        return devices;
    }
    void BindModbusRegistersToTags() override { Note("BindModbusRegistersToTags"); }
    void Start_Polling(std::string& errors) override {
        Note("Start_Polling");
        errors = "port busy port = 5";
    }
    void Stop_Polling() override { Note("Stop_Polling"); }
    void Free_tcp_cl_mode_servers(std::string&) override { Note("Free_tcp_cl_mode_servers"); }
    // Scripts and SMS
    void PreparePascalScripts() override { Note("PreparePascalScripts"); }
    void RunPascalScriptsAtStart() override { Note("RunPascalScriptsAtStart"); }
    void StartIndependentPascalScripts() override { Note("StartIndependentPascalScripts"); }
    void StartPascalScriptThread() override { Note("StartPascalScriptThread"); }
    void RunPascalScriptsAtStop() override { Note("RunPascalScriptsAtStop"); }
    void FreePascalScripts() override { Freeing("FreePascalScripts"); }
    void PrepareDwsScripts() override { Note("PrepareDwsScripts"); }
    void RunDwsScriptsAtStart() override { Note("RunDwsScriptsAtStart"); }
    void StartDwsScriptThread() override { Note("StartDwsScriptThread"); }
    void StartIndependentDwsScripts() override { Note("StartIndependentDwsScripts"); }
    void RunDwsScriptsAtStop() override { Note("RunDwsScriptsAtStop"); }
    void FreeDwsScripts() override { Freeing("FreeDwsScripts"); }
    void PrepareLuaScripts() override { Note("PrepareLuaScripts"); }
    void RunLuaScriptsAtStart() override { Note("RunLuaScriptsAtStart"); }
    void StartIndependentLuaScripts() override { Note("StartIndependentLuaScripts"); }
    void StartLuaScriptThread() override {
        Note("StartLuaScriptThread");
        lua.Start([] {
            TFind_Val found;
            FindValByName("Flow", found);
        });
    }
    void FreeLuaScripts() override {
        Freeing("FreeLuaScripts");
        lua.Stop();
    }
    void StartSmsThread() override { Note("StartSmsThread"); }
    void StopSmsThread() override { Note("StopSmsThread"); }
    // Slaves
    void StartIec101Slaves() override { Note("StartIec101Slaves"); }
    void StopIec101Slaves() override { Note("StopIec101Slaves"); }
    void StartIec61850Server(const std::string&) override { Note("StartIec61850Server"); }
    void StopIec61850Server() override { Note("StopIec61850Server"); }
    void CreateClientThread(const TClientThreadSettings& s) override {
        Note("CreateClientThread " + std::to_string(s.Number_of_Thread) + (s.resume ? " resume " : " ") +
             s.Host_Thread + ":" + std::to_string(s.Port_Thread) + " " + s.Name_client_Thread_Remote_addres);
        if (s.resume) channel.Start([] { (void)Server_started.load(); });
    }
    void TerminateClientThreads() override {
        Note("TerminateClientThreads");
        channel.Stop();
    }
    void StartIec104Slave() override { Note("StartIec104Slave"); }
    void StopIec104Slave() override { Note("StopIec104Slave"); }
    void CreateComPort(int slave) override { Note("CreateComPort " + std::to_string(slave)); }
    void ConfigureComPort(int slave, const std::string& port, const std::string& speed, const std::string& stop,
                          const std::string& parity) override {
        Note("ConfigureComPort " + std::to_string(slave) + " " + port + " " + speed + " " + stop + " " + parity);
    }
    void Start_MB_Slave() override { Note("Start_MB_Slave"); }
    void StopTcpListeners() override { Note("StopTcpListeners"); }
    void FreeComPorts() override { Note("FreeComPorts"); }

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

class StartAllTest : public StartStopFixture {
  protected:
    StartAllTest() : service_(loop_, calls_) {
        SetServices({.links = &fakes_,
                     .iec104 = &fakes_,
                     .modbus_slave = &fakes_,
                     .modbus_master = &fakes_,
                     .scripts = &fakes_,
                     .iec101 = &fakes_,
                     .iec61850 = &fakes_,
                     .channels = &fakes_});
        AddTag("Level");
        AddTag("Flow");
        Tx2& valve = AddTag("Valve");
        valve.diskr_perem = true;
        valve.Tag_for_TU = "Level";
        valve.HiHiLevel = 100;
        valve.HiLevel = 90;
        valve.LoLevel = 10;
        valve.importance = 2;
        Tx2& level = Store().Tags[1];
        level.Arch_Interval = true;
    }
    ~StartAllTest() override { ResetServices(); }

    // The log lines without their date-time prefix.
    std::vector<std::string> LogLines(const char* file = "log_service.txt") const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / file, lines);
        for (std::string& line : lines) {
            const std::size_t sep = line.find(' ', line.find(' ') + 1);  // "dd.mm.yyyy h:nn:ss "
            line = sep == std::string::npos ? line : line.substr(sep + 1);
        }
        return lines;
    }
    bool Logged(const std::string& line) const {
        const auto lines = LogLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> CallsAfter(std::size_t from) {
        const auto calls = fakes_.Calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
    }
    // Every thread that the start may have begun was ended, producers before releases.
    void ExpectEveryStopAfter(std::size_t from) {
        const auto calls = CallsAfter(from);
        for (const char* stop : {"StopPluginThreads", "Stop_Polling", "StopTcpListeners",
                                 "FreeComPorts", "StopIec104Slave", "StopIec61850Server", "StopMqtt",
                                 "StopOpcUaClients", "TerminateClientThreads", "Free_tcp_cl_mode_servers",
                                 "StopIec101Slaves", "StopSmsThread", "FreeDwsScripts", "FreeLuaScripts",
                                 "FreePascalScripts", "StopOpcUaServer"})
            EXPECT_NE(std::find(calls.begin(), calls.end(), stop), calls.end()) << stop;
        EXPECT_EQ(fakes_.freedWhileProducing, std::vector<std::string>{});
        EXPECT_FALSE(fakes_.plugin.Running());
        EXPECT_FALSE(fakes_.lua.Running());
        EXPECT_FALSE(fakes_.mqtt.Running());
        EXPECT_FALSE(fakes_.channel.Running());
    }

    plat::TMainLoop loop_;
    TShellCalls calls_;
    TFakes fakes_;
    Ttarvikscada service_;
};

TEST_F(StartAllTest, StartsAndStopsInOrderAndEndsEveryThread) {
    ProjectSettings().MB_RTU1_port = "COM1";
    ProjectSettings().MB_RTU1_speed = "9600";
    ProjectSettings().MB_RTU1_parity = "None";
    ProjectSettings().MB_RTU2_speed = 19200;
    ProjectSettings().IEC104_client_mode = true;
    ProjectSettings().IEC104_client_host = "10.0.0.5";
    ProjectSettings().IEC104_client_port = 2404;
    ProjectSettings().OpcUa_client_count = 1;
    ProjectSettings().OpcUa_clients.resize(2);
    ProjectSettings().OpcUa_server_enabled = true;
    ProjectSettings().Iec61850_enabled = true;
    fakes_.devices = 2;
    WriteBytes("tmp.val2", "Level=42;time=46000\r\n");

    Create_client_threads();
    Start_all_subsystems(service_);

    const std::vector<std::string> start = {
        "CreateClientThread 1 :0 ",
        "CreateClientThread 2 :0 ",
        "CreateClientThread 3 resume 10.0.0.5:2404 Client_iec_104",
        "StartOpcUaServer",
        "InitializeDcomSecurity",
        "CreateComPort 1",
        "CreateComPort 2",
        "ConfigureComPort 1 COM1 9600 1 None",
        "ConfigureComPort 2  19200 1 ",
        "Start_MB_Slave",
        "StartIec61850Server",
        "StartMqtt",
        "StartIec104Slave",
        "CreateOpcConnections",
        "Load_Modbus_cfg",
        "BindModbusRegistersToTags",
        "Start_Polling",
        "StartOpcUaClients",
        "StartPlugins",
        "StartSmsThread",
        "PreparePascalScripts",
        "RunPascalScriptsAtStart",
        "StartIndependentPascalScripts",
        "StartPascalScriptThread",
        "PrepareDwsScripts",
        "RunDwsScriptsAtStart",
        "StartDwsScriptThread",
        "StartIndependentDwsScripts",
        "PrepareLuaScripts",
        "RunLuaScriptsAtStart",
        "StartIndependentLuaScripts",
        "StartLuaScriptThread",
        "StartIec101Slaves",
    };
    EXPECT_EQ(fakes_.Calls(), start);
    const std::vector<std::string> startLog = {
        "Нет файла " + (home_ / "log_service.txt").string(),
        " initialize DCOM security AUTHN_LEVEL=1 IMP_LEVEL=3 AUTHENTICATION=0000000000 HR=0000000000",
        "Cоздан ComPortMBSlave1",
        "Cоздан ComPortMBSlave2",
        "Cоздан OPC",
        "Прочитаны данные OPC DA",
        "Cоздан Web Server",
        "Cоздан Web 2",
        "Ошибка прозрачных каналов: port busy port = 5",
        "Cозданы OPC_UA тэги ",
        "Загружены значения",
        "Cоединение с БД ",
        "Подготовка скриптов ",
        "Выполнение скриптов при запуске ",
        "скрипты при запуске выполнены",
        "Полный запуск ",
    };
    EXPECT_EQ(LogLines(), startLog);

    TStore& store = Store();
    EXPECT_TRUE(System_running);
    EXPECT_TRUE(Opros_is_Work);
    EXPECT_TRUE(Server_started);
    EXPECT_TRUE(Values_loaded);
    EXPECT_TRUE(Use_TCP_client_thread);
    EXPECT_FALSE(Stopping);
    EXPECT_TRUE(service_.Timer1.Enabled());
    EXPECT_TRUE(service_.ReadOPC_WD.Enabled());
    EXPECT_EQ(store.Tags[1].GetText(), "42");  // restored
    EXPECT_TRUE(Exists("tmp.val2"));            // kept until a new save replaces it
    EXPECT_EQ(store.Tags[3].Nomer_Tag_for_TU, 1);
    EXPECT_EQ(store.Current_alarm_count, 2);  // the valve's limits and importance
    EXPECT_EQ(store.Tags[3].Nomer_Alarm, 2);
    EXPECT_EQ(store.Tags[2].Rus_name, "Flow");
    EXPECT_TRUE(File_history_any);
    EXPECT_EQ(store.MB_slot_count[1], 1);
    EXPECT_EQ(store.MB_slots[2][1].RemoteAddress, "ClientMB2");
    EXPECT_EQ(Exe_dir, home_.string());
    EXPECT_FALSE(fakes_.valuesLoadedAtPlugins);

    // The workers run meanwhile.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fakes_.plugin.Running());
    EXPECT_TRUE(fakes_.lua.Running());
    EXPECT_TRUE(fakes_.channel.Running());
    EXPECT_TRUE(fakes_.mqtt.Running());

    const std::size_t before = fakes_.Calls().size();
    const std::size_t logBefore = LogLines().size();
    Stop_all_subsystems(service_);
    const std::vector<std::string> stop = CallsAfter(before);
    // The release step ends the producers that later steps name, before it frees anything; the
    // later steps and the final end of the threads then find nothing left to stop.
    const std::vector<std::string> producers = {"StopIec61850Server", "StopMqtt", "StopOpcUaClients",
                                                "TerminateClientThreads", "Free_tcp_cl_mode_servers",
                                                "StopIec101Slaves"};
    std::vector<std::string> stopSequence = {
        "StopPluginThreads", "RunPascalScriptsAtStop", "RunDwsScriptsAtStop", "StopTcpListeners",
        "StopIec104Slave",   "Stop_Polling",           "FreeComPorts",
        "StopSmsThread",
    };
    stopSequence.insert(stopSequence.end(), producers.begin(), producers.end());
    for (const char* call : {"FreeDwsScripts", "FreeLuaScripts", "StopOpcUaServer", "FreePascalScripts",
                             "StopIec61850Server", "StopMqtt", "StopOpcUaClients", "Free_tcp_cl_mode_servers",
                             "StopIec101Slaves", "StopPluginThreads", "Stop_Polling", "StopTcpListeners", "FreeComPorts", "StopIec104Slave"})
        stopSequence.push_back(call);
    stopSequence.insert(stopSequence.end(), producers.begin(), producers.end());
    for (const char* call :
         {"StopSmsThread", "FreeDwsScripts", "FreeLuaScripts", "FreePascalScripts", "StopOpcUaServer"})
        stopSequence.push_back(call);
    EXPECT_EQ(stop, stopSequence);
    ExpectEveryStopAfter(before);

    const auto lines = LogLines();
    const std::vector<std::string> stopLog = {
        " OPC deleted  ",  // no OPC DA server: no group to remove
        "Остановка Web-сервера ", " Web-сервер остановлен", "Очистка памяти ", "Stop_UA_clients ", "Stop WebServ ",
        "Сервис остановлен",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(logBefore), lines.end()), stopLog);

    EXPECT_TRUE(Stopping);
    EXPECT_FALSE(System_running);
    EXPECT_FALSE(service_.Timer1.Enabled());
    // The values were saved: Level, the plug-in's last value of Flow, Valve.
    std::vector<std::string> saved;
    ASSERT_TRUE(rtl::ReadTextLines(home_ / "tmp.val2", saved));
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_TRUE(saved[0].starts_with("Level=42;time=46000"));
    EXPECT_TRUE(saved[1].starts_with("Flow=" + store.Tags[2].GetText() + ";time="));
    EXPECT_TRUE(Exists("tmp.kvt"));
}

TEST_F(StartAllTest, GuardedFailuresAreLoggedAndTheStartGoesOn) {
    fakes_.throwing = {"StartMqtt", "StartPlugins", "PrepareDwsScripts", "StartLuaScriptThread"};
    Start_all_subsystems(service_);
    EXPECT_TRUE(Logged("Ошибка 28 boom"));
    EXPECT_TRUE(Logged("Ошибка Plugin boom"));
    EXPECT_TRUE(Logged("Ошибка 201 boom"));
    EXPECT_TRUE(Logged("Ошибка 208 boom"));
    EXPECT_TRUE(Logged("Подготовка скриптов "));
    EXPECT_TRUE(Logged("Полный запуск "));
    EXPECT_TRUE(System_running);
    Stop_all_subsystems(service_);
    EXPECT_TRUE(Logged("Сервис остановлен"));
}

// An unguarded failure in the slave block skips the rest of the block silently; the later steps
// still run. The stop then writes nothing but still saves the restored values and ends every
// thread that the start began.
TEST_F(StartAllTest, FailureInTheSlaveBlockSkipsItAndTheStopStillEndsTheThreads) {
    fakes_.throwing = {"StartIec104Slave"};
    WriteBytes("tmp.val2", "Level=42;time=46000\r\n");
    Start_all_subsystems(service_);
    const auto calls = fakes_.Calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "CreateOpcConnections"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "StartPlugins"), calls.end());
    EXPECT_FALSE(System_running);
    EXPECT_FALSE(service_.Timer1.Enabled());
    EXPECT_FALSE(Logged("Cоздан OPC"));
    EXPECT_TRUE(Logged("Полный запуск "));
    EXPECT_TRUE(fakes_.plugin.Running());
    EXPECT_TRUE(fakes_.mqtt.Running());

    const std::size_t before = fakes_.Calls().size();
    const std::size_t logBefore = LogLines().size();
    Stop_all_subsystems(service_);
    EXPECT_EQ(LogLines().size(), logBefore);
    EXPECT_TRUE(Stopping);
    ExpectEveryStopAfter(before);
    std::vector<std::string> saved;
    ASSERT_TRUE(rtl::ReadTextLines(home_ / "tmp.val2", saved));
    EXPECT_TRUE(saved.at(0).starts_with("Level=42;"));
}

// An unguarded stop step that throws ends the sequence, and the threads are still ended.
TEST_F(StartAllTest, FailureInAnUnguardedStopStepStillEndsTheThreads) {
    Start_all_subsystems(service_);
    ASSERT_TRUE(System_running);
    fakes_.throwing = {"RunPascalScriptsAtStop"};
    const std::size_t before = fakes_.Calls().size();
    EXPECT_ANY_THROW(Stop_all_subsystems(service_));
    EXPECT_FALSE(Logged("Сервис остановлен"));
    ExpectEveryStopAfter(before);
}

// The stop's trace lines go to stt.txt, and the savelog lines to log_service.txt, only with
// savelog on.
TEST_F(StartAllTest, StopTraceLinesOnlyWithSavelog) {
    Shell().savelog = true;
    Start_all_subsystems(service_);
    Stop_all_subsystems(service_);
    EXPECT_EQ(LogLines("stt.txt"), (std::vector<std::string>{" Stop service ", " OPC_Connect_Thr.Terminate ",
                                                             " DeleteOPC ", " Stop WebServ"}));
    EXPECT_TRUE(Logged(" Stop Modbus "));
    EXPECT_TRUE(Logged(" Stop IEC_104_Slave"));
}

TEST_F(StartAllTest, NoStopTraceLinesWithoutSavelog) {
    Start_all_subsystems(service_);
    Stop_all_subsystems(service_);
    EXPECT_FALSE(Exists("stt.txt"));
    EXPECT_FALSE(Logged(" Stop Modbus "));
    EXPECT_FALSE(Logged(" Stop IEC_104_Slave"));
}

// A saved-values file that cannot be read: "Ошибка 796 " is logged, the guard marks the values
// loaded at once, and the stop keeps the file instead of overwriting it.
TEST_F(StartAllTest, UnreadableSavedValuesAreLoggedAndKept) {
    std::filesystem::create_directory(home_ / "tmp.val2");
    Start_all_subsystems(service_);
    const auto lines = LogLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("Ошибка 796 Не удалось прочитать "); }),
              lines.end());
    EXPECT_TRUE(fakes_.valuesLoadedAtPlugins);
    EXPECT_EQ(Store().Current_alarm_count, 0);  // the alarm slots come after the restore
    Stop_all_subsystems(service_);
    EXPECT_TRUE(std::filesystem::is_directory(home_ / "tmp.val2"));
    EXPECT_FALSE(Exists("tmp.kvt"));
    EXPECT_TRUE(Logged("Сервис остановлен"));
}

TEST_F(StartAllTest, SecondStartEndsAfterTheSecuritySetUp) {
    Start_all_subsystems(service_);
    const std::size_t before = fakes_.Calls().size();
    Start_all_subsystems(service_);
    EXPECT_EQ(CallsAfter(before), (std::vector<std::string>{"StartOpcUaServer", "InitializeDcomSecurity"}));
    Stop_all_subsystems(service_);
}

// A socket listening on 0.0.0.0 on a port of its own with SO_REUSEPORT, as a server with the web
// library's default options listens; its port, or -1.
int ListenSharingPort(int& fd) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    return ntohs(a.sin_port);
}

// The main server's port cannot be had: it is out of range, or another server listens on it (a
// port is never shared, whatever the other server's options). The start logs the failure and goes
// on; the diagnostic server listens until the stop joins it.
class StartAllWebTest : public StartAllTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartAllWebTest, WebServersListenWhileRunningAndAreJoinedAtStop) {
    int other = -1;
    ProjectSettings().Diag_web_enabled = true;
    ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
    ProjectSettings().Main_web_enabled = true;
    ProjectSettings().Main_web_port = GetParam() ? ListenSharingPort(other) : 70000;
    ASSERT_GT(ProjectSettings().Main_web_port, 0);
    Start_all_subsystems(service_);
    EXPECT_TRUE(Logged("Cоздан Web Server"));
    EXPECT_FALSE(Logged("Cоздан Web 2"));
    const auto lines = LogLines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const std::string& l) { return l.starts_with("Ошибка Start_WebServ_main "); }),
              lines.end());

    // The servers run on the main loop.
    std::thread loop([this] { loop_.Run(); });
    httplib::Client client = peers::LoopbackClient(ProjectSettings().Diag_web_port);
    const auto reply = client.Get("/nothing");
    loop_.Stop();
    loop.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);

    Stop_all_subsystems(service_);
    EXPECT_FALSE(service_.IdHTTPServer1().Active());
    httplib::Client after("127.0.0.1", ProjectSettings().Diag_web_port);
    after.set_connection_timeout(1);
    EXPECT_FALSE(after.Get("/nothing"));
    if (other >= 0) ::close(other);
}

INSTANTIATE_TEST_SUITE_P(MainPort, StartAllWebTest, ::testing::Bool(), [](const auto& param_info) {
    return param_info.param ? "TakenByAnotherServer" : "OutOfRange";
});

// --- The daemon: a project of three tags, values kept across two restarts.

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts tarviksrv, waits for its full start, checks what the start did, stops it with SIGTERM.
void RunDaemonOnce(const std::filesystem::path& home, const std::function<void()>& whileRunning) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        unsetenv("NOTIFY_SOCKET");
        setenv("TARVIK_ANSI_CP", "CP1251", 1);
        execl(TARVIKSRV_PATH, TARVIKSRV_PATH, "--dir", home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string fullStart = rtl::Utf8ToAnsi(" Полный запуск \r\n");
    const std::size_t logBefore = ReadBytes(home / "log_service.txt").size();  // earlier runs' lines
    const bool started = peers::WaitUntil(
        [&] { return ReadBytes(home / "log_service.txt").find(fullStart, logBefore) != std::string::npos; });
    if (started) whileRunning();
    kill(pid, SIGTERM);
    const int code = peers::WaitExit(pid, 60s);
    if (code == -1) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    EXPECT_TRUE(started);
    EXPECT_EQ(code, 0);
}

TEST_F(StartAllTest, DaemonKeepsTheValuesAcrossRestarts) {
    // main.gpr with three internal tags; the store is the test's own, written by the project writer.
    Store().Reset();
    AddTag("Уровень");
    AddTag("Задвижка").diskr_perem = true;
    AddTag("Расход");
    ASSERT_TRUE(WriteProjectFileAt(home_ / "main.gpr", false));
    Store().Reset();

    // The values a previous run saved, in another order, with a tag that no longer exists and
    // an exponent form.
    const std::string saved = "Расход=1.5E-7;time=46000.5\r\nСтарый=9;time=46000.5\r\n"
                              "Задвижка=Открыта;time=46000.25\r\nУровень=12.5;time=46000.75\r\n";
    WriteBytes("tmp.val2", rtl::Utf8ToAnsi(saved));
    WriteBytes("tmp.kvt", rtl::Utf8ToAnsi("Задвижка=1\r\nУровень=0\r\nРасход=0\r\n"));

    const std::string expected = rtl::Utf8ToAnsi(
        "Уровень=12.5;time=46000.75\r\nЗадвижка=Открыта;time=46000.25\r\nРасход=1.5E-7;time=46000.5\r\n");
    for (int run = 0; run < 2; ++run) {
        RunDaemonOnce(home_, [&] {
            EXPECT_TRUE(Exists("tmp.val2"));  // read by the start and kept
            EXPECT_TRUE(Exists("tmp.kvt"));
        });
        EXPECT_EQ(FileBytes("tmp.val2"), expected) << "run " << run;
        // The acknowledgement request of the discrete tag survives too (it was restored).
        EXPECT_EQ(FileBytes("tmp.kvt"), rtl::Utf8ToAnsi("Уровень=0\r\nЗадвижка=1\r\nРасход=0\r\n"));
    }

    // The start order in the log, up to the full start, then the stop.
    std::vector<std::string> lines;
    ASSERT_TRUE(rtl::ReadTextLines(home_ / "log_service.txt", lines));
    const std::vector<std::string> order = {
        "Cтарт сервиса", "конфигурация прочитана", "SVG", " initialize DCOM security", "Cоздан ComPortMBSlave1",
        "Cоздан OPC", "Прочитаны данные OPC DA", "Cоздан Web Server", "Cоздан Web 2", "Загружены значения",
        "Cоединение с БД ", "Подготовка скриптов ", "Полный запуск ", "Остановка Web-сервера ", "Очистка памяти ",
        "Сервис остановлен",
    };
    std::size_t at = 0;
    for (const std::string& want : order) {
        while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << want;
    }
}

}  // namespace
}  // namespace tarvik::core::testing
