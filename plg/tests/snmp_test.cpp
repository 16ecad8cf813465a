// The SNMP driver against Debian's snmpd: the settings it takes, every version and security level
// through plghost, the batching on the wire (tshark), an agent that stops and comes back, and
// replies that must not count (error status, another request id, cut short) through a proxy.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "links/plugin_api.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "plg/frame/frame.h"
#include "plg/snmp/snmp_driver.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/snmpd_peer.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _StartPolling(const char16_t*);
std::int32_t _StopPolling();
std::int32_t _GetValByNumber(std::int32_t, std::int32_t*, double*, std::int32_t*, double*, std::uint16_t*,
                             std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*, std::uint16_t*,
                             std::uint16_t*);
}

namespace tarvik::plg {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using peers::TSnmpdPeer;

std::string Param(const std::string& name, const std::string& value) {
    return R"({"Name":")" + name + R"(","Value":")" + value + R"("})";
}

struct TTag {
    std::string name, oid, type;
};

std::string SnmpDevice(const std::string& name, int port, const std::vector<std::string>& params,
                       const std::vector<TTag>& tags) {
    std::string out = R"({"Driver_Name":"SNMP","Params":[)" + Param("Name_dev", name) + "," +
                      Param("IP_addr", "127.0.0.1") + "," + Param("Port", std::to_string(port));
    for (const std::string& p : params) out += "," + p;
    out += R"(],"tags":[)";
    for (std::size_t i = 0; i < tags.size(); ++i)
        out += (i ? "," : "") + std::string(R"({"Name":")") + tags[i].name + R"(","OID":")" + tags[i].oid +
               R"(","Type_tag":")" + tags[i].type + R"("})";
    return out + "]}";
}

std::string Config(const std::vector<std::string>& devices) {
    std::string out = R"({"devices":[)";
    for (std::size_t i = 0; i < devices.size(); ++i) out += (i ? "," : "") + devices[i];
    return out + R"(],"Conf":{}})";
}

// The four objects every device of the version test reads.
const std::vector<TTag> kFour = {{"uptime", TSnmpdPeer::kOidUpTime, "double"},
                                 {"answer", TSnmpdPeer::kOidInteger, "int32"},
                                 {"number_text", std::string(".") + TSnmpdPeer::kOidNumberText, "double"},
                                 {"text", TSnmpdPeer::kOidText, "double"}};

// ---------------------------------------------------------------- settings

TEST(SnmpSettings, IdentifiersTypesVersionsAndTimeOut) {
    struct TOid {
        const char* text;
        bool ok;
        std::size_t parts;
    } oids[] = {{"1.3.6.1.2.1.1.3.0", true, 9}, {".1.3.6.1.4.1.99999.1.0", true, 9}, {"1.3", true, 2},
                {"1", false, 0},     {"", false, 0},  {".", false, 0},     {"1..3", false, 0},
                {"1.3.a", false, 0}, {"1.3.", false, 0}, {"1.3.4294967296", false, 0}, {"sysUpTime.0", false, 0}};
    for (const TOid& o : oids) {
        std::vector<std::uint64_t> parts;
        EXPECT_EQ(ParseNumericOid(o.text, parts), o.ok) << o.text;
        if (o.ok) {
            EXPECT_EQ(parts.size(), o.parts) << o.text;
        }
    }
    EXPECT_EQ(SnmpTagType("bool"), 0);
    EXPECT_EQ(SnmpTagType("int32"), 5);
    EXPECT_EQ(SnmpTagType("double"), 10);
    EXPECT_EQ(SnmpTagType("string"), 10);

    struct TVersion {
        const char* text;
        std::int32_t version;
    } versions[] = {{"ver_01", 0}, {"ver_02", 1}, {"ver_03", 3}, {"", 0}, {"ver_2", 0}, {"VER_03", 0}};
    for (const TVersion& v : versions) {
        Tsnmp_poll rec;
        rec.Version_snmp = v.text;
        EXPECT_EQ(SnmpTargetOf(rec).version, v.version) << v.text;
    }
    for (const auto& [configured, used] : std::map<int, int>{{0, 5000}, {-3, 5000}, {1500, 1500}, {20000, 20000}}) {
        Tsnmp_poll rec;
        rec.Timeout_snmp = configured;
        EXPECT_EQ(SnmpTargetOf(rec).timeoutMs, used) << configured;
    }
    // Texts that name no choice leave the client's defaults: no security, MD5, DES.
    Tsnmp_poll rec;
    rec.V3Flags_snmp = "None";
    rec.V3Auth_snmp = "None";
    rec.V3Priv_snmp = "None";
    const TSnmpTarget t = SnmpTargetOf(rec);
    EXPECT_EQ(t.securityLevel, 0);
    EXPECT_EQ(t.auth, TSnmpAuth::MD5);
    EXPECT_EQ(t.priv, TSnmpPriv::DES);

    // Numbers from texts are read with "."; anything else is no number.
    double n = 0;
    EXPECT_TRUE(SnmpTextNumber("3.25", n));
    EXPECT_DOUBLE_EQ(n, 3.25);
    EXPECT_TRUE(SnmpTextNumber(" -7 ", n));
    EXPECT_DOUBLE_EQ(n, -7);
    for (const char* no : {"abc", "3,25", "", "1.2.3"}) EXPECT_FALSE(SnmpTextNumber(no, n)) << no;
}

