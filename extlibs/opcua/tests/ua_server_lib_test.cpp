// The server library as its callers use it: loaded by name, built through its entry points, run
// on a thread of its own, against node-opcua clients (and tshark's dissector on the wire).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "platform/dynlib.h"
#include "tests/peers/free_port.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace {

using namespace std::chrono_literals;
using tarvik::peers::TPeerProcess;

using TCreate = void(std::int32_t, std::int32_t);
using TAddGroup = void(std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t);
using TAddPerem = void(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       const std::uint8_t*, std::int32_t);
using TServe = std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void (*)(std::int32_t),
                            const std::uint8_t*, std::int32_t);
using TGetRunning = bool(std::int32_t);
using TSetRunning = void(std::int32_t);
using TSetVal = void(std::int32_t, std::int32_t, std::int32_t, double, std::uint32_t, std::int64_t,
                     std::int64_t);
using TSetQuality = void(std::int32_t, std::uint32_t, std::int64_t, std::int64_t);
using TSetString = void(std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t, std::uint32_t,
                        std::int64_t, std::int64_t);

constexpr std::int64_t kUa1970 = 116444736000000000LL;
// 2026-01-02 03:04:05.678 UTC as milliseconds since 1970, and the same as an OPC UA time.
constexpr std::int64_t kSourceMs = 1767323045678LL;
constexpr std::int64_t kSourceUa = kSourceMs * 10000 + kUa1970;
constexpr std::int64_t kServerUa = kSourceUa + 10000 * 1000;  // a second later

void WriteCallback(std::int32_t) {}

// The next JSON line of the client (node-opcua writes its own log lines too), "" when none came
// within the wait.
std::string JsonLine(TPeerProcess& node) {
    const auto end = std::chrono::steady_clock::now() + tarvik::peers::kWaitBound;
    while (std::chrono::steady_clock::now() < end) {
        const std::string line = node.ReadLine(static_cast<int>(tarvik::peers::kWaitBound.count()));
        if (line.empty() || line.front() == '{') return line;
    }
    return "";
}

std::string Node() {
    const std::string node = tarvik::peers::FindProgram("node");
    return node.empty() ? "/usr/bin/node" : node;
}

// A name in a 100-byte buffer as the callers hand it over.
struct TNameBuffer {
    explicit TNameBuffer(const std::string& s) {
        std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 99), bytes);
    }
    std::uint8_t bytes[100] = {};
};

