// The tag table: fill from the store, save into the store and main.gpr (read back by the core's
// reader), the CSV export, a damaged project and the plug-in slots.
#include "configurator/model/tag_grid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "configurator/model/cell_editors.h"
#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/error_log.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/plugin_host/plugin_host.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/golden.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

class TagGridTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = fs::temp_directory_path() / ("tarvik_conf_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home / "plg");
        int n = 0;
        SetSuffixNumberSource([n]() mutable { return 100 + n++; });
    }
    void TearDown() override {
        StopConfigurator();
        SetSuffixNumberSource({});
        if (!HasFailure()) fs::remove_all(home);
    }
    // Starts the configurator on the home folder with a fresh grid.
    void Start() {
        StartConfigurator(home);
        grid = TTagGrid{};
        grid.Fill_tag_grid();
    }
    // Reads main.gpr of the home folder with the core's reader into the store.
    void ReadBack() {
        core::Store().Reset();
        core::ProjectSettings().Reset();
        const core::TProjectReadResult r = core::ReadProjectFileAt(home / "main.gpr", false);
        ASSERT_TRUE(r.found);
        ASSERT_TRUE(r.complete) << r.message;
    }
    void Row(int row, std::initializer_list<std::pair<int, const char*>> cells) {
        while (grid.RowCount() <= row) grid.rows.emplace_back();
        for (const auto& [col, text] : cells) grid.SetCell(row, col, text);
    }
    static const core::Tx2& Tag(int n) { return core::Store().Tags[n]; }

    fs::path home;
    TTagGrid grid;
    TScriptedDialogs dialogs;
};

TEST_F(TagGridTest, EmptyProjectShowsTwoEmptyRowsAndTheBaseSources) {
    Start();
    EXPECT_EQ(grid.RowCount(), 3);
    EXPECT_TRUE(ConfState().Saved());
    const std::vector<std::string> want = {"OPC",   "Константа", "ModBus", "OPC UA", "mqtt",
                                           "error", "error",     "error",  "error",  "error"};
    EXPECT_EQ(ConfState().Sources, want);
    // A project without a file gets the default OPC UA server port, and a save stores it.
    EXPECT_EQ(core::ProjectSettings().OpcUa_port, kDefaultOpcUaPort);
    Row(1, {{1, "a"}});
    // Restarting the service runs Restart.sh of the home folder; a missing script is said.
    dialogs.answers = {TAnswer::Yes};
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, true, false).written);
    EXPECT_TRUE(dialogs.started.empty());
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Не найден файл " + (home / "Restart.sh").string()});
    std::ofstream(home / "Restart.sh") << "exit 0\n";
    dialogs.answers = {TAnswer::Yes};
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, true, false).written);
    EXPECT_EQ(dialogs.started, std::vector<std::string>{(home / "Restart.sh").string()});
    ReadBack();
    EXPECT_EQ(core::ProjectSettings().OpcUa_port, 16660);
    // A project file gives its own port.
    core::ProjectSettings().OpcUa_port = 4840;
    ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
    StopConfigurator();
    Start();
    EXPECT_EQ(core::ProjectSettings().OpcUa_port, 4840);
}

// The Linux target (forlinux.txt): the project is main.gprutf8 in UTF-8 and a save asks no
// restart question.
TEST_F(TagGridTest, LinuxTargetSavesTheUtf8FileWithoutTheRestartQuestion) {
    rtl::SetAnsiCodePage("CP1251");
    std::ofstream(home / "forlinux.txt") << "";
    Start();
    EXPECT_TRUE(ConfState().Linux_target);
    Row(1, {{1, "Насос 1"}, {7, "Описание 日本"}});
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, true, false).written);
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_TRUE(dialogs.started.empty());
    EXPECT_FALSE(fs::exists(home / "main.gpr"));
    ASSERT_TRUE(fs::exists(home / "main.gprutf8"));
    EXPECT_NE(peers::ReadBytes(home / "main.gprutf8").find("Описание 日本"), std::string::npos);
    StopConfigurator();
    Start();
    EXPECT_EQ(grid.Cell(1, 1), "Nasos_1");
    EXPECT_EQ(grid.Cell(1, 7), "Описание 日本");
    rtl::SetAnsiCodePage("");
}

