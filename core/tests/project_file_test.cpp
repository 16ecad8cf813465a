// Project file: round trips of the fixtures, what the reader sets and adjusts, and how the
// writer replaces the file.

#include <sys/stat.h>

#include <functional>

#include "core/project_comma_text.h"
#include "core/project_script_text.h"
#include "core/tests/project_test_util.h"
#include "platform/rtl/codepage.h"

namespace tarvik::core::testing {
namespace {

// The tests read project files into the global Store() and ProjectSettings(), check or change what
// is there, and write it back to a temporary folder. ReadProjectFileAt fills both globals, while
// ProjectFileText and WriteProjectFileAt turn them into text again, so each check depends on the
// last read and on any edits made since. Most expected values come from the fixture full.gpr,
// which other tests cut, edit or save again. The last tests cover the named operations, which take
// their path and encoding from global switches, and how a save replaces the file on disk.
struct RoundTrip {
    const char* fixture;
    bool utf8;
    bool marker;
    bool sameBytes;  // the rewrite of the unchanged project is the fixture itself
};

class ProjectRoundTrip : public ProjectFileTest, public ::testing::WithParamInterface<RoundTrip> {};

// Compares memory with memory and file with file: the text of the store after the second read must
// equal that after the first, and a second write must repeat the first byte for byte.
TEST_P(ProjectRoundTrip, ReadWriteReadKeepsTheContent) {
    const RoundTrip& c = GetParam();
    const TProjectReadResult first = ReadProjectFileAt(Fixture(c.fixture), c.utf8);
    ASSERT_TRUE(first.found);
    EXPECT_FALSE(first.error) << first.message;
    EXPECT_EQ(first.marker, c.marker);
    // Taken before the write, so that it shows the state the first read left, including values
    // that read adjusted.
    const std::string content = ProjectFileText();

    ASSERT_TRUE(WriteProjectFileAt(Tmp("out.gpr"), c.utf8));
    const std::string written = ReadBytes(Tmp("out.gpr"));
    // A fixture that lacks the marker cannot come back unchanged: the writer puts out both parts,
    // so the result is longer than the input.
    if (c.sameBytes) {
        EXPECT_EQ(written, ReadBytes(Fixture(c.fixture)));
    }

    // Complete is expected even for the short fixtures, because this reads the file just written,
    // which has the marker and the second part.
    const TProjectReadResult second = ReadProjectFileAt(Tmp("out.gpr"), c.utf8);
    EXPECT_TRUE(second.complete);
    if (!c.marker) {
        // The second part was not read: its settings kept their start-up values, which the next
        // reading adjusts (timers, port, report clients). Everything else is equal.
        TProjectSettings& ps = ProjectSettings();
        // The first read left these at 0 and the writer saved the zeros. This second read does
        // reach them and replaces them with defaults, such as 0 by 15 for t1 and 0 by 102 for the
        // port.
        EXPECT_EQ(ps.IEC104_t1, 15);
        EXPECT_EQ(ps.Iec61850_port, 102);
        // Puts the adjusted settings back to 0, as they were when `content` was taken. Without
        // this, the text comparison and the second write below would both differ.
        ps.IEC104_t0 = ps.IEC104_t1 = ps.IEC104_t2 = ps.IEC104_t3 = 0;
        ps.Iec61850_port = ps.Iec61850_mag = ps.Iec61850_report_clients = 0;
    }
    EXPECT_EQ(ProjectFileText(), content);
    ASSERT_TRUE(WriteProjectFileAt(Tmp("out2.gpr"), c.utf8));
    EXPECT_EQ(ReadBytes(Tmp("out2.gpr")), written);
}

// The columns are fixture, UTF-8 file, marker present, rewrite identical. In these rows the last
// two flags agree: only files with the marker are rewritten to the same bytes.
INSTANTIATE_TEST_SUITE_P(Fixtures, ProjectRoundTrip,
                         ::testing::Values(RoundTrip{"empty.gpr", false, true, true},
                                           RoundTrip{"cyrillic.gpr", false, true, true},
                                           RoundTrip{"full.gpr", false, true, true},
                                           RoundTrip{"full.gprutf8", true, true, true},
                                           RoundTrip{"cut_after_tags.gpr", false, false, false},
                                           RoundTrip{"no_marker.gpr", false, false, false}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so full.gpr becomes full_gpr. The names stay
                             // distinct, since full.gprutf8 becomes full_gprutf8.
                             std::string name = p.param.fixture;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

// Checks at least one value from each section. The reader goes through the file in order, so a
// field read too often or too seldom shifts what follows and shows up in the sections after it.
TEST_F(ProjectFileTest, FullProjectFillsEverySection) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("full.gpr"), false);
    ASSERT_TRUE(r.complete) << r.message;
    const TStore& st = Store();
    const TProjectSettings& ps = ProjectSettings();
    // Tags count from 1, so a Total of 3 means Tags[1] to Tags[3]. The assertion stops the test
    // before it indexes a list that is too short.
    ASSERT_EQ(st.Total, 3);
    const Tx2& t = st.Tags[1];
    // The tag record.
    EXPECT_EQ(t.perem.str(), "Насос1");
    EXPECT_EQ(t.x1, 1);
    EXPECT_EQ(t.Addr_TU_for_iec101sl, 2);
    EXPECT_EQ(t.y2, 4);
    EXPECT_EQ(t.min, -7);
    EXPECT_EQ(t.Napravl_retrans_IEC_or_ModBus, 3);
    EXPECT_EQ(t.Rezerv6, 13);
    EXPECT_EQ(t.Rezervfloat1, 12.5);
    EXPECT_EQ(t.Rezervfloat2, -0.25);
    EXPECT_EQ(t.Text, "???");
    EXPECT_TRUE(t.here);
    EXPECT_EQ(t.font.color, 255);
    EXPECT_EQ(t.font.Name, "Arial");
    EXPECT_EQ(t.Formula, "x*2");
    EXPECT_EQ(t.ItemName, "x*2");
    EXPECT_EQ(t.font.styleV, 1);
    EXPECT_EQ(t.StrINFILE, 2);
    EXPECT_EQ(t.slot, 123);
    EXPECT_EQ(t.Script, "dws1");
    EXPECT_EQ(t.StrRezerv3, "r3");
    // Per-tag sections of both parts.
    EXPECT_EQ(t.Rus_name, "Насос номер 1");
    EXPECT_EQ(t.Obj_Rus_Name, "Насосная");
    EXPECT_EQ(t.Obj_Eng_Name, "");
    EXPECT_TRUE(t.diskr_perem && t.Arch_Izmen && !t.Arch_Interval);
    EXPECT_EQ(t.Ar_Zn_period, 5);
    EXPECT_EQ(t.MB_NomerReg, 10);
    EXPECT_EQ(t.IEC_Type_TS, 2);
    EXPECT_EQ(t.Upravlenie, 2);
    EXPECT_EQ(t.HiHiLevel, 100.0);
    EXPECT_EQ(t.LoLevel, 0.5);
    EXPECT_EQ(t.importance, 3);
    EXPECT_EQ(t.iec61850_data_w, "Pos");
    EXPECT_EQ(t.mqtt_payload_false, "off");
    EXPECT_EQ(t.mqtt_payload_true, "on");
    EXPECT_EQ(t.Text1, "Включен");
    EXPECT_TRUE(t.Kvitir0 && t.Kvitir1);
    EXPECT_EQ(t.Pod_Group, "Подгруппа 1");
    EXPECT_EQ(t.drebezg.permiss_Count_of_operation, 3);
    EXPECT_EQ(t.name_in_group, "Насос");
    EXPECT_TRUE(t.is_format_v);
    EXPECT_EQ(t.Tag_for_TU, "Задвижка");
    EXPECT_TRUE(t.archiv_to_bd_TS);
    EXPECT_EQ(t.Arhivir_not_often, 0.5);
    EXPECT_EQ(st.Tags[2].unit_of_measure, "МПа");
    EXPECT_EQ(st.Tags[2].Apertura, 0.01);
    EXPECT_EQ(st.Tags[2].MB_Type4xxxx, 3);
    EXPECT_TRUE(st.Tags[2].analog_perem);
    EXPECT_EQ(st.Tags[3].MB_NomerReg, 11);
    // The lookup by name must work straight after a read and return the tag's index in Tags, here
    // 3.
    EXPECT_EQ(FindTagNomer("Задвижка"), 3);
    // Tables and settings of the first part.
    EXPECT_EQ(ps.Reserved.Head_text, "резерв");
    EXPECT_EQ(st.OPC_server_count, 2);
    EXPECT_EQ(st.OPC_servers[1].OBJ_OPC_Name, "opc2");
    EXPECT_EQ(st.Alarm_types[1].Message_Snyatie, "Защита снята");
    EXPECT_EQ(st.Alarm_types[1].Color_font, 16777215);
    EXPECT_EQ(ps.MB_RTU1_parity, "Even");
    EXPECT_EQ(ps.Slave_address, 7);
    EXPECT_TRUE(ps.MB_RTU1_enabled);
    EXPECT_EQ(st.TS_map_count, 2);
    EXPECT_EQ(st.TS_map[1].ADDR_TU_IEC104, 110);
    EXPECT_EQ(st.TS_map[1].Type_Inf_TS, 2);
    EXPECT_EQ(st.TS_map[1].Name_Perem_Invers, "Насос1_инв");
    EXPECT_TRUE(st.TS_map[1].Not_USE_104);
    EXPECT_EQ(st.TIT_map[1].Type4xxx, 3);
    EXPECT_EQ(st.TIT_map[1].ADDR_TU_IEC104, 2101);
    EXPECT_EQ(st.Names_goto[1].Name_Sheme, "Схема 1");
    EXPECT_EQ(ps.Reserved.Int_after_goto, 1500);
    EXPECT_EQ(ps.IEC104_port, 2404);
    // This list starts at 0, and so does Archive_dbs below, unlike the tags.
    EXPECT_EQ(st.Old_users[0].Full_Name, "Иванов И.И.");
    EXPECT_EQ(ps.Reserved.Misc_int2, -5);
    EXPECT_EQ(ps.Modbus_retry_count, 3);
    EXPECT_TRUE(ps.Value_context_enabled);
    EXPECT_EQ(ps.IEC104_w, 10);
    EXPECT_EQ(ps.IEC104_k, 20);
    EXPECT_EQ(ps.File_history_period, 5);
    EXPECT_TRUE(ps.Allow_listed_IPs_only);
    EXPECT_EQ(st.Allowed_IPs[1].comment, "АРМ диспетчера");
    EXPECT_EQ(st.Old_reports[2 - 1].Val[2][1], "b1");
    // Second part.
    EXPECT_EQ(ps.MB_RTU2_speed, 9600);
    EXPECT_EQ(ps.MB_TCP2_port, 503);
    EXPECT_EQ(ps.MB_TCP2_client_host, "host2");
    EXPECT_EQ(ps.IEC104_client_port, 2405);
    EXPECT_EQ(st.Scheme_file_count, 2);
    EXPECT_EQ(st.Scheme_count, 2);
    const TList_schemes& s = st.Schemes[1];
    EXPECT_EQ(s.comment, "Главная схема");
    // The drawing is held as a list of lines. The quotes inside the first line must come through
    // the file's quoting unharmed.
    EXPECT_EQ(s.SVG, (std::vector<std::string>{"<svg width=\"100\">", "<rect/>", "</svg>"}));
    EXPECT_EQ(s.BackGroundColor, "#000080");
    EXPECT_EQ(s.Kol_change_gr_prim, 2);
    EXPECT_EQ(s.change_gr_prim[1].eval_d, "v>0");
    EXPECT_TRUE(s.Show_by_group && s.DonNtShowLink);
    EXPECT_EQ(ps.Main_web_port, 8043);
    EXPECT_EQ(st.User_schemes[1].comment_original, "комм");
    EXPECT_EQ(st.User_schemes[1].Name_podgroup, "Подгруппа 1");
    EXPECT_EQ(st.User_schemes[1].text_of_group, "текст группы");
    // The two leading blanks must survive, or scripts would lose their indentation on each save.
    EXPECT_EQ(st.Dws_scripts[1].str_sc[1], "  x := 1; // тест");
    EXPECT_EQ(st.Dws_scripts[1].Name_json, "dws.json");
    EXPECT_TRUE(st.Dws_scripts[1].Do_not_include_variables);
    EXPECT_EQ(st.Connectors[1].Parameters[2], "Password=секрет");
    EXPECT_EQ(st.User_count, 2);
    EXPECT_EQ(st.Users[1].Sheme_permission[1], "Схема 1.html");
    EXPECT_TRUE(st.Users[1].Use_TU && st.Users[1].Can_Kvitirov && !st.Users[1].Can_set_new_parametr);
    EXPECT_TRUE(st.Users[2].Can_set_new_parametr);
    EXPECT_EQ(ps.OpcUa_port, 4840);
    EXPECT_EQ(ps.OpcUa_password, "uapass");
    EXPECT_EQ(ps.Reserved.OpcUa_int, 7);
    // The empty middle line stays an entry of its own; dropping it would renumber the script lines
    // after it.
    EXPECT_EQ(st.Lua_scripts[1].str_sc, (std::vector<std::string>{"print('привет')", "", "x = 1"}));
    EXPECT_EQ(ps.OpcUa_clients[1].Type_of_server_dizaz_or_not, 1);
    EXPECT_EQ(ps.OpcUa_clients[1].Timeout_nedostovern, 30);
    EXPECT_EQ(ps.IEC104_t0, 31);
    EXPECT_EQ(ps.IEC104_t1, 2);  // above 1: kept
    EXPECT_TRUE(ps.IEC104_log_min && !ps.IEC104_log_max && ps.TI_without_time);
    EXPECT_EQ(ps.Config_upload_password, "загрузка");
    EXPECT_EQ(ps.Iec61850_ied_name, "IED1");
    EXPECT_EQ(ps.Mqtt_brokers[1].Port, 1883);
    EXPECT_EQ(ps.Iec61850_port, 10102);
    EXPECT_EQ(ps.Plugin_conf_str[2], "conf2 с текстом");
    EXPECT_EQ(ps.Plugin_conf_str[5], "conf5");
    EXPECT_EQ(ps.Sms_timeout, 3000);
    EXPECT_EQ(ps.Reserved.Sms_text, "+79001234567");
    EXPECT_EQ(ps.Dcom_authn_level, 2);
    EXPECT_EQ(ps.Reserved.Dcom_int, 9);
    EXPECT_EQ(ps.Dcom_capabilities, 8192);
    EXPECT_EQ(st.IEC101_slaves[1].sz_COT, 1);
    EXPECT_EQ(st.IEC101_slaves[1].Max_kol_signals_in_packet, 25);
    EXPECT_EQ(ps.Project_name, "Проект ТЭЦ");
    EXPECT_TRUE(ps.Archive_enabled);
    EXPECT_EQ(st.Archive_db_count, 1);
    EXPECT_EQ(st.Archive_dbs[0].Password, "pgpass");
    EXPECT_EQ(st.Archive_dbs[0].Time_prinudit_arch, 60);
    EXPECT_TRUE(st.Archive_dbs[0].Log_out_settings && st.Archive_dbs[0].Log_kvitir);
    EXPECT_EQ(st.Retro[2].Time_storage_last, 31);
    EXPECT_TRUE(ps.Chart_zoom && ps.OpcUa_layout_flag);
    EXPECT_EQ(ps.Ps_key1, 123);
    EXPECT_EQ(ps.Ps_key2, 54321);
    EXPECT_EQ(st.Ps_scripts[1].str_sc[1], "  WriteLn('Привет, мир');");
    EXPECT_EQ(st.Ps_scripts[1].Sposob_zapusk, 3);
    EXPECT_EQ(ps.Reserved.Int_after_tu, 77);
    // A stored 0 is kept here, unlike the port and the timers, where a 0 is replaced by a default.
    EXPECT_EQ(ps.Iec61850_mag, 0);
    EXPECT_EQ(ps.Iec61850_report_clients, 4);
    EXPECT_EQ(ps.Web_start_page, "Схема 1.html");
    EXPECT_EQ(ps.History_alarm_classes[3].timeOut, 3000);
    EXPECT_TRUE(ps.History_alarm_classes[10].enabled);
    EXPECT_EQ(ps.Web_theme, "dark");
    // Final adjustments: a user may save, so the raw texts stay for the server's save.
    EXPECT_TRUE(ps.History_alarms_any);
    // User 2 alone has Can_set_new_parametr, and one such user is enough. Another test clears that
    // single flag and expects the raw texts to be gone.
    EXPECT_TRUE(ps.Keep_raw_texts);
    EXPECT_FALSE(s.SVG_string_raw.empty());
    EXPECT_FALSE(st.Ps_scripts[1].string_sc_original.empty());
}

// Strings in the store are UTF-8 while the file uses one byte for each letter, so the reader has
// to convert. The byte checks make sure that the fixture itself is in the single-byte encoding.
TEST_F(ProjectFileTest, CyrillicNamesAreWindows1251InTheFile) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("cyrillic.gpr"), false).complete);
    EXPECT_EQ(Store().Tags[1].perem.str(), "Ток_фазы_А");
    EXPECT_EQ(Store().Tags[2].Obj_Rus_Name, "Ячейка №1");
    EXPECT_EQ(Store().Schemes[1].Name_sh, "Подстанция №5");
    const std::string bytes = ReadBytes(Fixture("cyrillic.gpr"));
    EXPECT_NE(bytes.find("\xD2\xEE\xEA_\xF4\xE0\xE7\xFB_\xC0"), std::string::npos);  // Ток_фазы_А
    EXPECT_EQ(bytes.find("\xD0\xA2"), std::string::npos);                            // no UTF-8 "Т"
}

