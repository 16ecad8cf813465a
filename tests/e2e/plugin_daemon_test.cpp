// tarviksrv on a home folder whose tags take their values from slot "anyplug": the test plug-in
// (the general plug-in's frame with its test driver) installed as plg/plg_anyplug.so. Values and
// commands are seen from outside, through the operators' web server; the change watch runs
// in process under a clock that the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/service/services.h"
#include "core/store/store.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/merc200_sim.h"
#include "tests/peers/moved_clock.h"
#include "tests/peers/tcp_pty_bridge.h"
#include "platform/inifile.h"
#include "tests/peers/mosquitto_peer.h"
#include "tests/peers/opcua_test_peer.h"
#include "tests/peers/snmpd_peer.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;

// One {"Name","Value"} entry of a device's "Params".
std::string Param(const std::string& name, const std::string& value) {
    return R"({"Name":")" + name + R"(","Value":")" + value + R"("})";
}

// One double tag of an OPC UA device.
std::string OpcUaTag(const std::string& name, int ns, const std::string& ident) {
    return R"({"Name":")" + name + R"(","NameSpace":")" + std::to_string(ns) + R"(","Ident":")" + ident +
           R"(","Type":"1"})";
}

// A plug-in configuration of one OPC UA device without password, with `tags` (comma-separated).
std::string OpcUaDeviceConfig(const std::string& name, const std::string& endpoint, const std::string& tags) {
    return R"({"devices":[{"Driver_Name":"OPC UA","Params":[)" + Param("Name_dev", name) + "," +
           Param("Connection_String", endpoint) + "," + Param("Use_Password", "False") + R"(],"tags":[)" + tags +
           R"(]}],"Conf":{}})";
}

// The plug-in's device "Котельная" with a fixed temperature, a pump state and, when `counting`,
// a counter that rises by 1 every 200 ms.
std::string PluginConfig(bool counting) {
    std::string tags = R"({"Name":"Температура","Type":10,"Value":"21.5"},{"Name":"Насос","Type":0,"Value":"1"})";
    if (counting) tags += R"(,{"Name":"Счётчик","Type":5,"Value":"0","Step":"1"})";
    return R"({"devices":[{"Driver_Name":"test","Params":[{"Name":"Name_dev","Value":"Котельная"},)"
           R"({"Name":"Period_ms","Value":")" +
           std::string(counting ? "200" : "0") + R"("}],"tags":[)" + tags + R"(]}],"Conf":{}})";
}

void AddTag(const std::string& name, int kind, const std::string& topic, const std::string& device = "Котельная") {
    core::TStore& store = core::Store();
    core::Tx2& tag = store.Tags[++store.Total];
    tag.perem = name;
    tag.slot = static_cast<std::uint8_t>(kind);
    tag.AppName = kind == 1 ? "" : device;
    tag.TopicName = topic;
    tag.Text = "???";
}

// A second plug-in of a home folder: its file, put in slot "ded4" (tag kind 203), and its
// configuration text.
struct TSecondSlot {
    const char* plugin = nullptr;
    std::string config;
};

// A home folder: main.gpr with the tags that `addTags` adds and the configuration text `config`
// of plug-in slot `slot` (4: "anyplug", 1: "iec104"), and `plugin` as the slot's plug-in file;
// `second` fills slot "ded4" too.
void WriteSlotHome(const fs::path& home, int webPort, const char* plugin, const std::function<void()>& addTags,
                   const std::string& config, const TSecondSlot& second = {}, int slot = 4) {
    fs::remove_all(home);
    fs::create_directories(home / "plg");
    fs::copy_file(plugin, home / "plg" / (slot == 1 ? "plg_iec104.so" : "plg_anyplug.so"));
    if (second.plugin) fs::copy_file(second.plugin, home / "plg" / "plg_ded4.so");
    core::Store().Reset();
    core::ProjectSettings().Reset();
    addTags();
    core::ProjectSettings().Plugin_conf_str[static_cast<std::size_t>(slot)] = config;
    if (second.plugin) core::ProjectSettings().Plugin_conf_str[3] = second.config;
    core::ProjectSettings().Main_web_enabled = true;
    core::ProjectSettings().Main_web_port = webPort;
    core::ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
    const bool written = core::WriteProjectFileAt(home / "main.gpr", false);
    core::Store().Reset();
    core::ProjectSettings().Reset();
    if (!written) throw std::runtime_error("main.gpr not written");
}