// A Cyrillic name, a state suffix, inverse and command tags naming other rows: the store, the
// maps and the grid all get the final names, so a second save draws nothing new.
TEST_F(TagGridTest, SaveStoresFinalNamesEverywhereAndASecondSaveKeepsThem) {
    Start();
    Row(1, {{1, "Насос 1"}, {2, "Константа"}, {8, "ТИ (4xxxx)"}, {9, "5"}, {13, "float32 (Real32)"}});
    Row(2, {{1, "valve_on"},
            {2, "Константа"},
            {8, "ТС (1xxxx)"},
            {9, "7"},
            {10, "30"},
            {11, "<31> Двухэлем. инф. из двух тэгов"},
            {12, "Насос 1"},
            {50, "Насос 1"},
            {26, "ModBus"}});
    Row(3, {{1, "coil (x)"},
            {8, "0xxxx Modbus"},
            {9, "0"},
            {7, "Клапан (главный) \"A\""},
            {15, "Аналоговая"},
            {46, "5"},
            {45, "Да"}});
    Row(4, {{1, "ts zero"}, {8, "ТС (1xxxx)"}, {9, "0"}, {15, "Дискретная"}, {46, "5"}});
    EXPECT_FALSE(ConfState().Saved());

    for (int pass = 0; pass < 2; ++pass) {
        const TSaveOutcome out = grid.Save_project(ConfState(), dialogs, true, false);
        ASSERT_TRUE(out.written) << (dialogs.errors.empty() ? "" : dialogs.errors.back());
        EXPECT_TRUE(ConfState().Saved());
        EXPECT_EQ(grid.Cell(1, 1), "Nasos_1");
        EXPECT_EQ(grid.Cell(1, 0), "Nasos_1");
        EXPECT_EQ(grid.Cell(2, 1), "valve_on100") << "pass " << pass;
        EXPECT_EQ(grid.Cell(2, 12), "Nasos_1");
        EXPECT_EQ(grid.Cell(3, 36), "Без группы");

        ReadBack();
        core::TStore& st = core::Store();
        ASSERT_EQ(st.Total, 4);
        EXPECT_EQ(Tag(1).perem.Get(), "Nasos_1");
        EXPECT_EQ(Tag(1).slot, core::kSlotInternal);
        EXPECT_EQ(Tag(1).MB_NomerReg, 5);
        EXPECT_EQ(Tag(1).MB_TypeReg, 4);
        EXPECT_EQ(Tag(1).MB_Type4xxxx, 5);
        ASSERT_EQ(st.TIT_map_count, 1);
        EXPECT_EQ(st.TIT_map[1].Name_Perem, "Nasos_1");
        EXPECT_EQ(st.TIT_map[1].Nomer_Reg, 5);
        EXPECT_EQ(Tag(2).perem.Get(), "valve_on100");
        EXPECT_EQ(Tag(2).Tag_for_TU, "Nasos_1");
        EXPECT_EQ(Tag(2).IEC_Type_TS, 3);
        ASSERT_EQ(st.TS_map_count, 1);  // the ТС row with address 0 gets no map row
        EXPECT_EQ(st.TS_map[1].Name_Perem, "valve_on100");
        EXPECT_EQ(st.TS_map[1].Name_Perem_Invers, "Nasos_1");
        EXPECT_EQ(st.TS_map[1].ADDR_TU_IEC104, 30);
        EXPECT_TRUE(st.TS_map[1].Not_USE_104);
        EXPECT_EQ(Tag(3).perem.Get(), "coil__x_");
        EXPECT_EQ(Tag(3).slot, core::kSlotOpcDa);  // empty source
        EXPECT_EQ(Tag(3).Rus_name, "Клапан _главный_ A");
        EXPECT_EQ(Tag(3).drebezg.Second, 20);  // analogue: 1..19 becomes 20
        EXPECT_EQ(Tag(3).Obj_Rus_Name, "Без группы");
        ASSERT_EQ(st.Map1_count, 1);  // a coil row with address 0 does
        EXPECT_EQ(st.Map1[1].Name_Perem, "coil__x_");
        EXPECT_EQ(Tag(4).drebezg.Second, 5);  // discrete keeps it
        EXPECT_EQ(Tag(4).MB_NomerReg, -1);

        // The store as the configurator holds it again, for the second pass.
        StopConfigurator();
        Start();
        EXPECT_EQ(grid.Cell(1, 8), "ТИ (4xxxx)");
        EXPECT_EQ(grid.Cell(1, 9), "5");
        EXPECT_EQ(grid.Cell(1, 13), "float32 (Real32)");
        EXPECT_EQ(grid.Cell(2, 11), "<31> Двухэлем. инф. из двух тэгов");
        EXPECT_EQ(grid.Cell(2, 10), "30");
        EXPECT_EQ(grid.Cell(3, 8), "0xxxx Modbus");
        EXPECT_EQ(grid.Cell(4, 8), "");
        EXPECT_EQ(grid.Cell(3, 46), "20");
        grid.SetCell(4, 7, "изменено");
    }
    EXPECT_TRUE(dialogs.errors.empty());
    ASSERT_EQ(dialogs.asked.size(), 2u);  // the restart question, without forlinux.txt
    EXPECT_NE(dialogs.asked[0].find("Перезапустить службу?"), std::string::npos);
}

