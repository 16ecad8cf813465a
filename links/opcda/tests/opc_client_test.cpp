// The OPC DA client against the simulation server: the tables, the connections and their log
// lines, the values of both callback paths, the refused servers beyond the table, the writes
// with their retry queue, and a lost server that is probed and reconnected.
#include "links/opcda/opc_client.h"
#include "platform/opcda/server_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/service/opc_da_glue.h"
#include "core/service/server_ini.h"
#include "core/service/shell_calls.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/value_consumers.h"
#include "platform/home.h"
#include "platform/opcda/registry.h"
#include "platform/opcda/sim_server.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"
#include "tests/peers/wait.h"

namespace tarvik::links {
namespace {

namespace opcda = plat::opcda;
using core::Store;

opcda::TGUID Clsid(std::uint8_t last) {
    opcda::TGUID g;
    g.D1 = 0x7B000000;
    g.D4[7] = last;
    return g;
}

class TOpcLinksOut final : public core::TLinksOut {
  public:
    bool WriteOpcDaItem(const core::OPCservertype& server, const core::OPCtype& item,
                        const core::TOpcWriteValue& value) override {
        return links::WriteOpcDaItem(server, item, value);
    }
};

std::atomic<rtl::TDateTime> gClock{0};
rtl::TDateTime TestNow() {
    return gClock.load();
}

class OpcClientTest : public ::testing::Test {
  protected:
    OpcClientTest() {
        home_ = std::filesystem::temp_directory_path() /
                ("tarvik_opcda_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        rtl::SetAnsiCodePage("CP1251");
        Store().Reset();
        core::Shell().Reset();
        core::ResetValueConsumers();
        core::SetValueConsumers({.links = &out_});
        core::Shell().savelog = true;
        LoadIni("");
    }
    ~OpcClientTest() override {
        core::DeleteOPC();
        core::ResetOpcGlue();
        opcda::ClearServerRegistry();
        core::ResetValueConsumers();
        rtl::SetNowSource(nullptr);
        Store().Reset();
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    void LoadIni(const std::string& opcSection) {
        std::ofstream(home_ / "load.ini", std::ios::binary) << "[OPC]\r\n" << opcSection;
        core::Read_load_ini_OPC();
    }
    std::shared_ptr<opcda::TSimServer> Sim(const std::string& progId, std::uint8_t id,
                                           const std::string& computer = "") {
        auto sim = std::make_shared<opcda::TSimServer>();
        sim->Register(computer, progId, Clsid(id));
        sims_.push_back(sim);
        return sim;
    }
    static core::Tx2& AddOpcTag(const std::string& name, const std::string& app, const std::string& item,
                                const std::string& path = "") {
        core::TStore& store = Store();
        core::Tx2& tag = store.Tags[++store.Total];
        tag.perem = name;
        tag.slot = core::kSlotOpcDa;
        tag.AppName = app;
        tag.TopicName = item;
        tag.Path = path;
        return tag;
    }
    // The lines without "dd.mm.yyyy h:nn:ss " and a leading "h:nn:ss"; a repeat is one line,
    // whether the log held it back (within a second) or not.
    std::vector<std::string> Lines(const std::string& file) const {
        std::vector<std::string> raw, lines;
        rtl::ReadTextLines(home_ / file, raw);
        for (std::string line : raw) {
            std::size_t sep = line.find(' ', line.find(' ') + 1);
            line = sep == std::string::npos ? line : line.substr(sep + 1);
            if (line.size() > 8 && line[0] != ' ' && line.find(':') < 3) line = line.substr(line.find(' '));
            if (line.starts_with("Предыдущая строка повторена") || (!lines.empty() && lines.back() == line))
                continue;
            lines.push_back(line);
        }
        return lines;
    }
    bool Logged(const std::string& file, const std::string& line) const {
        const auto lines = Lines(file);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static std::string Text(std::int32_t n) { return Store().Tags[n].GetText(); }

    std::filesystem::path home_;
    TOpcLinksOut out_;
    std::vector<std::shared_ptr<opcda::TSimServer>> sims_;
};

TEST_F(OpcClientTest, GroupsTheTagsPerServerAndLogsEachStep) {
    auto a = Sim("Sim.A", 1);
    auto b = Sim("Sim.B", 2);
    a->SetItem("a1", opcda::TOpcVariant::Int(1));
    a->SetItem("a2", opcda::TOpcVariant::Int(2));
    b->SetItem("b1", opcda::TOpcVariant::Int(3));
    core::TStore& store = Store();
    store.OPC_server_count = 1;
    store.OPC_servers[0].OBJ_OPC_Name = "cfgB";
    store.OPC_servers[0].ServerName = "Sim.B";
    store.OPC_servers[0].Interval = 100;
    AddOpcTag("A1", "Sim.A", "a1");
    AddOpcTag("B1", "cfgB", "b1", "elsewhere");  // a configured server, whatever its own Path
    AddOpcTag("A2", "Sim.A", "a2");
    AddOpcTag("Nope", "Sim.Missing", "x");

    CreateOpcConnections();

    EXPECT_EQ(store.OPC_connection_count, 3);
    EXPECT_EQ(store.OPC_item_count, 4);
    EXPECT_EQ(store.OPC_items[3].It_number, 1);
    EXPECT_EQ(store.OPC_connections[2].Interval, 100);
    EXPECT_EQ(store.OPC_connections[1].Interval, 500);  // "OPCUpdateRate"
    EXPECT_EQ(store.Tags[3].OPCNumber, 3);
    EXPECT_EQ(a->GroupCount(), 1u);
    EXPECT_FALSE(store.OPC_connections[3].Connect);
    const std::vector<std::string> detail = {
        " Start  CreateOPC ",
        " OPC servers count 3",
        " Try to Connect to OPC server  Sim.A",
        " Connected to OPC server   Sim.A",
        " Added group to server    Sim.A ",
        " Try to Connect to OPC server  Sim.B",
        " Connected to OPC server   Sim.B",
        " Added group to server    Sim.B ",
        " Try to Connect to OPC server  Sim.Missing",
        " exception Connect to OPC server  Sim.Missing  HRESULT 800401F3",
        " Unable to connect to OPC server  Sim.Missing",
        " Added item to group: a1 ",
        " Added item to group: b1 ",
        " Added item to group: a2 ",
        " IConnectionPointContainer data callback established ",  // twice: one line in the log
        " Failed to set up IConnectionPointContainer advise callback ",
    };
    EXPECT_EQ(Lines("OPC_log_m.txt"), detail);
    EXPECT_EQ(
        Lines("log_service.txt"),
        (std::vector<std::string>{" exception Connect to OPC server  Sim.Missing  HRESULT 800401F3",
                                  " Unable to connect to OPC server  Sim.Missing", " OPC servers created "}));
    // Values arrive through the data callback.
    ASSERT_TRUE(peers::WaitUntil([] { return Text(1) == "1" && Text(2) == "3" && Text(3) == "2"; }));
}

TEST_F(OpcClientTest, NoOpcTagsLeaveBothTablesEmpty) {
    CreateOpcConnections();
    EXPECT_EQ(Store().OPC_connection_count, 0);
    EXPECT_EQ(Store().OPC_item_count, 0);
    EXPECT_TRUE(Logged("OPC_log_m.txt", " OPC servers count 0"));
    EXPECT_TRUE(Logged("log_service.txt", " OPC servers created "));
}

TEST_F(OpcClientTest, RemoteServersAreFoundByClassOrThroughTheBrowser) {
    auto byGuid = Sim("Sim.Remote1", 7, "PLANT2");
    auto byName = Sim("Sim.Remote2", 8, "PLANT2");
    byGuid->SetItem("x", opcda::TOpcVariant::Int(1));
    byName->SetItem("y", opcda::TOpcVariant::Int(2));
    const std::string guid = opcda::GuidToString(Clsid(7));
    AddOpcTag("X", guid, "x", "PLANT2");
    AddOpcTag("Y", "Sim.Remote2", "y", "PLANT2");
    AddOpcTag("Z", "Sim.Remote2", "y", "PLANT3");

    CreateOpcConnections();

    EXPECT_TRUE(Store().OPC_connections[1].Connect);
    EXPECT_EQ(Store().OPC_connections[1].Server_GUID_Remote, Clsid(7));
    EXPECT_TRUE(Store().OPC_connections[2].Connect);
    EXPECT_FALSE(Store().OPC_connections[3].Connect);
    const std::string guid8 = opcda::GuidToString(Clsid(8));
    for (const std::string& line :
         {" Connect to OPC server  " + guid + " by GUID PLANT2",
          " Connected to remote OPC server   " + guid + ". CompName: PLANT2 " + guid,
          std::string(" -------- OPC servers on remote Computer PLANT2 -------- "),
          " Find OPC server Sim.Remote2 - " + guid8, " 2  Sim.Remote2 - " + guid8,
          " Connected to remote OPC server   Sim.Remote2. CompName: PLANT2 " + guid8})
        EXPECT_TRUE(Logged("OPC_log_m.txt", line)) << line;
    // The enumeration's lines carry no time of day of their own; the others do.
    std::vector<std::string> raw;
    rtl::ReadTextLines(home_ / "OPC_log_m.txt", raw);
    for (std::string& line : raw) line = line.substr(line.find(' ', line.find(' ') + 1) + 1);
    for (const std::string& line : {std::string(" -------- OPC servers on remote Computer PLANT2 -------- "),
                                    " Find OPC server Sim.Remote2 - " + guid8, " 2  Sim.Remote2 - " + guid8})
        EXPECT_NE(std::find(raw.begin(), raw.end(), line), raw.end()) << line;
    EXPECT_EQ(std::find(raw.begin(), raw.end(), " Connect to OPC server  " + guid + " by GUID PLANT2"), raw.end());
    EXPECT_TRUE(Logged("log_service.txt", " Can not find OPC server  Sim.Remote2 on computer PLANT3"));
    EXPECT_TRUE(Logged("log_service.txt",
                       " Unable to connect to remote OPC server    Sim.Remote2. CompName: PLANT3 "));
}

TEST_F(OpcClientTest, TheServerListSkipsSecondEntriesOfAClassOrProgId) {
    opcda::RegisterServerClass("HOST", {Clsid(20), "B.Server", "B", "Maker", {opcda::CATID_OPCDAServer20}, {}});
    opcda::RegisterServerClass("HOST", {Clsid(21), "a.server", "A", "", {opcda::CATID_OPCDAServer10}, {}});
    opcda::RegisterServerClass("HOST", {Clsid(22), "A.Server", "A2", "", {opcda::CATID_OPCDAServer20}, {}});

    opcda::TOPCServerList none("HOST", false, {});
    EXPECT_EQ(none.Update(), 0);
    EXPECT_FALSE(none.ServerBrowserObjectCreated());

    // The browser lists each class once per category asked; the registry adds nothing new.
    opcda::TOPCServerList both("\\\\host", true, {opcda::CATID_OPCDAServer20, opcda::CATID_OPCDAServer10});
    int progress = 0;
    both.OnProgress = [&](opcda::TOPCServerList&, int, int maximum) { progress = maximum; };
    ASSERT_EQ(both.Update(), 2);  // "A.Server" equals "a.server" without case: refused
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(both.Items(), (std::vector<std::string>{"a.server", "B.Server"}));
    EXPECT_EQ(both.GetCLSID(1), Clsid(20));
    EXPECT_EQ(both.GetVendor(1), "Maker");
    EXPECT_TRUE(both.ServerBrowserObjectCreated());
    EXPECT_THROW(both.GetProgID(2), std::out_of_range);
}

// Both paths take one conversion: exponents stay, a decimal comma becomes ".", any good
// quality counts, other qualities give "??".
TEST_F(OpcClientTest, BothCallbackPathsConvertValuesAlike) {
    for (const std::string ini :
         {"AdviceCallback=0\r\nDataCallback=1\r\n", "AdviceCallback=1\r\nDataCallback=0\r\n"}) {
        SCOPED_TRACE(ini);
        Store().Reset();
        LoadIni(ini);
        auto sim = Sim("Sim.V", 9);
        sim->SetItem("tiny", opcda::TOpcVariant::Real(1.5e-7));
        sim->SetItem("comma", opcda::TOpcVariant::Str("12,5"));
        sim->SetItem("limit", opcda::TOpcVariant::Int(4), 0xC1);
        sim->SetItem("uncertain", opcda::TOpcVariant::Int(5), 0x40);
        sim->SetItem("word", opcda::TOpcVariant::Str("Авария"));
        opcda::TOpcVariant array;
        array.vt = opcda::VT_ARRAY | opcda::VT_R8;
        sim->SetItem("array", array);
        for (const char* id : {"tiny", "comma", "limit", "uncertain", "word", "array"})
            AddOpcTag(id, "Sim.V", id);
        CreateOpcConnections();
        ASSERT_TRUE(peers::WaitUntil([] { return Text(6) == "??"; }));
        EXPECT_EQ(Text(1), "1.5E-7");
        EXPECT_EQ(Text(2), "12.5");
        EXPECT_EQ(Text(3), "4");
        EXPECT_EQ(Text(4), "??");
        EXPECT_EQ(Text(5), "Авария");
        EXPECT_EQ(Store().Tags[1].GetValue().Quality, core::kQualityGood);
        sim->SetItem("comma", opcda::TOpcVariant::Real(-3.25));
        ASSERT_TRUE(peers::WaitUntil([] { return Text(2) == "-3.25"; }));
        core::DeleteOPC();
        EXPECT_EQ(sim->ConnectionCount(), 0u);
        opcda::ClearServerRegistry();
    }
}

TEST_F(OpcClientTest, ServersBeyondTheTableAreRefusedAndLogged) {
    for (int k = 1; k <= 31; ++k) AddOpcTag("T" + std::to_string(k), "Srv" + std::to_string(k), "i");
    AddOpcTag("Again", "Srv3", "j");
    CreateOpcConnections();
    EXPECT_EQ(Store().OPC_connection_count, 30);
    EXPECT_EQ(Store().OPC_item_count, 31);
    EXPECT_EQ(Store().Tags[31].OPCNumber, 0);
    EXPECT_EQ(Store().Tags[32].OPCNumber, 31);
    EXPECT_TRUE(Logged("log_service.txt",
                       "Ошибка OPC DA: больше 30 серверов OPC, сервер Srv31 тэга T31 не подключён"));
    core::ReadOPC();  // the refused tag reads as bad
    EXPECT_EQ(Text(31), "???");
}

TEST_F(OpcClientTest, AFailedWriteIsRetriedFromTheQueue) {
    auto sim = Sim("Sim.W", 10);
    sim->SetItem("sp", opcda::TOpcVariant::Real(0));
    sim->SetItem("sw", opcda::TOpcVariant::Bool(false));
    AddOpcTag("Setpoint", "Sim.W", "sp");
    core::Tx2& sw = AddOpcTag("Switch", "Sim.W", "sw");
    sw.diskr_perem = true;
    CreateOpcConnections();

    core::SetNewValueToPerem("Switch", "1");
    sim->SetWriteFails("sp", true);
    core::SetNewValueToPerem("Setpoint", "42.5");
    EXPECT_EQ(core::OPC_write_queue_count(), 1);
    sim->SetWriteFails("sp", false);
    core::Tarr_write_OPC entry;
    ASSERT_TRUE(core::Take_OPC_write(entry));  // what the service loop does on its next pass
    core::Set_New_Value(entry.Nameper2, entry.New_Value2, true);
    EXPECT_EQ(sim->Writes(),
              (std::vector<std::pair<std::string, std::string>>{{"sw", "True"}, {"sp", "42.5"}}));
    ASSERT_TRUE(peers::WaitUntil([] { return Text(1) == "42.5" && Text(2) == "1"; }));
    EXPECT_TRUE(Logged("OPC_log_m.txt", " arr_write_OPC "));
}

// A server that is down at start: its tags read bad, it is reported and probed at most every
// two minutes, and once it answers the restart connects it.
TEST_F(OpcClientTest, ALostServerIsProbedAndReconnected) {
    gClock = rtl::EncodeDateTime(2026, 3, 1, 12, 10, 30, 0);
    rtl::SetNowSource(TestNow);
    core::Last_OPC_restart = gClock.load();
    auto sim = Sim("Sim.Late", 11);
    sim->SetItem("v", opcda::TOpcVariant::Int(9));
    sim->SetRunning(false);
    AddOpcTag("V", "Sim.Late", "v");
    CreateOpcConnections();
    core::ReadOPC();
    EXPECT_EQ(Text(1), "???");
    core::Terminate_OPC_connect_threads();  // the probe found nothing
    EXPECT_FALSE(core::Shell().OPC_restart_request);

    sim->SetRunning(true);
    gClock = gClock.load() + rtl::kOneMinute;
    core::ReadOPC();  // within two minutes of the report: no probe
    core::Terminate_OPC_connect_threads();
    EXPECT_FALSE(core::Shell().OPC_restart_request);

    gClock = gClock.load() + 2 * rtl::kOneMinute;
    core::ReadOPC();
    ASSERT_TRUE(peers::WaitUntil([] { return core::Shell().OPC_restart_request.load(); }));
    core::DeleteOPC();  // the service loop's restart
    CreateOpcConnections();
    core::Shell().OPC_restart_request = false;
    ASSERT_TRUE(peers::WaitUntil([] { return Text(1) == "9"; }));
    EXPECT_EQ(Lines("OPC_log_m.txt").size() > 0, true);
    EXPECT_TRUE(Logged("OPC_log_m.txt",
                       " Bad Connection with OPC server Sim.Late on  GUID is "
                       "{00000000-0000-0000-0000-000000000000}"));
    const auto lines = Lines("log_service.txt");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), " message_Must_RestartOPC  "), 1);
    EXPECT_TRUE(Logged("log_service.txt", " OPC deleted  "));
}

}  // namespace
}  // namespace tarvik::links
