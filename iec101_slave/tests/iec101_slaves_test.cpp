// The server's IEC 101 slaves on pseudo-terminals, driven by the independent test master: the
// tables built from the tag store, values pushed by the change handler's call, commands to the
// tags, long reads, a failed port, and pushes from other threads while the master polls.
#include "iec101_slave/iec101_slaves.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec101_slave/link/ft12_link.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/iec101_master.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::iec101 {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct TTag {
    const char* name;
    const char* text;
    int typeReg;  // 1 discrete, 4 measured
    int ioa;
    int typeTs;
    int commandIoa;
};

class Iec101Slaves : public ::testing::Test {
  protected:
    void SetUp() override {
        home = std::filesystem::temp_directory_path() / ("tarvik_iec101_" + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        plat::SetHomeDir(home.string());
        core::Store().Reset();
    }
    void TearDown() override {
        server.StopIec101Slaves();
        core::Store().Reset();
        std::filesystem::remove_all(home);
    }
    std::int32_t AddTag(const TTag& t) {
        core::TStore& s = core::Store();
        const std::int32_t n = ++s.Total;
        core::Tx2& tag = s.Tags[n];
        tag.perem = t.name;
        tag.slot = core::kSlotInternal;
        tag.Text = t.text;
        tag.Quality = core::kQualityGood;
        tag.MB_TypeReg = t.typeReg;
        tag.MB_NomerReg = t.ioa;
        tag.IEC_Type_TS = t.typeTs;
        tag.Addr_TU_for_iec101sl = t.commandIoa;
        return n;
    }
    void AddSlave(const std::string& port, int address) {
        core::TStore& s = core::Store();
        core::TIEC101_slave_cfg c;
        c.Name1 = "КП" + std::to_string(address);
        c.Com_port = port;
        c.Baud_r = 9600;
        c.Parity1 = "N";
        c.LinkAddress = address;
        c.sz_LinkAddress = 1;
        c.sz_ASDUAddress = 1;
        c.sz_InfObjAddress = 2;
        c.sz_COT = 1;
        c.Max_kol_signals_in_packet = 15;
        if (s.IEC101_slaves.empty()) s.IEC101_slaves.resize(1);
        s.IEC101_slaves.push_back(c);
        s.IEC101_slave_count = static_cast<std::int32_t>(s.IEC101_slaves.size()) - 1;
    }
    std::string LogText(int slave) const {
        std::ifstream f(home / ("iec101_" + std::to_string(slave) + ".txt"));
        std::stringstream ss;
        ss << f.rdbuf();
        return rtl::AnsiToUtf8(ss.str());
    }
    static peers::TIec101Asdu Decode(peers::TIec101Master& m, const std::optional<peers::TIec101Frame>& f) {
        peers::TIec101Asdu a;
        EXPECT_TRUE(f && f->kind == peers::TIec101Frame::Kind::Variable);
        if (f) {
            EXPECT_TRUE(m.DecodeAsdu(f->asdu, a));
        }
        return a;
    }
    // Polls class 2 until the end of initialisation and the background scan that an idle line
    // starts have gone out.
    static void Drain(peers::TIec101Master& m) {
        int idle = 0;
        for (int i = 0; i < 20 && idle < 2; ++i) {
            const auto f = m.RequestClass(2);
            ASSERT_TRUE(f);
            if (f->kind != peers::TIec101Frame::Kind::Variable) ++idle;
        }
        EXPECT_EQ(idle, 2);
    }
    // Polls class 2 until a frame of data comes (the end of initialisation and background
    // answers are skipped); its ASDU.
    static peers::TIec101Asdu PollData(peers::TIec101Master& m, int type) {
        peers::TIec101Asdu a;
        for (int i = 0; i < 20; ++i) {
            const auto f = m.RequestClass(2);
            if (f && f->kind == peers::TIec101Frame::Kind::Variable && m.DecodeAsdu(f->asdu, a) &&
                a.type == type)
                return a;
        }
        ADD_FAILURE() << "no ASDU of type " << type;
        return {};
    }

    std::filesystem::path home;
    TIec101SlaveServer server;
};

TEST_F(Iec101Slaves, TablesAreBuiltFromTheStoreWithQualityAndPairedDoublePoints) {
    peers::TPtyPair line;
    AddTag({"sp_on", "True", 1, 10, 0, 0});
    AddTag({"sp_bad", "???", 1, 11, 1, 0});
    AddTag({"dp_one", "0", 1, 20, 2, 0});
    const std::int32_t direct = AddTag({"dp_direct", "1", 1, 21, 3, 0});
    AddTag({"dp_inverse", "0", 1, 21, 3, 0});
    core::Store().Tags[direct + 1].IEC_Nomer_pryamoj = direct;
    const std::int32_t direct2 = AddTag({"dp2_direct", "1", 1, 22, 3, 0});
    AddTag({"dp2_inverse", "1", 1, 22, 3, 0});
    core::Store().Tags[direct2 + 1].IEC_Nomer_pryamoj = direct2;
    AddTag({"meas", "12.5", 4, 30, 0, 0});
    AddTag({"meas_bad", "??", 4, 31, 0, 0});
    AddSlave(line.SlavePath(), 3);
    server.StartIec101Slaves();
    const auto table = server.Signals(1);
    ASSERT_EQ(table.size(), 8u);  // index 0 unused; the inverse tags have no signal of their own
    struct {
        const char* name;
        int kind, value, quality;
    } want[] = {{"sp_on", 1, 1, 0},      {"sp_bad", 1, 0, 0x80},  {"dp_one", 2, 1, 0},
                {"dp_direct", 2, 2, 0},  {"dp2_direct", 2, 3, 0}, {"meas", 0, 0, 0},
                {"meas_bad", 0, 0, 0x80}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(table[i + 1].Name, want[i].name);
        EXPECT_EQ(table[i + 1].type_TS_TI, want[i].kind);
        if (want[i].kind != 0) {
            EXPECT_EQ(table[i + 1].Value_TS, want[i].value);
        }
        EXPECT_EQ(table[i + 1].Quality, want[i].quality);
    }
    EXPECT_EQ(table[6].Value_TI, 12.5);
    EXPECT_EQ(core::Store().Tags[direct2].nomer_in_slave_101, 5);
    // The inverse tag shares its direct tag's signal: its change (the pair's sum) reaches it.
    EXPECT_EQ(core::Store().Tags[direct2 + 1].nomer_in_slave_101, 5);
    server.SetIec101SlaveValue(1, 22, direct2 + 1, 0, rtl::Now(), 0, 2, 5);
    EXPECT_EQ(server.Signals(1)[5].Value_TS, 2);
    EXPECT_TRUE(server.Signals(1)[5].otvet_sporadik);
}

TEST_F(Iec101Slaves, TwoSlavesOnTwoLinesAnswerAndBothSendAChange) {
    peers::TPtyPair line1, line2;
    const std::int32_t sp = AddTag({"sp", "0", 1, 10, 0, 0});
    AddSlave(line1.SlavePath(), 1);
    AddSlave(line2.SlavePath(), 2);
    server.StartIec101Slaves();
    peers::TIec101Master m1(line1.Master(), 1), m2(line2.Master(), 2);
    for (peers::TIec101Master* m : {&m1, &m2}) {
        const auto ack = m->ResetLink();
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->Function(), 0);
        EXPECT_EQ(Decode(*m, m->RequestClass(2)).type, 70);
        Drain(*m);
    }
    EXPECT_TRUE(server.Serving(1));
    EXPECT_TRUE(server.Serving(2));
    // The first master's frames do not reach the second slave's address.
    EXPECT_FALSE(m1.SendRaw(m2.FixedFrame(0x40), 300));
    server.SetIec101SlaveValue(1, 10, sp, 0, rtl::Now(), 0, 1, core::Store().Tags[sp].nomer_in_slave_101);
    for (peers::TIec101Master* m : {&m1, &m2}) {
        const auto a = PollData(*m, 30);
        EXPECT_EQ(a.cause, 3);
        ASSERT_EQ(a.objects.size(), 1u);
        EXPECT_EQ(a.objects[0].address, 10u);
        EXPECT_EQ(a.objects[0].value, 1);
    }
}