TEST_F(ProjectFileTest, FileCutAfterTheTagsReadsLaterSettingsAsZero) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("cut_after_tags.gpr"), false);
    // Running out of lines is not an error: the read finishes, and only `marker` and `eof_row`
    // tell that the file was short.
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(r.eof_row, 9);
    const TProjectSettings& ps = ProjectSettings();
    EXPECT_EQ(Store().Total, 3);
    EXPECT_EQ(Store().Tags[3].perem.str(), "Задвижка");
    // Not every missing setting ends as 0. These two and Int_after_goto get 12, 8 and 1000, where
    // the full project has 20, 10 and 1500.
    EXPECT_EQ(ps.IEC104_k, 12);
    EXPECT_EQ(ps.IEC104_w, 8);
    EXPECT_EQ(ps.Reserved.Int_after_goto, 1000);
    EXPECT_EQ(ps.Slave_address, 0);
    // A tag without a stored register ends with -1, so it can be told from register 0.
    EXPECT_EQ(Store().Tags[1].MB_NomerReg, -1);
    EXPECT_EQ(ps.IEC104_t0, 0);  // second part not reached: start-up values
    EXPECT_EQ(ps.Dcom_authn_level, 1);
    EXPECT_EQ(ps.Dcom_imp_level, 3);
    EXPECT_EQ(ps.Project_name, "tarvikscada");
    // The cut comes before the users, yet the flag is false, whereas a complete file without users
    // is expected to set it to true.
    EXPECT_FALSE(ps.Keep_raw_texts);
}

