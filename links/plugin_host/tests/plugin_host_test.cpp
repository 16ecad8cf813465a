// The plug-in host with real plug-in libraries in a temporary home folder: the test plug-in (the
// general plug-in's frame with its test driver) as plg/plg_anyplug.so, a plug-in that lacks an
// export, and no file at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/values/source_path.h"
#include "links/plugin_host/plugin_host.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/textfile.h"
#include "tests/peers/wait.h"

namespace tarvik::links {
namespace {

namespace fs = std::filesystem;

// A log file, written in the ANSI code page like every log, as UTF-8.
std::string ReadFile(const fs::path& path) {
    std::string text;
    rtl::ReadTextFile(path, text);
    return text;
}

// Plug-in tags: 0 Температура (double), 1 Насос (Boolean), 2 Строка (type 11), 3 Авария (bad),
// 4 Лишний (no server tag).
constexpr const char* kConfig =
    R"({"devices":[{"Driver_Name":"test","Params":[{"Name":"Name_dev","Value":"Котельная"}],"tags":[)"
    R"({"Name":"Температура","Type":10,"Value":"21.5"},{"Name":"Насос","Type":0,"Value":"1"},)"
    R"({"Name":"Строка","Type":11,"Value":"3"},{"Name":"Авария","Type":10,"Value":"4","Bad":"True"},)"
    R"({"Name":"Лишний","Type":10,"Value":"5"}]}],"Conf":{}})";

class PluginHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("tarvik_plghost_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home_);
        fs::create_directories(home_ / "plg");
        plat::SetHomeDir(home_);
        core::Exe_dir = home_.string();
        core::Exe_name = (home_ / "tarviksrv").string();
        core::Stopping = false;
        core::Store().Reset();
        core::ProjectSettings().Reset();
        core::ProjectSettings().Plugin_conf_str[4] = kConfig;
    }
    void TearDown() override {
        ReleasePlugins();
        core::Stopping = false;
        core::Store().Reset();
        core::ProjectSettings().Reset();
        if (!HasFailure()) fs::remove_all(home_);
    }

    void InstallPlugin(const char* built) { fs::copy_file(built, home_ / "plg" / "plg_anyplug.so"); }

    static std::int32_t AddTag(const std::string& name, int kind, const std::string& device, const std::string& topic) {
        core::TStore& store = core::Store();
        const std::int32_t n = ++store.Total;
        core::Tx2& tag = store.Tags[n];
        tag.perem = name;
        tag.slot = static_cast<std::uint8_t>(kind);
        tag.AppName = device;
        tag.TopicName = topic;
        tag.Text = "???";
        return n;
    }
    static std::string Text(std::int32_t n) { return core::Store().Tags[n].GetText(); }
    static bool WaitText(std::int32_t n, const std::string& want) {
        return peers::WaitUntil([&] { return Text(n) == want; });
    }
    std::string Log(const std::string& name) const { return ReadFile(home_ / name); }

