// tarviksrv as an IEC 60870-5-101 slave on a pseudo-terminal, driven by the independent test
// master: link reset, class 2 polling, end of initialisation, interrogation, class 1 data after a
// change, a repeated frame count bit, a command with select and execute, a bad checksum; and the
// system's own IEC 101 master, whose interrogation brings the slave's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec/signals/categories.h"
#include "platform/rtl/codepage.h"
#include "plugins/iec/iec101/station_visit.h"
#include "plugins/iec/iec101/tests/fd_transport.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/iec101_master.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::e2e {
namespace {

constexpr int kLinkAddress = 3;

struct TTag {
    const char* name;
    const char* text;
    int typeReg;
    int ioa;
    int typeTs;
    int commandIoa;
};
constexpr TTag kTags[] = {
    {"sp1", "1", 1, 10, 0, 0},     {"cmd", "0", 1, 11, 0, 7},  {"dp1", "0", 1, 20, 2, 0},
    {"meas", "12.5", 4, 30, 0, 0}, {"plain", "5", 0, 0, 0, 0},
};

// main.gpr of the store and settings filled, with the web servers on their ports; then both are
// emptied again.
void WriteProject(const std::filesystem::path& dir, int webPort, int diagPort) {
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Main_web_enabled = true;
    ps.Main_web_port = webPort;
    ps.Diag_web_enabled = true;
    ps.Diag_web_port = diagPort;
    const bool written = core::WriteProjectFileAt(dir / "main.gpr", false);
    core::Store().Reset();
    ps.Reset();
    ASSERT_TRUE(written);
}

void WriteHome(const std::filesystem::path& dir, int webPort, int diagPort, const std::string& line) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    for (const TTag& t : kTags) {
        core::Tx2& tag = core::Store().Tags[++core::Store().Total];
        tag.perem = t.name;
        tag.slot = core::kSlotInternal;
        tag.Text = t.text;
        tag.MB_TypeReg = t.typeReg;
        tag.MB_NomerReg = t.ioa;
        tag.IEC_Type_TS = t.typeTs;
        tag.Addr_TU_for_iec101sl = t.commandIoa;
        tag.Napravl_retrans_IEC_or_ModBus = 2;
    }
    core::TIEC101_slave_cfg c;
    c.Name1 = "КП 3";
    c.Com_port = line;
    c.Baud_r = 9600;
    c.Parity1 = "E";
    c.only_class_1 = 1;
    c.LinkAddress = kLinkAddress;
    c.sz_LinkAddress = 1;
    c.sz_ASDUAddress = 1;
    c.sz_InfObjAddress = 2;
    c.sz_COT = 1;
    c.Max_kol_signals_in_packet = 10;
    core::Store().IEC101_slaves.resize(2);
    core::Store().IEC101_slaves[1] = c;
    core::Store().IEC101_slave_count = 1;
    WriteProject(dir, webPort, diagPort);
}

class Iec101Daemon : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("tarvik_iec101_e2e_" + std::to_string(::getpid()));
        webPort = peers::FreeLoopbackPort();
        diagPort = peers::FreeLoopbackPort();
        WriteHome(home, webPort, diagPort, line.SlavePath());
        daemon = std::make_unique<TDaemon>(TARVIKSRV_PATH, home);
        ASSERT_TRUE(daemon->WaitFullStart());
        master.answerTimeoutMs = 5000;
        const std::map<std::string, std::string> start{
            {"sp1", "1"}, {"cmd", "0"}, {"dp1", "0"}, {"meas", "12.5"}};
        for (const auto& [tag, v] : start) ASSERT_EQ(PostCommand(webPort, tag, v), 200) << tag;
        ASSERT_EQ(WaitForTexts(webPort, {{"sp1", "1"}, {"cmd", "0"}, {"dp1", "0"}, {"meas", "12.5"}}, 20s),
                  "");
    }
    void TearDown() override {
        if (daemon) {
            EXPECT_EQ(daemon->Stop(), 0);
        }
        std::filesystem::remove_all(home);
    }
    peers::TIec101Asdu Asdu(const std::optional<peers::TIec101Frame>& f) {
        peers::TIec101Asdu a;
        EXPECT_TRUE(f.has_value());
        if (!f) return a;
        EXPECT_EQ(f->kind, peers::TIec101Frame::Kind::Variable) << f->bytes.size();
        EXPECT_EQ(f->address, kLinkAddress);
        EXPECT_TRUE(master.DecodeAsdu(f->asdu, a));
        EXPECT_EQ(a.commonAddress, kLinkAddress);
        return a;
    }

    peers::TPtyPair line;
    peers::TIec101Master master{line.Master(), kLinkAddress};
    std::filesystem::path home;
    int webPort = 0, diagPort = 0;
    std::unique_ptr<TDaemon> daemon;
};

