// The server's OPC UA client connections with the library opc_ua_cli4.so against a node-opcua
// server: tags of kind 124 take values and changes of every id kind, a bad node gives "??",
// log-ins are checked, commands reach the nodes, a lost server turns the tags "??" after the
// time-out and its return brings them back; the write queue's limit, refused commands and
// connections, and a stop that joins its threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/project/project_settings.h"
#include "core/service/tag_preparation.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/value_consumers.h"
#include "links/opcua/opc_ua_client_bridge.h"
#include "tests/peers/opcua_test_peer.h"
#include "platform/home.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"

namespace tarvik::links {
namespace {

using peers::TOpcUaTestPeer;

// The command path's writes of kind 124, as the server's links hand them over.
class TCommands : public core::TLinksOut {
  public:
    explicit TCommands(TOpcUaClientBridge& b) : bridge_(b) {}
    void WriteOpcUaClientTag(std::int32_t nomer, const std::string& value) override {
        bridge_.WriteOpcUaClientTag(nomer, value);
    }

  private:
    TOpcUaClientBridge& bridge_;
};

class OpcUaClientBridge : public ::testing::Test {
  protected:
    OpcUaClientBridge() : commands_(bridge_) {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_opcua_client_" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::TValueConsumers consumers;
        consumers.links = &commands_;
        core::SetValueConsumers(consumers);
    }
    ~OpcUaClientBridge() override {
        bridge_.StopOpcUaClients();
        core::ResetValueConsumers();
        core::Store().Reset();
        core::ProjectSettings().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    void AddConnection(const std::string& name, const std::string& url, bool usePassword = false,
                       const std::string& user = "", const std::string& password = "", int timeout = 2) {
        core::TProjectSettings& ps = core::ProjectSettings();
        if (ps.OpcUa_clients.empty()) ps.OpcUa_clients.resize(1);
        core::TOPCUA_clienst_drivers c;
        c.Name = name;
        c.ConnectionString1 = url;
        c.IS_PWD = usePassword;
        c.user1 = user;
        c.pwd1 = password;
        c.Timeout_nedostovern = timeout;
        ps.OpcUa_clients.push_back(c);
        ps.OpcUa_client_count = static_cast<std::int32_t>(ps.OpcUa_clients.size()) - 1;
    }
    void AddTag(const std::string& name, const std::string& connection, const std::string& node, bool discrete = false) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = core::kSlotOpcUaClient;
        t.AppName = connection;
        t.TopicName = node;
        t.Path = "1";
        t.MB_TypeReg = -1;
        t.diskr_perem = discrete;
        t.analog_perem = !discrete;
    }
    void Start() {
        core::Bind_OPC_UA_client_tags();
        ASSERT_EQ(bridge_.StartOpcUaClients(TARVIK_OPCUA_LIB_DIR), 0);
    }
    static std::string Text(const std::string& name) {
        const core::Tx2* t = core::Store().TagAt(core::FindTagNomer(name));
        return t ? t->GetValue().Text : "no tag";
    }
    static bool WaitText(const std::string& name, const std::string& text) {
        return peers::WaitUntil([&] { return Text(name) == text; });
    }
    std::string Log(int n) const {
        std::string all;
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / ("ua_cli" + std::to_string(n) + ".txt"), lines);
        for (const auto& l : lines) all += l + "\n";
        return all;
    }
    bool WaitLog(int n, const std::string& part) const {
        return peers::WaitUntil([&] { return Log(n).find(part) != std::string::npos; });
    }

