// tarviksrv with its OPC UA server on a loopback port against node-opcua clients: the folders of
// flat and group mode, a subscription that sees operators' commands, writes into the command
// path, refused writes and logins, the stop, and tshark's reading of the exchange.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/tshark_capture.h"

namespace tarvik::e2e {
namespace {

// Checks the daemon's OPC UA server from outside. Each test saves a project to `main.gpr` in a
// temporary home folder, starts tarviksrv on it as a separate process, then questions it through
// short-lived node-opcua client processes that take a JSON job and print JSON answers. Operators'
// commands go in over HTTP, so a value can be followed from the web port to a subscription and
// from an OPC UA write back to the web port. The project must be written before the daemon starts,
// and no client result counts until both `WaitFullStart` and `WaitListening` have succeeded.
std::string Node() {
    const std::string node = peers::FindProgram("node");
    return node.empty() ? "/usr/bin/node" : node;
}

// Skips other output until a line starts with '{'. An empty read ends the search early, and the
// caller then gets an object with "error", the key the tests look for. Parsing does not throw: a
// broken JSON line comes back as a discarded value.
nlohmann::json Line(peers::TPeerProcess& node) {
    for (int i = 0; i < 200; ++i) {
        const std::string line = node.ReadLine(45000);
        if (line.empty()) break;
        if (line.front() == '{') return nlohmann::json::parse(line, nullptr, false);
    }
    return {{"error", "no answer from node-opcua"}};
}

// Tests fill this by position, so the field order matters: {true, false, true} means group
// folders, read-only tags and a required login, while {} gives a flat, writable server with
// anonymous access.
struct TOptions {
    bool groups = false;
    bool writable = true;
    bool password = false;
};

class OpcUaDaemonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        webPort_ = peers::FreeLoopbackPort();
        diagPort_ = peers::FreeLoopbackPort();
        uaPort_ = peers::FreeLoopbackPort();
        endpoint_ = "opc.tcp://127.0.0.1:" + std::to_string(uaPort_);
    }

    // 50 internal tags (the second Cyrillic, the third discrete) in two groups of ten.
    void WriteProject(const TOptions& o) {
        // The store and settings of the test process serve only to produce the file; the daemon
        // reads its own copy from `main.gpr`.
        core::TStore& s = core::Store();
        s.Reset();
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort_;
        ps.Diag_web_enabled = true;
        ps.Diag_web_port = diagPort_;
        ps.OpcUa_server_enabled = true;
        ps.OpcUa_tag_flag = o.writable;
        ps.OpcUa_login_required = o.password;
        ps.OpcUa_login = "operator";
        ps.OpcUa_password = "секрет";
        ps.OpcUa_port = uaPort_;
        ps.OpcUa_layout_flag = o.groups;
        for (int i = 1; i <= 50; ++i) {
            // `Total` is raised before it is used as an index, so tags start at 1 and tag i is the
            // node "ns=1;i=<i>" that the tests address.
            core::Tx2& t = s.Tags[++s.Total];
            t.perem = i == 1 ? "Pump_1" : i == 2 ? "Насос_2" : i == 3 ? "Valve_3" : "T" + std::to_string(i);
            t.slot = core::kSlotInternal;
            t.diskr_perem = i == 3;
            t.analog_perem = i != 3;
            t.Text = "0";
            // Tags 1-10 and 11-20 form the two groups; tags 21-50 have no group, which matters in
            // group mode.
            t.Obj_Rus_Name = i <= 10 ? "Котельная" : i <= 20 ? "Насосная" : "";
            t.Pod_Group = t.Obj_Rus_Name.empty() ? "" : "Общее";
        }
        const bool written = core::WriteProjectFileAt(home_ / "main.gpr", false);
        // Both globals are cleared before the result is checked, so a failed write leaves no tags
        // behind for the next test.
        s.Reset();
        ps.Reset();
        if (!written) throw std::runtime_error("main.gpr not written");
    }