TEST_F(ProjectFileTest, FileWithoutTheMarkerKeepsTheSecondPartAtStartUpValues) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("no_marker.gpr"), false);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(Store().Total, 3);
    const TProjectSettings& ps = ProjectSettings();
    // The value 10 comes from the file. A missing value would give 8, as in the cut file, so this
    // proves that the first part was really read.
    EXPECT_EQ(ps.IEC104_w, 10);  // first part read
    EXPECT_EQ(Store().Old_reports[1].FileXLT, "r.xlt");
    // It stays 0 and does not become 15, because the timer defaults are applied only when the
    // second part is read.
    EXPECT_EQ(ps.IEC104_t1, 0);  // second part not
    EXPECT_EQ(Store().Scheme_count, 0);
    EXPECT_EQ(Store().Tags[1].MB_NomerReg, -1);
    EXPECT_EQ(ps.Dcom_imp_level, 3);
    EXPECT_FALSE(ps.History_alarms_any);
}

TEST_F(ProjectFileTest, MissingFileLeavesTheStoreEmpty) {
    // Planted so that the last check can tell settings left alone from settings that were cleared.
    ProjectSettings().Slave_address = 9;
    const TProjectReadResult r = ReadProjectFileAt(Tmp("none.gpr"), false);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(Store().Total, 0);
    EXPECT_EQ(ProjectSettings().Project_name, "tarvikscada");
    EXPECT_EQ(ProjectSettings().Slave_address, 9);  // nothing else changes
}

