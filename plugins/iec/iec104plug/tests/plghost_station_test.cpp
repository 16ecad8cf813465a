// plg_iec104.so as plghost runs it: its stations and tags, the configuration text given back, and
// polling the independent controlled station of tests/peers with a command written to a tag.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/iec/tests/plghost_fixture.h"
#include "tests/peers/free_port.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/opcua_client_job.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"

namespace tarvik::iec_master {
namespace {

namespace fs = std::filesystem;
using peers::TIec104Point;

class Iec104PlugHost : public iec_master::TIecPlghostTest {
  protected:
    Iec104PlugHost() : TIecPlghostTest(PLG_IEC104_PATH, "tarvik_iec104plug_", std::chrono::seconds(60)) {}
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    // The configuration text printed after "config: ", its line breaks as CR LF.
    static std::string ConfigOf(const std::vector<std::string>& lines) {
        std::string text;
        bool in = false;
        for (const std::string& l : lines) {
            if (!in && l.rfind("config: ", 0) != 0) continue;
            if (in && (l.rfind("start: ", 0) == 0)) break;
            std::string line = in ? l : l.substr(8);
            in = true;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += line + "\r\n";
        }
        return text;
    }
};

std::string Golden() {
    std::ifstream in(std::string(IEC_FRAME_GOLDEN_DIR) + "/two_stations.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(Iec104PlugHost, ListsTwoStationsAndGivesTheTextBackUnchanged) {
    const std::string golden = Golden();
    ASSERT_FALSE(golden.empty());
    const std::vector<std::string> lines = Run(golden, {});
    EXPECT_TRUE(Has(lines, "comment: МЭК 60870-5-104 (Приём данных)"));
    EXPECT_TRUE(Has(lines, "devices: 2"));
    EXPECT_TRUE(Has(lines, "device 0: Подстанция 1 127.0.0.1:2404"));
    EXPECT_TRUE(Has(lines, "device 1: ТП-2 10.0.0.6:2405"));
    EXPECT_TRUE(Has(lines, "tags: 7"));
    for (const char* want : {"tag 0: Подстанция 1 / Connected (device 1, type 0)",
                             "tag 1: Подстанция 1 / Выключатель (device 1, type 0)",
                             "tag 2: Подстанция 1 / Тележка (device 1, type 5)",
                             "tag 3: Подстанция 1 / Ток фазы A (device 1, type 10)",
                             "tag 4: ТП-2 / Connected (device 2, type 0)", "tag 5: ТП-2 / Pump, main (device 2, type 5)",
                             "tag 6: ТП-2 / P (device 2, type 10)"})
        EXPECT_TRUE(Has(lines, want)) << want;
    EXPECT_EQ(ConfigOf(lines), golden);
}

TEST_F(Iec104PlugHost, PollsTheStationAndAWriteSelectsThenExecutes) {
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    station->SetPoints({{TIec104Point::TKind::Single, 1, 1, 0, false},
                        {TIec104Point::TKind::Double, 2, 2, 0x40, false},
                        {TIec104Point::TKind::Float, 3, 21.5, 0x20, false}});
    const std::string config = "KP,1,1,КП1,127.0.0.1\r\nPRM_T," + std::to_string(station->Port()) +
                               "\r\nTS,1001,1,,\"Вкл\",8272,1,1,1,100,0,0\r\nTS,1001,1,,\"Тел\",8272,1,2,0,0,0,1\r\n"
                               "TIT,1001,1,,\"Ток\",8280,1,3\r\n";
    const std::vector<std::string> lines = Run(config, {"--poll", "8", "--write", "1=1"});
    auto callback = [&](const std::string& head) {
        for (const std::string& l : lines)
            if (l.rfind(head, 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(callback("callback 0 ival=1 fval=1 quality=192"));
    EXPECT_TRUE(callback("callback 1 ival=1 fval=1 quality=192"));
    EXPECT_TRUE(callback("callback 2 ival=2 fval=2 quality=20"));
    EXPECT_TRUE(callback("callback 3 ival=22 fval=21.5 quality=216"));
    EXPECT_TRUE(Has(lines, "stop: 0"));
    const std::vector<peers::TIec104Asdu> commands = station->Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].objects.at(0).element.at(0), 0x85);  // select ON
    EXPECT_EQ(commands[1].objects.at(0).element.at(0), 0x05);  // execute ON
    EXPECT_EQ(station->Error(), "");
}

TEST_F(Iec104PlugHost, PublishesTheStationsOverOpcUaAndTakesWrites) {
    auto station = peers::TIec104Station::Listen("127.0.0.1", 0, {});
    station->SetPoints({{TIec104Point::TKind::Single, 1, 1, 0, false},
                        {TIec104Point::TKind::Double, 2, 1, 0, false},
                        {TIec104Point::TKind::Float, 3, 7.25, 0, false}});
    const int uaPort = peers::FreeLoopbackPort();
    const std::string config = "KP,1,1,Подстанция,127.0.0.1\r\nPRM_T," + std::to_string(station->Port()) +
                               "\r\nOPC_UA_use,1\r\nOPC_UA_writable,1\r\nOPC_UA_Port," + std::to_string(uaPort) +
                               "\r\nTS,1001,1,,\"Вкл\",8272,1,1,1,100,0,0\r\nTS,1001,1,,\"Тел\",8272,1,2,1,300,3,1\r\n"
                               "TIT,1001,1,,\"Ток\",8280,1,3\r\nTIT,1001,1,,\"\",8280,1,4\r\n";
    // Polling outlasts every node-opcua run of a loaded machine; the test stops the host itself.
    peers::TPeerProcess host(PLGHOST_PATH, Args(config, {"--poll", "120", "--write", "1=1"}));
    const std::string endpoint = "opc.tcp://127.0.0.1:" + std::to_string(uaPort);
    ASSERT_TRUE(peers::WaitUntil([&] { return peers::OpcUaClientJob(endpoint, nlohmann::json::object())["session"] == true; },
                                 std::chrono::seconds(20), std::chrono::milliseconds(200)));

    // The station's folder 80001 with Connected, its TS and its TIT; the lifebit folder after it.
    const nlohmann::json browse = peers::OpcUaClientJob(endpoint, {{"browse", {"ns=0;i=85", "ns=1;i=80001", "ns=1;i=80002"}}});
    ASSERT_FALSE(browse.contains("error")) << browse.dump();
    std::map<std::string, std::string> folders, names;
    for (const auto& r : browse["browse"]["ns=0;i=85"]["refs"]) folders[r["id"]] = r["name"];
    EXPECT_EQ(folders["ns=1;i=80001"], "Podstancia") << browse.dump();
    EXPECT_EQ(folders["ns=1;i=80002"], "lifebit");
    for (const auto& r : browse["browse"]["ns=1;i=80001"]["refs"]) names[r["id"]] = r["name"];
    EXPECT_EQ(names["ns=1;i=1"], "Connected");
    EXPECT_EQ(names["ns=1;i=2"], "Vkl");
    EXPECT_EQ(names["ns=1;i=3"], "Tel");
    EXPECT_EQ(names["ns=1;i=4"], "Tok");
    EXPECT_EQ(names["ns=1;i=5"], "Tag_5");  // no name: one of its own, not the one before
    ASSERT_EQ(browse["browse"]["ns=1;i=80002"]["refs"].size(), 1u);
    EXPECT_EQ(browse["browse"]["ns=1;i=80002"]["refs"][0]["id"], "ns=1;i=7");

    // Connected and the TIT arrive; the lifebit changes from second to second.
    nlohmann::json first;
    ASSERT_TRUE(peers::WaitUntil([&] {
        first = peers::OpcUaClientJob(endpoint, {{"read", {"ns=1;i=1", "ns=1;i=4", "ns=1;i=7"}}});
        return first.contains("read") && first["read"][0]["value"] == true && first["read"][1]["value"] == 7.25;
    }, std::chrono::seconds(20), std::chrono::milliseconds(300))) << first.dump();
    nlohmann::json later;
    EXPECT_TRUE(peers::WaitUntil([&] {
        later = peers::OpcUaClientJob(endpoint, {{"read", {"ns=1;i=7"}}});
        return later.contains("read") && later["read"][0]["value"] != first["read"][2]["value"];
    }, std::chrono::seconds(10), std::chrono::milliseconds(300))) << later.dump();

    // A write of 2 to the double point of kind 3: an ON double command executed at once.
    const nlohmann::json write =
        peers::OpcUaClientJob(endpoint, {{"write", {{{"node", "ns=1;i=3"}, {"type", "Int32"}, {"value", 2}}}}});
    EXPECT_FALSE(write.contains("error")) << write.dump();
    ASSERT_TRUE(peers::WaitUntil([&] {
        for (const auto& c : station->Commands())
            if (c.type == 46) return true;
        return false;
    }, std::chrono::seconds(10)));
    std::vector<int> singles;
    for (const auto& c : station->Commands()) {
        if (c.type == 46) {
            EXPECT_EQ(c.objects.at(0).element.at(0) & 0x83, 0x02);
        }
        if (c.type == 45) singles.push_back(c.objects.at(0).element.at(0));
    }
    // The host's write went out as well: select, then execute.
    EXPECT_EQ(singles, (std::vector<int>{0x85, 0x05}));
    host.Stop(15, 10000);
    EXPECT_EQ(station->Error(), "");
}

}  // namespace
}  // namespace tarvik::iec_master