    std::filesystem::path home_;
    TOpcUaClientBridge bridge_;
    TCommands commands_;
};

TEST_F(OpcUaClientBridge, TagsTakeValuesCommandsReachNodesAndALostServerTurnsThemBad) {
    TOpcUaTestPeer peer;
    peer.Start();
    AddConnection("PLC", peer.Endpoint(), false, "", "", 5);
    AddConnection("PLC_user", peer.Endpoint(), true, "operator", "секрет1");
    AddConnection("PLC_wrong", peer.Endpoint(), true, "operator", "секрет2");
    AddTag("Flag", "PLC", "n=1001", true);
    AddTag("Temperature", "PLC", "Temperature");
    AddTag("Counter", "PLC", "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}");
    AddTag("Level", "PLC", "n=1002");
    AddTag("Broken", "PLC", "Broken");
    AddTag("Setpoint", "PLC", "n=1003");
    AddTag("Temperature_user", "PLC_user", "Temperature");
    AddTag("Temperature_wrong", "PLC_wrong", "Temperature");
    Start();

    EXPECT_TRUE(WaitText("Flag", "0"));
    EXPECT_TRUE(WaitText("Temperature", "21.5"));
    EXPECT_TRUE(WaitText("Level", "2.25"));
    EXPECT_TRUE(WaitText("Temperature_user", "21.5"));
    ASSERT_TRUE(peers::WaitUntil([] { return rtl::StrToIntDef(Text("Counter"), 0) > 0; })) << Text("Counter");
    const int counted = rtl::StrToIntDef(Text("Counter"), 0);
    EXPECT_TRUE(peers::WaitUntil([&] { return rtl::StrToIntDef(Text("Counter"), 0) > counted; }));
    EXPECT_EQ(Text("Broken"), "??");
    EXPECT_TRUE(WaitLog(3, "create_new_client_dll=6"));
    EXPECT_EQ(Text("Temperature_wrong"), "??");
    EXPECT_NE(Log(1).find("create_new_client_dll=0"), std::string::npos);

    // Commands through the command path reach the nodes; a text that is no number is refused.
    core::SetNewValueToPerem("Flag", "True");
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1001"), true);
    core::SetNewValueToPerem("Setpoint", "12.5");
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1003"), 12.5);
    EXPECT_TRUE(WaitText("Setpoint", "12.5"));
    core::SetNewValueToPerem("Setpoint", "abc");
    EXPECT_TRUE(WaitLog(1, "Команда не число, не записываю: тэг=Setpoint val=abc"));

    // The server goes: the tags turn "??" after the time-out; it comes back: so do the values.
    peer.Stop();
    EXPECT_TRUE(WaitLog(1, "Связь потеряна"));
    const auto lost = std::chrono::steady_clock::now();
    EXPECT_EQ(Text("Temperature"), "21.5");  // good until the connection's time-out (5 s) has passed
    EXPECT_TRUE(WaitText("Temperature", "??"));
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::seconds(4));
    EXPECT_TRUE(WaitText("Temperature_user", "??"));
    peer.Start();
    EXPECT_TRUE(WaitText("Temperature", "21.5"));
    EXPECT_TRUE(WaitText("Level", "2.25"));
    EXPECT_TRUE(WaitText("Temperature_user", "21.5"));

    bridge_.StopOpcUaClients();
    EXPECT_FALSE(bridge_.Running());
}

TEST_F(OpcUaClientBridge, TheQueueHolds250WritesAndEveryDroppedWriteIsLogged) {
    // Nothing listens there: the thread keeps trying while the commands come.
    AddConnection("Down", "opc.tcp://127.0.0.1:" + std::to_string(peers::FreeLoopbackPort()));
    AddTag("Out", "Down", "n=5");
    Start();
    for (int i = 1; i <= 251; ++i) bridge_.WriteOpcUaClientTag(core::FindTagNomer("Out"), std::to_string(i));
    EXPECT_TRUE(WaitLog(1, "Очередь записи полна (250), команда отброшена: тэг=Out val=251"));
    EXPECT_TRUE(WaitLog(1, "Не записываю в Out т.к. нет связи val=250"));
    EXPECT_TRUE(WaitLog(1, "create_new_client_dll=2"));
    bridge_.WriteOpcUaClientTag(core::FindTagNomer("Out"), "??");  // ignored
    EXPECT_EQ(Text("Out"), "??");
}

TEST_F(OpcUaClientBridge, ConnectionsThatCannotBeMadeAreNotStartedAndSaySo) {
    AddConnection("Http", "http://127.0.0.1:4840");
    AddConnection("Long", "opc.tcp://127.0.0.1:4840/" + std::string(300, 'p'), true, "user", std::string(60, 's'));
    AddConnection("LongId", "opc.tcp://127.0.0.1:" + std::to_string(peers::FreeLoopbackPort()));
    AddTag("A", "Http", "n=1");
    AddTag("B", "Long", "n=1");
    AddTag("C", "LongId", std::string(400, 'x'));
    Start();
    EXPECT_TRUE(WaitLog(1, "Адрес не opc.tcp://, соединение не запускается: http://127.0.0.1:4840"));
    EXPECT_TRUE(WaitLog(2, "Пользователь, пароль и адрес не помещаются в 350 байт"));
    EXPECT_TRUE(WaitLog(3, "Идентификатор узла не помещается в 350 байт, тэг не подключён: C"));
    EXPECT_EQ(Text("A"), "??");
    // The stop waits for every thread, one sitting in its connect step too.
    const auto begun = std::chrono::steady_clock::now();
    bridge_.StopOpcUaClients();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(30));
    EXPECT_FALSE(bridge_.Running());
}

TEST(OpcUaClientTime, MissingTimesAreNowAndOthersConvert) {
    const rtl::TDateTime now = rtl::Now();
    EXPECT_NEAR(OpcUaTimeToLocal(0), now, 5.0 / 86400);
    EXPECT_NEAR(OpcUaTimeToLocal(kOpcUaTimeMissing), now, 5.0 / 86400);
    const std::int64_t ua = 116444736000000000LL + 1767323045678LL * 10000;  // 2026-01-02 03:04:05.678 UTC
    EXPECT_EQ(rtl::DateTimeToUnixMs(OpcUaTimeToLocal(ua)), 1767323045678LL);
}

}  // namespace
}  // namespace tarvik::links
