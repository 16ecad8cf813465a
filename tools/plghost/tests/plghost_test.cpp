// plghost run as the engineer runs it, on the built plug-ins and a configuration file with
// Cyrillic names.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "tests/peers/merc200_sim.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/tcp_pty_bridge.h"

namespace tarvik::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kConfig =
    R"({"devices":[{"Driver_Name":"ping","Driver_type":1,"Params":[{"Name":"Name_dev","Value":"Пинг_узлов"},)"
    R"({"Name":"Over_tcp","Value":"True"},{"Name":"IP_address","Value":"10.0.0.5"},{"Name":"tcp_port","Value":"502"}],)"
    R"("tags":[{"Name":"Шлюз","IP":"10.0.0.1","Timeout":"500"}]},)"
    R"({"Driver_Name":"test","Params":[{"Name":"Name_dev","Value":"Котельная"}],)"
    R"("tags":[{"Name":"Температура","Type":10,"Value":"21.5"},{"Name":"Насос","Type":0,"Value":"1"}]}],"Conf":{}})";

class PlghostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tarvik_plghost_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "conf.json", std::ios::binary) << kConfig;
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Every line plghost prints, and its exit code.
    std::vector<std::string> Run(std::vector<std::string> args, int& exitCode) {
        peers::TPeerProcess process(PLGHOST_PATH, args);
        std::vector<std::string> lines;
        for (std::string line; !(line = process.ReadLine(10000)).empty();) lines.push_back(line);
        const int status = process.Stop(15, 10000);
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return lines;
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    fs::path dir_;
};

TEST_F(PlghostTest, ListsVersionDevicesAndTagsOfACyrillicConfigurationAndPrintsItBack) {
    struct TCase {
        const char* plugin;
        std::vector<std::string> tagLines;
    };
    const TCase cases[] = {
        // The general plug-in: the ping device's host; the test driver is not in it.
        {PLG_ANYPLUG_PATH, {"tags: 1", "tag 0: Пинг_узлов / Шлюз (device 0, type 0)"}},
        {PLG_TESTPLUG_PATH,
         {"tags: 2", "tag 0: Котельная / Температура (device 1, type 10)", "tag 1: Котельная / Насос (device 1, type 0)"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.plugin);
        int code = -1;
        const auto lines = Run({c.plugin, "--config", (dir_ / "conf.json").string(), "--folder", dir_.string()}, code);
        EXPECT_EQ(code, 0);
        for (const std::string& want :
             {std::string("version: 100"), std::string("comment: SNMP, Меркурий 200, Милур 307, ping"),
              std::string("devices: 2"), std::string("device 0: Пинг_узлов 10.0.0.5:502"),
              std::string("device 1: Котельная"), std::string("config: ") + kConfig})
            EXPECT_TRUE(Has(lines, want)) << want;
        for (const std::string& want : c.tagLines) EXPECT_TRUE(Has(lines, want)) << want;
    }
}

TEST_F(PlghostTest, PollsPrintsEveryCallbackAndWritesTags) {
    int code = -1;
    const auto lines = Run({PLG_TESTPLUG_PATH, "--config", (dir_ / "conf.json").string(), "--folder", dir_.string(),
                            "--poll", "0.5", "--write", "0=30.25", "--write", "1=0"},
                           code);
    EXPECT_EQ(code, 0);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* want :
         {"start: 0", "callback 0 ival=22 fval=21.5 quality=192 time=", "callback 1 ival=1 fval=1 quality=192 time=",
          "value 0 ival=22 fval=21.5 quality=192 time=", "write 0 30.25", "callback 0 ival=30 fval=30.25 quality=192",
          "write 1 0", "callback 1 ival=0 fval=0 quality=192", "stop: 0"})
        EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
}

// Tag -> (fval, quality) of its last callback line.
std::map<int, std::pair<double, int>> LastCallbacks(const std::vector<std::string>& lines) {
    std::map<int, std::pair<double, int>> last;
    for (const std::string& l : lines) {
        int tag = 0, ival = 0, quality = 0;
        char fval[64] = {};
        if (std::sscanf(l.c_str(), "callback %d ival=%d fval=%63s quality=%d", &tag, &ival, fval, &quality) == 4)
            last[tag] = {std::strtod(fval, nullptr), quality};
    }
    return last;
}

std::string MeterDevice(const std::string& name, int address, const std::string& port) {
    const auto p = [](const std::string& n, const std::string& v) { return R"({"Name":")" + n + R"(","Value":")" + v + R"("})"; };
    return R"({"Driver_Name":"Mercury_200","Params":[)" + p("Name_dev", name) + "," + p("Address", std::to_string(address)) +
           "," + port + R"(],"tags":[{"Number":"0"},{"Number":"9"},{"Number":"10"},{"Number":"4"},{"Number":"14"},{"Number":"16"}]})";
}