// Line edits of the full project and what the reader makes of them.
TEST_F(ProjectFileTest, ReaderAdjustsValues) {
    const std::string ansiName = rtl::Utf8ToAnsi("Насос1");
    // One edit of the file's lines and the check of what the reader makes of it. `what` names the
    // case in a failure message.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> edit;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"retransmission outside 0..3 reads as 0",
         [](auto& l) { l[FindLine(l, "???") - 1].replace(21, 1, "7"); },
         [] { EXPECT_EQ(Store().Tags[1].Napravl_retrans_IEC_or_ModBus, 0); }},
        {"here 2 reads as false", [](auto& l) { l[FindLine(l, "???") + 1] = "2"; },
         [] { EXPECT_FALSE(Store().Tags[1].here); }},
        {"value text is not restored", [](auto& l) { l[FindLine(l, "???")] = "25.4"; },
         [] { EXPECT_EQ(Store().Tags[1].Text, "???"); }},
        {"display name blanks squeezed",
         [](auto& l) {
             // The lines are still in the file's encoding, so both the search text and the new
             // text are converted first. The new name has blanks at both ends and three in the
             // middle; one is to remain between words.
             l[FindLine(l, rtl::Utf8ToAnsi("Насос номер 1"))] = rtl::Utf8ToAnsi(" Насос   номер 1 ");
         },
         [] { EXPECT_EQ(Store().Tags[1].Rus_name, "Насос номер 1"); }},
        {"t0..t3 of 1 or less take their defaults",
         [](auto& l) {
             // The line with 31 is t0, and t1 to t3 follow it. The new values 1, 1, -4 and 0 cover
             // the limit itself, a negative number and zero. A value of 2 would be kept, as the
             // full project shows for t1.
             const std::size_t i = FindLine(l, "31");
             l[i] = "1";
             l[i + 1] = "1";
             l[i + 2] = "-4";
             l[i + 3] = "0";
         },
         [] {
             const auto& ps = ProjectSettings();
             EXPECT_EQ(ps.IEC104_t0, 30);
             EXPECT_EQ(ps.IEC104_t1, 15);
             EXPECT_EQ(ps.IEC104_t2, 10);
             EXPECT_EQ(ps.IEC104_t3, 20);
         }},
        {"IEC 61850 port 101", [](auto& l) { l[FindLine(l, "10102")] = "101"; },
         [] { EXPECT_EQ(ProjectSettings().Iec61850_port, 102); }},
        {"IEC 61850 port 65401", [](auto& l) { l[FindLine(l, "10102")] = "65401"; },
         [] { EXPECT_EQ(ProjectSettings().Iec61850_port, 102); }},
        {"IEC 61850 port 65400", [](auto& l) { l[FindLine(l, "10102")] = "65400"; },
         [] { EXPECT_EQ(ProjectSettings().Iec61850_port, 65400); }},
        {"background colour 0", [](auto& l) { l[FindLine(l, "#000080")] = "0"; },
         [] { EXPECT_EQ(Store().Schemes[1].BackGroundColor, "#FFFFFF"); }},
        {"DCOM marker missing", [](auto& l) { l[FindLine(l, "1234")] = "0"; },
         [] {
             // With the marker line changed, the values that follow it are not used: the level
             // falls from 2 to 1 and Dcom_int from 9 to 0. Dcom_capabilities is 8192 in both
             // cases.
             const auto& ps = ProjectSettings();
             EXPECT_EQ(ps.Dcom_authn_level, 1);
             EXPECT_EQ(ps.Dcom_imp_level, 3);
             EXPECT_EQ(ps.Reserved.Dcom_int, 0);
             EXPECT_EQ(ps.Dcom_capabilities, 8192);
         }},
        {"numbers need not stand on their lines",
         [](auto& l) {
             // Moves t1's value 2 up to t0's line and leaves its own line blank. Numbers are taken
             // one after another across line ends, so t0 must still be 31.
             const std::size_t i = FindLine(l, "31");
             l[i] = "31 2";
             l[i + 1] = "";
         },
         [] { EXPECT_EQ(ProjectSettings().IEC104_t0, 31); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both globals outlive a case, so they are cleared first; otherwise a value left by the
        // case before could satisfy a check.
        Store().Reset();
        ProjectSettings().Reset();
        ReadEdited("full.gpr", c.edit);
        c.check();
    }
}

