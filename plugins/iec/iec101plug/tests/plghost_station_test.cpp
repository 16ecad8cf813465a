// plg_iec101.so as plghost runs it: its comment and tags, and polling the independent controlled
// station of tests/peers, two stations on one pseudo-terminal and one over TCP, with a command
// written to a tag and the exchange log of cnf.ini.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "plugins/iec/iec101plug/tests/link_trailer.h"
#include "plugins/iec/tests/plghost_fixture.h"
#include "tests/peers/free_port.h"
#include "tests/peers/opcua_client_job.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/iec101_station.h"
#include "tests/peers/pty.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::iec101plug {
namespace {

namespace fs = std::filesystem;

class Iec101PlugHost : public iec_master::TIecPlghostTest {
  protected:
    Iec101PlugHost() : TIecPlghostTest(PLG_IEC101_PATH, "tarvik_iec101host_", std::chrono::seconds(90)) {}
    static int Count(const std::vector<std::string>& lines, const std::string& head) {
        int n = 0;
        for (const std::string& l : lines) n += l.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(Iec101PlugHost, PollsTwoStationsOnALineAndOneOverTcpInTwoThreads) {
    std::ofstream(dir_ / "cnf.ini") << "[Save_Obmen_v_File]\nSave_Obmen_v_File=1\n";
    peers::TPtyPair pty;
    peers::TIec101Station line({});
    line.AddStation(1, 1);
    line.AddStation(2, 2);
    line.AddPoint(1, 1, 10, {0x01});
    line.AddPoint(2, 13, 20, {0x00, 0x00, 0x20, 0x41, 0x00});  // 10.0
    line.Serve(pty.Master());
    const int port = peers::FreeLoopbackPort();
    peers::TIec101Station tcp({});
    tcp.AddStation(3, 3);
    tcp.AddPoint(3, 13, 30, {0x00, 0x00, 0xC8, 0x42, 0x00});  // 100.0
    // tshark decodes the plug-in's TCP exchange as IEC 60870-5-101 frames, none malformed.
    peers::TTsharkCapture capture(port);
    tcp.ServeTcp(port);
    const std::string config = "KP,1,1,A,x\r\nTS,1001,1,,\"Вкл\",8272,1,10,1,100,0,0\r\n"
                               "KP,2,1,B,x\r\nTIT,1002,2,,\"U\",8280,2,20,0,100,0,100,0,100,0,100\r\n"
                               "KP,3,1,C,x\r\nTIT,1003,3,,\"I\",8280,3,30,0,100,0,100,0,100,0,100\r\n" +
                               LinkTrailer({{pty.SlavePath(), 1, 0, 0}, {pty.SlavePath(), 2, 0, 0}, {"127.0.0.1", 3, 1, port}}, false);
    const std::vector<std::string> lines = Run(config, {"--poll", "20", "--write", "1=0"});
    line.Stop();
    tcp.Stop();
    EXPECT_EQ(Count(lines, "comment: МЭК 60870-5-101 (Приём данных)"), 1);
    EXPECT_EQ(Count(lines, "tags: 6"), 1);
    // Connected and the values, each once: a value reaches the callback only when it changes.
    EXPECT_GE(Count(lines, "callback 0 ival=1 fval=1 quality=192"), 1);
    EXPECT_EQ(Count(lines, "callback 1 ival=1 fval=1 quality=192"), 1);
    EXPECT_GE(Count(lines, "callback 2 ival=1 fval=1 quality=192"), 1);
    EXPECT_EQ(Count(lines, "callback 3 ival=10 fval=10 quality=192"), 1);
    EXPECT_GE(Count(lines, "callback 4 ival=1 fval=1 quality=192"), 1);
    EXPECT_EQ(Count(lines, "callback 5 ival=100 fval=100 quality=192"), 1);
    EXPECT_EQ(Count(lines, "stop: 0"), 1);
    // The command of tag 1 reached the station (OFF).
    ASSERT_FALSE(line.Executed().empty());
    EXPECT_EQ(line.Executed().front().address, 100);
    // Two threads, each with its exchange log.
    EXPECT_NE(ReadFile("Thread1.txt").find(" -> "), std::string::npos);
    EXPECT_NE(ReadFile("Thread1.txt").find(" <- "), std::string::npos);
    EXPECT_NE(ReadFile("Thread2.txt").find(" <- "), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "Thread3.txt"));
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    EXPECT_TRUE(capture.WaitForFields("iec60870_101", "iec60870_101.ctrlfield", 10, 10000));
    capture.Stop();
    // Malformed frames are errors; the reset at the end of the connection is only a note.
    EXPECT_EQ(capture.BadProtocolFrames("iec60870_101", peers::TTsharkCapture::kError), "");
}

TEST_F(Iec101PlugHost, PublishesItsStationOverOpcUaAndTakesACommandFromIt) {
    const int port = peers::FreeLoopbackPort();
    peers::TIec101Station tcp({});
    tcp.AddStation(1, 1);
    tcp.AddPoint(1, 1, 10, {0x00});
    tcp.AddPoint(1, 13, 20, {0x00, 0x00, 0xE8, 0x40, 0x00});  // 7.25
    tcp.ServeTcp(port);
    const int uaPort = peers::FreeLoopbackPort();
    const std::string config = "KP,1,1,Подстанция,x\r\nOPC_UA_use,1\r\nOPC_UA_writable,1\r\nOPC_UA_Port," +
                               std::to_string(uaPort) + "\r\nTS,1001,1,,\"Вкл\",8272,1,10,1,100,0,0\r\n" +
                               "TIT,1001,1,,\"Ток\",8280,1,20,0,100,0,100,0,100,0,100\r\n" +
                               LinkTrailer({{"127.0.0.1", 1, 1, port}}, false);
    // Polling outlasts every node-opcua run of a loaded machine; the test stops the host itself.
    peers::TPeerProcess host(PLGHOST_PATH, Args(config, {"--poll", "120"}));
    const std::string endpoint = "opc.tcp://127.0.0.1:" + std::to_string(uaPort);
    ASSERT_TRUE(peers::WaitUntil(
        [&] { return peers::OpcUaClientJob(endpoint, nlohmann::json::object())["session"] == true; },
        std::chrono::seconds(20), std::chrono::milliseconds(200)));

    const nlohmann::json browse = peers::OpcUaClientJob(endpoint, {{"browse", {"ns=1;i=80001"}}});
    ASSERT_FALSE(browse.contains("error")) << browse.dump();
    std::map<std::string, std::string> names;
    for (const auto& r : browse["browse"]["ns=1;i=80001"]["refs"]) names[r["id"]] = r["name"];
    EXPECT_EQ(names["ns=1;i=1"], "Connected") << browse.dump();
    EXPECT_EQ(names["ns=1;i=2"], "Vkl");
    EXPECT_EQ(names["ns=1;i=3"], "Tok");
    // The values of the poll thread reach the publication.
    nlohmann::json read;
    EXPECT_TRUE(peers::WaitUntil([&] {
        read = peers::OpcUaClientJob(endpoint, {{"read", {"ns=1;i=1", "ns=1;i=3"}}});
        return read.contains("read") && read["read"][0]["value"] == true && read["read"][1]["value"] == 7.25;
    }, std::chrono::seconds(30), std::chrono::milliseconds(300))) << read.dump();
    // A client's write of ON to the TS goes to the station as a command.
    const nlohmann::json write =
        peers::OpcUaClientJob(endpoint, {{"write", {{{"node", "ns=1;i=2"}, {"type", "Boolean"}, {"value", true}}}}});
    EXPECT_FALSE(write.contains("error")) << write.dump();
    EXPECT_TRUE(peers::WaitUntil([&] { return !tcp.Executed().empty(); }, std::chrono::seconds(30),
                                 std::chrono::milliseconds(100)));
    host.Stop(15, 10000);
    tcp.Stop();
    ASSERT_FALSE(tcp.Executed().empty());
    EXPECT_EQ(tcp.Executed().front().address, 100);
    EXPECT_EQ(tcp.Executed().front().command & 0x01, 1);
}

}  // namespace
}  // namespace tarvik::iec101plug