// Two meters on one pseudo-terminal line and a third behind the TCP-to-pty bridge, polled by
// the built plug-in: the last value of every tag is the simulator's.
TEST_F(PlghostTest, PollsMercuryMetersOnAPtyLineAndBehindABridge) {
    peers::TMerc200Sim line;
    peers::TMerc200Sim far;
    peers::TTcpPtyBridge bridge;
    const auto values = [](double u) {
        peers::TMerc200Meter m;
        m.u_v = u;
        m.i_a = 4.5;
        m.p_w = 990;
        m.energy[{0x27, -1}] = {100.25, 200.5, 0, 0};
        return m;
    };
    line.AddMeter(170, values(220.1));
    line.AddMeter(171, values(221.2));
    far.AddMeter(172, values(222.3));
    const std::string path = line.StartPty();
    far.StartOnDevice(bridge.SerialPath());
    const auto p = [](const std::string& n, const std::string& v) { return R"({"Name":")" + n + R"(","Value":")" + v + R"("})"; };
    const std::string config = R"({"devices":[)" + MeterDevice("M170", 170, p("Com_port", path)) + "," +
                               MeterDevice("M171", 171, p("Com_port", path)) + "," +
                               MeterDevice("M172", 172, p("Over_tcp", "True") + "," + p("IP_address", "127.0.0.1") + "," +
                                                            p("tcp_port", std::to_string(bridge.Port()))) +
                               R"(],"Conf":{}})";
    std::ofstream(dir_ / "meters.json", std::ios::binary) << config;
    int code = -1;
    const auto lines = Run({PLG_ANYPLUG_PATH, "--config", (dir_ / "meters.json").string(), "--folder", dir_.string(),
                            "--poll", "3"},
                           code);
    EXPECT_EQ(code, 0);
    std::map<int, std::pair<double, int>> last = LastCallbacks(lines);
    EXPECT_TRUE(Has(lines, "tags: 18"));
    EXPECT_TRUE(Has(lines, "tag 6: M171 / Alarm (device 1, type 0)"));
    const double u[3] = {220.1, 221.2, 222.3};
    for (int d = 0; d < 3; ++d) {
        const double want[6] = {0, u[d], 4.5, 990, 300.75, 200.5};
        for (int t = 0; t < 6; ++t) {
            EXPECT_NEAR(last[d * 6 + t].first, want[t], 1e-9) << d << " " << t;
            EXPECT_EQ(last[d * 6 + t].second, 192) << d << " " << t;
        }
    }
    EXPECT_TRUE(Has(lines, "stop: 0"));
}

// Milur 307 meters polled by the built plug-in: one on a pseudo-terminal line counting its
// energy in 0.01 kWh, one behind the TCP-to-pty bridge (a converter) in 0.001 kWh.
TEST_F(PlghostTest, PollsMilurMetersOnAPtyLineAndBehindABridge) {
    peers::TMerc200Sim line;
    peers::TMerc200Sim far;
    peers::TTcpPtyBridge bridge;
    peers::TMilurMeter meter;
    meter.raw_values[100] = std::string("\xE8\x03\x00", 3);
    meter.raw_values[101] = std::string("\xFF\xFF\xFF", 3);
    meter.raw_values[118] = std::string("\x78\x56\x34\x12", 4);
    meter.values[106] = 12.34;
    meter.values[40] = 7.123;
    line.AddMilur(31, meter);
    far.AddMilur(32, meter);
    const std::string path = line.StartPty();
    far.StartOnDevice(bridge.SerialPath());
    const auto p = [](const std::string& n, const std::string& v) { return R"({"Name":")" + n + R"(","Value":")" + v + R"("})"; };
    const auto device = [&](const std::string& name, int address, const std::string& port) {
        return R"({"Driver_Name":"Milur_307","Params":[)" + p("Name_dev", name) + "," +
               p("Address", std::to_string(address)) + "," + port +
               R"(],"tags":[{"Number":"0"},{"Number":"10"},{"Number":"11"},{"Number":"16"},{"Number":"5"},{"Number":"28"}]})";
    };
    const std::string config =
        R"({"devices":[)" + device("Milur31", 31, p("Com_port", path)) + "," +
        device("Milur32", 32, p("Over_tcp", "True") + "," + p("IP_address", "127.0.0.1") + "," +
                                  p("tcp_port", std::to_string(bridge.Port())) + "," +
                                  p("razmernost_energy", "0.001_kVt*h")) +
        R"(],"Conf":{}})";
    std::ofstream(dir_ / "milur.json", std::ios::binary) << config;
    int code = -1;
    const auto lines = Run({PLG_ANYPLUG_PATH, "--config", (dir_ / "milur.json").string(), "--folder", dir_.string(),
                            "--poll", "3"},
                           code);
    EXPECT_EQ(code, 0);
    std::map<int, std::pair<double, int>> last = LastCallbacks(lines);
    EXPECT_TRUE(Has(lines, "tags: 12"));
    EXPECT_TRUE(Has(lines, "tag 7: Milur32 / PHASE1_VOLTAGE (device 1, type 10)"));
    const double energy[2] = {214365.87, 21436.587};
    for (int d = 0; d < 2; ++d) {
        const double want[6] = {0, 1.0, -0.001, 12.34, 7.123, energy[d]};
        for (int t = 0; t < 6; ++t) {
            EXPECT_NEAR(last[d * 6 + t].first, want[t], 1e-9) << d << " " << t;
            EXPECT_EQ(last[d * 6 + t].second, 192) << d << " " << t;
        }
    }
    EXPECT_TRUE(Has(lines, "stop: 0"));
}

TEST_F(PlghostTest, RefusesAMissingFileAndAPluginWithoutANeededExport) {
    for (const std::string& plugin : {(dir_ / "nothing.so").string(), std::string(PLG_LACKING_PATH)}) {
        int code = -1;
        const auto lines = Run({plugin}, code);
        EXPECT_EQ(code, 1) << plugin;
        EXPECT_TRUE(lines.empty()) << plugin;
    }
    int code = -1;
    Run({"--poll"}, code);
    EXPECT_EQ(code, 2);
}

}  // namespace
}  // namespace tarvik::tools