    // Runs one job in a client process of its own and returns its first JSON answer only. A
    // subscription answers twice, so its test drives the process itself.
    nlohmann::json Client(const nlohmann::json& job) {
        peers::TPeerProcess node(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_, job.dump()});
        return Line(node);
    }

    // The OPC UA server's own thread binds its port, which may come after the full start: true
    // once a client's session request gets an answer (a session or its refusal).
    bool WaitListening() {
        return peers::WaitUntil([&] { return !Client(nlohmann::json::object()).contains("error"); },
                                peers::kWaitBound, 200ms);
    }

    const TTestHome home_{"opcua"};  // first member: outlives the server in it
    int webPort_ = 0;
    int diagPort_ = 0;
    int uaPort_ = 0;
    std::string endpoint_;
    std::unique_ptr<TDaemon> daemon_;
};

TEST_F(OpcUaDaemonTest, FlatModeSubscriptionCommandsAndWrites) {
    WriteProject({});
    // Capturing starts before the daemon so that the exchange is recorded from the first
    // connection.
    peers::TTsharkCapture capture(uaPort_);
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    ASSERT_TRUE(WaitListening());
    httplib::Client diag = peers::LoopbackClient(diagPort_);
    // The log of tag writes is switched on before any command, since `write_to_tags.txt` is
    // checked at the end.
    const auto on = diag.Get("/log.php?write_to_tags=1");
    ASSERT_TRUE(on && on->status == 200);

    const nlohmann::json browse = Client({{"browse", {"ns=0;i=85", "ns=1;i=80000"}}, {"read", {"ns=1;i=2"}}});
    ASSERT_FALSE(browse.contains("error")) << browse.dump();
    std::set<std::string> folders;
    // Objects (ns=0;i=85) also holds standard nodes of namespace 0; the prefix test keeps only the
    // server's own folders.
    for (const auto& r : browse["browse"]["ns=0;i=85"]["refs"])
        if (r["id"].get<std::string>().rfind("ns=1;", 0) == 0) folders.insert(r["id"].get<std::string>());
    EXPECT_EQ(folders, std::set<std::string>{"ns=1;i=80000"});
    std::set<std::string> names;
    for (const auto& r : browse["browse"]["ns=1;i=80000"]["refs"]) names.insert(r["name"].get<std::string>());
    EXPECT_EQ(names.size(), 50u);
    EXPECT_TRUE(names.count("Насос_2")) << browse.dump();

    nlohmann::json nodes = nlohmann::json::array();
    for (int i = 1; i <= 50; ++i) nodes.push_back("ns=1;i=" + std::to_string(i));
    peers::TPeerProcess sub(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_,
                                     nlohmann::json({{"subscribe", {{"nodes", nodes}, {"interval", 200},
                                                                    {"changes", 2}, {"timeoutMs", 30000}}}})
                                         .dump()});
    // The commands wait for this answer; sent earlier, they could change the tags before the
    // subscription watches them.
    ASSERT_EQ(Line(sub).value("subscribed", false), true);
    const auto sent = std::chrono::system_clock::now();
    ASSERT_EQ(PostCommand(webPort_, "Pump_1", "42.5"), 200);
    ASSERT_EQ(PostCommand(webPort_, "T7", "??"), 200);
    const nlohmann::json got = Line(sub);
    ASSERT_FALSE(got.contains("error")) << got.dump();
    const auto& changes = got["subscribe"]["changes"];
    ASSERT_EQ(changes.size(), 2u) << got.dump();
    EXPECT_EQ(changes[0]["node"], "ns=1;i=1");
    EXPECT_EQ(changes[0]["value"], 42.5);
    EXPECT_EQ(changes[0]["status"], 0);
    EXPECT_FALSE(changes[0]["source"].is_null());
    EXPECT_FALSE(changes[0]["server"].is_null());
    // Within one publishing interval of the command (and the time the command took).
    const auto sentMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(sent.time_since_epoch()).count();
    // Both times are milliseconds since the epoch: the change must be seen less than 2700 ms after
    // `sent`, which was taken before the first POST.
    EXPECT_LT(changes[0]["at"].get<std::int64_t>() - sentMs, 200 + 2500) << got.dump();
    EXPECT_EQ(changes[1]["node"], "ns=1;i=7");
    EXPECT_EQ(changes[1]["status"], 0x80000000u);

    // Results come in the order of the writes. Tag 3 is discrete and takes a Boolean; tag 4 is
    // analog, so the same Boolean is refused with BadTypeMismatch (0x80740000).
    const nlohmann::json w = Client({{"write",
                                      {{{"node", "ns=1;i=1"}, {"type", "Double"}, {"value", 12.5}},
                                       {{"node", "ns=1;i=3"}, {"type", "Boolean"}, {"value", true}},
                                       {{"node", "ns=1;i=4"}, {"type", "Boolean"}, {"value", true}}}}});
    EXPECT_EQ(w["write"], nlohmann::json({0, 0, 0x80740000u})) << w.dump();
    EXPECT_EQ(WaitForTexts(webPort_, {{"Pump_1", "12.5"}, {"Valve_3", "1"}}), "");
    const std::string log = ReadFileBytes(home_ / "write_to_tags.txt");
    EXPECT_NE(log.find("Pump_1 Val=12.5"), std::string::npos) << log;
    EXPECT_NE(log.find("Valve_3 Val=1"), std::string::npos) << log;
    // The space after "T4" keeps T40 to T49 from matching.
    EXPECT_EQ(log.find("T4 "), std::string::npos) << log;

    EXPECT_EQ(daemon_->Stop(), 0);
    if (capture.Capturing()) {
        std::string decoded;
        // Decoding is repeated because captured packets may show up late. The writes are the last
        // job, so once their response is visible the earlier publish responses should be in
        // `decoded` too.
        EXPECT_TRUE(peers::WaitUntil(
            [&] {
                decoded = capture.Decode("opcua", "");
                return decoded.find("WriteResponse") != std::string::npos;
            },
            peers::kWaitBound, 200ms));
        capture.Stop();
        EXPECT_NE(decoded.find("PublishResponse"), std::string::npos);
        EXPECT_EQ(capture.BadProtocolFrames("opcua", peers::TTsharkCapture::kWarning), "");
    }
    // The server thread ended with the program: nobody listens any more.
    EXPECT_TRUE(Client(nlohmann::json::object()).contains("error"));
}

