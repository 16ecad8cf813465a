// The server's OPC UA bridge: the time conversion and name cuts, the refused starts, and the
// server built from the tag store against node-opcua clients (browse, subscription with pushes
// from the change handler, writes into the command path, refused writes and logins).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/source_path.h"
#include "core/values/value_consumers.h"
#include "links/opcua/opc_ua_server_bridge.h"
#include "platform/home.h"
#include "platform/rtl/textfile.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::links {
namespace {

using peers::TPeerProcess;
using namespace std::chrono_literals;

constexpr std::int64_t kUa1970 = 116444736000000000LL;
constexpr std::int64_t kUaPerSecond = 10000000LL;

class TZone {
  public:
    explicit TZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TZone() {
        if (old_.empty()) ::unsetenv("TZ");
        else ::setenv("TZ", old_.c_str(), 1);
        ::tzset();
    }

  private:
    std::string old_;
};

TEST(OpcUaTime, LocalTimesTakeTheOffsetOfTheirInstantAndEveryDateConverts) {
    TZone berlin("Europe/Berlin");
    struct TCase {
        rtl::TDateTime local;
        std::int64_t unixSeconds;
    } const cases[] = {
        {rtl::EncodeDateTime(2024, 7, 1, 12, 0, 0, 0), 1719828000},    // summer: UTC+2
        {rtl::EncodeDateTime(2024, 1, 15, 12, 0, 0, 0), 1705316400},   // winter: UTC+1
        {rtl::EncodeDateTime(1970, 1, 1, 1, 0, 0, 0), 0},              // 1970 itself
        {rtl::EncodeDateTime(1960, 6, 1, 12, 0, 0, 0), -302446800},    // before 1970
    };
    std::atomic<std::int32_t> step{0};
    for (const auto& c : cases) {
        EXPECT_EQ(rtl::DateTimeToUaTime(step, c.local), c.unixSeconds * kUaPerSecond + kUa1970) << c.unixSeconds;
        EXPECT_EQ(step.load(), 1020);
    }
    EXPECT_EQ(rtl::LocalTimeToUaTime(rtl::EncodeDateTime(2024, 7, 1, 12, 0, 0, 250)),
              1719828000 * kUaPerSecond + 250 * 10000 + kUa1970);
    // Not above 1.0: now.
    const std::int64_t now = (static_cast<std::int64_t>(std::time(nullptr))) * kUaPerSecond + kUa1970;
    EXPECT_NEAR(static_cast<double>(rtl::DateTimeToUaTime(step, 0.0)), static_cast<double>(now), 3.0 * kUaPerSecond);
    EXPECT_EQ(step.load(), 1023);
}

TEST(OpcUaNames, CutAtACharacterBoundary) {
    EXPECT_EQ(CutUtf8("Pump", 99), "Pump");
    const std::string cyr(60, 'x');
    EXPECT_EQ(CutUtf8(cyr, 10), std::string(10, 'x'));
    std::string mixed = std::string(98, 'a') + "Ж";  // "Ж" is two bytes: it does not fit in 99
    EXPECT_EQ(CutUtf8(mixed, 99), std::string(98, 'a'));
    EXPECT_EQ(CutUtf8(std::string(97, 'a') + "Ж", 99), std::string(97, 'a') + "Ж");
}

// Forwards the change handler's pushes to the bridge, as the server's links do.
class TPushes : public core::TLinksOut {
  public:
    explicit TPushes(TOpcUaServerBridge& b) : bridge_(b) {}
    void Set_new_val_to_perem(int kind, std::int32_t nomer, std::int32_t vi, double vf, std::uint32_t status,
                              core::TDateTime source, core::TDateTime server) override {
        bridge_.Set_new_val_to_perem(kind, nomer, vi, vf, status, source, server);
    }
    void Set_new_quality_to_perem(std::int32_t nomer, std::uint32_t status, core::TDateTime source,
                                  core::TDateTime server) override {
        bridge_.Set_new_quality_to_perem(nomer, status, source, server);
    }