// The plug-in tags of "Котельная" and an internal one.
void WritePluginHome(const fs::path& home, int webPort, const char* plugin, bool counting) {
    WriteSlotHome(home, webPort, plugin, [] {
        AddTag("boiler_temp", 204, "Температура");
        AddTag("boiler_pump", 204, "Насос");
        AddTag("boiler_counter", 204, "Счётчик");
        AddTag("setpoint", 1, "");
    }, PluginConfig(counting));
}

// The general plug-in with tags bound to the plug-in tags `tags` (tag name, plug-in tag) of
// device `device`.
void WriteMeterHome(const fs::path& home, int webPort, const std::string& device,
                    const std::vector<std::pair<std::string, std::string>>& tags, const std::string& config) {
    WriteSlotHome(home, webPort, PLG_ANYPLUG_PATH, [&] {
        for (const auto& [name, topic] : tags) AddTag(name, 204, topic, device);
    }, config);
}

std::string ReadLog(const fs::path& path) {
    std::string text;
    rtl::ReadTextFile(path, text);
    return text;
}

class PluginDaemonTest : public ::testing::Test {
  protected:
    void StartDaemon() {
        daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
        ASSERT_TRUE(daemon_->WaitFullStart()) << ReadLog(home_ / "log_service.txt");
    }

    const TTestHome home_{"plg"};  // first member: outlives the server in it
    const int webPort_ = peers::FreeLoopbackPort();
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(PluginDaemonTest, PluginValuesReachTheTagsAndACommandReachesThePluginsWrite) {
    WritePluginHome(home_, webPort_, PLG_TESTPLUG_PATH, true);
    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, {{"boiler_temp", "21.5"}, {"boiler_pump", "1"}}), "");
    // The counter goes on rising through the callback.
    std::string first;
    ASSERT_TRUE(peers::WaitUntil([&] {
        first = GetTagTexts(webPort_, {"boiler_counter"})["boiler_counter"];
        return rtl::StrToIntDef(first, 0) > 0;
    })) << first;
    EXPECT_TRUE(peers::WaitUntil([&] {
        return rtl::StrToIntDef(GetTagTexts(webPort_, {"boiler_counter"})["boiler_counter"], 0) >
               rtl::StrToIntDef(first, 0);
    }));

    // A command: the plug-in's write takes it, its driver reports the value back.
    EXPECT_EQ(PostCommand(webPort_, "boiler_temp", "42.5"), 200);
    EXPECT_EQ(WaitForTexts(webPort_, {{"boiler_temp", "42.5"}}), "");
    EXPECT_NE(ReadLog(home_ / "test_writes.txt").find("write Температура ival=0 fval=42.5"), std::string::npos);
    EXPECT_EQ(PostCommand(webPort_, "boiler_pump", "0"), 200);
    EXPECT_EQ(WaitForTexts(webPort_, {{"boiler_pump", "0"}}), "");

    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