// Deleting a row between two tags: the tag below keeps its own hidden fields (history interval,
// font), and a tag of a kind the grid does not show (INI file) keeps its kind.
TEST_F(TagGridTest, HiddenFieldsTravelWithTheirRow) {
    {
        core::TStore& st = core::Store();
        const char* names[] = {"first", "middle", "ini_tag"};
        for (int i = 0; i < 3; ++i) {
            core::Tx2& t = st.Tags[++st.Total];
            t.perem = names[i];
            t.slot = i == 2 ? core::kSlotIniFile : core::kSlotInternal;
            t.Text = std::to_string(10 * (i + 1));
            t.Ar_Zn_period = i + 1;
            t.Ar_Ed_Perid = i;
            t.font.Name = "font" + std::to_string(i);
        }
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        core::Store().Reset();
    }
    Start();
    EXPECT_EQ(grid.Cell(3, 2), "");  // the INI kind is not shown
    grid.Delete_tag_row(2);
    EXPECT_FALSE(ConfState().Saved());
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    ReadBack();
    ASSERT_EQ(core::Store().Total, 2);
    EXPECT_EQ(Tag(1).perem.Get(), "first");
    EXPECT_EQ(Tag(2).perem.Get(), "ini_tag");
    EXPECT_EQ(Tag(2).slot, core::kSlotIniFile);
    EXPECT_EQ(Tag(2).Ar_Zn_period, 3);
    EXPECT_EQ(Tag(2).Ar_Ed_Perid, 2);
    EXPECT_EQ(Tag(2).font.Name, "font2");
    EXPECT_TRUE(dialogs.asked.empty());
}

// A write that fails leaves the saved mark clear and shows the writer's error, so closing asks.
TEST_F(TagGridTest, FailedWriteKeepsTheProjectUnsaved) {
    Start();
    Row(1, {{1, "a"}});
    fs::create_directories(home / "main.gpr" / "blocker");  // the file cannot replace a folder
    const TSaveOutcome out = grid.Save_project(ConfState(), dialogs, true, false);
    EXPECT_FALSE(out.written);
    EXPECT_FALSE(ConfState().Saved());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0].rfind("Ошибка ", 0), 0u) << dialogs.errors[0];
    EXPECT_TRUE(dialogs.asked.empty());  // no restart question after a failed save
}

TEST_F(TagGridTest, RowsPastTheCapacityAreCountedAndReported) {
    Start();
    grid.rows.resize(core::kMaxTags + 2);
    for (std::size_t r = 0; r < grid.rows.size(); ++r) grid.rows[r].cells[1] = "t" + std::to_string(r);
    grid.rows[5].cells[1].clear();  // an empty row takes no place
    const TSaveOutcome out = grid.Save_project(ConfState(), dialogs, false, false);
    EXPECT_TRUE(out.written);
    EXPECT_EQ(out.tags, core::kMaxTags);
    EXPECT_EQ(out.dropped, 1);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("не сохранены: 1"), std::string::npos) << dialogs.errors[0];
}