// ---------------------------------------------------------------- plghost through every version

struct TPlghostRun {
    std::vector<std::string> lines;
    std::map<int, std::pair<double, int>> last;  // tag -> the last value and quality it showed
};

TPlghostRun RunPlghost(const fs::path& folder, const std::string& config, const std::string& seconds) {
    std::ofstream(folder / "conf.json", std::ios::binary) << config;
    peers::TPeerProcess process(PLGHOST_PATH, {PLG_ANYPLUG_PATH, "--config", (folder / "conf.json").string(),
                                               "--folder", folder.string(), "--poll", seconds});
    TPlghostRun run;
    for (std::string line; !(line = process.ReadLine(30000)).empty();) {
        run.lines.push_back(line);
        // "value N ival=.. fval=F quality=Q ..." and "callback N ival=.. fval=F quality=Q ..."
        for (const char* head : {"value ", "callback "}) {
            if (!line.starts_with(head)) continue;
            const auto words = rtl::SplitString(line.substr(std::string(head).size()), ' ');
            if (words.size() < 4) continue;
            run.last[rtl::StrToIntDef(words[0], -1)] = {rtl::StrToFloatDef(words[2].substr(5), -1),
                                                        rtl::StrToIntDef(words[3].substr(8), -1)};
        }
    }
    process.Stop(15, 10000);
    return run;
}

class SnmpAgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("tarvik_snmp_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        _StopPolling();
        PlgModule().Reset();
        if (!HasFailure()) fs::remove_all(folder_);
    }
    std::string Log(int thread) const {
        std::string text;
        rtl::ReadTextFile(folder_ / ("Thread" + std::to_string(thread) + ".txt"), text);
        return text;
    }

    fs::path folder_;
    TSnmpdPeer agent_;
};

