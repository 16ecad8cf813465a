// Passive stations: the independent controlled station of tests/peers connects to a station's
// port and is served by its connection; a peer from another address is refused where the
// station has an address.
#include "plugins/iec/station_connections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "iec/base/tests/link_params_fixture.h"
#include "iec/config/stations.h"
#include "iec/signals/categories.h"
#include "iec/signals/tag_signal_list.h"
#include "platform/rtl/codepage.h"
#include "plugins/iec/clients104.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_station.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::iec_master {
namespace {

// The last line of a log file of the working folder, as UTF-8.
std::string LastLine(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) last = line;
    }
    return rtl::AnsiToUtf8(last);
}

TEST(IecMasterPassive, TheStationConnectsAndIsServedAndAPeerFromAnotherAddressIsRefused) {
    static const iec::TTagCategoryList classes(1);
    iec::TIecConfig& config = iec::IecConfig();
    ASSERT_EQ(config.IecKpList.Add(std::make_unique<iec::TKpEthernet>(1001, 1001, iec::KpTypeAddr::kpta_KP, "KP1",
                                                                       "127.0.0.1", 0)),
              "");
    struct Sig {
        std::int32_t ioa;
        iec::TagCategName kind;
    };
    for (const Sig s : {Sig{1, iec::TagCategName::tcn_TS}, Sig{2, iec::TagCategName::tcn_TS},
                        Sig{100, iec::TagCategName::tcn_TIT}}) {
        iec::TArmRec* rec = config.IecArmSignals.AddRec(
            1001, s.kind == iec::TagCategName::tcn_TS ? iec::SignalType::stTS : iec::SignalType::stTIT, "S", 0);
        rec->SetParam(1001, "", 1, s.ioa, 0, 0, nullptr);
        iec::TTagSignal tag;
        tag.Init("S" + std::to_string(s.ioa), 1, s.ioa, classes.GetPtc(s.kind), config.IecArmSignals.Count() - 1);
        ASSERT_TRUE(iec::IecTagSignals().AddTag(tag));
    }

    const int port = peers::FreeLoopbackPort(), anyPort = peers::FreeLoopbackPort();
    std::vector<std::unique_ptr<TIecStation104>> stations;
    std::vector<iec::TPrmn> prms;
    for (const auto& [address, p] : {std::pair<std::string, int>{"127.0.0.1", port}, {"", anyPort}}) {
        stations.push_back(std::make_unique<TIecStation104>());
        stations.back()->Address = address;
        stations.back()->Passive = true;
        stations.back()->SendStartDt = true;
        prms.push_back(iec::Prm104());
        prms.back().Port = p;
        prms.back().CommonAsduAddress = 1;
    }
    TClients104 list;
    TStationConnections connections(list, "");
    connections.Start(stations, prms);
    EXPECT_EQ(stations[1]->Address, "IP2");
    auto tick = [&] { connections.Tick(); };
    using K = peers::TIec104Point::TKind;
    peers::TTsharkCapture capture(port);
    {
        auto station = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.1", {});
        station->SetPoints({{K::Single, 1, 1, 0, false}, {K::Single, 2, 0, 0x80, true}, {K::Float, 100, 12.5, 0, true}});
        ASSERT_TRUE(peers::WaitUntil([&] {
            tick();
            return station->Interrogations().size() == 1 && iec::IecTagSignals().GetTag(2)->QualityByte() == 0;
        })) << station->Error();
        EXPECT_EQ(station->Interrogations()[0], 20);
        EXPECT_EQ(station->StartDtActs(), 1);
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        iec::IecTagSignals().GetTag(2)->GetArmValue(i, q, f, dt);
        EXPECT_DOUBLE_EQ(f, 12.5);
        EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte(), 0);
        EXPECT_EQ(iec::IecTagSignals().GetTag(1)->QualityByte() & 0x80, 0x80);
        if (capture.Capturing()) {  // both sides' frames as the protocol's dissector reads them
            EXPECT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_asdu.typeid", 5, 30000));
            capture.Stop();
            EXPECT_EQ(capture.BadProtocolFrames("iec60870_104", peers::TTsharkCapture::kWarning), "");
        }

        // Bad input from the station (after the capture, which would rightly call it malformed): an unknown type and a count that lies are passed over; the
        // link stays and the next change arrives.
        const std::uint8_t unknown[] = {120, 1, 3, 0, 1, 0, 5, 0, 0, 1};
        const std::uint8_t lying[] = {1, 5, 3, 0, 1, 0, 1, 0, 0, 0};
        station->SendAsdu(unknown);
        station->SendAsdu(lying);
        station->Change(100, 20.0, 0);
        EXPECT_TRUE(peers::WaitUntil([&] {
            tick();
            iec::IecTagSignals().GetTag(2)->GetArmValue(i, q, f, dt);
            return f == 20.0;
        }));
        EXPECT_TRUE(station->Connected());
        EXPECT_EQ(iec::IecTagSignals().GetTag(0)->QualityByte(), 0);  // the lying count changed nothing
        EXPECT_EQ(station->Error(), "");
    }
    EXPECT_TRUE(peers::WaitUntil([&] { return !stations[0]->Connected; }));

    // From 127.0.0.2: refused and closed at once on the port of a station with an address; served
    // on the port of a station without one.
    auto stranger = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.2", {});
    EXPECT_TRUE(peers::WaitUntil([&] { return !stranger->Connected(); }));
    EXPECT_FALSE(stations[0]->Connected);
    EXPECT_TRUE(peers::WaitUntil([&] {
        return LastLine("error_iec104.txt").find("Отказано в подключении 127.0.0.2 к порту " + std::to_string(port)) !=
               std::string::npos;
    }));
    auto any = peers::TIec104Station::Connect("127.0.0.1", anyPort, "127.0.0.2", {});
    EXPECT_TRUE(peers::WaitUntil([&] {
        tick();
        return any->DataTransfer();
    }));
    connections.Stop();
    iec::IecTagSignals().Clear();
    config.IecArmSignals.Clear();
    config.IecKpList.Clear();
}

