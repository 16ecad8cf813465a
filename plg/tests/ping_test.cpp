// The ping driver: the echo-reply check on its own, and plghost inside a network namespace that
// the test makes (loopback up, 198.18.0.0/24 routed into it; nothing leaves it): 127.0.0.1
// answers, 198.18.0.77 never does.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "platform/rtl/textfile.h"
#include "plg/frame/frame.h"
#include "plg/ping/icmp_echo.h"
#include "plg/ping/ping_driver.h"
#include "tests/peers/peer_process.h"

namespace tarvik::plg {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The request turned into the reply an echo server sends back.
std::vector<std::uint8_t> ReplyTo(std::vector<std::uint8_t> request) {
    request[0] = 0;
    request[2] = request[3] = 0;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < request.size(); i += 2) sum += static_cast<std::uint32_t>(request[i] << 8 | request[i + 1]);
    if (request.size() % 2) sum += static_cast<std::uint32_t>(request.back() << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    request[2] = static_cast<std::uint8_t>(~sum >> 8);
    request[3] = static_cast<std::uint8_t>(~sum);
    return request;
}

std::vector<std::uint8_t> WithIpHeader(const std::vector<std::uint8_t>& icmp, std::uint8_t protocol = 1) {
    const std::uint8_t header[] = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, protocol, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
    std::vector<std::uint8_t> ip(std::begin(header), std::end(header));
    ip.resize(sizeof header + icmp.size());
    std::copy(icmp.begin(), icmp.end(), ip.begin() + sizeof header);
    return ip;
}

TEST(IcmpEcho, OnlyTheReplyToTheRequestJustSentCounts) {
    const std::vector<std::uint8_t> payload = {'a', 'b', 'c'};  // an odd length
    const auto request = BuildEchoRequest(0x1234, 7, payload);
    ASSERT_EQ(request.size(), 11u);
    EXPECT_EQ(request[0], 8);
    const auto reply = ReplyTo(request);
    auto otherId = ReplyTo(BuildEchoRequest(0x1235, 7, payload));
    auto otherSeq = ReplyTo(BuildEchoRequest(0x1234, 8, payload));
    const auto ipReply = WithIpHeader(reply);
    auto badSum = reply;
    badSum[9] ^= 1;
    struct TCase {
        const char* what;
        std::vector<std::uint8_t> data;
        bool withIp, checkId, accepted;
    } cases[] = {
        {"the reply", reply, false, true, true},
        {"the reply after its IP header", ipReply, true, true, true},
        {"the request itself (loopback shows it to raw sockets)", WithIpHeader(request), true, true, false},
        {"another client's identifier", WithIpHeader(otherId), true, true, false},
        {"another identifier on a datagram socket (the kernel's own)", otherId, false, false, true},
        {"a reply to an earlier request", otherSeq, false, false, false},
        {"a wrong checksum", badSum, false, true, false},
        {"not ICMP", WithIpHeader(reply, 17), true, true, false},
        {"an IP header alone", std::vector<std::uint8_t>(ipReply.begin(), ipReply.begin() + 20), true, true, false},
        {"cut inside the echo header", std::vector<std::uint8_t>(reply.begin(), reply.begin() + 7), false, true, false},
        {"an IP header longer than the datagram", {0x4F, 0, 0, 0, 0, 0, 0, 0, 64, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         true, true, false},
        {"nothing", {}, false, true, false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsEchoReply(c.data.data(), c.data.size(), c.withIp, c.checkId, 0x1234, 7), c.accepted) << c.what;
}

TEST(PingConfig, HostsValueOfAnAnswerAndTimeOuts) {
    const TJson device = TJson::parse(
        R"({"Driver_Name":"ping","Params":[{"Name":"Name_dev","Value":"p"},{"Name":"interval","Value":"10"},)"
        R"({"Name":"ping_OK_value","Value":"0"},{"Name":"repeat_count","Value":"-2"}],)"
        R"("tags":[{"Name":"a","IP":"10.0.0.1","Timeout":"2000"},{"Name":"b","IP":"gw.local","Timeout":8000}]})");
    TPing_poll rec;
    ReadPingConfig(device, rec);
    EXPECT_EQ(rec.Name, "p");
    EXPECT_EQ(rec.Interval, 10);
    EXPECT_EQ(rec.Ping_OK_Val, 0);
    EXPECT_EQ(rec.Povtor_Zapros, 1);
    EXPECT_EQ(rec.RTU_TCP, kModeNone);
    ASSERT_EQ(rec.Kol_Params, 2);
    EXPECT_EQ(rec.Ping_poll_arr[1].IP_addr, "gw.local");
    EXPECT_EQ(rec.Ping_poll_arr[1].timeout, 8000);
    for (const char* other : {"1", "2", "x"}) {
        TPing_poll r;
        ReadPingConfig(TJson::parse(std::string(R"({"Params":[{"Name":"ping_OK_value","Value":")") + other + "\"}]}"), r);
        EXPECT_EQ(r.Ping_OK_Val, 1) << other;
    }
}

// ---------------------------------------------------------------- plghost in a network namespace

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

bool NamespacesWork() {
    return std::system("unshare -n true >/dev/null 2>&1") == 0;
}

std::string Param(const std::string& name, const std::string& value) {
    return R"({"Name":")" + name + R"(","Value":")" + value + R"("})";
}

std::string PingDevice(const std::string& name, const std::string& okValue,
                       const std::vector<std::pair<std::string, std::string>>& hosts) {
    std::string out = R"({"Driver_Name":"ping","Params":[)" + Param("Name_dev", name) + "," + Param("interval", "1") +
                      "," + Param("ping_OK_value", okValue) + R"(],"tags":[)";
    for (std::size_t i = 0; i < hosts.size(); ++i)
        out += (i ? "," : "") + std::string(R"({"Name":")") + hosts[i].first + R"(","IP":")" + hosts[i].second +
               R"(","Timeout":"1000"})";
    return out + "]}";
}

struct TCallback {
    int tag;
    int ival;
    int quality;
    Clock::duration after;  // since plghost started polling
};

class PingNamespaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!NamespacesWork()) GTEST_SKIP() << "network namespaces are not available here (unshare -n failed)";
        folder_ = fs::temp_directory_path() / ("tarvik_ping_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0777);
    }
    void TearDown() override {
        if (!folder_.empty() && !HasFailure()) fs::remove_all(folder_);
    }

    // plghost polling `config` for `seconds` inside a fresh network namespace, as `user` when set,
    // after the shell command `setup` when set.
    std::vector<TCallback> Run(const std::string& config, int seconds, const std::string& user = "",
                               const std::string& setup = "") {
        const fs::path conf = folder_ / "conf.json";
        std::ofstream(conf, std::ios::binary) << config;
        ::chmod(conf.c_str(), 0644);
        const std::string plghost = std::string(PLGHOST_PATH) + " " + PLG_ANYPLUG_PATH + " --config " + conf.string() +
                                    " --folder " + folder_.string() + " --poll " + std::to_string(seconds);
        const std::string as = user.empty() ? "" : "setpriv --reuid=" + user + " --regid=" + user + " --clear-groups ";
        peers::TPeerProcess process(
            "/usr/bin/unshare",
            {"-n", "sh", "-c",
             "ip link set lo up && ip route add 198.18.0.0/24 dev lo && " + (setup.empty() ? "" : setup + " && ") +
                 "exec " + as + plghost});
        std::vector<TCallback> out;
        Clock::time_point started{};
        for (std::string line; !(line = process.ReadLine((seconds + 20) * 1000)).empty();) {
            lines_.push_back(line);
            if (line.starts_with("start:")) started = Clock::now();
            if (!line.starts_with("callback ")) continue;
            const auto w = rtl::SplitString(line.substr(9), ' ');
            out.push_back({rtl::StrToIntDef(w[0], -1), rtl::StrToIntDef(w[1].substr(5), -1),
                           rtl::StrToIntDef(w[3].substr(8), -1), Clock::now() - started});
        }
        process.Stop(15, 10000);
        return out;
    }
    static const TCallback* First(const std::vector<TCallback>& calls, int tag) {
        for (const TCallback& c : calls)
            if (c.tag == tag) return &c;
        return nullptr;
    }

    fs::path folder_;
    std::vector<std::string> lines_;
};