  private:
    TOpcUaServerBridge& bridge_;
};

class OpcUaBridge : public ::testing::Test {
  protected:
    OpcUaBridge() : pushes_(bridge_) {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_opcua_bridge_" + std::to_string(::getpid()));
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::TValueConsumers consumers;
        consumers.links = &pushes_;
        core::SetValueConsumers(consumers);
        core::Write_log_enabled = true;
        port_ = peers::FreeLoopbackPort();
        endpoint_ = "opc.tcp://127.0.0.1:" + std::to_string(port_);
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.OpcUa_server_enabled = true;
        ps.OpcUa_tag_flag = true;
        ps.OpcUa_port = port_;
        ps.OpcUa_folder = "Plant";
    }
    ~OpcUaBridge() override {
        bridge_.StopOpcUaServer();
        core::ResetValueConsumers();
        core::Write_log_enabled = false;
        core::Store().Reset();
        core::ProjectSettings().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    void AddTag(const std::string& name, bool discrete) {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = name;
        t.slot = 1;  // internal
        t.MB_TypeReg = -1;
        t.diskr_perem = discrete;
        t.analog_perem = !discrete;
    }

    void Start() {
        bridge_.StartOpcUaServer(TARVIK_OPCUA_LIB_DIR);
        ASSERT_TRUE(bridge_.Loaded());
        // The server listens once a client gets in: wait for the port.
        ASSERT_TRUE(peers::WaitUntil([&] { return Client(nlohmann::json::object())["session"] == true; }));
    }

    nlohmann::json Client(const nlohmann::json& job) {
        TPeerProcess node(NodePath(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_, job.dump()});
        return Line(node);
    }
    static std::string NodePath() {
        const std::string node = peers::FindProgram("node");
        return node.empty() ? "/usr/bin/node" : node;
    }
    static nlohmann::json Line(TPeerProcess& node) {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = node.ReadLine(30000);
            if (line.empty()) break;
            if (line.front() == '{') return nlohmann::json::parse(line, nullptr, false);
        }
        return {{"error", "no answer from node-opcua"}};
    }
    std::vector<std::string> LogLines(const char* file) const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / file, lines);
        return lines;
    }

    std::filesystem::path home_;
    TOpcUaServerBridge bridge_;
    TPushes pushes_;
    int port_ = 0;
    std::string endpoint_;
};

TEST_F(OpcUaBridge, FlatModeSubscriptionPushesAndWritesReachTheCommandPath) {
    AddTag("Pump_1", false);
    AddTag("Насос_2", false);
    AddTag("Valve_3", true);
    for (int i = 4; i <= 50; ++i) AddTag("T" + std::to_string(i), false);
    peers::TTsharkCapture capture(port_);
    Start();

    const nlohmann::json browse = Client({{"browse", {"ns=0;i=85", "ns=1;i=80000"}}});
    ASSERT_FALSE(browse.contains("error")) << browse.dump();
    bool folder = false;
    for (const auto& r : browse["browse"]["ns=0;i=85"]["refs"])
        if (r["id"] == "ns=1;i=80000") folder = r["name"] == "Plant";
    EXPECT_TRUE(folder) << browse.dump();
    std::set<std::string> names;
    for (const auto& r : browse["browse"]["ns=1;i=80000"]["refs"]) names.insert(r["name"].get<std::string>());
    EXPECT_EQ(names.size(), 50u);
    EXPECT_TRUE(names.count("Насос_2"));

    // A subscription to 50 tags: a change through the command path and a tag turning "??".
    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 1; i <= 50; ++i) nodes.push_back("ns=1;i=" + std::to_string(i));
    TPeerProcess sub(NodePath(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_,
                                  nlohmann::json({{"subscribe", {{"nodes", nodes}, {"interval", 100},
                                                                 {"changes", 2}, {"timeoutMs", 10000}}}})
                                      .dump()});
    ASSERT_EQ(Line(sub).value("subscribed", false), true);
    core::SetNewValueToPerem("Pump_1", "42.5");
    core::SetNewValueToPerem("Насос_2", "??");
    const nlohmann::json got = Line(sub);
    ASSERT_FALSE(got.contains("error")) << got.dump();
    const auto& changes = got["subscribe"]["changes"];
    ASSERT_EQ(changes.size(), 2u) << got.dump();
    EXPECT_EQ(changes[0]["node"], "ns=1;i=1");
    EXPECT_EQ(changes[0]["value"], 42.5);
    EXPECT_EQ(changes[0]["status"], 0);
    EXPECT_FALSE(changes[0]["source"].is_null());
    EXPECT_FALSE(changes[0]["server"].is_null());
    EXPECT_EQ(changes[1]["node"], "ns=1;i=2");
    EXPECT_EQ(changes[1]["status"], 0x80000000u);

    // Writes: into the command path; a wrong type reaches no command.
    const nlohmann::json w = Client({{"write",
                                      {{{"node", "ns=1;i=1"}, {"type", "Double"}, {"value", 12.5}},
                                       {{"node", "ns=1;i=3"}, {"type", "Boolean"}, {"value", true}},
                                       {{"node", "ns=1;i=4"}, {"type", "Boolean"}, {"value", true}}}}});
    ASSERT_FALSE(w.contains("error")) << w.dump();
    EXPECT_EQ(w["write"], nlohmann::json({0, 0, 0x80740000u})) << w.dump();  // BadTypeMismatch
    EXPECT_EQ(core::Store().TagAt(1)->Text, "12.5");
    EXPECT_EQ(core::Store().TagAt(3)->Text, "1");
    std::string log;
    for (const auto& l : LogLines("write_to_tags.txt")) log += l + "\n";
    EXPECT_NE(log.find("12.5"), std::string::npos) << log;
    EXPECT_EQ(log.find("T4"), std::string::npos) << log;

    bridge_.StopOpcUaServer();
    EXPECT_FALSE(bridge_.Serving());
    EXPECT_FALSE(bridge_.Loaded());
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    std::string decoded;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            decoded = capture.Decode("opcua", "");
            return decoded.find("WriteResponse") != std::string::npos;
        },
        peers::kWaitBound, 200ms));
    capture.Stop();
    EXPECT_NE(decoded.find("PublishResponse"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("CreateMonitoredItemsResponse"), std::string::npos);
    EXPECT_EQ(capture.BadProtocolFrames("opcua", peers::TTsharkCapture::kWarning), "");
}

