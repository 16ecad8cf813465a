// The server core's OPC DA glue: the schedule and quality rules of the synchronous read, the
// probes of lost servers and the restart they ask for, and the removal of the groups.
#include "core/service/opc_da_glue.h"

#include <gtest/gtest.h>

#include "core/service/server_ini.h"
#include "core/service/shell_calls.h"
#include "platform/opcda/registry.h"
#include "platform/opcda/sim_server.h"
#include "platform/rtl/textfile.h"
#include "start_stop_fixture.h"
#include "tests/peers/wait.h"

namespace tarvik::core::testing {
namespace {

namespace opcda = plat::opcda;

opcda::TGUID Clsid(std::uint8_t last) {
    opcda::TGUID g;
    g.D1 = 0x7A000000;
    g.D4[7] = last;
    return g;
}

class OpcGlueTest : public StartStopFixture {
  protected:
    OpcGlueTest() {
        WriteBytes("load.ini", "[savelog]\r\nsavelog=1\r\n");
        Shell().savelog = true;
        Read_load_ini_OPC();
    }
    ~OpcGlueTest() override {
        ResetOpcGlue();
        opcda::ClearServerRegistry();
    }
    // Server k of the table on the simulation server `sim` (registered as ProgID name), with a group
    // holding the items; connected = false leaves it as a server that never answered.
    void AddServer(std::int32_t k, const std::shared_ptr<opcda::TSimServer>& sim, const std::string& name,
                   bool connected) {
        TStore& store = Store();
        sim->Register("", name, Clsid(static_cast<std::uint8_t>(k)));
        store.OPC_connection_count = std::max(store.OPC_connection_count, k);
        OPCservertype& s = store.OPC_connections[k];
        s.ServerName = name;
        if (!connected) return;
        s.ServerIf = sim;
        std::uint32_t rate = 0;
        ASSERT_EQ(
            sim->AddGroup("MyGroupPP", true, 500, 0, nullptr, nullptr, 0, s.GroupHandle, rate, s.GroupIf),
            opcda::S_OK);
    }
    // Tag `name` of kind 14 with item `itemId` of server k.
    void AddOpcTag(const std::string& name, std::int32_t server, const std::string& itemId) {
        TStore& store = Store();
        Tx2& tag = AddTag(name);
        tag.slot = kSlotOpcDa;
        const std::int32_t n = ++store.OPC_item_count;
        OPCtype& item = store.OPC_items[n];
        item.NamePerem = name;
        item.NoPerem = store.Total;
        item.ItemName = itemId;
        item.It_number = server;
        tag.OPCNumber = n;
        const auto& group = store.OPC_connections[server].GroupIf;
        if (!group) return;
        std::vector<opcda::TOpcItemResult> results;
        std::vector<opcda::HRESULT> errors;
        group->AddItems({{"", itemId, true, static_cast<std::uint32_t>(n), opcda::VT_EMPTY}}, results,
                        errors);
        if (opcda::Succeeded(errors[0])) item.ItemHandle = results[0].hServer;
    }
    std::vector<std::string> Lines(const std::string& file) const {
        std::vector<std::string> lines;
        rtl::ReadTextLines(home_ / file, lines);
        for (std::string& line : lines) {  // without "dd.mm.yyyy h:nn:ss "
            const std::size_t sep = line.find(' ', line.find(' ') + 1);
            line = sep == std::string::npos ? line : line.substr(sep + 1);
        }
        return lines;
    }
    bool Logged(const std::string& file, const std::string& line) const {
        const auto lines = Lines(file);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

TEST(OpcReadScheduleTest, ReadsEverySecondOrAtHalfPastEveryTenthMinute) {
    struct TCase {
        int h, m, s;
        bool synchronously, due;
    };
    const TCase cases[] = {{12, 10, 30, false, true}, {12, 11, 30, false, false}, {12, 10, 31, false, false},
                           {0, 0, 30, false, true},   {12, 50, 30, false, true},  {12, 11, 31, true, true}};
    for (const TCase& c : cases)
        EXPECT_EQ(OpcReadDue(rtl::EncodeDateTime(2026, 3, 1, c.h, c.m, c.s, 0), c.synchronously), c.due)
            << c.h << ":" << c.m << ":" << c.s;
}

TEST_F(OpcGlueTest, TheReadTakesTheQualityRulesAndMarksAnsweringServers) {
    auto sim = std::make_shared<opcda::TSimServer>();
    auto uncertain = std::make_shared<opcda::TSimServer>();
    sim->SetItem("level", opcda::TOpcVariant::Str("12,5"));
    sim->SetItem("tiny", opcda::TOpcVariant::Real(1.5e-7));
    sim->SetItem("limit", opcda::TOpcVariant::Int(7), 0xC1);  // good, low limit
    sim->SetItem("bad", opcda::TOpcVariant::Int(1), 0x00);
    uncertain->SetItem("u", opcda::TOpcVariant::Int(3), 0x40);
    AddServer(1, sim, "Sim.A", true);
    AddServer(2, uncertain, "Sim.U", true);
    AddOpcTag("Level", 1, "level");
    AddOpcTag("Tiny", 1, "tiny");
    AddOpcTag("Limit", 1, "limit");
    AddOpcTag("Bad", 1, "bad");
    AddOpcTag("Missing", 1, "no.such.item");
    AddOpcTag("U", 2, "u");

    ReadOPC();

    const TStore& store = Store();
    const std::pair<std::string, std::uint8_t> expected[] = {{"12.5", kQualityGood}, {"1.5E-7", kQualityGood},
                                                             {"7", kQualityGood},    {"??", kQualityBad},
                                                             {"???", kQualityBad},   {"??", kQualityBad}};
    for (std::int32_t n = 1; n <= 6; ++n) {
        EXPECT_EQ(store.Tags[n].GetText(), expected[n - 1].first) << n;
        EXPECT_EQ(store.Tags[n].GetValue().Quality, expected[n - 1].second) << n;
    }
    EXPECT_TRUE(store.OPC_items[1].opc_OK);
    EXPECT_FALSE(store.OPC_items[5].ConnectOK);
    EXPECT_TRUE(store.OPC_items[6].ConnectOK);  // uncertain: the server answers
    EXPECT_TRUE(store.OPC_connections[1].OK);
    EXPECT_TRUE(store.OPC_connections[2].OK);
    const auto detail = Lines("OPC_log_m.txt");
    EXPECT_EQ(detail.front(), " Start ReadOPC  ");
    EXPECT_EQ(detail.back(), " Stop ReadOPC  ");
    EXPECT_TRUE(Logged("OPC_log_m.txt", " Failed to read value Missing synchronously"));
}

// Of two lost servers the first answers again: the probe tries each, so a restart follows.
TEST_F(OpcGlueTest, EveryLostServerIsProbedAndAnAnswerAsksForOneRestart) {
    auto first = std::make_shared<opcda::TSimServer>();
    auto second = std::make_shared<opcda::TSimServer>();
    second->SetRunning(false);
    AddServer(1, first, "Sim.First", false);
    AddServer(2, second, "Sim.Second", false);
    AddOpcTag("A", 1, "a");
    AddOpcTag("B", 2, "b");
    Last_OPC_restart = rtl::Now() - 2 * rtl::kOneMinute;

    ReadOPC();
    EXPECT_TRUE(Logged("OPC_log_m.txt",
                       " Bad Connection with OPC server Sim.First on  GUID is "
                       "{00000000-0000-0000-0000-000000000000}"));
    EXPECT_TRUE(Logged("OPC_log_m.txt",
                       " Bad Connection with OPC server Sim.Second on  GUID is "
                       "{00000000-0000-0000-0000-000000000000}"));
    ASSERT_TRUE(peers::WaitUntil([] { return Shell().OPC_restart_request.load(); }));
    ASSERT_TRUE(peers::WaitUntil([&] { return Logged("OPC_Connect_Thread.txt", "OPC_Connect_Thread.end"); }));

    // The loop carries the request out; a read within 2 minutes starts no new probe.
    Shell().OPC_restart_request = false;
    ReadOPC();
    Terminate_OPC_connect_threads();
    EXPECT_FALSE(Shell().OPC_restart_request);
    EXPECT_EQ(Lines("OPC_Connect_Thread.txt").size(), 2u);
}

TEST_F(OpcGlueTest, TwoAnswersWithinAMinuteRestartOnce) {
    Last_OPC_restart = rtl::Now() - 2 * rtl::kOneMinute;
    message_Must_RestartOPC();
    EXPECT_TRUE(Shell().OPC_restart_request);
    Shell().OPC_restart_request = false;  // carried out by the loop
    message_Must_RestartOPC();
    EXPECT_FALSE(Shell().OPC_restart_request);
    EXPECT_FALSE(Lines("log_service.txt").empty());
}

TEST_F(OpcGlueTest, DeleteRemovesEveryGroupAndItsCallbacks) {
    auto sim = std::make_shared<opcda::TSimServer>();
    sim->SetItem("a", opcda::TOpcVariant::Int(1));
    AddServer(1, sim, "Sim.A", true);
    AddServer(2, std::make_shared<opcda::TSimServer>(), "Sim.Never", false);
    AddOpcTag("A", 1, "a");
    OPCservertype& s = Store().OPC_connections[1];
    class TNone final : public opcda::IOPCDataCallback {
        opcda::HRESULT OnDataChange(std::uint32_t, std::uint32_t, opcda::HRESULT, opcda::HRESULT,
                                    std::uint32_t, const std::uint32_t*, const opcda::TOpcVariant*,
                                    const std::uint16_t*, const opcda::TFileTime*,
                                    const opcda::HRESULT*) override {
            return opcda::S_OK;
        }
        opcda::HRESULT OnReadComplete(std::uint32_t, std::uint32_t, opcda::HRESULT, opcda::HRESULT,
                                      std::uint32_t, const std::uint32_t*, const opcda::TOpcVariant*,
                                      const std::uint16_t*, const opcda::TFileTime*,
                                      const opcda::HRESULT*) override {
            return opcda::S_OK;
        }
        opcda::HRESULT OnWriteComplete(std::uint32_t, std::uint32_t, opcda::HRESULT, std::uint32_t,
                                       const std::uint32_t*, const opcda::HRESULT*) override {
            return opcda::S_OK;
        }
        opcda::HRESULT OnCancelComplete(std::uint32_t, std::uint32_t) override { return opcda::S_OK; }
    };
    s.OPCDataCallback = std::make_shared<TNone>();
    ASSERT_EQ(s.GroupIf->AdviseDataCallback(s.OPCDataCallback, s.AsyncConnection), opcda::S_OK);

    DeleteOPC();

    EXPECT_EQ(sim->GroupCount(), 0u);
    EXPECT_EQ(sim->ConnectionCount(), 0u);
    EXPECT_EQ(s.ServerIf, nullptr);
    EXPECT_EQ(s.GroupIf, nullptr);
    EXPECT_EQ(Lines("log_service.txt"), (std::vector<std::string>{" Removed group  ", " OPC deleted  "}));
    EXPECT_EQ(Lines("OPC_log_m.txt").size(), 1u);
}

}  // namespace
}  // namespace tarvik::core::testing