class TServerLib : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.Load("opc_ua4.so")) << lib_.LastError();
        for (const char* name :
             {"create_din_arrays", "add_new_group", "Add_new_perem", "UA_ServerNetworkLayerTCP_dll",
              "getrunning_bool", "setrunning_bool", "Set_new_val_to_perem", "Set_new_quality_to_perem",
              "Set_new_string_to_perem", "DLL_add", "Add_All_perem_to_serv"})
            ASSERT_NE(lib_.Symbol(name), nullptr) << name;
        create_ = lib_.Get<TCreate>("create_din_arrays");
        addGroup_ = lib_.Get<TAddGroup>("add_new_group");
        addPerem_ = lib_.Get<TAddPerem>("Add_new_perem");
        serve_ = lib_.Get<TServe>("UA_ServerNetworkLayerTCP_dll");
        getRunning_ = lib_.Get<TGetRunning>("getrunning_bool");
        setRunning_ = lib_.Get<TSetRunning>("setrunning_bool");
        setVal_ = lib_.Get<TSetVal>("Set_new_val_to_perem");
        setQuality_ = lib_.Get<TSetQuality>("Set_new_quality_to_perem");
        setString_ = lib_.Get<TSetString>("Set_new_string_to_perem");
        port_ = tarvik::peers::FreeLoopbackPort();
        endpoint_ = "opc.tcp://127.0.0.1:" + std::to_string(port_);
    }

    void TearDown() override { Stop(); }

    // 3 folders and 200 variables: type codes 0, 5, 10 and 11 in turn, folders in turn.
    void Build() {
        create_(200 + 3 + 30, 3 + 4);
        for (int g = 1; g <= 3; ++g) {
            const std::string name = "Group" + std::to_string(g);
            TNameBuffer b(name);
            addGroup_(static_cast<std::int32_t>(name.size()), 80000 + g, b.bytes, 100);
        }
        static const int kCodes[] = {0, 5, 10, 11};
        for (int i = 1; i <= 200; ++i) {
            const std::string name = "Tag" + std::to_string(i);
            TNameBuffer b(name);
            addPerem_(static_cast<std::int32_t>(name.size()), i, kCodes[(i - 1) % 4], 80001 + (i - 1) % 3, 1,
                      0, b.bytes, 100);
        }
    }

    void Start(bool password, const std::string& user = "", const std::string& pass = "") {
        std::uint8_t credentials[100] = {};
        std::copy(user.begin(), user.end(), credentials);
        std::copy(pass.begin(), pass.end(), credentials + user.size());
        std::memcpy(credentials_, credentials, sizeof credentials_);
        server_ = std::thread([this, password, ul = static_cast<std::int32_t>(user.size()),
                               pl = static_cast<std::int32_t>(pass.size())] {
            result_ = serve_(port_, password ? 1 : 0, ul, pl, &WriteCallback, credentials_, 100);
            returned_ = true;
        });
        ASSERT_TRUE(tarvik::peers::WaitUntil([&] { return getRunning_(1) || returned_; }));
        ASSERT_FALSE(returned_) << "server did not start: " << result_;
    }

    void Stop() {
        if (server_.joinable()) {
            setRunning_(0);
            server_.join();
        }
    }

    nlohmann::json Client(const nlohmann::json& job) {
        TPeerProcess node(Node(),
                          {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_, job.dump()});
        const std::string line = JsonLine(node);
        if (line.empty()) return {{"error", "no answer from node-opcua"}};
        return nlohmann::json::parse(line, nullptr, false);
    }

    tarvik::plat::TDynLib lib_;
    TCreate* create_ = nullptr;
    TAddGroup* addGroup_ = nullptr;
    TAddPerem* addPerem_ = nullptr;
    TServe* serve_ = nullptr;
    TGetRunning* getRunning_ = nullptr;
    TSetRunning* setRunning_ = nullptr;
    TSetVal* setVal_ = nullptr;
    TSetQuality* setQuality_ = nullptr;
    TSetString* setString_ = nullptr;
    int port_ = 0;
    std::string endpoint_;
    std::thread server_;
    std::atomic<bool> returned_{false};
    std::atomic<std::int32_t> result_{0};
    std::uint8_t credentials_[100] = {};
};