TEST_F(OpcUaDaemonTest, GroupModeReadOnlyAndPasswordAccess) {
    WriteProject({true, false, true});
    daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
    ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    ASSERT_TRUE(WaitListening());
    // "sessionError" means the server answered and refused the login; "error" would mean no usable
    // answer.
    EXPECT_TRUE(Client(nlohmann::json::object()).contains("sessionError"));  // anonymous
    const nlohmann::json out = Client({{"user", "operator"},
                                       {"password", "секрет"},
                                       {"browse", {"ns=0;i=85", "ns=1;i=80001", "ns=1;i=80002"}},
                                       {"write", {{{"node", "ns=1;i=1"}, {"type", "Double"}, {"value", 3.0}}}}});
    ASSERT_FALSE(out.contains("error")) << out.dump();
    std::set<std::string> folders;
    for (const auto& r : out["browse"]["ns=0;i=85"]["refs"])
        if (r["id"].get<std::string>().rfind("ns=1;", 0) == 0) folders.insert(r["id"].get<std::string>());
    // In group mode each object name gets its own folder, numbered from 80001, and the flat folder
    // 80000 is absent.
    EXPECT_TRUE(folders.count("ns=1;i=80001") && folders.count("ns=1;i=80002")) << out.dump();
    EXPECT_FALSE(folders.count("ns=1;i=80000"));
    std::size_t members = 0;
    for (const char* f : {"ns=1;i=80001", "ns=1;i=80002"}) members += out["browse"][f]["refs"].size();
    EXPECT_EQ(members, 20u) << out.dump();  // the tags of no group are not published
    // The login is valid here, so the refusal comes from the project's read-only setting, not from
    // the session.
    EXPECT_EQ(out["write"], nlohmann::json({0x803B0000u}));  // BadNotWritable
    EXPECT_EQ(daemon_->Stop(), 0);
}

}  // namespace
}  // namespace tarvik::e2e
