// tarviksrv as an IEC 60870-5-104 controlled station on a fixture project, driven by the
// independent master of tests/peers on loopback: data transfer, station interrogation,
// spontaneous changes, acknowledgements, TESTFR, t1, commands into tags, the allowed-address
// list, the reverse connection, and tshark's dissection of a capture of the exchange.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec104_master.h"
#include "tests/peers/tshark_capture.h"
#include "tests/peers/wait.h"

namespace tarvik::e2e {
namespace {

using peers::TIec104Asdu;
using peers::TIec104Master;
using Command = TIec104Master::TCommand;

constexpr int kCommonAddress = 7;
constexpr int kSinglePoints = 20;       // sp1..sp20 at 101..120
constexpr std::uint32_t kFarPoint = 70000;  // sp_far: needs the third address octet
constexpr int kMeasured = 9;            // mv1..mv9 at 301..309
// Command addresses: sp1 takes single commands at 1101, dp1 double commands at 1201, mv1
// set-points at 1301; sp2 has no command address.
constexpr std::uint32_t kSpCommand = 1101, kDpCommand = 1201, kMvCommand = 1301;

struct THome {
    std::filesystem::path dir;
    int webPort = 0, iecPort = 0;
};

void AddTag(const std::string& name, bool discrete, int ioa, int typeTs) {
    core::TStore& st = core::Store();
    core::Tx2& t = st.Tags[++st.Total];
    t.perem = name;
    t.slot = core::kSlotInternal;
    t.Text = "0";
    t.MB_TypeReg = discrete ? 1 : 4;
    t.MB_NomerReg = ioa;
    t.IEC_Type_TS = typeTs;
    t.Napravl_retrans_IEC_or_ModBus = 0;
}

void AddRow(std::vector<core::TMBConnections>& map, std::int32_t& count, const std::string& name, int ioa, int tu,
            int typeTs) {
    if (map.size() < static_cast<std::size_t>(count) + 2) map.resize(static_cast<std::size_t>(count) + 2);
    core::TMBConnections& row = map[static_cast<std::size_t>(++count)];
    row.Name_Perem = name;
    row.Nomer_Reg = ioa;
    row.ADDR_TU_IEC104 = tu;
    row.Type_Inf_TS = typeTs;
}

// A project of single points, a double point and measured values; `clientPort` > 0 makes the
// station connect out to a master on that port.
void WriteIecHome(THome& h, int clientPort = 0) {
    std::filesystem::remove_all(h.dir);
    std::filesystem::create_directories(h.dir);
    h.webPort = peers::FreeLoopbackPort();
    h.iecPort = peers::FreeLoopbackPort();
    core::TStore& st = core::Store();
    st.Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    for (int i = 1; i <= kSinglePoints; ++i) {
        const std::string name = "sp" + std::to_string(i);
        AddTag(name, true, 100 + i, 1);
        AddRow(st.TS_map, st.TS_map_count, name, 100 + i, i == 1 ? static_cast<int>(kSpCommand) : 0, 1);
    }
    AddTag("sp_far", true, static_cast<int>(kFarPoint), 1);
    AddRow(st.TS_map, st.TS_map_count, "sp_far", static_cast<int>(kFarPoint), 0, 1);
    AddTag("dp1", true, 201, 2);
    AddRow(st.TS_map, st.TS_map_count, "dp1", 201, static_cast<int>(kDpCommand), 2);
    for (int i = 1; i <= kMeasured; ++i) {
        const std::string name = "mv" + std::to_string(i);
        AddTag(name, false, 300 + i, 0);
        AddRow(st.TIT_map, st.TIT_map_count, name, 300 + i, i == 1 ? static_cast<int>(kMvCommand) : 0, 0);
    }
    ps.Main_web_enabled = true;
    ps.Main_web_port = h.webPort;
    ps.Slave_address = kCommonAddress;
    ps.IEC104_enabled = true;
    ps.IEC104_port = h.iecPort;
    ps.IEC104_k = 12;
    ps.IEC104_w = 8;
    ps.IEC104_t0 = 30;
    ps.IEC104_t1 = 2;
    ps.IEC104_t2 = 2;
    ps.IEC104_t3 = 5;  // the master is silent while the test talks to the web server
    ps.IEC104_log_min = true;
    // Only 127.0.0.1 may connect; the empty row admits nobody.
    ps.Allow_listed_IPs_only = true;
    st.Allowed_IPs.resize(3);
    st.Allowed_IPs[1].IP_ = "127.0.0.1";
    st.Allowed_IPs[2].IP_ = "";
    st.Allowed_IP_count = 2;
    if (clientPort > 0) {
        ps.IEC104_client_mode = true;
        ps.IEC104_client_host = "127.0.0.1";
        ps.IEC104_client_port = clientPort;
    }
    const bool written = core::WriteProjectFileAt(h.dir / "main.gpr", false);
    st.Reset();
    ps.Reset();
    ASSERT_TRUE(written);
}

std::map<std::string, std::string> Values() {
    std::map<std::string, std::string> v;
    for (int i = 1; i <= kSinglePoints; ++i) v["sp" + std::to_string(i)] = i % 3 == 0 ? "1" : "0";
    v["sp_far"] = "1";
    v["dp1"] = "1";
    for (int i = 1; i <= kMeasured; ++i) v["mv" + std::to_string(i)] = std::to_string(i) + ".5";
    return v;
}

class Iec104StationDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        home.dir = std::filesystem::temp_directory_path() / ("tarvik_iec104_" + std::to_string(::getpid()));
        WriteIecHome(home, ClientPort());
        daemon = std::make_unique<TDaemon>(TARVIKSRV_PATH, home.dir);
        ASSERT_TRUE(daemon->WaitFullStart());
    }
    void TearDown() override {
        if (daemon) {
            EXPECT_EQ(daemon->Stop(), 0);
        }
        std::filesystem::remove_all(home.dir);
    }
    virtual int ClientPort() { return 0; }
    // Sets every fixture tag through the operators' web server and waits until they show.
    void SetAll() {
        for (const auto& [tag, v] : Values()) ASSERT_EQ(PostCommand(home.webPort, tag, v), 200) << tag;
        ASSERT_EQ(WaitForTexts(home.webPort, Values(), 10s), "");
    }
    std::unique_ptr<TIec104Master> Connect() { return std::make_unique<TIec104Master>("127.0.0.1", home.iecPort); }