TEST_F(OpcUaBridge, GroupModeNotWritableAndPasswordAccess) {
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.OpcUa_layout_flag = true;
    ps.OpcUa_tag_flag = false;
    ps.OpcUa_login_required = true;
    ps.OpcUa_login = "operator";
    ps.OpcUa_password = "пароль";
    AddTag("A1", false);
    AddTag("B1", false);
    AddTag("Loose", false);
    core::TStore& s = core::Store();
    s.Groups.resize(3);
    s.Group_count = 2;
    s.Groups[1].Name_gr_En = "Boilers";
    s.Groups[1].Kol_tags_in_group = 1;
    s.Groups[1].Numbers_tags_in_group = {0, 1};
    s.Groups[2].Name_gr_En = "Pumps";
    s.Groups[2].Kol_tags_in_group = 1;
    s.Groups[2].Numbers_tags_in_group = {0, 2};
    bridge_.StartOpcUaServer(TARVIK_OPCUA_LIB_DIR);
    ASSERT_TRUE(bridge_.Loaded());
    ASSERT_TRUE(peers::WaitUntil([&] {
        return Client({{"user", "operator"}, {"password", "пароль"}})["session"] == true;
    }));
    EXPECT_TRUE(Client(nlohmann::json::object()).contains("sessionError"));  // anonymous is refused
    const nlohmann::json out = Client({{"user", "operator"},
                                       {"password", "пароль"},
                                       {"browse", {"ns=1;i=80001", "ns=1;i=80002", "ns=0;i=85"}},
                                       {"write", {{{"node", "ns=1;i=1"}, {"type", "Double"}, {"value", 3.0}}}}});
    ASSERT_FALSE(out.contains("error")) << out.dump();
    EXPECT_EQ(out["browse"]["ns=1;i=80001"]["refs"].size(), 1u);
    EXPECT_EQ(out["browse"]["ns=1;i=80001"]["refs"][0]["name"], "A1");
    EXPECT_EQ(out["browse"]["ns=1;i=80002"]["refs"][0]["name"], "B1");
    EXPECT_EQ(out["write"], nlohmann::json({0x803B0000u}));  // BadNotWritable
    for (const auto& r : out["browse"]["ns=0;i=85"]["refs"]) EXPECT_NE(r["name"], "Loose");
}

TEST_F(OpcUaBridge, RefusedStartsStayOff) {
    AddTag("A1", false);
    core::TProjectSettings& ps = core::ProjectSettings();
    for (int port : {0, 70000}) {
        ps.OpcUa_server_enabled = true;
        ps.OpcUa_port = port;
        try {
            bridge_.StartOpcUaServer(TARVIK_OPCUA_LIB_DIR);
            ADD_FAILURE() << "port " << port << " was taken";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos);
        }
        EXPECT_FALSE(ps.OpcUa_server_enabled);
        EXPECT_FALSE(bridge_.Loaded());
    }
    ps.OpcUa_server_enabled = true;
    ps.OpcUa_port = port_;
    ps.OpcUa_login_required = true;
    ps.OpcUa_login = std::string(60, 'u');
    ps.OpcUa_password = std::string(41, 'p');
    EXPECT_THROW(bridge_.StartOpcUaServer(TARVIK_OPCUA_LIB_DIR), std::runtime_error);
    EXPECT_FALSE(bridge_.Loaded());
    // No library: off without a word.
    ps.OpcUa_server_enabled = true;
    ps.OpcUa_login_required = false;
    bridge_.StartOpcUaServer(home_);
    EXPECT_FALSE(ps.OpcUa_server_enabled);
    // A push for a node that does not exist is ignored.
    bridge_.Set_new_val_to_perem(10, 999, 1, 1.0, 0, 0, 0);
}

TEST_F(OpcUaBridge, PortInUseEndsTheServerThreadWithALogLine) {
    AddTag("A1", false);
    // Another listener on the test's port (bound as the reservation of the port allows).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    const int yes = 1;
    ASSERT_EQ(::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    bridge_.StartOpcUaServer(TARVIK_OPCUA_LIB_DIR);
    ASSERT_TRUE(bridge_.Loaded());
    EXPECT_TRUE(peers::WaitUntil([&] { return !bridge_.Serving(); }));
    ::close(holder);
    const std::string line = "Ошибка Start OPC UA порт " + std::to_string(port_) + " занят или недоступен";
    EXPECT_TRUE(peers::WaitUntil([&] {
        for (const std::string& l : LogLines("log_service.txt"))
            if (l.find(line) != std::string::npos) return true;
        return false;
    }));
    // With the library loaded, a push for a node that does not exist is ignored.
    bridge_.Set_new_val_to_perem(10, 999, 1, 1.0, 0, 0, 0);
    bridge_.Set_new_quality_to_perem(999, 0x80000000u, 0, 0);
    bridge_.StopOpcUaServer();
    EXPECT_FALSE(bridge_.Loaded());
}

}  // namespace
}  // namespace tarvik::links