TEST(IecMasterPassive, AStationThatNeverConfirmsStartDtIsAskedAgainAfterTestFrAndNeverInterrogated) {
    const int port = peers::FreeLoopbackPort();
    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(std::make_unique<TIecStation104>());
    stations[0]->Address = "127.0.0.1";
    stations[0]->Passive = true;
    stations[0]->SendStartDt = true;
    std::vector<iec::TPrmn> prms{iec::Prm104()};
    prms[0].Port = port;
    prms[0].t3 = 200;  // TESTFR soon after silence
    TClients104 list;
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_iec104plog_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TStationConnections connections(list, dir.string() + "/");
    connections.SetExchangeLog(true);
    connections.Start(stations, prms);

    auto station = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.1", {});
    station->SetConfirmStartDt(false);
    EXPECT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return station->StartDtActs() >= 2;  // STARTDT act again after the TESTFR was answered
    }));
    EXPECT_GE(station->TestFrActs(), 1);
    EXPECT_TRUE(station->Interrogations().empty());
    EXPECT_TRUE(station->Connected());  // the link stays
    EXPECT_EQ(station->Error(), "");
    connections.Stop();
    // The listener's log: what was read and written, as hex.
    std::ifstream in(dir / ("Thread_srv_port_" + std::to_string(port) + ".txt"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" Write to client 68 04 07 00 00 00  "), std::string::npos) << log;
    EXPECT_NE(log.find(" Read from client 68 04 83 00 00 00  "), std::string::npos) << log;
    EXPECT_NE(log.find(" Connect 127.0.0.1 to port "), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

// A passive station silent for longer than t0 while a frame waits for it is closed, and the
// listener's log tells the steps.
TEST(IecMasterPassive, AStationSilentBeyondT0WhileAFrameWaitsIsClosed) {
    const int port = peers::FreeLoopbackPort();
    std::vector<std::unique_ptr<TIecStation104>> stations;
    stations.push_back(std::make_unique<TIecStation104>());
    stations[0]->Passive = true;
    stations[0]->SendStartDt = true;
    std::vector<iec::TPrmn> prms{iec::Prm104()};
    prms[0].Port = port;
    prms[0].t0 = 300;
    prms[0].t3 = 200;     // a TESTFR waits for the silent station now and then
    prms[0].t1 = 120000;  // its missing answer closes nothing within the wait
    TClients104 list;
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_iec104t0_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TStationConnections connections(list, dir.string() + "/");
    connections.SetExchangeLog(true);
    connections.Start(stations, prms);

    // A peer that connects and never says anything.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    bool closed = false;
    EXPECT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        std::uint8_t buf[256];
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        closed = n == 0;
        return closed;
    }));
    ::close(fd);
    EXPECT_TRUE(peers::WaitUntil([&] { return !stations[0]->Connected; }));
    connections.Stop();
    std::ifstream in(dir / ("Thread_srv_port_" + std::to_string(port) + ".txt"), std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto at = [&](const char* text) { return log.find(text); };
    ASSERT_NE(at(" disconnect_SVR "), std::string::npos) << log;
    EXPECT_LT(at(" disconnect_SVR "), at(" start disconnect SVR "));
    EXPECT_LT(at(" start disconnect SVR "), at(" disconnected SVR "));
    EXPECT_NE(at(" Write to client 68 04 07 00 00 00  "), std::string::npos) << log;
    std::filesystem::remove_all(dir);
}

// Two passive stations on one port: the second listener cannot open, which its log in the log
// folder tells, and the port's connection serves the first station.
TEST(IecMasterPassive, ASecondStationOnATakenPortIsReportedAndThePortServesTheFirst) {
    const int port = peers::FreeLoopbackPort();
    std::vector<std::unique_ptr<TIecStation104>> stations;
    std::vector<iec::TPrmn> prms;
    for (int n = 0; n < 2; ++n) {
        stations.push_back(std::make_unique<TIecStation104>());
        stations.back()->Passive = true;
        stations.back()->SendStartDt = true;
        prms.push_back(iec::Prm104());
        prms.back().Port = port;
    }
    TClients104 list;
    const auto dir = std::filesystem::temp_directory_path() / ("tarvik_iec104port_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    TStationConnections connections(list, dir.string() + "/");
    connections.Start(stations, prms);
    EXPECT_EQ(list.Count(), 2);  // both have a connection; the second has no transport
    EXPECT_EQ(LastLine((dir / "error_iec104.txt").string()), "Ошибка открытия сокета " + std::to_string(port));

    auto station = peers::TIec104Station::Connect("127.0.0.1", port, "127.0.0.1", {});
    EXPECT_TRUE(peers::WaitUntil([&] {
        connections.Tick();
        return station->DataTransfer();
    })) << station->Error();
    EXPECT_TRUE(stations[0]->Connected);
    EXPECT_FALSE(stations[1]->Connected);
    connections.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::iec_master