TEST_F(Iec101Slaves, AnExecuteReachesTheTagAfterItsConfirmationASelectDoesNot) {
    peers::TPtyPair line;
    const std::int32_t n = AddTag({"breaker", "0", 1, 10, 0, 7});
    AddSlave(line.SlavePath(), 4);
    server.StartIec101Slaves();
    peers::TIec101Master m(line.Master(), 4);
    ASSERT_TRUE(m.ResetLink());
    const auto sel = Decode(m, m.SendConfirmed(m.SingleCommand(7, true, true)));
    EXPECT_EQ(sel.cause, 7);
    EXPECT_TRUE(sel.objects.at(0).select);
    const auto text = [&] {
        return core::Store().Tags[n].ReadValue([](const core::Tx2& t) { return t.Text; });
    };
    EXPECT_EQ(text(), "0");
    const auto exe = Decode(m, m.SendConfirmed(m.SingleCommand(7, true, false)));
    EXPECT_EQ(exe.cause, 7);
    EXPECT_TRUE(peers::WaitUntil([&] { return text() != "0"; }, 10s)) << text();
    // An ASDU of an unknown type is confirmed and reported in the slave's log, with the exchange
    // log off.
    Bytes unknown = m.SingleCommand(7, false, false);
    unknown[0] = 200;
    const auto ack = m.SendConfirmed(unknown);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Function(), 0);
    EXPECT_TRUE(peers::WaitUntil(
        [&] { return LogText(1).find("Неизвестный тип ASDU = 200") != std::string::npos; }, 10s));
    EXPECT_EQ(text(), "1");
}