    THome home;
    std::unique_ptr<TDaemon> daemon;
};

// Every object of the interrogation's answer by address, with its type and cause.
struct TSeen {
    int type, cause;
    double value;
    int quality;
};

// The answer to an interrogation: the confirmation, every signal with cause 20 in groups of at
// most 15 points or 7 measured values, then the termination. Spontaneous ASDUs (cause 3) may
// come in between.
void CheckInterrogation(const std::vector<TIec104Asdu>& answer) {
    std::size_t con = 0;
    while (con < answer.size() && !(answer[con].type == 100 && answer[con].cause == 7)) {
        EXPECT_EQ(answer[con].cause, 3) << "before the confirmation";
        ++con;
    }
    ASSERT_LT(con + 1, answer.size());
    EXPECT_FALSE(answer[con].negative);
    EXPECT_EQ(answer.back().type, 100);
    EXPECT_EQ(answer.back().cause, 10);
    std::map<std::uint32_t, TSeen> seen;
    for (std::size_t i = con + 1; i + 1 < answer.size(); ++i) {
        const TIec104Asdu& a = answer[i];
        if (a.cause == 3) continue;
        EXPECT_EQ(a.cause, 20);
        EXPECT_EQ(a.commonAddress, kCommonAddress);
        EXPECT_FALSE(a.sequence);
        EXPECT_LE(a.count, a.type == 13 ? 7 : 15);
        for (const auto& o : a.objects) seen[o.address] = {a.type, a.cause, o.value, o.quality};
    }
    const std::map<std::string, std::string> v = Values();
    for (int i = 1; i <= kSinglePoints; ++i) {
        const auto& s = seen.at(static_cast<std::uint32_t>(100 + i));
        EXPECT_EQ(s.type, 1);
        EXPECT_EQ(s.value, v.at("sp" + std::to_string(i)) == "1" ? 1 : 0) << i;
    }
    EXPECT_EQ(seen.at(kFarPoint).type, 1);
    EXPECT_EQ(seen.at(kFarPoint).value, 1);
    EXPECT_EQ(seen.at(201).type, 3);
    EXPECT_EQ(seen.at(201).value, 2);  // on
    for (int i = 1; i <= kMeasured; ++i) {
        const auto& s = seen.at(static_cast<std::uint32_t>(300 + i));
        EXPECT_EQ(s.type, 13);
        EXPECT_DOUBLE_EQ(s.value, i + 0.5);
        EXPECT_EQ(s.quality, 0);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kSinglePoints + 2 + kMeasured));
}

