/*
 * Writes values to tags by name, mostly through SetNewValueToPerem, and checks where each command
 * ends up: stored in the tag, sent to a device or plug-in, written to an ini file or queued for
 * OPC DA. The tag's source kind picks the route. Internal tags, ini file tags and tags without a
 * source store the text at once, whereas the other routes leave it untouched. Results are read
 * from the store, from the recorder fake_ and from the files in home_.
 */
#include "core/values/command_path.h"

#include <filesystem>
#include <stdexcept>

#include "core/values/tests/value_paths_fixture.h"
#include "platform/inifile.h"

namespace tarvik::core::test {
namespace {

using CommandPathTest = ValuePathsTest;

TEST_F(CommandPathTest, ACommandToAnInternalTagIsStoredAsItStandsAndHandled) {
    struct Case {
        std::string value;
        double asFloat;
        int quality;
    };
    const Case cases[] = {{"True", 0, 192}, {"12.5", 12.5, 192}, {"??", 0, 0}, {"abc", 0, 192}};
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        Tx2& t = AddTag("i", kSlotInternal);
        t.analog_perem = true;
        t.Find_scriptLUA = true;
        SetNewValueToPerem("i", c.value);
        const TTagValue v = t.GetValue();
        EXPECT_EQ(v.Text, c.value);
        EXPECT_EQ(v.AsFloat, c.asFloat) << c.value;
        EXPECT_EQ(v.Quality, c.quality) << c.value;
        EXPECT_EQ(v.Source_timestamp1, gClock.load());
        EXPECT_EQ(Store().Prev_texts[1], c.value);
        EXPECT_EQ(fake_.calls, (std::vector<std::string>{"lua 1 queue=0"})) << c.value;
        EXPECT_FALSE(t.section_tx_is_entered());
    }
}

TEST_F(CommandPathTest, EachSourceKindGetsTheCommandThroughItsOwnRoute) {
    struct Case {
        int slot;
        std::vector<std::string> calls;
        bool stored;
        int plugTag = 9;
    };
    // Kinds 201 to 205 lead to plug-ins 1 to 5, and 200 and 206 check the edges just outside that
    // range. Tag number 0 in a plug-in is valid, -1 is not; cases that give no number use 9.
    const Case cases[] = {
        {kSlotModbus, {"modbus_write 2 7.5"}, false},
        {kSlotOpcUaClient, {"opcua_client 2 7.5"}, false},
        {kSlotMqtt, {"mqtt 2 7.5 command"}, false},
        {201, {"plugin 1 9 0 7.5"}, false},
        {205, {"plugin 5 9 0 7.5"}, false},
        {202, {"plugin 2 0 0 7.5"}, false, 0},
        {203, {}, false, -1},  // the plug-in does not know the tag
        {200, {}, false},
        {206, {}, false},
        {0, {}, true},  // a tag without a source of its own only stores the value
    };
    for (const Case& c : cases) {
        Store().Reset();
        fake_.calls.clear();
        AddTag("first", kSlotInternal);
        Tx2& t = AddTag("x", static_cast<std::uint8_t>(c.slot));
        t.plg_nomer_tag_in_plugin = c.plugTag;
        SetNewValueToPerem("x", "7.5");
        EXPECT_EQ(fake_.calls, c.calls) << c.slot;
        EXPECT_EQ(t.GetText(), c.stored ? "7.5" : "") << c.slot;
    }
}

TEST_F(CommandPathTest, TheChangeHandlerOfACommandRunsAfterTheLockIsFreed) {
    struct TLockProbe : TRecorder {
        // Runs in place of the tag's script and records the lock state at that moment. A script
        // that sends a command to its own tag would have to wait if the lock were still held here.
        void RunTagScriptLua(std::int32_t nomer) override {
            Note(Store().Tags[nomer].section_tx_is_entered() ? "held" : "free");
        }
    } probe;
    probe.Wire();
    Tx2& t = AddTag("i", kSlotInternal);
    t.analog_perem = true;
    t.Find_scriptLUA = true;
    SetNewValueToPerem("i", "1");
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"free"}));
}

TEST_F(CommandPathTest, ARedirectedCommandGoesToTheCommandTagOnly) {
    Tx2& a = AddTag("a", kSlotInternal);
    Tx2& b = AddTag("b", kSlotInternal);
    Tx2& c = AddTag("c", kSlotInternal);
    a.Nomer_Tag_for_TU = 2;
    b.Nomer_Tag_for_TU = 3;  // not followed a second time
    SetNewValueToPerem("a", "1");
    EXPECT_EQ(a.GetText(), "");
    EXPECT_EQ(b.GetText(), "1");
    EXPECT_EQ(c.GetText(), "");
    a.Nomer_Tag_for_TU = 99;  // no such tag: nothing happens
    SetNewValueToPerem("a", "2");
    EXPECT_EQ(a.GetText(), "");
    SetNewValueToPerem("nobody", "2");
}