TEST_F(Iec101Slaves, AReadOfManyBytesIsKeptWhole) {
    peers::TPtyPair line;
    AddTag({"sp", "1", 1, 10, 0, 0});
    AddSlave(line.SlavePath(), 5);
    server.StartIec101Slaves();
    peers::TIec101Master m(line.Master(), 5);
    ASSERT_TRUE(peers::WaitUntil([&] { return server.Serving(1); }, 10s));
    server.SetExchangeLog(true);  // the diagnostic page's switch, off at the thread's start
    // 300 bytes of noise and a reset in one write: the reset is answered.
    Bytes bytes(300, 0x55);
    const Bytes reset = m.FixedFrame(0x40);
    bytes.insert(bytes.end(), reset.begin(), reset.end());
    const auto ack = m.SendRaw(bytes, 3000);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Function(), 0);
    // A long variable frame split over reads and followed by another: both are answered in turn.
    const Bytes cmd = m.VariableFrame(0x73, m.SingleCommand(99, true, false));
    Bytes both(cmd.begin(), cmd.end());
    const Bytes poll = m.FixedFrame(0x5B);
    both.insert(both.end(), poll.begin(), poll.end());
    const auto neg = m.SendRaw(both, 3000);
    ASSERT_TRUE(neg);
    peers::TIec101Asdu a;
    ASSERT_TRUE(m.DecodeAsdu(neg->asdu, a));
    EXPECT_TRUE(a.negative);
    const std::string log = LogText(1);
    EXPECT_NE(log.find("Len_READ_BUFF > 0"), std::string::npos);
    EXPECT_NE(log.find("#RX: 10 40 05 45 16 $TX: [ADDR=5,FCV=0,FCB=0,PRM=1]"), std::string::npos) << log;
    EXPECT_NE(log.find("$TX: 10 00 05 05 16 #RX: [ADDR=5,DFC=0,ACD=0,PRM=0]"), std::string::npos) << log;
}

TEST_F(Iec101Slaves, AFailedPortIsReportedAndOpenedAgainWhileTheOthersRun) {
    peers::TPtyPair line, good;
    const std::filesystem::path link = home / "line1";
    AddTag({"sp", "1", 1, 10, 0, 0});
    AddSlave(link.string(), 6);
    AddSlave(good.SlavePath(), 7);
    server.SetPortRetryMs(200);
    server.StartIec101Slaves();
    peers::TIec101Master m2(good.Master(), 7);
    ASSERT_TRUE(m2.ResetLink());
    ASSERT_TRUE(peers::WaitUntil([&] { return LogText(1).find("не открыт") != std::string::npos; }, 10s));
    EXPECT_FALSE(server.Serving(1));
    EXPECT_NE(LogText(1).find("Порт " + link.string()), std::string::npos);
    // The port appears: the slave opens it and answers.
    std::filesystem::create_symlink(line.SlavePath(), link);
    ASSERT_TRUE(peers::WaitUntil([&] { return server.Serving(1); }, 10s));
    peers::TIec101Master m1(line.Master(), 6);
    const auto ack = m1.ResetLink();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->Function(), 0);
    EXPECT_NE(LogText(1).find("открыт"), std::string::npos);
}

TEST_F(Iec101Slaves, ChangesPushedFromOtherThreadsWhileTheMasterPolls) {
    peers::TPtyPair line;
    std::vector<std::int32_t> tags;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "v" + std::to_string(i);
        tags.push_back(AddTag({name.c_str(), "0", i % 2 ? 4 : 1, 100 + i, 0, 0}));
    }
    AddSlave(line.SlavePath(), 8);
    server.StartIec101Slaves();
    peers::TIec101Master m(line.Master(), 8);
    ASSERT_TRUE(m.ResetLink());
    std::atomic<bool> done{false};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 3; ++t)
        pushers.emplace_back([&, t] {
            for (int v = 0; !done; ++v) {
                for (std::int32_t n : tags) {
                    const core::Tx2& tag = core::Store().Tags[n];
                    server.SetIec101SlaveValue(tag.MB_TypeReg, tag.MB_NomerReg, n, 0, rtl::Now(), v + t,
                                               (v + t) & 1, tag.nomer_in_slave_101);
                }
            }
        });
    // Class 1 and class 2 in turns until ten frames of data came, each one well formed.
    int frames = 0;
    bool wellFormed = true;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            const auto f = (frames % 2) ? m.RequestClass(1) : m.RequestClass(2);
            peers::TIec101Asdu a;
            if (!f) return wellFormed = false, true;
            if (f->kind == peers::TIec101Frame::Kind::Variable) {
                wellFormed = wellFormed && m.DecodeAsdu(f->asdu, a) && !a.objects.empty();
                ++frames;
            }
            return frames >= 10 || !wellFormed;
        },
        peers::kWaitBound, 0ms));
    EXPECT_TRUE(wellFormed);
    done = true;
    for (auto& p : pushers) p.join();
    // A stop while values are pushed and a new start on the same store.
    server.StopIec101Slaves();
    server.StartIec101Slaves();
    EXPECT_EQ(server.SlaveCount(), 1);
}

}  // namespace
}  // namespace tarvik::iec101