TEST_F(ProjectFileTest, RawTextsAreDroppedWhenNoUserMaySaveAndTheSaveStaysWhole) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // Takes the right to save from the only user who has it. The reader decides about the raw
    // texts, so this takes effect only after the file is written and read again.
    Store().Users[2].Can_set_new_parametr = false;
    ASSERT_TRUE(WriteProjectFileAt(Tmp("nosave.gpr"), false));
    // Clears the store so that the checks below see only what came from the file.
    Store().Reset();
    ASSERT_TRUE(ReadProjectFileAt(Tmp("nosave.gpr"), false).complete);
    EXPECT_FALSE(ProjectSettings().Keep_raw_texts);
    EXPECT_TRUE(Store().Schemes[1].SVG_string_raw.empty());
    EXPECT_TRUE(Store().Ps_scripts[1].string_sc_original.empty());
    // Only the raw text is dropped; the script's three lines stay, so the script can still be
    // used.
    EXPECT_EQ(Store().Ps_scripts[1].str_sc.size(), 3u);
    // A save made anyway loses nothing: the texts are made again from the lists and keys.
    ASSERT_TRUE(WriteProjectFileAt(Tmp("again.gpr"), false));
    // Equal bytes need the same keys as before: in the server role a save scrambles the script
    // with the stored keys and does not draw new ones.
    EXPECT_EQ(ReadBytes(Tmp("again.gpr")), ReadBytes(Tmp("nosave.gpr")));

    // Setting the count is enough, although the entries stay in the list: the writer goes by
    // User_count.
    Store().User_count = 0;  // without users the raw texts are kept
    ASSERT_TRUE(WriteProjectFileAt(Tmp("nousers.gpr"), false));
    ASSERT_TRUE(ReadProjectFileAt(Tmp("nousers.gpr"), false).complete);
    EXPECT_TRUE(ProjectSettings().Keep_raw_texts);
    EXPECT_FALSE(Store().Ps_scripts[1].string_sc_original.empty());
}