TEST_F(Iec101Daemon, AMasterPollsInterrogatesSeesChangesAndCommands) {
    // The slave thread opens its port a moment after the start: the first resets may go unanswered.
    std::optional<peers::TIec101Frame> ack;
    ASSERT_TRUE(peers::WaitUntil([&] { return (ack = master.ResetLink()).has_value(); }, 30s));
    EXPECT_EQ(ack->kind, peers::TIec101Frame::Kind::Fixed);
    EXPECT_EQ(ack->Function(), 0);
    const auto status = master.RequestStatus();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->Function(), 11);

    // Class 2 polling: first the end of initialisation, then no class 2 data (all data of this
    // slave is class 1).
    const auto ei = Asdu(master.RequestClass(2));
    EXPECT_EQ(ei.type, 70);
    EXPECT_EQ(ei.cause, 4);
    const auto idle = master.RequestClass(2);
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->kind, peers::TIec101Frame::Kind::Fixed);
    EXPECT_EQ(idle->Function(), 9);

    // Interrogation: confirmed on the link, then its confirmation and the values with cause 20.
    const auto icAck = master.SendConfirmed(master.Interrogation());
    ASSERT_TRUE(icAck);
    EXPECT_EQ(icAck->Function(), 0);
    const auto con = Asdu(master.RequestClass(1));
    EXPECT_EQ(con.type, 100);
    EXPECT_EQ(con.cause, 7);
    std::map<std::uint32_t, double> values;
    std::map<std::uint32_t, int> types;
    for (int i = 0; i < 10; ++i) {
        const auto f = master.RequestClass(1);
        ASSERT_TRUE(f);
        if (f->kind != peers::TIec101Frame::Kind::Variable) break;
        const auto a = Asdu(f);
        EXPECT_EQ(a.cause, 20);
        for (const auto& o : a.objects) values[o.address] = o.value, types[o.address] = a.type;
    }
    EXPECT_EQ(values, (std::map<std::uint32_t, double>{{10, 1}, {11, 0}, {20, 1}, {30, 12.5}}));
    EXPECT_EQ(types, (std::map<std::uint32_t, int>{{10, 1}, {11, 1}, {20, 3}, {30, 13}}));

    // A change: class 2 tells the master to ask class 1 (ACD), which gets it spontaneously.
    ASSERT_EQ(PostCommand(webPort, "sp1", "0"), 200);
    std::optional<peers::TIec101Frame> acd;
    ASSERT_TRUE(peers::WaitUntil([&] { return (acd = master.RequestClass(2)) && acd->Acd(); }, 20s));
    EXPECT_EQ(acd->kind, peers::TIec101Frame::Kind::Fixed);
    const auto change = master.RequestClass(1);
    const auto sp = Asdu(change);
    EXPECT_EQ(change->control, 0x28);
    EXPECT_EQ(sp.type, 30);
    EXPECT_EQ(sp.cause, 3);
    ASSERT_EQ(sp.objects.size(), 1u);
    EXPECT_EQ(sp.objects[0].address, 10u);
    EXPECT_EQ(sp.objects[0].value, 0);
    EXPECT_TRUE(sp.objects[0].time.has_value());
    // The master missed that answer and repeats its request with the same FCB: the same frame.
    const auto again = master.RepeatLast();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, change->bytes);
    const auto after = master.RequestClass(1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->kind, peers::TIec101Frame::Kind::Fixed);

    // A command: the select is confirmed and changes nothing, the execute reaches the tag.
    const auto sel = Asdu(master.SendConfirmed(master.SingleCommand(7, true, true)));
    EXPECT_EQ(sel.type, 45);
    EXPECT_EQ(sel.cause, 7);
    EXPECT_FALSE(sel.negative);
    EXPECT_TRUE(sel.objects.at(0).select);
    EXPECT_EQ(GetTagTexts(webPort, {"cmd"})["cmd"], "0");
    const auto exe = Asdu(master.SendConfirmed(master.SingleCommand(7, true, false)));
    EXPECT_EQ(exe.cause, 7);
    EXPECT_FALSE(exe.objects.at(0).select);
    std::string cmd;
    EXPECT_TRUE(peers::WaitUntil([&] { return (cmd = GetTagTexts(webPort, {"cmd"})["cmd"]) == "1"; }, 20s));
    const auto neg = Asdu(master.SendConfirmed(master.SingleCommand(99, true, false)));
    EXPECT_TRUE(neg.negative);
    EXPECT_EQ(neg.cause, 47);

    // The diagnostic page's switch turns the exchange log of the slave on.
    auto diag = peers::LoopbackClient(diagPort);
    const auto on = diag.Get("/log.php?save_obmen_101=1");
    ASSERT_TRUE(on);
    EXPECT_EQ(on->status, 200);
    ASSERT_TRUE(master.RequestStatus());
    const auto logText = [&] {
        std::ifstream f(home / "iec101_1.txt");
        std::stringstream ss;
        ss << f.rdbuf();
        return rtl::AnsiToUtf8(ss.str());
    };
    EXPECT_TRUE(
        peers::WaitUntil([&] { return logText().find("#RX: 10 49 03 4C 16") != std::string::npos; }, 10s))
        << logText();

    // A bad checksum: no answer; the next good frame is answered.
    auto bad = master.FixedFrame(0x5B);
    bad[3] ^= 0xFF;
    EXPECT_FALSE(master.SendRaw(bad, 1000).has_value());
    const auto good = master.RequestStatus();
    ASSERT_TRUE(good);
    EXPECT_EQ(good->Function(), 11);
    EXPECT_TRUE(peers::WaitUntil(
        [&] { return logText().find("**** ERROR: Ошибка контрольной суммы") != std::string::npos; }, 10s));
}