// A damaged main.gpr opens with what was read, says where reading stopped and asks before the
// first save replaces it.
TEST_F(TagGridTest, DamagedProjectOpensAndAsksBeforeReplacing) {
    {
        core::TStore& st = core::Store();
        for (const char* name : {"one", "two"}) {
            core::Tx2& t = st.Tags[++st.Total];
            t.perem = name;
            t.slot = core::kSlotInternal;
        }
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        core::Store().Reset();
    }
    std::string bytes = peers::ReadBytes(home / "main.gpr");
    bytes.resize(bytes.size() / 2);
    std::ofstream(home / "main.gpr", std::ios::binary | std::ios::trunc) << bytes;

    const std::string damage = StartConfigurator(home);
    EXPECT_NE(damage.find("чтение остановлено"), std::string::npos) << damage;
    EXPECT_TRUE(ConfState().Ask_before_replace);
    grid.Fill_tag_grid();
    EXPECT_EQ(grid.Cell(1, 1), "one");

    dialogs.answers = {TAnswer::No};
    EXPECT_FALSE(grid.Save_project(ConfState(), dialogs, false, false).written);
    EXPECT_EQ(peers::ReadBytes(home / "main.gpr"), bytes);
    dialogs.answers = {TAnswer::Yes};
    EXPECT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    EXPECT_EQ(dialogs.asked.size(), 2u);
    EXPECT_FALSE(ConfState().Ask_before_replace);
    ReadBack();
}

// 53 fields a line, title row included, in the ANSI code page; UTF-8 with a byte-order mark when
// the code page cannot hold a text; cells that would not read back are named.
TEST_F(TagGridTest, CsvExportHas53FieldsALine) {
    rtl::SetAnsiCodePage("CP1251");
    Start();
    Row(1, {{1, "Насос 1"}, {2, "Константа"}, {7, "Описание"}, {49, "7:2:N"}});
    Row(2, {{1, "b"}, {2, "ModBus"}, {4, "dev"}, {5, "reg"}});
    std::vector<std::string> bad;
    const std::string csv = grid.CsvText(&bad);
    EXPECT_TRUE(bad.empty());
    peers::ExpectGolden(CONF_GOLDEN_DIR, "tag_table.csv", csv);
    std::size_t lines = 0, from = 0;
    for (std::size_t end; (end = csv.find("\r\n", from)) != std::string::npos; from = end + 2, ++lines)
        EXPECT_EQ(
            std::count(csv.begin() + static_cast<long>(from), csv.begin() + static_cast<long>(end), ';'), 53);
    EXPECT_EQ(lines, 3u);
    EXPECT_EQ(Csv_field("  a; b;c;", 2), "b");
    EXPECT_EQ(Csv_field("a;b;c;", 4), "0");

    dialogs.file_name = (home / "export").string();
    grid.SetCell(2, 7, "日本; два\nстроки");
    grid.Save_table_to_csv(dialogs);
    const std::string utf8 = peers::ReadBytes(home / "export.csv");
    EXPECT_EQ(utf8.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(utf8.find("日本"), std::string::npos);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("2:7"), std::string::npos);
    EXPECT_EQ(dialogs.shown.back(), "Сохранено в " + (home / "export.csv").string());
    rtl::SetAnsiCodePage("");
}