TEST_F(ProjectFileTest, WriterRules) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    TStore& st = Store();
    // A display format that contains quotes is not saved. Making the text also clears it in the
    // store, so ProjectFileText changes the data it writes.
    st.Tags[2].format_v = "\"N2\"";
    st.Tags[1].SetValue({"12.5", 12.5, 192, 0, 0});
    st.Schemes.emplace_back();  // added by the page builder at run time
    // Scheme_count now includes the added page while Scheme_file_count is still 2, and the file
    // must carry the latter. Otherwise pages built at run time would enter the project on each
    // save.
    st.Scheme_count = 3;
    // ProjectFileText returns UTF-8, so the Cyrillic name can be searched for below without
    // conversion.
    const std::vector<std::string> lines = SplitLines(ProjectFileText());
    EXPECT_TRUE(st.Tags[2].format_v.empty());
    EXPECT_FALSE(st.Tags[2].is_format_v);
    const std::size_t marker = FindLine(lines, "WebTarvik");
    EXPECT_EQ(lines[marker + 1 + 3 * 5 + 17], "2");            // scheme count: only the file's schemes
    EXPECT_EQ(lines[FindLine(lines, "Насос1") - 10], "12.5");  // the current value text
}

TEST_F(ProjectFileTest, ConfiguratorScramblesWithFreshKeys) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // In this role a save makes the raw texts anew from the edited lists. The test then returns to
    // the server role to read the result as the server would.
    Project_writer_role = TProjectWriterRole::Configurator;
    // Only the line lists are changed. The raw texts in the store still hold the old content, so
    // the save must not reuse them.
    Store().Ps_scripts[1].str_sc = {"begin", "  x := 'новый';", "end."};
    Store().Schemes[1].SVG = {"<svg/>"};
    ASSERT_TRUE(WriteProjectFileAt(Tmp("conf.gpr"), false));
    const std::int32_t k1 = ProjectSettings().Ps_key1, k2 = ProjectSettings().Ps_key2;
    EXPECT_GE(k1, 100);
    EXPECT_LE(k1, 354);
    EXPECT_GE(k2, 0);
    EXPECT_LE(k2, 65534);
    const std::string scrambled = Store().Ps_scripts[1].string_sc_original;
    // Unscrambling gives the lines as comma text: the line with blanks is quoted and the others
    // are not. The cast loses nothing, since the second key is at most 65534.
    EXPECT_EQ(Decode_script_text(k1, scrambled, static_cast<std::uint16_t>(k2)),
              "begin,\"  x := 'новый';\",end.");
    Project_writer_role = TProjectWriterRole::Server;
    ASSERT_TRUE(ReadProjectFileAt(Tmp("conf.gpr"), false).complete);
    EXPECT_EQ(Store().Ps_scripts[1].str_sc[1], "  x := 'новый';");
    // The reader keeps the scrambled text exactly as it stood in the file, because user 2 may
    // still save.
    EXPECT_EQ(Store().Ps_scripts[1].string_sc_original, scrambled);
    EXPECT_EQ(Store().Schemes[1].SVG, (std::vector<std::string>{"<svg/>"}));
}