TEST_F(Iec101Daemon, TheSystemsMasterReceivesTheInterrogationValues) {
    iec101plug::TFdTransport port(line.Master());
    std::vector<std::string> log;
    iec101plug::TIec101Poller poller(port, [] { return rtl::Now(); }, [&](const std::string& s) { log.push_back(s); });
    iec101::TIecDevice dev;
    dev.SetParamDefault();
    dev.Name = "КП 3";
    dev.LinkAddress = kLinkAddress;
    dev.sz_ASDUAddress = 1;
    dev.sz_PrichinaPeredachi = 1;
    dev.sz_InfObjAddress = 2;
    dev.Retries = 3;
    dev.opros_na_ustr = 30;
    poller.AddStation(dev);
    for (const auto& [ioa, cls] : {std::pair{10, iec::TagCategName::tcn_TS}, std::pair{30, iec::TagCategName::tcn_TIT}}) {
        iec::TTagSignal s;
        s.Init("s" + std::to_string(ioa), kLinkAddress, ioa, iec::IecTagClasses().GetPtc(cls), -1);
        s.SetKpAddress(kLinkAddress);
        poller.Signals.AddTag(s);
    }
    auto value = [&](std::int32_t ioa) {
        iec::TTagSignal* p = nullptr;
        poller.Signals.FindTag(kLinkAddress, kLinkAddress, ioa, p);
        std::int32_t i = 0, q = 0;
        double f = 0;
        rtl::TDateTime dt = 0;
        if (p && p->prReceive()) p->GetArmValue(i, q, f, dt);
        return std::pair{i, f};
    };
    // The slave thread opens its port a moment after the start; a visit ends at a silent round.
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            poller.PollStation(1);
            return value(10).first == 1 && value(30).second == 12.5;
        },
        30s))
        << (log.empty() ? std::string() : log.back());
}