TEST_F(TServerLib, NodeOpcuaListsBrowsesAndReadsTheBuiltAddressSpace) {
    Build();
    tarvik::peers::TTsharkCapture capture(port_);
    Start(false);
    // Pushes from several threads at once, as the change handler makes them.
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            for (int i = 1 + t; i <= 200; i += 4) setVal_(0, i, i, i + 0.5, 0, kSourceUa, kServerUa);
        });
    for (auto& p : pushers) p.join();
    setVal_(0, 1, 1, 1.0, 0, kSourceUa, kServerUa);     // Boolean true
    setVal_(5, 2, -7, -7.0, 0, kSourceUa, kServerUa);   // Int32
    setVal_(10, 3, 12, 12.5, 0, kSourceUa, kServerUa);  // Double
    setQuality_(3, 0x80000000u, kSourceUa, kServerUa);  // bad, value kept
    const std::string text = "Насос 1";
    TNameBuffer tb(text);
    setString_(4, static_cast<std::int32_t>(text.size()), tb.bytes, 100, 0, kSourceUa, kServerUa);

    const nlohmann::json out =
        Client({{"endpoints", true},
                {"browse", {"ns=0;i=85", "ns=1;i=80001", "ns=1;i=80002", "ns=1;i=80003"}},
                {"read", {"ns=1;i=1", "ns=1;i=2", "ns=1;i=3", "ns=1;i=4", "ns=0;i=2256", "ns=0;i=2258"}},
                {"attributes", {"ns=1;i=2", "ns=1;i=80002"}}});
    ASSERT_FALSE(out.contains("error")) << out.dump();
    ASSERT_EQ(out["endpoints"].size(), 1u) << out.dump();
    EXPECT_EQ(out["endpoints"][0]["policy"], "http://opcfoundation.org/UA/SecurityPolicy#None");
    EXPECT_EQ(out["endpoints"][0]["mode"], 1);
    EXPECT_EQ(out["endpoints"][0]["tokens"][0]["type"], 0);  // anonymous
    EXPECT_EQ(out["servers"].size(), 1u);

    std::set<std::string> objects;
    for (const auto& r : out["browse"]["ns=0;i=85"]["refs"]) objects.insert(r["id"].get<std::string>());
    for (const char* id : {"ns=0;i=2253", "ns=1;i=80001", "ns=1;i=80002", "ns=1;i=80003"})
        EXPECT_TRUE(objects.count(id)) << id;
    std::set<std::string> variables;
    for (int g = 1; g <= 3; ++g) {
        const auto& folder = out["browse"]["ns=1;i=8000" + std::to_string(g)];
        EXPECT_EQ(folder["status"], 0);
        for (const auto& r : folder["refs"]) {
            variables.insert(r["id"].get<std::string>());
            EXPECT_EQ(r["cls"], 2);  // Variable
        }
    }
    EXPECT_EQ(variables.size(), 200u);
    EXPECT_TRUE(variables.count("ns=1;i=200"));

    const auto& read = out["read"];
    ASSERT_EQ(read.size(), 6u) << out.dump();
    EXPECT_EQ(read[0]["type"], 1);
    EXPECT_EQ(read[0]["value"], true);
    EXPECT_EQ(read[1]["type"], 6);
    EXPECT_EQ(read[1]["value"], -7);
    EXPECT_EQ(read[2]["type"], 11);
    EXPECT_EQ(read[2]["value"], 12.5);
    EXPECT_EQ(read[2]["status"], 0x80000000u);
    EXPECT_EQ(read[3]["type"], 12);
    EXPECT_EQ(read[3]["value"], "Насос 1");
    // Every attribute of a variable and of a folder.
    const auto& variable = out["attributes"][0];
    EXPECT_EQ(variable["statusCode"]["value"], 0) << variable.dump();
    EXPECT_EQ(variable["nodeClass"], 2);
    EXPECT_EQ(variable["browseName"]["name"], "Tag2");
    EXPECT_EQ(variable["displayName"]["text"], "Tag2");
    EXPECT_EQ(variable["dataType"], "ns=0;i=6");  // Int32 of type code 5
    EXPECT_EQ(variable["valueRank"], -1);
    EXPECT_EQ(variable["accessLevel"], 1);  // writes not allowed
    EXPECT_EQ(variable["historizing"], false);
    const auto& folder = out["attributes"][1];
    EXPECT_EQ(folder["nodeClass"], 1);
    EXPECT_EQ(folder["browseName"]["name"], "Group2");
    EXPECT_EQ(folder["eventNotifier"], 0);
    // The server's status as clients read it on connecting.
    EXPECT_EQ(read[4]["type"], 22);
    EXPECT_EQ(read[4]["value"]["state"], "Running") << read[4].dump();
    EXPECT_EQ(read[4]["value"]["buildInfo"]["productUri"], "urn:tarvik-vezur");
    EXPECT_EQ(read[5]["type"], 13);
    EXPECT_EQ(read[5]["status"], 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(read[i]["source"], kSourceMs) << i;
        EXPECT_EQ(read[i]["server"], kSourceMs + 1000) << i;
        if (i != 2) {
            EXPECT_EQ(read[i]["status"], 0) << i;
        }
    }

    Stop();
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    // The capture file is written behind the traffic: wait for the last answer of the client.
    std::string decoded;
    EXPECT_TRUE(tarvik::peers::WaitUntil(
        [&] {
            decoded = capture.Decode("opcua", "");
            return decoded.find("CloseSessionResponse") != std::string::npos;
        },
        tarvik::peers::kWaitBound, 200ms));
    capture.Stop();
    EXPECT_NE(decoded.find("ReadResponse"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("BrowseResponse"), std::string::npos);
    EXPECT_NE(decoded.find("GetEndpointsResponse"), std::string::npos);
    EXPECT_EQ(capture.BadProtocolFrames("opcua", tarvik::peers::TTsharkCapture::kWarning), "");
}