TEST_F(CommandPathTest, ACommandToAnIniFileTagChangesTheKeyOnDisk) {
    {
        plat::TIniFile ini(home_ / "dev.ini");
        ini.WriteString("Pump", "Speed", "1");
        ini.WriteString("Pump", "Other", "x");
    }
    for (const char* name : {"spd", "spd"}) {  // every tag of that name is written
        Tx2& t = AddTag(name, kSlotIniFile);
        t.AppName = "dev.ini";
        t.TopicName = "Pump";
        // Total already counts the tag just added, so the first one gets Speed and the second
        // Speed2; a command to the shared name has to reach both keys.
        t.ItemName = Store().Total == 1 ? "Speed" : "Speed2";
    }
    struct Case {
        std::string value, stored, onDisk;
    };
    // The cases build on each other: "True" is written to the file as "1", and that "1" is still
    // there after "abc", which changes only the tag.
    const Case cases[] = {{"12.5", "12.5", "12.5"}, {"True", "True", "1"}, {"abc", "abc", "1"}, {"-3", "-3", "-3"}};
    for (const Case& c : cases) {
        SetNewValueToPerem("spd", c.value);
        EXPECT_EQ(Store().Tags[1].GetText(), c.stored);
        plat::TIniFile ini(home_ / "dev.ini");
        EXPECT_EQ(ini.ReadString("Pump", "Speed", "?"), c.onDisk) << c.value;
        EXPECT_EQ(ini.ReadString("Pump", "Speed2", "?"), c.onDisk) << c.value;
        EXPECT_EQ(ini.ReadString("Pump", "Other", "?"), "x");
    }
}