// The second server's home: plg_iec101.so in slot "iec101" polling the station "КП 3" on `line`,
// its tags bound to the station's signals, and its web pages on `pagesPort` behind "secret".
void WriteMasterHome(const std::filesystem::path& dir, int webPort, int diagPort, int pagesPort,
                     const std::string& line) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "plg");
    std::filesystem::copy_file(PLG_IEC101_PATH, dir / "plg" / "plg_iec101.so");
    std::ofstream(dir / "cnf.ini") << "[UseWebServer]\nUseWebServer=1\n[Port_WebServ]\nPort_WebServ=" << pagesPort
                                   << "\n[pwd]\npwd=secret\n";
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();
    for (const char* signal : {"Connected", "sp1", "cmd", "meas"}) {
        core::Tx2& tag = core::Store().Tags[++core::Store().Total];
        tag.perem = std::string("m_") + signal;
        tag.slot = static_cast<std::uint8_t>(core::kSlotPlugin5);
        tag.AppName = "КП 3";
        tag.TopicName = signal;
        tag.Text = "???";
    }
    const std::string a = std::to_string(kLinkAddress);
    ps.Plugin_conf_str[5] = "KP,1,1,КП 3,x\r\nTS,1001,1,,\"sp1\",8272," + a + ",10,0,0,0,0\r\n"
                            "TS,1001,1,,\"cmd\",8272," + a + ",11," + a + ",7,0,0\r\n"
                            "TIT,1001,1,,\"meas\",8280," + a + ",30,0,100,0,100,0,100,0,100\r\n"
                            ";dll_plugun101\r\n1\r\n" + line + "\r\n9600\r\nE\r\n\r\n1000\r\n3\r\n500\r\n" + a +
                            "\r\n0\r\n0\r\n0\r\n1\r\n2\r\n1\r\n0\r\n1\r\n30\r\n0\r\n0\r\n0\r\n1\r\n0\r\n0\r\n";
    WriteProject(dir, webPort, diagPort);
}

// Two servers on one machine, each with its own home folder and ports: the first one's IEC 101
// slave feeds the second one's plg_iec101.so over a pair of pseudo-terminals.
TEST(Iec101TwoServers, TheSlaveOfOneFeedsTheIec101PluginOfTheOther) {
    peers::TPtyLink link;
    const auto base = std::filesystem::temp_directory_path() / ("tarvik_iec101_two_" + std::to_string(::getpid()));
    const int web1 = peers::FreeLoopbackPort(), web2 = peers::FreeLoopbackPort(), pages = peers::FreeLoopbackPort();
    WriteHome(base / "slave", web1, peers::FreeLoopbackPort(), link.PathA());
    WriteMasterHome(base / "master", web2, peers::FreeLoopbackPort(), pages, link.PathB());
    TDaemon slave(TARVIKSRV_PATH, base / "slave");
    ASSERT_TRUE(slave.WaitFullStart());
    for (const auto& [tag, v] : std::map<std::string, std::string>{{"sp1", "1"}, {"cmd", "0"}, {"meas", "12.5"}})
        ASSERT_EQ(PostCommand(web1, tag, v), 200) << tag;
    TDaemon master(TARVIKSRV_PATH, base / "master");
    ASSERT_TRUE(master.WaitFullStart());
    EXPECT_EQ(WaitForTexts(web2, {{"m_Connected", "1"}, {"m_sp1", "1"}, {"m_meas", "12.5"}}, 60s), "");

    // A tag changed in the first server shows in the second.
    ASSERT_EQ(PostCommand(web1, "sp1", "0"), 200);
    EXPECT_EQ(WaitForTexts(web2, {{"m_sp1", "0"}}, 60s), "");
    // A command in the second switches the first one's tag.
    ASSERT_EQ(PostCommand(web2, "m_cmd", "1"), 200);
    EXPECT_EQ(WaitForTexts(web1, {{"cmd", "1"}}, 60s), "");

    // The plug-in's pages: the TIT row with its engineering value; the settings files and the
    // exchange-log switch ask the password.
    httplib::Client client = peers::LoopbackClient(pages);
    auto page = client.Get("/titek.php");
    ASSERT_TRUE(page);
    EXPECT_NE(rtl::ConvertEncoding(page->body, "CP1251", "UTF-8").find("<td>meas</td><td>3</td><td>30</td><td>12.5</td>"),
              std::string::npos);
    for (const char* document : {"/iec101.cfg", "/savef.php"}) {
        auto res = client.Get(document);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << document;
    }
    EXPECT_EQ(master.Stop(), 0);
    EXPECT_EQ(slave.Stop(), 0);
    std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace tarvik::e2e