TEST_F(TServerLib, PasswordAccessLetsOnlyTheConfiguredUserIn) {
    Build();
    tarvik::peers::TTsharkCapture capture(port_);
    Start(true, "operator", "Secret-1");
    struct TCase {
        const char* what;
        nlohmann::json job;
        bool in;
    };
    const std::vector<TCase> cases = {
        {"anonymous", nlohmann::json::object(), false},
        {"wrong password", {{"user", "operator"}, {"password", "Secret-2"}}, false},
        {"right user", {{"user", "operator"}, {"password", "Secret-1"}, {"read", {"ns=1;i=3"}}}, true},
    };
    for (const auto& c : cases) {
        const nlohmann::json out = Client(c.job);
        EXPECT_EQ(out.contains("session"), c.in) << c.what << ": " << out.dump();
        if (c.in) {
            EXPECT_EQ(out["readCount"], 1) << out.dump();
        }
    }

    Stop();
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    // The refused and the accepted activations, with the encrypted user token, decode cleanly.
    std::string decoded;
    EXPECT_TRUE(tarvik::peers::WaitUntil(
        [&] {
            decoded = capture.Decode("opcua", "");
            return decoded.find("ReadResponse") != std::string::npos;
        },
        tarvik::peers::kWaitBound, 200ms));
    capture.Stop();
    EXPECT_NE(decoded.find("ActivateSessionRequest"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("ServiceFault"), std::string::npos) << decoded;
    EXPECT_EQ(capture.BadProtocolFrames("opcua", tarvik::peers::TTsharkCapture::kWarning), "");
}

TEST_F(TServerLib, StopReturnsWithinOneSecondAndClosesSessions) {
    Build();
    Start(false);
    TPeerProcess node(Node(), {std::string(TARVIK_OPCUA_PEER_DIR) + "/opcua_client.js", endpoint_,
                               nlohmann::json({{"hold", true}}).dump()});
    ASSERT_EQ(JsonLine(node), R"({"ready":true})");
    const auto asked = std::chrono::steady_clock::now();
    setRunning_(0);
    ASSERT_TRUE(tarvik::peers::WaitUntil([&] { return returned_.load(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(getRunning_(1));
    server_.join();
    EXPECT_EQ(JsonLine(node), R"({"closed":true})");
}

}  // namespace

namespace {

TEST(ServerLibBuilds, Opc_ua3IsTheSameLibraryWithItsOwnState) {
    tarvik::plat::TDynLib ua3;
    tarvik::plat::TDynLib ua4;
    ASSERT_TRUE(ua3.Load("opc_ua3.so")) << ua3.LastError();
    ASSERT_TRUE(ua4.Load("opc_ua4.so")) << ua4.LastError();
    for (const char* name :
         {"create_din_arrays", "add_new_group", "Add_new_perem", "UA_ServerNetworkLayerTCP_dll",
          "getrunning_bool", "setrunning_bool", "Set_new_val_to_perem", "Set_new_quality_to_perem",
          "Set_new_string_to_perem", "DLL_add", "Add_All_perem_to_serv"})
        EXPECT_NE(ua3.Symbol(name), nullptr) << name;
    // A running flag set in one is not seen by the other.
    ua4.Get<TSetRunning>("setrunning_bool")(1);
    EXPECT_TRUE(ua4.Get<TGetRunning>("getrunning_bool")(1));
    EXPECT_FALSE(ua3.Get<TGetRunning>("getrunning_bool")(1));
    ua4.Get<TSetRunning>("setrunning_bool")(0);
}

}  // namespace