TEST_F(PingNamespaceTest, LoopbackAnswersTheRoutedHostIsSilentAfterThreeTriesAndTwoDevicesDoNotWaitForEachOther) {
    using namespace std::chrono_literals;
    // Device 1 begins with the silent host; device 2 (answer = 0) with the loopback address.
    const std::string config = R"({"devices":[)" +
                               PingDevice("first", "1", {{"silent", "198.18.0.77"}, {"loopback", "127.0.0.1"}}) + "," +
                               PingDevice("second", "0", {{"loopback", "127.0.0.1"}, {"silent", "198.18.0.77"},
                                                          {"no_name", "no-such-host.invalid"}}) +
                               R"(],"Conf":{}})";
    // Polled long enough that a loaded machine still sees both waits end before the cut-off.
    const auto calls = Run(config, 28);
    const std::map<int, int> want = {{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 1}};
    for (const auto& [tag, value] : want) {
        const TCallback* c = First(calls, tag);
        ASSERT_NE(c, nullptr) << tag << "\n" << Joined(lines_);
        EXPECT_EQ(c->ival, value) << tag;
        EXPECT_EQ(c->quality, 192) << tag;
    }
    // Three tries of 5 s (a "Timeout" of 1000 ms is raised to 5000) before a host counts as silent.
    EXPECT_GE(First(calls, 0)->after, 14s);
    EXPECT_GE(First(calls, 3)->after, 14s);
    // Device 2's loopback host answers at once although device 1 waits for its silent host, and
    // both silent hosts are known after one wait, not two.
    EXPECT_LT(First(calls, 2)->after, 5s);
    EXPECT_LT(First(calls, 3)->after, 25s);
    EXPECT_LT(First(calls, 1)->after, First(calls, 0)->after + 5s);
}