TEST_F(SnmpAgentTest, PlghostShowsUpTimeNumbersAndABadTextThroughEveryVersionAndSecurityLevel) {
    const int port = agent_.Port();
    const std::string community = Param("Community", TSnmpdPeer::kCommunity);
    std::vector<std::string> devices = {
        SnmpDevice("v1", port, {Param("Version", "ver_01"), community, Param("Max_zap_in_packet", "4")}, kFour),
        SnmpDevice("v2c", port, {Param("Version", "ver_02"), community, Param("Max_zap_in_packet", "3")}, kFour),
    };
    for (const TSnmpdPeer::TUser& u : TSnmpdPeer::kUsers)
        devices.push_back(SnmpDevice(u.name, port,
                                     {Param("Version", "ver_03"), Param("V3Flags", u.level), Param("V3Auth", u.auth),
                                      Param("V3Priv", u.priv), Param("User", u.name), Param("Password", u.password),
                                      Param("PrivPassword", u.privPassword), Param("Max_zap_in_packet", "0")},
                                     kFour));
    // Debian's net-snmp has no 3DES: the device says so once and its tags stay bad.
    devices.push_back(SnmpDevice("des3", port,
                                 {Param("Version", "ver_03"), Param("V3Flags", "AuthPriv"), Param("V3Auth", "AuthMD5"),
                                  Param("V3Priv", "Priv3DES"), Param("User", "mdDes"), Param("Password", "md5password2"),
                                  Param("PrivPassword", "despassword2")},
                                 kFour));
    const TPlghostRun run = RunPlghost(folder_, Config(devices), "3");
    ASSERT_TRUE(std::find(run.lines.begin(), run.lines.end(), "tags: 24") != run.lines.end());
    for (int d = 0; d < 5; ++d) {
        SCOPED_TRACE(d);
        const auto at = [&](int k) { return run.last.count(d * 4 + k) ? run.last.at(d * 4 + k) : std::pair{-1.0, -1}; };
        EXPECT_EQ(at(0).second, 192);
        EXPECT_GT(at(0).first, 0);  // sysUpTime in hundredths of a second
        EXPECT_EQ(at(1), (std::pair{42.0, 192}));
        EXPECT_EQ(at(2), (std::pair{3.25, 192}));
        EXPECT_EQ(at(3).second, 0);  // "abc" is no number
    }
    for (int k = 20; k < 24; ++k) EXPECT_EQ(run.last.at(k).second, 0) << k;
    const std::string log = Log(6);
    EXPECT_NE(log.find("SNMP des3: шифрование 3DES не поддерживается библиотекой net-snmp, теги недостоверны"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("3DES", log.find("3DES") + 4), std::string::npos) << "logged once: " << log;
}

// ---------------------------------------------------------------- the driver in process

struct TValue {
    double fval = 0;
    std::int32_t quality = -1;
};

TValue Value(std::int32_t nom_t) {
    TValue v;
    std::int32_t ival = 0;
    double ts = 0;
    std::uint16_t w[7];
    _GetValByNumber(nom_t, &ival, &v.fval, &v.quality, &ts, &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6]);
    return v;
}

bool AllQuality(std::int32_t from, std::int32_t to, std::int32_t quality, std::chrono::milliseconds bound = 30s) {
    return peers::WaitUntil([&] {
        for (std::int32_t i = from; i < to; ++i)
            if (Value(i).quality != quality) return false;
        return true;
    }, bound);
}

void StartPlugin(const fs::path& folder, const std::string& config) {
    PlgModule().Reset();
    const std::u16string f = rtl::Utf8ToUtf16(folder.string() + "/");
    _Initdll(f.c_str());
    _LoadConfigFromStr(rtl::Utf8ToUtf16(config).c_str());
    ASSERT_EQ(_StartPolling(f.c_str()), 0);
}