TEST_F(ProjectFileTest, NamedOperationsUseTheHomeFolderAndTheUtf8Switch) {
    // Only the UTF-8 variant exists at first, while Project_file_name ends in .gpr. The read can
    // succeed only if the switch changes the name.
    std::filesystem::copy_file(Fixture("full.gprutf8"), Tmp("main.gprutf8"));
    Project_file_name = Tmp("main.gpr").string();
    Project_utf8 = true;
    ASSERT_TRUE(Read_project_file().complete);
    EXPECT_EQ(Store().Tags[1].perem.str(), "Насос1");
    ASSERT_TRUE(Write_project_file(0));  // the switch makes it the UTF-8 variant
    EXPECT_EQ(ReadBytes(Tmp("main.gprutf8")), ReadBytes(Fixture("full.gprutf8")));
    EXPECT_FALSE(std::filesystem::exists(Tmp("main.gpr")));

    Project_utf8 = false;
    ASSERT_TRUE(Write_project_file(0));
    // The store was filled from the UTF-8 file, so a match with full.gpr shows that both fixtures
    // hold one project and that converting to the single-byte encoding loses nothing.
    EXPECT_EQ(ReadBytes(Tmp("main.gpr")), ReadBytes(Fixture("full.gpr")));
    // The argument 1 asks for the UTF-8 variant even with the switch off; with 0 the switch
    // decides.
    ASSERT_TRUE(Write_project_file(1));
    EXPECT_EQ(ReadBytes(Tmp("main.gprutf8")), ReadBytes(Fixture("full.gprutf8")));
}

