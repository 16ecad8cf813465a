// The IEC 104 master plug-in's connections against tarviksrv's IEC 104 station on a fixture
// project: an active station connects, starts data transfer and interrogates; the values of the
// server's tags arrive in the signal list, and tshark dissects the exchange without a fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "iec/base/tests/link_params_fixture.h"
#include "plugins/iec/clients104.h"
#include "plugins/iec/station_connections.h"
#include "tests/e2e/iec104_home.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::e2e {
namespace {

using namespace std::chrono_literals;

TEST(Iec104MasterDaemon, TheInterrogationValuesOfTheServersTagsArrive) {
    TIec104Home home{.dir = std::filesystem::temp_directory_path() / ("tarvik_iec104m_" + std::to_string(::getpid())),
                     .points = 30,
                     .measured = 10,
                     .commonAddress = 7};
    ASSERT_TRUE(WriteIec104Home(home));
    TDaemon daemon(TARVIKSRV_PATH, home.dir);
    ASSERT_TRUE(daemon.WaitFullStart());
    const std::map<std::string, std::string> values{{"p3", "1"}, {"p30", "1"}, {"m31", "12.5"}, {"m40", "-3.25"}};
    for (const auto& [tag, v] : values) ASSERT_EQ(PostCommand(home.webPort, tag, v), 200) << tag;
    ASSERT_EQ(WaitForTexts(home.webPort, values, 10s), "");
    AddIec104HomeSignals(home);

    peers::TTsharkCapture capture(home.iecPort);
    std::vector<std::unique_ptr<iec_master::TIecStation104>> stations;
    stations.push_back(std::make_unique<iec_master::TIecStation104>());
    stations[0]->Address = "127.0.0.1";
    stations[0]->Port = home.iecPort;
    std::vector<iec::TPrmn> prms{iec::Prm104()};
    prms[0].Port = home.iecPort;
    prms[0].CommonAsduAddress = home.commonAddress;
    iec_master::TClients104 list;
    iec_master::TStationConnections connections(list, "");
    connections.ChannelFirstConnectPauseMs = 50;
    connections.Start(stations, prms);

    // Signal index = object address - 1.
    auto value = [](int ioa) {
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        iec::IecTagSignals().GetTag(ioa - 1)->GetArmValue(i, q, f, dt);
        return std::pair<double, std::int32_t>{ioa <= 30 ? i : f, q};
    };
    auto arrived = [&] {
        for (std::int32_t n = 0; n < iec::IecTagSignals().Count(); ++n)
            if (!iec::IecTagSignals().GetTag(n)->prReceive()) return false;
        return true;
    };
    ASSERT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return arrived() && value(40).first == -3.25;
    }));
    // The tags set carry good quality; those that never had a value come invalid (IV).
    struct TWant {
        int ioa;
        double value;
        std::int32_t quality;
    };
    for (const TWant w : {TWant{3, 1, 0}, {30, 1, 0}, {31, 12.5, 0}, {40, -3.25, 0}, {1, 0, 0x80}, {35, 0, 0x80}}) {
        EXPECT_EQ(value(w.ioa).first, w.value) << w.ioa;
        EXPECT_EQ(value(w.ioa).second, w.quality) << w.ioa;
    }
    EXPECT_TRUE(stations[0]->Connected);

    // A change of a tag follows spontaneously.
    ASSERT_EQ(PostCommand(home.webPort, "m33", "7.75"), 200);
    EXPECT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return value(33).first == 7.75;
    }));
    if (capture.Capturing()) {
        EXPECT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_asdu.typeid", 3, 30000));
        capture.Stop();
        // Errors and malformed frames: TCP's own notes on loopback (a duplicate SACK) are warnings.
        EXPECT_EQ(capture.BadFrames("iec60870_104", peers::TTsharkCapture::kError), "");
    }
    connections.Stop();
    ClearIec104HomeSignals();
    EXPECT_EQ(daemon.Stop(), 0);
    std::filesystem::remove_all(home.dir);
}

}  // namespace
}  // namespace tarvik::e2e