TEST_F(PluginDaemonTest, APluginWithoutANeededExportIsRefusedWithALogLineAndTheServerRunsOn) {
    WritePluginHome(home_, webPort_, PLG_LACKING_PATH, false);
    StartDaemon();
    const std::string log = ReadLog(home_ / "log_service.txt");
    EXPECT_NE(log.find("Плагин anyplug не инициализирован: в " + (home_ / "plg" / "plg_anyplug.so").string() +
                       " нет функций _WorkTimer"),
              std::string::npos)
        << log;
    // The server goes on: it takes commands for its own tags and answers the web client.
    EXPECT_EQ(PostCommand(webPort_, "setpoint", "7"), 200);
    EXPECT_EQ(WaitForTexts(webPort_, {{"setpoint", "7"}, {"boiler_temp", "???"}}), "");
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

// A Mercury 200 meter of the general plug-in on a pseudo-terminal line that the simulator plays:
// its link status and voltage reach the tags bound to them; the server's stop ends the
// plug-in's poll thread with its slot thread.
TEST_F(PluginDaemonTest, MeterValuesOfTheGeneralPluginReachTheTagsAndTheStopEndsItsThreads) {
    peers::TMerc200Sim sim;
    peers::TMerc200Meter meter;
    meter.u_v = 229.4;
    sim.AddMeter(170, meter);
    const std::string line = sim.StartPty();

    WriteMeterHome(home_, webPort_, "Meter1", {{"meter_alarm", "Alarm"}, {"meter_u", "U"}},
                   R"({"devices":[{"Driver_Name":"Mercury_200","Params":[{"Name":"Name_dev","Value":"Meter1"},)"
                   R"({"Name":"Com_port","Value":")" + line + R"("}],"tags":[{"Number":"0"},{"Number":"9"}]}],"Conf":{}})");

    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
    const int threadsBefore = ThreadCount();
    {
        TInProcessServer server(home_);
        ASSERT_TRUE(server.WaitFullStart());
        EXPECT_EQ(WaitForTexts(webPort_, {{"meter_alarm", "0"}, {"meter_u", "229.4"}}), "");
        // The diagnostic page's log switch: the poll thread's exchange log in log_anyplug/.
        fs::create_directories(home_ / "log_anyplug");
        core::Services().links->SetPluginLog(4, true, (home_ / "log_anyplug").string() + "/");
        EXPECT_TRUE(peers::WaitUntil([&] {
            return ReadLog(home_ / "log_anyplug" / "Thread1.txt").find(" -> 00 00 00 AA 24 5A BB") != std::string::npos;
        }));
        server.Stop();
        // The slot thread and the plug-in's poll thread are gone with the stop.
        EXPECT_EQ(ThreadCount(), threadsBefore);
    }
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

// An SNMP device against snmpd and a ping device of the general plug-in: their values reach the
// tags bound to them, as the operators' web client reads them.
TEST_F(PluginDaemonTest, SnmpAndPingValuesOfTheGeneralPluginReachTheTags) {
    peers::TSnmpdPeer agent;
    fs::remove_all(home_);
    fs::create_directories(home_ / "plg");
    fs::copy_file(PLG_ANYPLUG_PATH, home_ / "plg" / "plg_anyplug.so");
    core::Store().Reset();
    core::ProjectSettings().Reset();
    AddTag("agent_answer", 204, "answer", "agent");
    AddTag("agent_ratio", 204, "ratio", "agent");
    AddTag("agent_text", 204, "text", "agent");
    AddTag("self_reachable", 204, "self", "hosts");
    core::ProjectSettings().Plugin_conf_str[4] =
        R"({"devices":[{"Driver_Name":"SNMP","Params":[)" + Param("Name_dev", "agent") + "," +
        Param("IP_addr", "127.0.0.1") + "," + Param("Port", std::to_string(agent.Port())) + "," +
        Param("Version", "ver_02") + "," + Param("Community", peers::TSnmpdPeer::kCommunity) + "," +
        Param("Max_zap_in_packet", "4") + "," + Param("Interval", "1") + R"(],"tags":[)" +
        R"({"Name":"answer","OID":")" + peers::TSnmpdPeer::kOidInteger + R"(","Type_tag":"int32"},)" +
        R"({"Name":"ratio","OID":")" + peers::TSnmpdPeer::kOidNumberText + R"(","Type_tag":"double"},)" +
        R"({"Name":"text","OID":")" + peers::TSnmpdPeer::kOidText + R"(","Type_tag":"double"}]},)" +
        R"({"Driver_Name":"ping","Params":[)" + Param("Name_dev", "hosts") + "," + Param("interval", "1") +
        R"(],"tags":[{"Name":"self","IP":"127.0.0.1","Timeout":"1000"}]}],"Conf":{}})";
    core::ProjectSettings().Main_web_enabled = true;
    core::ProjectSettings().Main_web_port = webPort_;
    core::ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
    ASSERT_TRUE(core::WriteProjectFileAt(home_ / "main.gpr", false));
    core::Store().Reset();
    core::ProjectSettings().Reset();

    StartDaemon();
    // "abc" is no number: its tag shows a bad value, not 0.
    EXPECT_EQ(WaitForTexts(webPort_, {{"agent_answer", "42"}, {"agent_ratio", "3.25"}, {"self_reachable", "1"},
                                      {"agent_text", "??"}}),
              "");
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

// An MQTT device against mosquitto and an INI-file device of the general plug-in: a message and
// a key reach their tags, and commands reach the broker and the file.
TEST_F(PluginDaemonTest, MqttAndIniFileDevicesOfTheGeneralPluginTakeValuesAndCommands) {
    peers::TMosquittoPeer broker;
    const std::string config =
        R"({"devices":[{"Driver_Name":"mqtt","Params":[)" + Param("Name_dev", "broker") + "," +
        Param("IP_addr", "127.0.0.1") + "," + Param("Port", std::to_string(broker.AnonymousPort())) + "," +
        Param("ClientID", "plg_broker") + "," + Param("KeepAlive", "10") + R"(],"tags":[)" +
        R"({"Name":"t1","Topic_sub":"plant/t1","Topic_pub":"","Type_tag":"analog"},)" +
        R"({"Name":"d1","Topic_sub":"plant/d1","Topic_pub":"plant/cmd","Type_tag":"discrete","Payload_true":"ON","Payload_false":"OFF"}]},)" +
        R"({"Driver_Name":"ini_files","Params":[)" + Param("Name_dev", "inifile") + "," +
        Param("Directory", home_.string()) + "," + Param("interval", "1") + R"(],"tags":[)" +
        R"({"Name":"sp","Name_file":"plant.ini","Name_section":"plant","Name_param":"sp","defaultValue":"1","type_param":"float"}]}],"Conf":{}})";
    WriteSlotHome(home_, webPort_, PLG_ANYPLUG_PATH, [] {
        AddTag("mqtt_t1", 204, "t1", "broker");
        AddTag("mqtt_d1", 204, "d1", "broker");
        AddTag("ini_sp", 204, "sp", "inifile");
    }, config);
    StartDaemon();
    ASSERT_TRUE(broker.WaitSubscribed("plg_broker")) << broker.Log();
    ASSERT_EQ(broker.Pub({"-t", "plant/t1", "-m", "t=21.5C"}), 0);
    EXPECT_EQ(WaitForTexts(webPort_, {{"mqtt_t1", "21.5"}, {"ini_sp", "1"}}), "");

    auto commands = broker.Sub({"-i", "cmd_sub", "-v", "-t", "plant/cmd", "-C", "1"});
    ASSERT_TRUE(broker.WaitSubscribed("cmd_sub"));
    EXPECT_EQ(PostCommand(webPort_, "mqtt_d1", "1"), 200);
    EXPECT_EQ(commands->ReadLine(60000), "plant/cmd ON");
    EXPECT_EQ(PostCommand(webPort_, "ini_sp", "12.5"), 200);
    EXPECT_EQ(WaitForTexts(webPort_, {{"ini_sp", "12.5"}}), "");
    EXPECT_EQ(plat::TIniFile(home_ / "plant.ini").ReadString("plant", "sp", ""), "12.5");

    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

// tarviksrv's own OPC UA client connection and an OPC UA device of the general plug-in, each to
// a node-opcua server of its own, share the one client library loaded in the process: each keeps
// its values and writes, also while the other loses its server and connects again.
TEST_F(PluginDaemonTest, ServerOpcUaClientAndPluginOpcUaDeviceKeepTheirOwnConnections) {
    peers::TOpcUaTestPeer serverPeer, plgPeer;
    serverPeer.Start();
    plgPeer.Start();
    const std::string config = OpcUaDeviceConfig("ua1", plgPeer.Endpoint(),
                                                 OpcUaTag("setpoint", 1, "n=1003") + "," +
                                                     OpcUaTag("temp", 1, "Temperature") + "," +
                                                     OpcUaTag("pressure", 2, "n=1001"));
    WriteSlotHome(home_, webPort_, PLG_ANYPLUG_PATH, [&] {
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.OpcUa_clients.resize(2);
        ps.OpcUa_clients[1].Name = "PLC";
        ps.OpcUa_clients[1].ConnectionString1 = serverPeer.Endpoint();
        ps.OpcUa_clients[1].Timeout_nedostovern = 1;
        ps.OpcUa_client_count = 1;
        core::TStore& store = core::Store();
        for (const auto& [name, node] : std::vector<std::pair<std::string, std::string>>{
                 {"srv_temp", "Temperature"}, {"srv_counter", "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"},
                 {"srv_setpoint", "n=1003"}}) {
            core::Tx2& t = store.Tags[++store.Total];
            t.perem = name;
            t.slot = core::kSlotOpcUaClient;
            t.AppName = "PLC";
            t.TopicName = node;
            t.Path = "1";
            t.analog_perem = true;
            t.Text = "0";
        }
        AddTag("plg_setpoint", 204, "setpoint", "ua1");
        AddTag("plg_temp", 204, "temp", "ua1");
        AddTag("plg_pressure", 204, "pressure", "ua1");
    }, config);
    // The plug-in loads the library from the home folder, the server from its own folder: a link
    // makes them one file, as when the home folder is the executable's, so one copy is loaded.
    fs::create_symlink(fs::path(TARVIKSRV_PATH).parent_path() / "opc_ua_cli4.so", home_ / "opc_ua_cli4.so");
    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, {{"srv_temp", "21.5"}, {"plg_temp", "21.5"}, {"plg_pressure", "4.75"}}), "")
        << ReadLog(home_ / "ua_cli1.txt") << ReadLog(home_ / "log_opc_ua_cli.txt");
    // One copy: the library's first segment (file offset 0) is mapped once.
    std::ifstream maps("/proc/" + std::to_string(daemon_->Pid()) + "/maps");
    int loads = 0;
    for (std::string line; std::getline(maps, line);)
        loads += line.find("opc_ua_cli4.so") != std::string::npos && line.find(" 00000000 ") != std::string::npos;
    EXPECT_EQ(loads, 1);
    ASSERT_EQ(PostCommand(webPort_, "srv_setpoint", "12.5"), 200);
    EXPECT_EQ(serverPeer.WaitWrite("ns=1;i=1003"), 12.5);
    ASSERT_EQ(PostCommand(webPort_, "plg_setpoint", "17.25"), 200);
    EXPECT_EQ(plgPeer.WaitWrite("ns=1;i=1003"), 17.25);
    EXPECT_EQ(WaitForTexts(webPort_, {{"srv_setpoint", "12.5"}, {"plg_setpoint", "17.25"}}), "");

    // The plug-in's server goes and comes back: the server's connection keeps delivering.
    plgPeer.Stop();
    EXPECT_EQ(WaitForTexts(webPort_, {{"plg_temp", "??"}, {"plg_pressure", "??"}}), "");
    const auto counterMoves = [&] {
        const std::string first = GetTagTexts(webPort_, {"srv_counter"})["srv_counter"];
        return peers::WaitUntil([&] {
            const std::string now = GetTagTexts(webPort_, {"srv_counter"})["srv_counter"];
            return now != first && now != "??";
        });
    };
    EXPECT_TRUE(counterMoves());
    plgPeer.Start();
    EXPECT_EQ(WaitForTexts(webPort_, {{"plg_temp", "21.5"}, {"plg_pressure", "4.75"}}), "");
    EXPECT_TRUE(counterMoves());
    EXPECT_EQ(GetTagTexts(webPort_, {"srv_temp"})["srv_temp"], "21.5");

    // The server's own peer goes and comes back: the plug-in's device keeps its values and writes.
    serverPeer.Stop();
    EXPECT_EQ(WaitForTexts(webPort_, {{"srv_temp", "??"}, {"srv_counter", "??"}}), "");
    ASSERT_EQ(PostCommand(webPort_, "plg_setpoint", "3.5"), 200);
    EXPECT_EQ(plgPeer.WaitWrite("ns=1;i=1003"), 3.5);
    EXPECT_EQ(WaitForTexts(webPort_, {{"plg_setpoint", "3.5"}, {"plg_temp", "21.5"}}), "");
    serverPeer.Start();
    EXPECT_EQ(WaitForTexts(webPort_, {{"srv_temp", "21.5"}, {"plg_temp", "21.5"}, {"plg_pressure", "4.75"}}), "");
    EXPECT_TRUE(counterMoves());
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

// plg_anyplug in slot "anyplug" and anyplug2 in slot "ded4", each with an OPC UA device of its own
// server, load the one client library from the home folder: each copy keeps its own connection,
// with its values and writes.
TEST_F(PluginDaemonTest, TwoGeneralPluginsInTwoSlotsKeepTheirOwnOpcUaConnections) {
    peers::TOpcUaTestPeer peer1, peer2;
    peer1.Start();
    peer2.Start();
    const std::string setpoint = OpcUaTag("setpoint", 1, "n=1003");
    const std::string config1 = OpcUaDeviceConfig("ua1", peer1.Endpoint(), setpoint + "," + OpcUaTag("temp", 1, "Temperature"));
    const std::string config2 = OpcUaDeviceConfig("ua2", peer2.Endpoint(), setpoint + "," + OpcUaTag("pressure", 2, "n=1001"));
    WriteSlotHome(home_, webPort_, PLG_ANYPLUG_PATH, [] {
        AddTag("a_setpoint", 204, "setpoint", "ua1");
        AddTag("a_temp", 204, "temp", "ua1");
        AddTag("b_setpoint", 203, "setpoint", "ua2");
        AddTag("b_pressure", 203, "pressure", "ua2");
    }, config1, {ANYPLUG2_PATH, config2});
    fs::copy_file(fs::path(TARVIKSRV_PATH).parent_path() / "opc_ua_cli4.so", home_ / "opc_ua_cli4.so");
    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, {{"a_temp", "21.5"}, {"b_pressure", "4.75"}}), "")
        << ReadLog(home_ / "log_opc_ua_cli.txt") << ReadLog(home_ / "log_service.txt");
    ASSERT_EQ(PostCommand(webPort_, "a_setpoint", "17.25"), 200);
    EXPECT_EQ(peer1.WaitWrite("ns=1;i=1003"), 17.25);
    ASSERT_EQ(PostCommand(webPort_, "b_setpoint", "3.5"), 200);
    EXPECT_EQ(peer2.WaitWrite("ns=1;i=1003"), 3.5);
    EXPECT_EQ(WaitForTexts(webPort_, {{"a_setpoint", "17.25"}, {"b_setpoint", "3.5"}, {"a_temp", "21.5"}, {"b_pressure", "4.75"}}), "");
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

// tarviksrv with a Milur 307 meter of the general plug-in behind a serial-to-TCP converter (the
// bridge) that the simulator plays: its values reach the bound tags in getval.json, and the link
// tag follows the simulator's stop and restart.
TEST_F(PluginDaemonTest, MilurValuesReachTheTagsAndTheLinkTagFollowsTheMeter) {
    peers::TTcpPtyBridge bridge;
    peers::TMilurMeter meter;
    meter.raw_values[100] = std::string("\xE8\x03\x00", 3);     // 1.0 V
    meter.raw_values[118] = std::string("\x78\x56\x34\x12", 4);  // 214365.87 kWh
    meter.values[106] = 12.34;
    auto sim = std::make_unique<peers::TMerc200Sim>();
    sim->AddMilur(31, meter);
    sim->StartOnDevice(bridge.SerialPath());

    WriteMeterHome(home_, webPort_, "Schit",
                   {{"milur_alarm", "Alarm"}, {"milur_u", "PHASE1_VOLTAGE"}, {"milur_p", "PHASE1_POWER_A"},
                    {"milur_e", "ENERGY_ACTIVE_SUM_IMPORT"}},
                   R"({"devices":[{"Driver_Name":"Milur_307","Params":[{"Name":"Name_dev","Value":"Schit"},)"
                   R"({"Name":"Over_tcp","Value":"True"},{"Name":"IP_address","Value":"127.0.0.1"},)"
                   R"({"Name":"tcp_port","Value":")" + std::to_string(bridge.Port()) +
                   R"("}],"tags":[{"Number":"0"},{"Number":"10"},{"Number":"16"},{"Number":"28"}]}],"Conf":{}})");

    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, {{"milur_alarm", "0"}, {"milur_u", "1"}, {"milur_p", "12.34"},
                                      {"milur_e", "214365.87"}}),
              "");
    sim.reset();  // the meter goes quiet
    EXPECT_EQ(WaitForTexts(webPort_, {{"milur_alarm", "1"}}), "");
    sim = std::make_unique<peers::TMerc200Sim>();
    meter.values[106] = 15.5;
    sim->AddMilur(31, meter);
    sim->StartOnDevice(bridge.SerialPath());
    EXPECT_EQ(WaitForTexts(webPort_, {{"milur_alarm", "0"}, {"milur_p", "15.5"}}), "");
    ASSERT_TRUE(daemon_->Running());
    EXPECT_EQ(daemon_->Stop(), 0);
}