TEST_F(Iec104StationDaemon, AStandardMasterIsServedAndTsharkDecodesTheExchange) {
    SetAll();
    peers::TTsharkCapture capture(home.iecPort);
    auto master = Connect();
    ASSERT_TRUE(master->StartDt());

    // Interrogation: confirmation, every signal with cause 20 in groups, termination.
    CheckInterrogation(master->Interrogate(kCommonAddress));

    // A change of a tag goes out spontaneously with its time tag.
    ASSERT_EQ(PostCommand(home.webPort, "sp5", "1"), 200);
    // The object of an address in an ASDU of that type, sent spontaneously after the change.
    auto changed = [&](int type, std::uint32_t address, double value) -> std::optional<peers::TIec104Object> {
        std::optional<peers::TIec104Object> found;
        master->WaitFor(
            [&](const TIec104Asdu& a) {
                if (a.type != type || a.cause != 3) return false;
                for (const auto& o : a.objects)
                    if (o.address == address && o.value == value) found = o;
                return found.has_value();
            },
            10000);
        return found;
    };
    const auto sp = changed(30, 105, 1);
    ASSERT_TRUE(sp);
    EXPECT_TRUE(sp->time.has_value());
    ASSERT_EQ(PostCommand(home.webPort, "mv2", "-4.25"), 200);
    const auto mv = changed(36, 302, -4.25);
    ASSERT_TRUE(mv);
    EXPECT_TRUE(mv->time.has_value());

    // Commands with select and execute reach the tags through the command path.
    struct TCase {
        Command kind;
        std::uint32_t address;
        double value;
        const char* tag;
        const char* shown;
    };
    const TCase cases[] = {
        {Command::Single, kSpCommand, 1, "sp1", "1"},
        {Command::Double, kDpCommand, 0, "dp1", "0"},
        {Command::SetpointFloat, kMvCommand, 12.5, "mv1", "12.5"},
    };
    for (const TCase& c : cases) {
        const auto answers = master->SelectAndExecute(c.kind, kCommonAddress, c.address, c.value);
        ASSERT_EQ(answers.size(), 2u) << c.tag;
        for (const auto& a : answers) {
            EXPECT_EQ(a.cause, 7) << c.tag;
            EXPECT_FALSE(a.negative) << c.tag;
        }
        const auto confirmed = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForTexts(home.webPort, {{c.tag, c.shown}}, 5s), "");
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - confirmed);
        // The execution timer runs every 200 ms; the rest is the web server's round trip.
        EXPECT_LT(ms.count(), 1500) << c.tag;
    }
    // A signal without a command address refuses commands: negative, unknown object.
    for (const bool select : {true, false}) {
        auto refused = master->Command(Command::Single, kCommonAddress, 102, 1, select);
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->negative);
        EXPECT_EQ(refused->cause, 47);
    }
    EXPECT_EQ(WaitForTexts(home.webPort, {{"sp2", "0"}}, 1s), "");

    // w I frames from the master are acknowledged by an S frame.
    const int before = master->ReceivedSFrames();
    for (int i = 0; i < 8; ++i)
        master->SendAsdu(peers::EncodeIec104Asdu(45, 6, kCommonAddress, kSpCommand, std::vector<std::uint8_t>{0x81}));
    ASSERT_TRUE(peers::WaitUntil([&] {
        master->Idle(50);
        return master->ReceivedSFrames() > before;
    }, 10s));
    EXPECT_EQ(master->LastReceivedNr(), master->SentIFrames());

    // An idle line is tested after t3.
    const int tests = master->ReceivedTestFrActs();
    master->Idle(5600);
    EXPECT_GT(master->ReceivedTestFrActs(), tests);
    EXPECT_EQ(master->Error(), "");

    if (!capture.Capturing()) GTEST_SKIP() << capture.Why() << ": capture check skipped";
    ASSERT_TRUE(capture.WaitForFields("iec60870_104", "iec60870_104.type", 10, 10000));
    capture.Stop();
    // Malformed frames are errors; TCP notes of a loaded loopback (SACK, retransmission) are not.
    EXPECT_EQ(capture.BadFrames("iec60870_104", peers::TTsharkCapture::kError), "");
    const auto pdus = capture.Dissect("iec60870_104", "iec60870_asdu");
    EXPECT_GT(pdus.size(), 10u);
    bool far = false;
    for (const auto& p : pdus)
        for (const auto& ioa : p.Values("iec60870_asdu.ioa")) far = far || ioa == std::to_string(kFarPoint);
    EXPECT_TRUE(far) << "tshark shows the object address above 65535";
}