TEST_F(CommandPathTest, AnIniFileOutsideTheHomeFolderIsNeverWritten) {
    const std::filesystem::path outside = home_.parent_path() / (home_.filename().string() + "_out.ini");
    // Clears a leftover of an earlier run, since the check after the loop expects this file to be
    // missing.
    std::filesystem::remove(outside);
    struct Case {
        std::string appName;
        std::filesystem::path file;  // empty: refused
    };
    // A path is judged by where it leads: "sub\..\dev2.ini" comes back into the folder and is
    // accepted, with the backslash taken as a separator, while "sub/../../" climbs one level too
    // far. An absolute path to the outside file and an empty name are refused too.
    const Case cases[] = {
        {"dev.ini", home_ / "dev.ini"},
        {"sub\\..\\dev2.ini", home_ / "dev2.ini"},
        {"../" + outside.filename().string(), {}},
        {"sub/../../" + outside.filename().string(), {}},
        {outside.string(), {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Store().Reset();
        std::filesystem::remove(home_ / "log_service.txt");
        Tx2& t = AddTag("ini", kSlotIniFile);
        t.AppName = c.appName;
        t.TopicName = "S";
        t.ItemName = "K";
        SetNewValueToPerem("ini", "4");
        EXPECT_EQ(t.GetText(), "4") << c.appName;  // the tag keeps the command either way
        if (!c.file.empty()) {
            EXPECT_EQ(plat::TIniFile(c.file).ReadString("S", "K", "?"), "4") << c.appName;
            EXPECT_TRUE(Lines("log_service.txt").empty()) << c.appName;
        } else {
            EXPECT_EQ(Lines("log_service.txt"),
                      (std::vector<std::string>{"01.03.2024 10:15:30 Ошибка Write_INI_tag ini: файл вне папки программы " +
                                                c.appName}));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(CommandPathTest, AnUnwritableCommandLogNeverStopsACommand) {
    // A folder with the log's name makes opening the log file fail. The command must go through
    // all the same, and the failure leaves no line in the service log either.
    std::filesystem::create_directory(home_ / "write_to_tags.txt");
    Write_log_enabled = true;
    Tx2& t = AddTag("i", kSlotInternal);
    t.analog_perem = true;
    t.Find_scriptLUA = true;
    SetNewValueToPerem("i", "5");
    EXPECT_EQ(t.GetText(), "5");
    EXPECT_EQ(fake_.calls, (std::vector<std::string>{"lua 1 queue=0"}));
    EXPECT_TRUE(Lines("log_service.txt").empty());
}

TEST_F(CommandPathTest, TheCommandLogHasOneLineACommandWhenSwitchedOn) {
    AddTag("i", kSlotInternal);
    SetNewValueToPerem("i", "1");
    EXPECT_TRUE(Lines("write_to_tags.txt").empty());
    Write_log_enabled = true;
    SetNewValueToPerem("i", "5");
    SetNewValueToPerem("нет", "6");  // logged before the lookup
    EXPECT_EQ(Lines("write_to_tags.txt"), (std::vector<std::string>{
                                              "01-03-2024 10:15:30.007 Запись в тэг i Val=5",
                                              "01-03-2024 10:15:30.007 Запись в тэг нет Val=6",
                                          }));
}

TEST_F(CommandPathTest, AFailingCommandIsLoggedAndDropped) {
    struct TThrowing : TRecorder {
        void WriteModbusTag(std::int32_t, const std::string&) override { throw std::runtime_error("нет связи"); }
    } throwing;
    throwing.Wire();
    AddTag("m", kSlotModbus);
    // The exception ends here: SetNewValueToPerem logs its text and returns, unlike the source
    // path, where a consumer's fault reaches the caller.
    SetNewValueToPerem("m", "3");
    const auto lines = Lines("log_service.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "01.03.2024 10:15:30 Ошибка SetNewValueToPerem m Val=3 нет связи");
}

class OpcDaWriteTest : public ValuePathsTest {
  protected:
    // Tag, item and connection are set up with index 1, and the last two show up by name in the
    // recorded calls as "opcda Srv Item1". The constructor runs anew for each test, so each starts
    // with its own tag number 1.
    OpcDaWriteTest() {
        TStore& s = Store();
        s.OPC_items[1].ItemName = "Item1";
        s.OPC_items[1].It_number = 1;
        s.OPC_connections[1].ServerName = "Srv";
        Tx2& t = AddTag("o", kSlotOpcDa);
        t.OPCNumber = 1;
    }
};

TEST_F(OpcDaWriteTest, TheValueWrittenDependsOnTheTagBeingDiscrete) {
    struct Case {
        bool discrete;
        std::string value;
        std::vector<std::string> calls;
    };
    // A discrete tag sends "1", "0" and "False" as a boolean and drops "2". Other tags send a
    // number as text and "True" as a boolean, and drop "abc". A dropped value is not a failed
    // write, so the queue stays empty.
    const Case cases[] = {
        {false, "12.5", {"opcda Srv Item1 '12.5'"}}, {false, "True", {"opcda Srv Item1 true"}},
        {false, "abc", {}},                           {true, "1", {"opcda Srv Item1 true"}},
        {true, "0", {"opcda Srv Item1 false"}},       {true, "2", {}},
        {true, "False", {"opcda Srv Item1 false"}},
    };
    for (const Case& c : cases) {
        fake_.calls.clear();
        Store().Tags[1].diskr_perem = c.discrete;
        SetNewValueToPerem("o", c.value);
        EXPECT_EQ(fake_.calls, c.calls) << c.value;
        EXPECT_EQ(OPC_write_queue_count(), 0);
        EXPECT_EQ(Store().Tags[1].GetText(), "");  // the OPC server's callback brings the value
    }
}

TEST_F(OpcDaWriteTest, AFailedWriteIsQueuedOnceUpToNineteenEntries) {
    fake_.opc_write_ok = false;
    for (int i = 1; i <= 25; ++i) SetNewValueToPerem("o", std::to_string(i));
    // The first 19 of the 25 failed writes fill the queue and the later ones are not kept, which
    // is why the entry taken first below is "19" and not "25".
    EXPECT_EQ(OPC_write_queue_count(), 19);
    Set_New_Value("o", "99", true);  // a retry is never queued again
    EXPECT_EQ(OPC_write_queue_count(), 19);

    Tarr_write_OPC entry;
    ASSERT_TRUE(Take_OPC_write(entry));  // the most recent first
    EXPECT_EQ(entry.Nameper2, "o");
    EXPECT_EQ(entry.New_Value2, "19");
    EXPECT_EQ(OPC_write_queue_count(), 18);
}

TEST_F(OpcDaWriteTest, TheTraceLinesFollowTheSavelogSwitch) {
    Shell().savelog = true;
    fake_.opc_write_ok = false;
    // The false marks a first attempt, not a retry. The failure message comes last of the three
    // lines.
    Set_New_Value("o", "5", false);
    const auto lines = Lines("OPC_log_m.txt");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "01.03.2024 10:15:30 10:15:30 Set_New_Value o 5");
    EXPECT_EQ(lines[1], "01.03.2024 10:15:30 10:15:30 arr_write_OPC ");
    EXPECT_EQ(lines[2], "01.03.2024 10:15:30 10:15:30 Failed to write item value synchronously ");
}

}  // namespace
}  // namespace tarvik::core::test