using peers::TMovedClock;

std::int32_t PluginWatchDog() {
    for (const core::TPluginSlotDiag& p : core::Services().links->Diagnostics().plugins)
        if (p.slot == 4) return p.WatchDog;
    return -1;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(PluginDaemonTest, TwoMinutesWithoutAChangeOfAnyPluginValueAreLoggedOnce) {
    WritePluginHome(home_, webPort_, PLG_TESTPLUG_PATH, false);
    // Tomorrow, from minute 0 of an hour: the slot thread makes no change check in minute 0.
    const rtl::TDateTime day = rtl::Date() + 1;
    const auto at = [day](int minute, int second, int msec) {
        return day + rtl::EncodeTime(10, minute, second, msec);
    };
    TMovedClock::Set(at(0, 3, 0));
    rtl::SetNowSource(&TMovedClock::Now);
    {
        TInProcessServer server(home_);
        ASSERT_TRUE(server.WaitFullStart());
        ASSERT_EQ(WaitForTexts(webPort_, {{"boiler_temp", "21.5"}, {"boiler_pump", "1"}}), "");
        core::Services().links->SetPluginLog(4, true, (home_ / "log_anyplug").string() + "/");
        const fs::path log = home_ / "plg_4.txt";
        const auto periodic = [&] { return Count(ReadLog(log), " периодический лог"); };
        const auto quiet = [&] { return Count(ReadLog(log), " Давно не было изменений плагин 4"); };
        ASSERT_TRUE(peers::WaitUntil([&] { return periodic() == 1; }));

        // 10:01:00 and 10:02:00: the checks find the values changed from nothing (one tag a
        // check): the thread counts passes while they change.
        for (const int minute : {1, 2}) {
            TMovedClock::Set(at(minute, 0, 200));
            const std::int32_t before = PluginWatchDog();
            ASSERT_TRUE(peers::WaitUntil([&] { return PluginWatchDog() >= before + 2; })) << minute;
        }
        ASSERT_EQ(periodic(), 2u);
        // 10:03:01: no value changed since; the pass also writes the periodic line.
        TMovedClock::Set(at(3, 1, 0));
        ASSERT_TRUE(peers::WaitUntil([&] { return periodic() == 3; }));
        EXPECT_EQ(quiet(), 0u);
        // 10:04:02: more than two minutes after the last change.
        TMovedClock::Set(at(4, 2, 0));
        ASSERT_TRUE(peers::WaitUntil([&] { return quiet() == 1; })) << ReadLog(log);
        EXPECT_NE(ReadLog(log).find(rtl::DateToStr(day) + " 10:04:02 Давно не было изменений плагин 4"),
                  std::string::npos)
            << ReadLog(log);
        // The pass after it writes that minute's periodic line (the line above may come from a
        // pass that began before the clock moved).
        ASSERT_TRUE(peers::WaitUntil([&] { return periodic() == 4; }));
        // 10:05:03: within two minutes of that line: no second one.
        TMovedClock::Set(at(5, 3, 0));
        ASSERT_TRUE(peers::WaitUntil([&] { return periodic() == 5; }));
        EXPECT_EQ(quiet(), 1u);
        server.Stop();
    }
    rtl::SetNowSource(nullptr);
}

// Slot "iec104": the IEC 104 master plug-in polls the independent controlled station; its values
// reach getval.json and a command through /control.php reaches the station.
TEST_F(PluginDaemonTest, Iec104PluginValuesArriveAndACommandReachesTheStation) {
    using peers::TIec104Point;
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    station->SetPoints({{TIec104Point::TKind::Single, 1, 0, 0, false}, {TIec104Point::TKind::Float, 2, 12.5, 0, false}});
    const std::string config = "KP,1,1,КП1,127.0.0.1\r\nPRM_T," + std::to_string(station->Port()) +
                               "\r\nTS,1001,1,,\"Вкл\",8272,1,1,1,100,0,0\r\nTIT,1001,1,,\"Ток\",8280,1,2\r\n";
    WriteSlotHome(home_, webPort_, PLG_IEC104_PATH, [] {
        AddTag("kp_link", 201, "Connected", "КП1");
        AddTag("kp_switch", 201, "Вкл", "КП1");
        AddTag("kp_current", 201, "Ток", "КП1");
    }, config, {}, 1);
    StartDaemon();
    EXPECT_EQ(WaitForTexts(webPort_, {{"kp_link", "1"}, {"kp_switch", "0"}, {"kp_current", "12.5"}}), "");
    ASSERT_EQ(PostCommand(webPort_, "kp_switch", "1"), 200);
    ASSERT_TRUE(peers::WaitUntil([&] { return station->Commands().size() >= 2; }, std::chrono::seconds(20)));
    const std::vector<peers::TIec104Asdu> commands = station->Commands();
    EXPECT_EQ(commands[0].objects.at(0).element.at(0), 0x85);  // select ON
    EXPECT_EQ(commands[1].objects.at(0).element.at(0), 0x05);  // execute ON
    EXPECT_EQ(station->Error(), "");
}

}  // namespace
}  // namespace tarvik::e2e