TEST_F(PingNamespaceTest, WithoutAnIcmpSocketTheTagsAreBadAndOneLineSaysWhy) {
    // In a fresh namespace ping_group_range admits no group, and "nobody" may not open raw sockets.
    const auto calls = Run(R"({"devices":[)" + PingDevice("nosock", "1", {{"loopback", "127.0.0.1"}}) +
                               R"(],"Conf":{}})",
                           3, "65534");
    ASSERT_FALSE(calls.empty()) << Joined(lines_);
    for (const TCallback& c : calls) EXPECT_EQ(c.quality, 0) << c.tag;
    std::string log;
    rtl::ReadTextFile(folder_ / "Thread1.txt", log);
    EXPECT_NE(log.find("Ping nosock: нет сокета ICMP"), std::string::npos) << log << Joined(lines_);
    EXPECT_NE(log.find("теги недостоверны"), std::string::npos) << log;
    EXPECT_EQ(log.find("нет сокета", log.find("нет сокета") + 1), std::string::npos) << "logged once: " << log;
}

TEST_F(PingNamespaceTest, AnUnprivilegedProcessPingsThroughADatagramSocketWhereTheGroupRangeAdmitsIt) {
    // "nobody" may not open raw sockets; with ping_group_range admitting every group it gets an
    // ICMP datagram socket, whose replies carry the identifier the kernel chose.
    const auto calls = Run(R"({"devices":[)" +
                               PingDevice("dgram", "1", {{"loopback", "127.0.0.1"}, {"silent", "198.18.0.77"}}) +
                               R"(],"Conf":{}})",
                           18, "65534", "echo '0 2147483647' > /proc/sys/net/ipv4/ping_group_range");
    const TCallback* answered = First(calls, 0);
    const TCallback* silent = First(calls, 1);
    ASSERT_NE(answered, nullptr) << Joined(lines_);
    ASSERT_NE(silent, nullptr) << Joined(lines_);
    EXPECT_EQ(answered->ival, 1);
    EXPECT_EQ(answered->quality, 192);
    EXPECT_EQ(silent->ival, 0);
    EXPECT_EQ(silent->quality, 192);
    std::string log;
    rtl::ReadTextFile(folder_ / "Thread1.txt", log);
    EXPECT_EQ(log.find("нет сокета"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarvik::plg