TEST_F(Iec104StationDaemon, T1ExpiryClosesTheLinkOfAMasterThatDoesNotAcknowledge) {
    SetAll();
    auto master = Connect();
    ASSERT_TRUE(master->StartDt());
    const auto answer = master->Interrogate(kCommonAddress, 5000);
    EXPECT_FALSE(answer.empty());
    // The interrogation's answers are acknowledged, so t1 runs only from the change below, however
    // long the command takes to reach the station on a loaded machine.
    ASSERT_TRUE(master->Idle(500));
    master->SetAcknowledge(false);
    // A change goes out to this master after its last I frame, so nothing acknowledges it.
    ASSERT_EQ(PostCommand(home.webPort, "sp5", "1"), 200);
    auto isChange = [](const TIec104Asdu& a) {
        if (a.type != 30 || a.cause != 3) return false;
        for (const auto& o : a.objects)
            if (o.address == 105 && o.value == 1) return true;
        return false;
    };
    EXPECT_TRUE(master->WaitFor(isChange, 15000));
    // t1 is 2 s: the station closes instead of sending the frames again.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(master->WaitClosed(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // A new connection is served as before, and first gets the change left unacknowledged.
    auto again = Connect();
    ASSERT_TRUE(again->StartDt());
    const auto next = again->Interrogate(kCommonAddress);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(next.back().type, 100);
    EXPECT_EQ(next.back().cause, 10);
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), isChange)) << "the change is not lost with the link";
}

// A raw connection from `source`; true when the station closed it within the time.
bool ClosedAtOnce(const char* source, int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool closed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && peers::WaitReadable(fd, 5s)) {
        char b;
        closed = ::recv(fd, &b, 1, 0) <= 0;
    }
    ::close(fd);
    return closed;
}

TEST_F(Iec104StationDaemon, PeersOutsideTheListAndBeyondTheSlotsAreClosed) {
    EXPECT_TRUE(ClosedAtOnce("127.0.0.2", home.iecPort));
    EXPECT_NE(ReadFileBytes(home.dir / "log_service.txt").find("127.0.0.2"), std::string::npos);
    std::vector<std::unique_ptr<TIec104Master>> masters;
    for (int i = 0; i < 14; ++i) {
        masters.push_back(Connect());
        ASSERT_TRUE(masters.back()->StartDt()) << i;
    }
    EXPECT_TRUE(ClosedAtOnce("127.0.0.1", home.iecPort));
    masters.pop_back();
    // The freed slot serves the next master.
    ASSERT_TRUE(peers::WaitUntil([&] {
        auto m = Connect();
        return m->StartDt(1000);
    }, 10s));
}

class Iec104ReverseDaemon : public Iec104StationDaemon {
  protected:
    int ClientPort() override { return listener.Port(); }
    peers::TIec104Listener listener;
};

TEST_F(Iec104ReverseDaemon, TheServerConnectsOutToAListeningMasterAndIsServed) {
    SetAll();
    auto master = listener.Accept(20000);
    ASSERT_TRUE(master);
    ASSERT_TRUE(master->StartDt());
    CheckInterrogation(master->Interrogate(kCommonAddress));
    const auto answers = master->SelectAndExecute(Command::Single, kCommonAddress, kSpCommand, 1);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].cause, 7);
    EXPECT_EQ(WaitForTexts(home.webPort, {{"sp1", "1"}}, 5s), "");
    EXPECT_EQ(master->Error(), "");
}

}  // namespace
}  // namespace tarvik::e2e