    fs::path home_;
};

TEST_F(PluginHostTest, ValuesOfBoundTagsReachTheStoreByDataTypeAndCommandsReachThePlugin) {
    InstallPlugin(PLG_TESTPLUG_PATH);
    const auto temp = AddTag("T_temp", 204, "Котельная", "Температура");
    const auto pump = AddTag("T_pump", 204, "Котельная", "Насос");
    const auto text = AddTag("T_str", 204, "Котельная", "Строка");
    const auto alarm = AddTag("T_alarm", 204, "Котельная", "Авария");
    const auto other = AddTag("T_other", 201, "Котельная", "Температура");  // slot 1: not bound here
    const auto lost = AddTag("T_lost", 204, "Котельная", "нет такого");

    ASSERT_EQ(StartPlugins(), 0);
    const TDll_plugins& s = PluginSlots().Dll_plugins[4];
    EXPECT_TRUE(s.is_init);
    EXPECT_EQ(s.comment, "SNMP, Меркурий 200, Милур 307, ping");
    // Slot 1 is used by a tag but has no file: it is dropped, with a log line.
    EXPECT_FALSE(PluginSlots().Dll_plugins[1].is_init);
    EXPECT_NE(Log("log_service.txt").find("Плагин iec104 не загружен: "), std::string::npos);

    EXPECT_TRUE(WaitText(temp, "21.5"));
    EXPECT_TRUE(WaitText(pump, "1"));
    EXPECT_TRUE(WaitText(text, "??"));   // a data type other than 0, 5, 10
    EXPECT_TRUE(WaitText(alarm, "??"));  // bad quality
    EXPECT_EQ(core::Store().Tags[temp].GetValue().Quality, 192);
    EXPECT_EQ(core::Store().Tags[alarm].GetValue().Quality, 0);
    EXPECT_EQ(Text(other), "???");
    EXPECT_EQ(Text(lost), "???");
    const core::Tx2& bound = core::Store().Tags[pump];
    EXPECT_TRUE(bound.plg_is_use);
    EXPECT_EQ(bound.plg_nomer_plugin, 4);
    EXPECT_EQ(bound.plg_nomer_tag_in_plugin, 1);
    EXPECT_EQ(bound.plg_type_tag, 0);
    EXPECT_EQ(core::Store().Tags[lost].plg_nomer_tag_in_plugin, -1);
    EXPECT_EQ(core::Store().Tags[other].plg_nomer_tag_in_plugin, -1);

    // A command: the plug-in's write, whose driver reports the value back.
    TPluginHost host;
    host.PluginWriteToTag(4, 0, 30, 30.5, 0);
    EXPECT_TRUE(WaitText(temp, "30.5"));
    EXPECT_NE(Log("test_writes.txt").find("write Температура ival=30 fval=30.5 flag=0"), std::string::npos);
    host.PluginWriteToTag(4, 5, 1, 1, 0);  // beyond the plug-in's table: not forwarded
    host.PluginWriteToTag(2, 0, 1, 1, 0);  // a slot that is not loaded
    EXPECT_EQ(Log("test_writes.txt").find("flag=1"), std::string::npos);

    // The plug-in's flag of a write is true for the integer 1 only.
    host.PluginWriteToTag(4, 1, 1, 1, 0);
    host.PluginWriteToTag(4, 1, 2, 2, 0);
    EXPECT_TRUE(WaitText(pump, "2"));
    EXPECT_NE(Log("test_writes.txt").find("write Насос ival=1 fval=1 flag=1"), std::string::npos);
    EXPECT_NE(Log("test_writes.txt").find("write Насос ival=2 fval=2 flag=0"), std::string::npos);

    // A manual re-read: every bound value again, by data type, each logged.
    core::SetNewValueToPeremNomer("T_str", text, "5", 5, 0, 192, 45000, 45000);
    ASSERT_EQ(Text(text), "5");
    host.ReadPluginsManually();
    EXPECT_TRUE(peers::WaitUntil([] { return !PluginSlots().Dll_plugins[4].Manual_read; }));
    EXPECT_EQ(Text(text), "??");
    EXPECT_NE(Log("plg_4.txt").find(" T_temp fval=30.5 ival=30 "), std::string::npos) << Log("plg_4.txt");
    EXPECT_NE(Log("plg_4.txt").find(" T_str fval=3 ival=3 "), std::string::npos) << Log("plg_4.txt");

    const auto diag = host.Diagnostics();
    ASSERT_EQ(diag.size(), 1u);
    EXPECT_EQ(diag[0].slot, 4);
    EXPECT_EQ(diag[0].Name, "anyplug");

    StopPluginThreads();
    EXPECT_TRUE(host.Diagnostics().empty());
    EXPECT_EQ(PluginSlots().Threads[4], nullptr);
}

TEST_F(PluginHostTest, CallbacksOutsideTheTableAfterTheStopOrForUnboundTagsChangeNoTag) {
    InstallPlugin(PLG_TESTPLUG_PATH);
    const auto temp = AddTag("T_temp", 204, "Котельная", "Температура");
    const auto callback = PluginCallback(4);

    // Before the thread bound the tags, every number is outside the table.
    callback(0, 9, 9, 192, 45000, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Text(temp), "???");

    ASSERT_EQ(StartPlugins(), 0);
    ASSERT_TRUE(WaitText(temp, "21.5"));
    SetPluginLog(4, true, (home_ / "log_anyplug").string() + "/");

    for (const std::int32_t outside : {5, -1, 1000000}) callback(outside, 9, 9, 192, 45000, 0, 0, 0, 0, 0, 0, 0);
    callback(4, 5, 5.5, 192, 45000, 0, 0, 0, 0, 0, 0, 0);  // "Лишний": bound to no server tag
    callback(0, 6, 6.25, 0, 45000, 0, 0, 0, 0, 0, 0, 0);   // bad: "??"
    EXPECT_EQ(Text(temp), "??");
    const std::string log = Log("plg_4.txt");
    EXPECT_NE(log.find("номер тега nom_t=5 вне таблицы (тегов 5)"), std::string::npos) << log;
    EXPECT_NE(log.find("номер тега nom_t=-1 вне таблицы"), std::string::npos) << log;
    EXPECT_NE(log.find("  fval=5.5 ival=5 "), std::string::npos) << log;  // an empty tag name
    EXPECT_NE(log.find(" T_temp fval=6.25 ival=6 "), std::string::npos) << log;

    core::Stopping = true;
    callback(0, 7, 7, 192, 45000, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Text(temp), "??");
    EXPECT_EQ(Log("plg_4.txt").find("fval=7 "), std::string::npos);
}

TEST_F(PluginHostTest, APluginThatLacksAnExportTheServerCallsIsNotInitialised) {
    InstallPlugin(PLG_LACKING_PATH);
    const auto temp = AddTag("T_temp", 204, "Котельная", "Температура");
    ASSERT_EQ(StartPlugins(), 0);
    EXPECT_FALSE(PluginSlots().Dll_plugins[4].is_init);
    EXPECT_EQ(PluginSlots().Threads[4], nullptr);
    const std::string log = Log("log_service.txt");
    EXPECT_NE(log.find("Плагин anyplug не инициализирован: в " + (home_ / "plg" / "plg_anyplug.so").string() +
                       " нет функций _WorkTimer"),
              std::string::npos)
        << log;
    TPluginHost().PluginWriteToTag(4, 0, 1, 1, 0);  // refused: nothing to call
    EXPECT_EQ(Text(temp), "???");
}

TEST_F(PluginHostTest, AProjectWithoutPluginTagsLoadsNothingAndTheLookupsAnswerByKey) {
    InstallPlugin(PLG_TESTPLUG_PATH);
    AddTag("internal", 1, "", "");
    ASSERT_EQ(StartPlugins(), 0);
    for (std::int32_t n = 1; n <= kPluginSlots; ++n) EXPECT_EQ(PluginSlots().Dll_plugins[n].DLL_Handle, nullptr);
    EXPECT_FALSE(fs::exists(home_ / "log_service.txt"));

    SetPluginNames();
    EXPECT_TRUE(IsPluginName("iec104"));
    EXPECT_FALSE(IsPluginName("IEC104"));
    EXPECT_EQ(GetPluginNumberByName("iec101"), 5);
    EXPECT_EQ(GetPluginNumberByName("x"), 0);
    EXPECT_EQ(GetPluginConfig(4), "");  // not loaded

    ASSERT_EQ(LoadPlugin(4), 0);
    EXPECT_EQ(GetPluginConfig(4), kConfig);
    EXPECT_EQ(FindPluginDevice(4, "Котельная"), 0);
    EXPECT_EQ(FindPluginDevice(4, "Котельная2"), -1);
    core::ProjectSettings().Plugin_conf_str[4].clear();
    ReleasePlugins();
    ASSERT_EQ(LoadPlugin(4), 0);
    EXPECT_EQ(GetPluginConfig(4), R"({"devices":[],"Conf":{}})");  // no text: _LoadConfigFromStr not called
    EXPECT_EQ(FindPluginDevice(4, ""), -1);
}

// The recording plug-in writes down every call; its values carry no time stamp and its
// _StartPolling answers the error number 7.
TEST_F(PluginHostTest, TheHostCallsInTheInterfaceOrderAndSuppliesMissingTimeStamps) {
    InstallPlugin(PLG_RECORDING_PATH);
    core::ProjectSettings().Plugin_conf_str[4].clear();
    const auto dated = AddTag("T_dated", 204, "Dev", "T0");
    const auto fresh = AddTag("T_fresh", 204, "Dev", "T1");
    core::SetNewValueToPeremNomer("T_dated", dated, "5", 5, 0, 192, 45000.25, 45000.25);
    ASSERT_EQ(core::Store().Tags[dated].GetValue().Source_timestamp1, 45000.25);

    const double before = rtl::Now();
    ASSERT_EQ(StartPlugins(), 0);
    ASSERT_TRUE(WaitText(dated, "1.5"));
    ASSERT_TRUE(WaitText(fresh, "2.5"));
    // A first value without a time stamp takes the tag's own source time when it holds a real
    // date, else the current time.
    EXPECT_EQ(core::Store().Tags[dated].GetValue().Source_timestamp1, 45000.25);
    const double stamped = core::Store().Tags[fresh].GetValue().Source_timestamp1;
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, rtl::Now());

    // The exe name before _Initdll, the home folder with its separator, no configuration text
    // for an empty one, and the binding before the callback and the start of polling.
    const std::string folder = home_.string() + "/";
    EXPECT_TRUE(peers::WaitUntil([&] { return Log("plg4.txt").find("Ошибка 7") != std::string::npos; }))
        << Log("plg4.txt");
    EXPECT_EQ(Log("calls.txt"), "_SetApplicationExeName " + (home_ / "tarviksrv").string() + "\n" +
                                    "_Initdll " + folder + "\n" +
                                    "_GetVersionAndComment\n"
                                    "_PrapareTagsBeforeStartPolling\n"
                                    "_GetNameTagByNumber 0\n"
                                    "_GetNameTagByNumber 1\n"
                                    "_RegisterCallbackNewValuePlg\n"
                                    "_StartPolling " + folder + "\n");
    EXPECT_EQ(PluginSlots().Dll_plugins[4].comment, "recording");

    // The stop ends the slot thread, then the plug-in's own polling.
    StopPluginThreads();
    const std::string calls = Log("calls.txt");
    EXPECT_TRUE(calls.ends_with("_StartPolling " + folder + "\n_StopPolling\n")) << calls;
}

}  // namespace
}  // namespace tarvik::links