TEST_F(SnmpAgentTest, FiveTagsGoAsRequestsOfFourAndOneAndAStoppedAgentTurnsThemBadWithinACycle) {
    peers::TTsharkCapture capture(agent_.Port(), "udp");
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    std::vector<TTag> five = kFour;
    five.erase(five.begin() + 3);  // numbers only
    five.push_back({"answer2", TSnmpdPeer::kOidInteger, "int32"});
    five.push_back({"flag", TSnmpdPeer::kOidInteger, "bool"});
    ASSERT_NO_FATAL_FAILURE(StartPlugin(
        folder_, Config({SnmpDevice("five", agent_.Port(),
                                    {Param("Version", "ver_02"), Param("Community", TSnmpdPeer::kCommunity),
                                     Param("Max_zap_in_packet", "4"), Param("Interval", "1"), Param("Timeout", "1000")},
                                    five)})));
    ASSERT_TRUE(AllQuality(0, 5, 192));
    EXPECT_DOUBLE_EQ(Value(3).fval, 42);

    // Two cycles on the wire: each a GetRequest of 4 objects, then one of 1.
    ASSERT_TRUE(capture.WaitForFields("snmp", "snmp.get_request_element", 4, 30000));
    capture.Stop();
    std::vector<std::size_t> sizes;
    for (const peers::TDissectedPdu& pdu : capture.Dissect("snmp", "snmp"))
        if (!pdu.Values("snmp.get_request_element").empty()) sizes.push_back(pdu.Values("snmp.name").size());
    ASSERT_GE(sizes.size(), 4u);
    const std::size_t first = sizes[0] == 4 ? 0 : 1;  // the capture may begin inside a cycle
    for (std::size_t i = first; i + 1 < sizes.size(); i += 2) {
        EXPECT_EQ(sizes[i], 4u) << i;
        EXPECT_EQ(sizes[i + 1], 1u) << i;
    }
    EXPECT_EQ(capture.BadFrames("snmp", peers::TTsharkCapture::kWarning), "");

    // A cycle here lasts at most two time-outs and the pause: every tag bad within a few seconds.
    agent_.Stop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(AllQuality(0, 5, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 8s);
    EXPECT_DOUBLE_EQ(Value(1).fval, 42);  // a bad tag keeps its last good value
    ASSERT_TRUE(agent_.Start());
    EXPECT_TRUE(AllQuality(0, 5, 192));
    EXPECT_NE(Log(1).find("SNMP five: нет ответа"), std::string::npos) << Log(1);
}

// The localized key (hexadecimal) of a password for the agent's engine, as an engineer takes it
// from the agent's documentation or a key tool.
std::string LocalizedKeyHex(const oid* hash, const std::string& password) {
    std::vector<u_char> engine = {0x80, 0x00, 0x1F, 0x88, 0x04};
    for (const char c : std::string(TSnmpdPeer::kEngineIdText)) engine.push_back(static_cast<u_char>(c));
    u_char ku[SNMP_MAXBUF_SMALL];
    size_t kuLen = sizeof ku;
    u_char kul[SNMP_MAXBUF_SMALL];
    size_t kulLen = sizeof kul;
    if (generate_Ku(hash, USM_AUTH_PROTO_SHA_LEN, reinterpret_cast<const u_char*>(password.data()), password.size(),
                    ku, &kuLen) != SNMPERR_SUCCESS ||
        generate_kul(hash, USM_AUTH_PROTO_SHA_LEN, engine.data(), engine.size(), ku, kuLen, kul, &kulLen) !=
            SNMPERR_SUCCESS)
        return "";
    std::string hex = "0x";
    for (size_t i = 0; i < kulLen; ++i) hex += rtl::IntToHex(kul[i], 2);
    return hex;
}

TEST_F(SnmpAgentTest, LocalizedKeysStandForThePasswords) {
    const TSnmpdPeer::TUser& u = TSnmpdPeer::kUsers[1];  // authPriv SHA with AES
    const std::string authKey = LocalizedKeyHex(usmHMACSHA1AuthProtocol, u.password);
    const std::string privKey = LocalizedKeyHex(usmHMACSHA1AuthProtocol, u.privPassword);
    ASSERT_FALSE(authKey.empty());
    const auto device = [&](const std::string& name, const std::string& auth, const std::string& priv) {
        return SnmpDevice(name, agent_.Port(),
                          {Param("Version", "ver_03"), Param("V3Flags", u.level), Param("V3Auth", u.auth),
                           Param("V3Priv", u.priv), Param("User", u.name), Param("Password", "wrong-password"),
                           Param("PrivPassword", "wrong-password"), Param("AuthKey", auth), Param("PrivKey", priv),
                           Param("Interval", "0"), Param("Timeout", "1000")},
                          {{"answer", TSnmpdPeer::kOidInteger, "int32"}});
    };
    // A key that is no hexadecimal text: one log line, the tag stays bad.
    ASSERT_NO_FATAL_FAILURE(StartPlugin(folder_, Config({device("keys", authKey, privKey), device("nohex", "xyz", privKey)})));
    ASSERT_TRUE(AllQuality(0, 1, 192));
    EXPECT_DOUBLE_EQ(Value(0).fval, 42);
    EXPECT_TRUE(peers::WaitUntil([&] { return Log(2).find("AuthKey не является шестнадцатеричным ключом") != std::string::npos; }))
        << Log(2);
    EXPECT_EQ(Value(1).quality, 0);
}

// A UDP relay between the driver and the agent that can spoil the agent's replies.
class TSpoilingRelay {
  public:
    enum class TMode { Pass, ForeignRequestId, Truncated };

    explicit TSpoilingRelay(int agentPort) : agentPort_(agentPort) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        up_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~TSpoilingRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
        ::close(up_);
    }
    int Port() const { return port_; }
    void SetMode(TMode m) { mode_ = m; }

  private:
    // The request id of an SNMPv2c message: SEQUENCE { version, community, PDU { request-id ... } }.
    static bool RequestIdAt(const std::vector<std::uint8_t>& m, std::size_t& at, std::size_t& len) {
        std::size_t p = 0;
        const auto header = [&](bool enter) {
            if (p + 2 > m.size()) return false;
            ++p;  // the tag
            std::size_t l = m[p++];
            if (l & 0x80) {
                const std::size_t n = l & 0x7F;
                l = 0;
                for (std::size_t i = 0; i < n && p < m.size(); ++i) l = l << 8 | m[p++];
            }
            len = l;
            if (!enter) p += l;
            return p <= m.size();
        };
        if (!header(true) || !header(false) || !header(false) || !header(true)) return false;
        const std::size_t idHeader = p;
        if (!header(true)) return false;
        at = p;
        return idHeader < p && len > 0;
    }
    void Run() {
        sockaddr_in client{};
        sockaddr_in agent{};
        agent.sin_family = AF_INET;
        agent.sin_port = htons(static_cast<std::uint16_t>(agentPort_));
        agent.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<std::uint8_t> buf(65536);
        while (!stop_) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {up_, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            if (p[0].revents & POLLIN) {
                socklen_t len = sizeof client;
                const ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&client), &len);
                if (n > 0) ::sendto(up_, buf.data(), static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&agent), sizeof agent);
            }
            if (p[1].revents & POLLIN) {
                const ssize_t n = ::recv(up_, buf.data(), buf.size(), 0);
                if (n <= 0) continue;
                std::vector<std::uint8_t> reply(buf.begin(), buf.begin() + n);
                std::size_t at = 0, len = 0;
                if (mode_ == TMode::ForeignRequestId && RequestIdAt(reply, at, len)) reply[at + len - 1] ^= 0x5A;
                if (mode_ == TMode::Truncated) reply.resize(reply.size() - 3);
                ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof client);
            }
        }
    }

    int agentPort_;
    int port_ = 0;
    int fd_ = -1, up_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<TMode> mode_{TMode::Pass};
    std::thread thread_;
};