// A plug-in in slot "anyplug" and none in slot 2: the source list keeps every slot's place, the
// slot lists its devices and tags, and a save stores its configuration text.
TEST_F(TagGridTest, PluginSlotsFeedTheSourceListAndTheSave) {
    constexpr const char* kConfig =
        R"({"devices":[{"Driver_Name":"test","Params":[{"Name":"Name_dev","Value":"Котельная"}],"tags":[)"
        R"({"Name":"Температура","Type":10,"Value":"21.5"},{"Name":"Насос","Type":0,"Value":"1"}]}],"Conf":{}})";
    for (const char* key : {"iec104", "ded4", "anyplug", "iec101"})
        fs::copy_file(PLG_TESTPLUG_PATH, home / "plg" / (std::string("plg_") + key + ".so"));
    core::ProjectSettings().Plugin_conf_str[4] = kConfig;
    ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
    core::ProjectSettings().Reset();

    Start();
    const std::vector<std::string> want = {"OPC",    "Константа", "ModBus", "OPC UA",  "mqtt",
                                           "iec104", "error",     "ded4",   "anyplug", "iec101"};
    EXPECT_EQ(ConfState().Sources, want);
    EXPECT_EQ(links::PluginDeviceNames(4), std::vector<std::string>{"Котельная"});
    EXPECT_EQ(links::PluginTagNames(4, "Котельная"), (std::vector<std::string>{"Температура", "Насос"}));
    EXPECT_TRUE(links::PluginTagNames(4, "нет такого").empty());
    EXPECT_TRUE(links::PluginDeviceNames(2).empty());

    Row(1, {{1, "t"}, {2, "anyplug"}, {4, "Котельная"}, {5, "Насос"}});
    // The row's device and tag editors list the plug-in's devices and the device's tags.
    EXPECT_EQ(CellEditorKind(grid, 1, 4), TCellEditor::Combo);
    EXPECT_EQ(CellEditorItems(grid, 1, 4), std::vector<std::string>{"Котельная"});
    EXPECT_EQ(CellEditorItems(grid, 1, 5), (std::vector<std::string>{"Температура", "Насос"}));
    EXPECT_EQ(CellEditorItems(grid, 1, 2), want);
    const std::string saved = links::GetPluginConfig(4);
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    ReadBack();
    EXPECT_EQ(Tag(1).slot, 204);
    EXPECT_EQ(Tag(1).AppName, "Котельная");
    EXPECT_EQ(core::ProjectSettings().Plugin_conf_str[4], saved);
    EXPECT_NE(saved.find("Котельная"), std::string::npos);
}

}  // namespace
}  // namespace tarvik::conf

