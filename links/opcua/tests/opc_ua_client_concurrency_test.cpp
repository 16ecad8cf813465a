// The client library's entry points and the bridge's write queue from several threads at once,
// against a node-opcua server: Publish, value reads, writes and browses on one connection while
// another is made and dropped, commands queued from several threads while the connection's
// thread sends them, and a stop while a value's script commands a tag of the same connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/project/project_settings.h"
#include "core/service/tag_preparation.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/value_consumers.h"
#include "links/opcua/opc_ua_client_binding.h"
#include "links/opcua/opc_ua_client_bridge.h"
#include "platform/home.h"
#include "tests/peers/opcua_test_peer.h"

namespace tarvik::links {
namespace {

using peers::TOpcUaTestPeer;

TEST(OpcUaClientConcurrency, EntryPointsFromSeveralThreads) {
    TOpcUaTestPeer peer;
    peer.Start();
    TOpcUaClientDll dll;
    ASSERT_TRUE(dll.Load(TARVIK_OPCUA_LIB_DIR)) << dll.LastError();
    dll.create_din_arrays_cli(2);
    for (int cli = 0; cli < 2; ++cli) {
        dll.create_din_array_tag(cli, 2);
        dll.AddTag(cli, 0, 1, kUaIdString, 0, "Temperature", {});
        dll.AddTag(cli, 1, 1, kUaIdNumeric, 1003, "", {});
    }
    ASSERT_EQ(dll.CreateClient(0, "", "", peer.Endpoint(), false), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop)
            if (dll.Subscriptions_manuallySendPublishRequest_dll(0) > 1) ++bad;
    });
    threads.emplace_back([&] {
        while (!stop)
            for (int t = 0; t < 3; ++t) {
                dll.Get_is_changed_tag_dll(0, t);
                dll.Get_double_val_tag_dll(0, t);
                dll.Get_source_timesamp_tag_dll(0, t);
            }
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) dll.write_tag_dll(0, 1, 10, i, i, false);
    });
    threads.emplace_back([&] {  // a second connection made and dropped meanwhile
        while (!stop) {
            dll.CreateClient(1, "", "", peer.Endpoint(), false);
            dll.Delete_server_dll(1);
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            ConnectAndBrowseOpcUa(dll, "", "", peer.Endpoint(), false, 0, 0, kUaIdNumeric, "", {});
            bool folder = false;
            ReadUaBrowseResults(dll, folder);
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(bad, 0);
    EXPECT_LE(dll.Subscriptions_manuallySendPublishRequest_dll(0), 1);
    dll.Delete_server_dll(0);
}

TEST(OpcUaClientConcurrency, CommandsFromSeveralThreadsWhileTheConnectionSends) {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_opcua_cli_conc_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    TOpcUaTestPeer peer;
    peer.Start();
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    ps.OpcUa_clients.resize(2);
    ps.OpcUa_clients[1].Name = "PLC";
    ps.OpcUa_clients[1].ConnectionString1 = peer.Endpoint();
    ps.OpcUa_client_count = 1;
    core::Tx2& t = core::Store().Tags[++core::Store().Total];
    t.perem = "Setpoint";
    t.slot = core::kSlotOpcUaClient;
    t.AppName = "PLC";
    t.TopicName = "n=1003";
    t.Path = "1";
    core::Bind_OPC_UA_client_tags();
    {
        TOpcUaClientBridge bridge;
        ASSERT_EQ(bridge.StartOpcUaClients(TARVIK_OPCUA_LIB_DIR), 0);
        ASSERT_TRUE(peers::WaitUntil([] { return core::Store().Tags[1].GetValue().Text == "0"; }));
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 200; ++i) bridge.WriteOpcUaClientTag(1, std::to_string(w * 1000 + i));
            });
        for (auto& w : writers) w.join();
        EXPECT_FALSE(peer.WaitWrite("ns=1;i=1003").is_null());
        bridge.StopOpcUaClients();
    }
    core::Store().Reset();
    ps.Reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}


// A value's script that commands a tag of the same connection, run on the connection's thread.
class TCommandingScript : public core::TScriptServices, public core::TLinksOut {
  public:
    explicit TCommandingScript(TOpcUaClientBridge& b) : bridge_(b) {}
    void RunTagScriptLua(std::int32_t) override {
        running = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stop comes meanwhile
        core::SetNewValueToPerem("Setpoint", "7");
    }
    void WriteOpcUaClientTag(std::int32_t nomer, const std::string& value) override {
        bridge_.WriteOpcUaClientTag(nomer, value);
    }
    std::atomic<bool> running{false};

  private:
    TOpcUaClientBridge& bridge_;
};

TEST(OpcUaClientConcurrency, AStopWhileAScriptCommandsATagOfTheConnectionEnds) {
    const auto home = std::filesystem::temp_directory_path() / ("tarvik_opcua_cli_stop_" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    plat::SetHomeDir(home);
    TOpcUaTestPeer peer;
    peer.Start();
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    ps.OpcUa_clients.resize(2);
    ps.OpcUa_clients[1].Name = "PLC";
    ps.OpcUa_clients[1].ConnectionString1 = peer.Endpoint();
    ps.OpcUa_client_count = 1;
    auto add = [](const char* name, const char* node) -> core::Tx2& {
        core::Tx2& t = core::Store().Tags[++core::Store().Total];
        t.perem = name;
        t.slot = core::kSlotOpcUaClient;
        t.AppName = "PLC";
        t.TopicName = node;
        t.Path = "1";
        t.MB_TypeReg = -1;
        t.analog_perem = true;
        return t;
    };
    add("Counter", "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}").Find_scriptLUA = true;
    add("Setpoint", "n=1003");
    core::Bind_OPC_UA_client_tags();
    {
        TOpcUaClientBridge bridge;
        TCommandingScript script(bridge);
        core::TValueConsumers consumers;
        consumers.links = &script;
        consumers.scripts = &script;
        core::SetValueConsumers(consumers);
        EXPECT_EQ(bridge.StartOpcUaClients(TARVIK_OPCUA_LIB_DIR), 0);
        EXPECT_TRUE(peers::WaitUntil([&] { return script.running.load(); }));
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            bridge.StopOpcUaClients();
            stopped = true;
        });
        if (!peers::WaitUntil([&] { return stopped.load(); }, std::chrono::seconds(30))) {
            std::fputs("StopOpcUaClients hangs: the connection's thread waits for the stop's lock\n", stderr);
            std::_Exit(1);
        }
        stopper.join();
        core::ResetValueConsumers();
    }
    core::Store().Reset();
    ps.Reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
}  // namespace tarvik::links