TEST_F(SnmpAgentTest, AnErrorStatusAForeignRequestIdAndACutReplyMakeTheBatchBad) {
    TSpoilingRelay relay(agent_.Port());
    const std::vector<TTag> pair = {{"answer", TSnmpdPeer::kOidInteger, "int32"},
                                    {"missing", "1.3.6.1.4.1.99999.9.0", "double"}};
    const auto device = [&](const std::string& name, const std::string& version, int port) {
        return SnmpDevice(name, port,
                          {Param("Version", version), Param("Community", TSnmpdPeer::kCommunity),
                           Param("Max_zap_in_packet", "2"), Param("Interval", "0"), Param("Timeout", "700")},
                          pair);
    };
    // SNMPv1 answers an unknown object with noSuchName: the whole batch is bad. SNMPv2c answers it
    // with NoSuchObject: that object alone is bad. A "Version" that is neither "ver_02" nor
    // "ver_03" is SNMPv1. The third device goes through the relay.
    ASSERT_NO_FATAL_FAILURE(StartPlugin(folder_, Config({device("v1", "ver_01", agent_.Port()),
                                                         device("v2c", "ver_02", agent_.Port()),
                                                         device("relayed", "ver_02", relay.Port()),
                                                         device("odd", "whatever", agent_.Port())})));
    ASSERT_TRUE(AllQuality(2, 3, 192));
    ASSERT_TRUE(AllQuality(4, 5, 192));
    EXPECT_DOUBLE_EQ(Value(2).fval, 42);
    for (const int bad : {0, 1, 3, 5, 6, 7}) EXPECT_EQ(Value(bad).quality, 0) << bad;
    for (const int thread : {1, 4})
        EXPECT_TRUE(peers::WaitUntil([&] { return Log(thread).find("ошибка агента: (noSuchName)") != std::string::npos; }))
            << Log(thread);

    for (const auto mode : {TSpoilingRelay::TMode::ForeignRequestId, TSpoilingRelay::TMode::Truncated}) {
        relay.SetMode(mode);
        EXPECT_TRUE(AllQuality(4, 5, 0)) << static_cast<int>(mode);
        relay.SetMode(TSpoilingRelay::TMode::Pass);
        EXPECT_TRUE(AllQuality(4, 5, 192)) << static_cast<int>(mode);
    }
}

}  // namespace
}  // namespace tarvik::plg