namespace tarvik::conf {
namespace {

// The row commands of the window.
TEST_F(TagGridTest, RowCommandsCopyTheRowAboveAndMoveWholeRows) {
    Start();
    grid.rows.clear();
    Row(1, {{1, "a"}, {2, "ModBus"}, {3, "pc"}, {4, "dev1"}, {49, "0.00"}, {7, "x"}});
    grid.Add_tag_row(17);
    EXPECT_EQ(grid.Cell(2, 1), "NewTag17");
    EXPECT_EQ(grid.Cell(2, 0), "NewTag17");
    for (int col : {2, 3, 4, 49}) EXPECT_EQ(grid.Cell(2, col), grid.Cell(1, col)) << col;
    EXPECT_EQ(grid.Cell(2, 7), "");
    grid.SetCell(2, 49, "");
    grid.Add_tag_row(3);
    EXPECT_EQ(grid.Cell(3, 49), "7:2:N");

    grid.rows[1].hidden.Ar_Zn_period = 42;
    grid.Insert_row_at_cursor(2);  // rows 2 and 3 move down, row 2 is new
    ASSERT_EQ(grid.RowCount(), 5);
    EXPECT_EQ(grid.Cell(2, 1), "");
    EXPECT_EQ(grid.Cell(2, 2), "ModBus");
    EXPECT_EQ(grid.Cell(2, 4), "dev1");
    EXPECT_EQ(grid.Cell(3, 1), "NewTag17");
    EXPECT_EQ(grid.rows[2].hidden.Ar_Zn_period, 42);
    grid.Move_row(3, 4);  // NewTag17 with its fields below NewTag3
    EXPECT_EQ(grid.Cell(4, 1), "NewTag17");
    EXPECT_EQ(grid.rows[3].hidden.Ar_Zn_period, 42);
    grid.Move_row(4, 3);
    grid.Delete_tag_row(1);
    EXPECT_EQ(grid.Cell(1, 1), "");
    EXPECT_EQ(grid.RowCount(), 4);
    grid.Delete_tag_row(0);  // the title row is never deleted
    EXPECT_EQ(grid.RowCount(), 4);
}

// The OPC UA connections of the project: the server editor's list and the lookup by exact name.
TEST_F(TagGridTest, OpcUaConnectionsAreListedAndFoundByExactName) {
    Start();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.OpcUa_clients.assign(4, core::TOPCUA_clienst_drivers{});
    ps.OpcUa_clients[1].Name = "Котельная";
    ps.OpcUa_clients[2].Name = "plc";
    ps.OpcUa_clients[3].Name = "past the count";
    ps.OpcUa_client_count = 2;
    Row(1, {{1, "t"}, {2, "OPC UA"}});
    EXPECT_EQ(CellEditorItems(grid, 1, 4), (std::vector<std::string>{"Котельная", "plc"}));
    EXPECT_EQ(Find_OPC_UA_server_index("plc"), 2);
    EXPECT_EQ(Find_OPC_UA_server_index("Котельная"), 1);
    EXPECT_EQ(Find_OPC_UA_server_index("PLC"), 0);
    EXPECT_EQ(Find_OPC_UA_server_index("past the count"), 0);
    EXPECT_EQ(Find_OPC_UA_server_index(""), 0);
    ps.OpcUa_client_count = 9;  // a count past the table reads only the table
    EXPECT_EQ(Find_OPC_UA_server_index("past the count"), 3);
}

// The fill's search path, the ТС type 0, a description of 149 and 150 characters.
TEST_F(TagGridTest, FillFindsMapRowsByNameAndSaveCutsLongDescriptions) {
    {
        core::TStore& st = core::Store();
        for (const char* name : {"q1", "q2", "q2"}) {
            core::Tx2& t = st.Tags[++st.Total];
            t.perem = name;
            t.slot = core::kSlotInternal;
        }
        st.Tags[1].x1 = 1;  // points at the row of q2
        st.Tags[2].x1 = 2;  // points past the map
        st.TS_map.assign(7, core::TMBConnections{});
        st.TS_map_count = 2;
        st.TS_map[1].Name_Perem = "q2";
        st.TS_map[1].Nomer_Reg = 11;
        st.TS_map[2].Name_Perem = "q1";
        st.TS_map[2].Nomer_Reg = 12;
        st.TS_map[2].Type_Inf_TS = 0;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        core::Store().Reset();
    }
    Start();
    EXPECT_EQ(grid.Cell(1, 9), "12");  // found by name, not by x1
    EXPECT_EQ(grid.Cell(1, 11), "<30> Одноэлем. инф.");
    EXPECT_EQ(grid.Cell(2, 9), "11");
    EXPECT_EQ(grid.Cell(3, 9), "");  // only the first row of a name
    grid.SetCell(1, 7, std::string(149, 'a'));
    grid.SetCell(2, 7, std::string(75, 'b') + std::string(75, 'c') /* 150 */);
    grid.SetCell(3, 7, "ж" + std::string(149, 'd'));
    ASSERT_TRUE(grid.Save_project(ConfState(), dialogs, false, false).written);
    ReadBack();
    EXPECT_EQ(Tag(1).Rus_name.size(), 149u);
    EXPECT_EQ(Tag(2).Rus_name, std::string(75, 'b') + std::string(74, 'c'));
    EXPECT_EQ(Tag(3).Rus_name, "ж" + std::string(148, 'd'));  // characters, not bytes
    EXPECT_EQ(core::Store().TS_map[1].Name_Perem, "q1");
    EXPECT_EQ(core::Store().TS_map[1].Type_Inf_TS, 1);  // stored back as 1
}

TEST_F(TagGridTest, UnhandledExceptionsGoToErrorCeLog) {
    LogUnhandledException("сбой", "EConvertError", home);
    const std::string text = peers::ReadBytes(home / "error_ce.log");
    EXPECT_NE(text.find(": " + rtl::Utf8ToAnsi("сбой") + " . Class Name = EConvertError"), std::string::npos)
        << text;
    EXPECT_EQ(ExceptionClassName(std::runtime_error("x")), "std::runtime_error");
    EXPECT_EQ(ExceptionClassName(std::invalid_argument("x")), "std::invalid_argument");
}

}  // namespace
}  // namespace tarvik::conf