TEST_F(ProjectFileTest, WrittenFileIsPrivateAndReplacedWhole) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // An older file that others may read stands in the way, so the mode checked below cannot be
    // inherited from it.
    WriteBytes(Tmp("main.gpr"), "old");
    ::chmod(Tmp("main.gpr").c_str(), 0644);
    ASSERT_TRUE(Write_project_file(0));
    // The word struct is required, because stat is also the name of a function.
    struct stat sb {};
    ASSERT_EQ(::stat(Tmp("main.gpr").c_str(), &sb), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the owner
    // only.
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(Tmp("main.gpr.tmp")));

    // The new file cannot take the target's place: the target is a folder.
    std::filesystem::create_directory(Tmp("folder.gpr"));
    // The new text is first written to folder.gpr.tmp and then moved. A file cannot replace a
    // folder, so the move fails, and the temporary file must be removed on the way out.
    EXPECT_THROW(WriteProjectFileAt(Tmp("folder.gpr"), false), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(Tmp("folder.gpr")));
    EXPECT_FALSE(std::filesystem::exists(Tmp("folder.gpr.tmp")));

    // The temporary file cannot be made: the previous file stays as it was.
    const std::string before = ReadBytes(Tmp("main.gpr"));
    // A folder under the temporary name stops the save before main.gpr is touched.
    std::filesystem::create_directory(Tmp("main.gpr.tmp"));
    EXPECT_THROW(Write_project_file(0), std::runtime_error);
    EXPECT_EQ(ReadBytes(Tmp("main.gpr")), before);
    // The failed saves released the writer.
    std::filesystem::remove(Tmp("main.gpr.tmp"));
    // If an exception left the writer marked as busy, this save could not succeed.
    EXPECT_TRUE(Write_project_file(0));
}

}  // namespace
}  // namespace tarvik::core::testing
