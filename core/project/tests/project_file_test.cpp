// Project file: round trips of the fixtures, what the reader sets and adjusts, and how the
// writer replaces the file.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>

#include "core/project/project_comma_text.h"
#include "core/project/project_script_text.h"
#include "core/project/tests/project_test_util.h"
#include "platform/rtl/codepage.h"
#include "tests/peers/wait.h"

namespace tarvik::core::testing {
namespace {

// One fixture and what its round trip must show. `utf8` goes to both the reader and the writer,
// and `marker` says whether the reader should meet the line that opens the second part.
// `sameBytes` is false for the two fixtures without that line, whose rewrite may differ from them.
struct RoundTrip {
    const char* fixture;
    bool utf8;
    bool marker;
    bool sameBytes;  // the rewrite of the unchanged project is the fixture itself
};

class ProjectRoundTrip : public ProjectFileTest, public ::testing::WithParamInterface<RoundTrip> {};

// Reads, writes, reads and writes again. The project text after the first reading is compared with
// the text after the second, and the two written files byte by byte, so a loss on either side
// shows even for a fixture whose first rewrite differs from it.
TEST_P(ProjectRoundTrip, ReadWriteReadKeepsTheContent) {
    const RoundTrip& c = GetParam();
    const TProjectReadResult first = ReadProjectFileAt(Fixture(c.fixture), c.utf8);
    ASSERT_TRUE(first.found);
    EXPECT_FALSE(first.error) << first.message;
    EXPECT_EQ(first.marker, c.marker);
    // Taken before the second reading, which replaces the store and settings that this text is
    // built from.
    const std::string content = ProjectFileText();

    ASSERT_TRUE(WriteProjectFileAt(Tmp("out.gpr"), c.utf8));
    const std::string written = ReadBytes(Tmp("out.gpr"));
    if (c.sameBytes) {
        EXPECT_EQ(written, ReadBytes(Fixture(c.fixture)));
    }

    // The second reading must be complete even for a fixture that was cut short, because the
    // writer puts out both parts.
    const TProjectReadResult second = ReadProjectFileAt(Tmp("out.gpr"), c.utf8);
    EXPECT_TRUE(second.complete);
    if (!c.marker) {
        // The second part was not read: its settings kept their start-up values, which the next
        // reading adjusts (timers, port, report clients). Everything else is equal.
        TProjectSettings& ps = ProjectSettings();
        // Proves that the second reading did adjust: the stored 0 for t1 came back as 15 and port
        // 0 as 102, so the zeroing below undoes a real change.
        EXPECT_EQ(ps.IEC104_t1, 15);
        EXPECT_EQ(ps.Iec61850_port, 102);
        // Zero is the start-up value of all seven settings, the state in which `content` was
        // taken; without this the comparison below would fail on their lines.
        ps.IEC104_t0 = ps.IEC104_t1 = ps.IEC104_t2 = ps.IEC104_t3 = 0;
        ps.Iec61850_port = ps.Iec61850_mag = ps.Iec61850_report_clients = 0;
    }
    EXPECT_EQ(ProjectFileText(), content);
    ASSERT_TRUE(WriteProjectFileAt(Tmp("out2.gpr"), c.utf8));
    // With the settings put back, a second save must repeat the first one exactly, also where the
    // first one differs from the fixture.
    EXPECT_EQ(ReadBytes(Tmp("out2.gpr")), written);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ProjectRoundTrip,
                         ::testing::Values(RoundTrip{"empty.gpr", false, true, true},
                                           RoundTrip{"cyrillic.gpr", false, true, true},
                                           RoundTrip{"full.gpr", false, true, true},
                                           RoundTrip{"full.gprutf8", true, true, true},
                                           RoundTrip{"cut_after_tags.gpr", false, false, false},
                                           RoundTrip{"no_marker.gpr", false, false, false}),
                         [](const ::testing::TestParamInfo<RoundTrip>& p) {
                             // GoogleTest allows only letters, digits and underscores in the name
                             // of a parameter, so "full.gpr" becomes "full_gpr".
                             std::string name = p.param.fixture;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

// Holds one reading against the known content of the full project, section by section. Most
// neighbouring fields hold different values, such as 1 to 6 at the start of the first tag's
// record, so a field taken from the wrong place shows as a wrong number.
TEST_F(ProjectFileTest, FullProjectFillsEverySection) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("full.gpr"), false);
    // Stops here when reading ended early, since the sections behind the stop would only fail one
    // after the other.
    ASSERT_TRUE(r.complete) << r.message;
    const TStore& st = Store();
    const TProjectSettings& ps = ProjectSettings();
    ASSERT_EQ(st.Total, 3);
    const Tx2& t = st.Tags[1];
    // The tag record.
    EXPECT_EQ(t.perem.str(), "Насос1");
    EXPECT_EQ(t.x1, 1);
    EXPECT_EQ(t.Addr_TU_for_iec101sl, 2);
    EXPECT_EQ(t.y1, 3);
    EXPECT_EQ(t.y2, 4);
    EXPECT_EQ(t.maxLength, 5);
    EXPECT_EQ(t.Index, 6);
    EXPECT_EQ(t.min, -7);
    EXPECT_EQ(t.max, 8);
    EXPECT_EQ(t.Napravl_retrans_IEC_or_ModBus, 3);
    EXPECT_EQ((std::vector<std::int32_t>{t.Rezerv2, t.Rezerv3, t.Rezerv4, t.Rezerv5, t.Rezerv6}),
              (std::vector<std::int32_t>{9, 10, 11, 12, 13}));
    // Exact equality is wanted: these decimals fit the 15 digits of the real line form, so reading
    // has to give the same double as the literal.
    EXPECT_EQ(t.Rezervfloat1, 12.5);
    EXPECT_EQ(t.Rezervfloat2, -0.25);
    EXPECT_EQ(t.Rezervfloat3, 1e-10);
    EXPECT_EQ(t.Text, "???");
    EXPECT_TRUE(t.here);
    EXPECT_EQ(t.font.color, 255);
    EXPECT_EQ(t.font.size, 10);
    EXPECT_EQ(t.font.Name, "Arial");
    EXPECT_EQ(t.AppName, "dev1");
    EXPECT_EQ(t.TopicName, "Reg1");
    EXPECT_EQ(t.Path, "p");
    EXPECT_EQ(t.StrRezerv1, "r1");
    EXPECT_EQ(t.StrRezerv2, "r2");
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
    EXPECT_EQ(t.Reg_Name, "reg");
    // The expected flags alternate true, false, true, false, so a reading shifted by one flag
    // fails.
    EXPECT_TRUE(t.diskr_perem && !t.Arch_Ghurnal && t.Arch_Izmen && !t.Arch_Interval);
    EXPECT_EQ(t.Ar_Zn_period, 5);
    EXPECT_EQ(t.Ar_Ed_Perid, 1);
    EXPECT_EQ(t.MB_NomerReg, 10);
    EXPECT_EQ(t.MB_TypeReg, 1);
    EXPECT_EQ(t.IEC_Type_Invers, 5);
    EXPECT_EQ(t.MB_Type4xxxx, 0);
    EXPECT_EQ(t.IEC_Type_TS, 2);
    EXPECT_EQ(t.Upravlenie, 2);
    EXPECT_EQ(t.HiHiLevel, 100.0);
    EXPECT_EQ(t.LoLevel, 0.5);
    EXPECT_EQ(t.importance, 3);
    EXPECT_EQ(t.iec61850_data_w, "Pos");
    EXPECT_EQ(t.mqtt_payload_false, "off");
    EXPECT_EQ(t.mqtt_payload_true, "on");
    EXPECT_EQ(t.Text1, "Включен");
    EXPECT_TRUE(t.Kvitir0 && !t.Kvitir1);
    EXPECT_TRUE(!t.archiv_to_bd && t.archiv_to_bd_on_changing);
    EXPECT_EQ(t.drebezg.Second, 5);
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
    // The lookup by name has to work right after a reading, with no further call to prepare it.
    EXPECT_EQ(FindTagNomer("Задвижка"), 3);
    // Tables and settings of the first part.
    EXPECT_EQ(ps.Reserved.Head_text, "резерв");
    EXPECT_EQ(st.OPC_server_count, 2);
    // The tables do not share one base: `OPC_servers`, `Old_users` and `Archive_dbs` start at 0,
    // so [1] is the second server here, while `Tags`, `Users`, `Retro` and `Allowed_IPs` start at
    // 1.
    EXPECT_EQ(st.OPC_servers[1].OBJ_OPC_Name, "opc2");
    EXPECT_EQ(st.Alarm_types[1].Message_Snyatie, "Защита снята");
    EXPECT_EQ(st.Alarm_types[1].Color_font, 16777215);
    EXPECT_EQ(ps.MB_RTU1_parity, "Even");
    EXPECT_EQ(ps.Slave_address, 7);
    EXPECT_EQ(ps.Reserved.MB_RTU1_flag, 0);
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
    EXPECT_TRUE(ps.MB_TCP2_enabled && !ps.MB_TCP1_rtu_framing && ps.MB_TCP2_rtu_framing);
    EXPECT_EQ(ps.MB_TCP2_port, 503);
    EXPECT_EQ(ps.MB_TCP2_client_host, "host2");
    EXPECT_EQ(ps.IEC104_client_port, 2405);
    EXPECT_EQ(st.Scheme_file_count, 2);
    EXPECT_EQ(st.Scheme_count, 2);
    const TList_schemes& s = st.Schemes[1];
    EXPECT_EQ(s.comment, "Главная схема");
    EXPECT_EQ(s.SVG, (std::vector<std::string>{"<svg width=\"100\">", "<rect/>", "</svg>"}));
    EXPECT_EQ(s.BackGroundColor, "#000080");
    EXPECT_EQ(s.Kol_change_gr_prim, 2);
    EXPECT_EQ(s.change_gr_prim[1].eval_d, "v>0");
    EXPECT_TRUE(s.Show_by_group && s.DonNtShowLink);
    EXPECT_EQ(ps.Main_web_port, 8043);
    const TList_users_schemes& us = st.User_schemes[1];
    EXPECT_EQ(st.User_scheme_count, 1);
    EXPECT_EQ(us.Name_sh, "Главная");
    EXPECT_EQ(us.comment_original, "комм");
    EXPECT_EQ(us.Type_of, 2);
    EXPECT_EQ(us.x, 5);
    EXPECT_EQ(us.y, 6);
    EXPECT_TRUE(us.DonNtShowLink && us.common_sheme);
    EXPECT_EQ(us.name_common_sheme, "общая");
    EXPECT_EQ(us.Name_group, "Группа А");
    EXPECT_EQ(st.User_schemes[1].Name_podgroup, "Подгруппа 1");
    EXPECT_EQ(st.User_schemes[1].text_of_group, "текст группы");
    EXPECT_EQ(st.Dws_scripts[1].str_sc[1], "  x := 1; // тест");
    EXPECT_EQ(st.Dws_scripts[1].Name_json, "dws.json");
    EXPECT_TRUE(st.Dws_scripts[1].Do_not_include_variables);
    EXPECT_EQ(st.Connectors[1].Parameters[2], "Password=секрет");
    EXPECT_EQ(st.User_count, 2);
    EXPECT_EQ(st.Users[1].Sheme_permission[1], "Схема 1.html");
    EXPECT_TRUE(st.Users[1].Use_TU && st.Users[1].Can_Kvitirov && !st.Users[1].Can_set_new_parametr);
    // One user with this right is enough for `Keep_raw_texts` at the end of this test; user 1 does
    // not have it.
    EXPECT_TRUE(st.Users[2].Can_set_new_parametr);
    EXPECT_TRUE(ps.OpcUa_server_enabled && !ps.OpcUa_tag_flag && ps.OpcUa_login_required);
    EXPECT_EQ(ps.OpcUa_port, 4840);
    EXPECT_EQ(ps.OpcUa_password, "uapass");
    EXPECT_EQ(ps.Reserved.OpcUa_int, 7);
    // The empty second line of the script has to survive; a reader that skipped blank lines would
    // give two entries here instead of three.
    EXPECT_EQ(st.Lua_scripts[1].str_sc, (std::vector<std::string>{"print('привет')", "", "x = 1"}));
    EXPECT_EQ(ps.OpcUa_clients[1].Type_of_server_dizaz_or_not, 1);
    EXPECT_EQ(ps.OpcUa_clients[1].Timeout_nedostovern, 30);
    // 31 is one off the default of 30, so a reader that put in the default in place of the stored
    // number would be caught.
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
    // The values 2, 9 and 8192 differ from the start-up values 1, 0 and 0, which shows that the
    // numbers were really read.
    EXPECT_EQ(ps.Dcom_authn_level, 2);
    EXPECT_EQ(ps.Reserved.Dcom_int, 9);
    EXPECT_EQ(ps.Dcom_capabilities, 8192);
    const TIEC101_slave_cfg& sl = st.IEC101_slaves[1];
    EXPECT_EQ(st.IEC101_slave_count, 1);
    EXPECT_EQ(sl.Name1, "sl1");
    EXPECT_EQ(sl.Com_port, "COM6");
    EXPECT_EQ(sl.Baud_r, 9600);
    EXPECT_EQ(sl.only_class_1, 1);
    EXPECT_EQ(sl.Parity1, "Even");
    EXPECT_EQ((std::vector<std::int32_t>{sl.LinkAddress, sl.sz_LinkAddress, sl.sz_ASDUAddress,
                                         sl.sz_InfObjAddress, sl.sz_COT}),
              (std::vector<std::int32_t>{5, 2, 1, 3, 4}));
    EXPECT_TRUE(sl.Without_Timestamp1);
    EXPECT_EQ(sl.Max_kol_signals_in_packet, 25);
    EXPECT_EQ(ps.Project_name, "Проект ТЭЦ");
    EXPECT_TRUE(ps.Archive_enabled);
    EXPECT_EQ(st.Archive_db_count, 1);
    EXPECT_EQ(st.Archive_dbs[0].Password, "pgpass");
    EXPECT_EQ(st.Archive_dbs[0].Time_prinudit_arch, 60);
    EXPECT_TRUE(st.Archive_dbs[0].Log_out_settings && st.Archive_dbs[0].Log_kvitir);
    ASSERT_EQ(st.Retro_count, 2);
    EXPECT_EQ((std::vector<std::int32_t>{st.Retro[1].Interval_arch, st.Retro[1].type_arch, st.Retro[1].Time_storage,
                                         st.Retro[1].Time_storage_last}),
              (std::vector<std::int32_t>{1, 2, 30, 7}));
    EXPECT_EQ(st.Retro[2].Interval_arch, 15);
    EXPECT_EQ(st.Retro[2].Time_storage_last, 31);
    EXPECT_TRUE(ps.Chart_zoom && ps.OpcUa_layout_flag);
    EXPECT_EQ(ps.Ps_key1, 123);
    EXPECT_EQ(ps.Ps_key2, 54321);
    // The script is compared in its readable form: the keys 123 and 54321 turn the hexadecimal
    // digits of the file back into this line, and a wrong key would give other characters.
    EXPECT_EQ(st.Ps_scripts[1].str_sc[1], "  WriteLn('Привет, мир');");
    EXPECT_EQ(st.Ps_scripts[1].Sposob_zapusk, 3);
    EXPECT_EQ(ps.Reserved.Int_after_tu, 77);
    EXPECT_EQ(ps.Iec61850_mag, 0);
    EXPECT_EQ(ps.Iec61850_report_clients, 4);
    EXPECT_EQ(ps.Web_start_page, "Схема 1.html");
    const std::int32_t timeOuts[] = {5000, 2000, 3000, 4000, 5500, 6000, 7000, 8000, 9000, 10000};
    const bool enabled[] = {true, false, true, false, false, true, false, true, false, true};
    // The classes count from 1 and the two lists from 0, so class 1 is held against 5000 and true,
    // and class 10 against the last elements.
    for (std::size_t i = 1; i <= 10; ++i) {
        EXPECT_EQ(ps.History_alarm_classes[i].timeOut, timeOuts[i - 1]) << i;
        EXPECT_EQ(ps.History_alarm_classes[i].enabled, enabled[i - 1]) << i;
    }
    EXPECT_EQ(ps.Web_theme, "dark");
    // Final adjustments: a user may save, so the raw texts stay for the server's save.
    EXPECT_TRUE(ps.History_alarms_any);
    EXPECT_TRUE(ps.Keep_raw_texts);
    EXPECT_FALSE(s.SVG_string_raw.empty());
    EXPECT_FALSE(st.Ps_scripts[1].string_sc_original.empty());
}

TEST_F(ProjectFileTest, CyrillicNamesAreWindows1251InTheFile) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("cyrillic.gpr"), false).complete);
    EXPECT_EQ(Store().Tags[1].perem.str(), "Ток_фазы_А");
    // The sign № has a one-byte code in Windows-1251, so it comes through the conversion like the
    // letters.
    EXPECT_EQ(Store().Tags[2].Obj_Rus_Name, "Ячейка №1");
    EXPECT_EQ(Store().Schemes[1].Name_sh, "Подстанция №5");
    const std::string bytes = ReadBytes(Fixture("cyrillic.gpr"));
    // Ten characters take ten bytes: Windows-1251 keeps each Cyrillic letter in one byte, where
    // UTF-8 would need 18 for this name.
    EXPECT_NE(bytes.find("\xD2\xEE\xEA_\xF4\xE0\xE7\xFB_\xC0"), std::string::npos);  // Ток_фазы_А
    EXPECT_EQ(bytes.find("\xD0\xA2"), std::string::npos);                            // no UTF-8 "Т"
}

// The file ends behind the tag records, so the rest of the first part is read past its end:
// numbers come as 0, texts as empty, and the first part's adjustments then work on these. Such a
// file is not an error, yet the reading is not complete.
TEST_F(ProjectFileTest, FileCutAfterTheTagsReadsLaterSettingsAsZero) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("cut_after_tags.gpr"), false);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.marker);
    // Section 9 is the one right after the tag records; a stop inside a record is reported as
    // section 8 in the damage tests.
    EXPECT_EQ(r.eof_row, 9);
    EXPECT_FALSE(r.complete);
    const TProjectSettings& ps = ProjectSettings();
    EXPECT_EQ(Store().Total, 3);
    EXPECT_EQ(Store().Tags[3].perem.str(), "Задвижка");
    // A 0 read for k and w is replaced by 12 and 8, and the number after the jump names, being
    // below 500, by 1000.
    EXPECT_EQ(ps.IEC104_k, 12);
    EXPECT_EQ(ps.IEC104_w, 8);
    EXPECT_EQ(ps.Reserved.Int_after_goto, 1000);
    EXPECT_EQ(ps.Slave_address, 0);
    EXPECT_EQ(Store().Tags[1].MB_NomerReg, -1);
    EXPECT_EQ(ps.IEC104_t0, 0);  // second part not reached: start-up values
    EXPECT_EQ(ps.Dcom_authn_level, 1);
    EXPECT_EQ(ps.Dcom_imp_level, 3);
    EXPECT_EQ(ps.Project_name, "tarvikscada");
    EXPECT_FALSE(ps.Keep_raw_texts);
}

// The marker line opens the second part. Without it the reader takes the first part and leaves the
// settings of the second at their start-up values, without calling this an error. Their
// adjustments do not run either, so t1 stays 0 instead of becoming 15.
TEST_F(ProjectFileTest, FileWithoutTheMarkerKeepsTheSecondPartAtStartUpValues) {
    const TProjectReadResult r = ReadProjectFileAt(Fixture("no_marker.gpr"), false);
    EXPECT_FALSE(r.error);
    EXPECT_FALSE(r.marker);
    EXPECT_EQ(Store().Total, 3);
    const TProjectSettings& ps = ProjectSettings();
    EXPECT_EQ(ps.IEC104_w, 10);  // first part read
    EXPECT_EQ(Store().Old_reports[1].FileXLT, "r.xlt");
    EXPECT_EQ(ps.IEC104_t1, 0);  // second part not
    EXPECT_EQ(Store().Scheme_count, 0);
    // A register number that was not read is -1, which keeps it apart from a stored 0.
    EXPECT_EQ(Store().Tags[1].MB_NomerReg, -1);
    EXPECT_EQ(ps.Dcom_imp_level, 3);
    EXPECT_FALSE(ps.History_alarms_any);
}

TEST_F(ProjectFileTest, MissingFileLeavesTheStoreEmpty) {
    // The 9 is a value already in use before the reading; it must still be there afterwards, as a
    // missing file empties the store but not the settings.
    ProjectSettings().Slave_address = 9;
    const TProjectReadResult r = ReadProjectFileAt(Tmp("none.gpr"), false);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(Store().Total, 0);
    // The default name is put in even when there was nothing to read.
    EXPECT_EQ(ProjectSettings().Project_name, "tarvikscada");
    EXPECT_EQ(ProjectSettings().Slave_address, 9);  // nothing else changes
}

// Line edits of the full project and what the reader makes of them.
TEST_F(ProjectFileTest, ReaderAdjustsValues) {
    const std::string ansiName = rtl::Utf8ToAnsi("Насос1");
    // Each case edits the lines of the full project, reads the result and checks what came of it.
    // The edits work on raw Windows-1251 lines, so a Cyrillic text has to go through `Utf8ToAnsi`
    // before it can be found or put in.
    struct Case {
        const char* what;
        std::function<void(std::vector<std::string>&)> edit;
        std::function<void()> check;
        bool complete = true;  // the edit leaves the file readable to its end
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
             // Adds a blank at each end and two more in the middle; the name has to come out with
             // single blanks between the words and none around them.
             l[FindLine(l, rtl::Utf8ToAnsi("Насос номер 1"))] = rtl::Utf8ToAnsi(" Насос   номер 1 ");
         },
         [] { EXPECT_EQ(Store().Tags[1].Rus_name, "Насос номер 1"); }},
        {"t0..t3 of 1 or less take their defaults",
         [](auto& l) {
             // "31" is the line of t0, and the next three hold t1 to t3. The values 1, 1, -4 and 0
             // cover the limit itself, a negative number and zero.
             const std::size_t i = FindLine(l, "31");
             l[i] = "1";
             l[i + 1] = "1";
             l[i + 2] = "-4";
             l[i + 3] = "0";
         },
         [] {
             const auto& ps = ProjectSettings();
             // Each timer has a default of its own; 30, 15, 10 and 20 seconds are the usual values
             // of IEC 60870-5-104.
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
             // Only the capabilities survive. Without the marker line the first level is 1 instead
             // of the file's 2 and the third number 0 instead of 9, while 8192 is still read.
             const auto& ps = ProjectSettings();
             EXPECT_EQ(ps.Dcom_authn_level, 1);
             EXPECT_EQ(ps.Dcom_imp_level, 3);
             EXPECT_EQ(ps.Reserved.Dcom_int, 0);
             EXPECT_EQ(ps.Dcom_capabilities, 8192);
         }},
        {"IEC 61850 magnitude 1 while the server is off",
         [](auto& l) { l[FindLine(l, "IED1") - 1] = "0"; },
         [] {
             // Switching the server off changes the magnitude as well: the unedited file gives 0,
             // and this one edit makes it 1.
             EXPECT_FALSE(ProjectSettings().Iec61850_enabled);
             EXPECT_EQ(ProjectSettings().Iec61850_mag, 1);
         }},
        {"report clients 0", [](auto& l) { l[FindLine(l, "v112") + 2] = "0"; },
         [] { EXPECT_EQ(ProjectSettings().Iec61850_report_clients, 1); }},
        {"report clients -3", [](auto& l) { l[FindLine(l, "v112") + 2] = "-3"; },
         [] { EXPECT_EQ(ProjectSettings().Iec61850_report_clients, 1); }},
        {"empty project name", [](auto& l) { l[FindLine(l, rtl::Utf8ToAnsi("Проект ТЭЦ"))] = ""; },
         [] { EXPECT_EQ(ProjectSettings().Project_name, "tarvikscada"); }},
        {"six plug-in texts: five slots, the sixth dropped",
         [](auto& l) {
             // The count stands four lines above "conf4", right before the first text. Two texts
             // are put in behind "conf4", so the count of 6 fits the lines that follow it.
             const std::size_t i = FindLine(l, "conf4");
             l[i - 4] = "6";
             l.insert(l.begin() + static_cast<std::ptrdiff_t>(i) + 1, {"conf5a", "conf6"});
         },
         [] {
             // Slot 5 first gets "conf5a" and then "conf5" from its own later row. The SMS timeout
             // of 3000 shows that the sixth text was read and dropped, not left lying in front of
             // the next rows.
             const auto& ps = ProjectSettings();
             EXPECT_EQ(ps.Plugin_conf_str[4], "conf4");
             EXPECT_EQ(ps.Plugin_conf_str[5], "conf5");  // row 80 comes later
             EXPECT_EQ(ps.Sms_timeout, 3000);
         }},
        {"three plug-in texts",
         [](auto& l) {
             // Taking "conf4" out makes the count of 3 fit the lines. The third text is an empty
             // line in the fixture, so it is slot 4 that shows the missing text.
             const std::size_t i = FindLine(l, "conf4");
             l[i - 4] = "3";
             l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
         },
         [] {
             const auto& ps = ProjectSettings();
             EXPECT_EQ(ps.Plugin_conf_str[1], "conf1");
             EXPECT_TRUE(ps.Plugin_conf_str[3].empty());
             EXPECT_TRUE(ps.Plugin_conf_str[4].empty());
             EXPECT_EQ(ps.Sms_timeout, 3000);
         }},
        {"numbers need not stand on their lines",
         [](auto& l) {
             // t0 now shares its line with the 2 of t1, and the line after it is empty. t0 is
             // still read as 31, but the case expects the reading to end incomplete.
             const std::size_t i = FindLine(l, "31");
             l[i] = "31 2";
             l[i + 1] = "";
         },
         [] { EXPECT_EQ(ProjectSettings().IEC104_t0, 31); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both objects are cleared so that a value left by the case before cannot satisfy a check
        // of this one.
        Store().Reset();
        ProjectSettings().Reset();
        EXPECT_EQ(ReadEdited("full.gpr", c.edit).complete, c.complete);
        c.check();
    }
}

// Rows 5 and 6 fill the legacy tables up to their capacity; the entries beyond it are read and
// dropped, so the rows after them stay in place. The writer writes both rows as "0".
TEST_F(ProjectFileTest, LegacyDeviceRowsFillTheLegacyTables) {
    const TProjectReadResult r = ReadEdited("full.gpr", [](auto& l) {
        // Ten devices meet a table of nine, and 31 meet one of thirty, so each row holds exactly
        // one entry too many.
        std::vector<std::string> rows{"10"};
        for (int n = 1; n <= 10; ++n) {
            // A device takes seven lines, with its numbers in a fixed order: for the first one,
            // "9600 8 2 1 1 2" gives the speed 9600, then 8, 2, address 1, and the first register
            // range 1 and 2.
            rows.insert(rows.end(), {"dev" + std::to_string(n), "COM1", "Even", "9600 8 2 " + std::to_string(n) + " 1 2",
                                     "3 4 5 6", "1 0 1", "1000"});
        }
        rows.push_back("31");
        for (int n = 1; n <= 31; ++n) rows.insert(rows.end(), {"d" + std::to_string(n), "COM2", "4800", "7", "500"});
        // The lines at index 6 and 7 are the "0" counts of the two empty rows; they have to go, or
        // they would be read as further rows behind the new ones.
        l.erase(l.begin() + 6, l.begin() + 8);
        l.insert(l.begin() + 6, rows.begin(), rows.end());
    });
    ASSERT_TRUE(r.complete) << r.message;
    const TStore& st = Store();
    ASSERT_EQ(st.Old_modbus_dev_count, 9);
    ASSERT_EQ(st.Old_modbus_devs.size(), 9u);
    const TModBusPr& d = st.Old_modbus_devs[0];
    EXPECT_EQ(d.Name, "dev1");
    EXPECT_EQ(d.Port, "COM1");
    EXPECT_EQ(d.EON, "Even");
    EXPECT_EQ((std::vector<std::int32_t>{d.Skorost, d.KolBit, d.OneOrTwo, d.AdressOfUstr, d.NachReg_1xxx,
                                         d.DlinaZprosa_1xxx, d.NachReg_4xxx, d.DlinaZprosa_4xxx, d.NachReg_0xxx,
                                         d.DlinaZprosa_0xxx, d.timeOut}),
              (std::vector<std::int32_t>{9600, 8, 2, 1, 1, 2, 3, 4, 5, 6, 1000}));
    // The 0 in the middle of "1 0 1" belongs to 1xxx, although the register ranges above begin
    // with 1xxx.
    EXPECT_TRUE(d.IsOpros_0xxx && !d.IsOpros_1xxx && d.IsOpros_4xxx);
    EXPECT_EQ(st.Old_modbus_devs[8].AdressOfUstr, 9);
    ASSERT_EQ(st.Old_dev_list_count, 30);
    EXPECT_EQ(st.Old_dev_list[0].Port, "COM2");
    // In this table the speed, address and time-out stay texts, while the first table keeps them
    // as numbers.
    EXPECT_EQ(st.Old_dev_list[0].Skorost, "4800");
    EXPECT_EQ(st.Old_dev_list[0].Adress, "7");
    EXPECT_EQ(st.Old_dev_list[0].timeOut, "500");
    EXPECT_EQ(st.Old_dev_list[29].Name, "d30");
    EXPECT_EQ(st.Total, 3);
    EXPECT_EQ(st.Tags[3].perem.str(), "Задвижка");
    // Equal to the untouched fixture because the save leaves out all legacy entries. The project
    // text is UTF-8, so the fixture's bytes are converted before the comparison.
    EXPECT_EQ(ProjectFileText(), rtl::AnsiToUtf8(ReadBytes(Fixture("full.gpr"))));
}

TEST_F(ProjectFileTest, TablesAboveTheirCapacityKeepTheLaterRowsInPlace) {
    // Raises a table's count to `to` and adds the entries `from` to `to` behind those already
    // there. `linesInFile` is how many lines the present entries take: two servers of four lines
    // each make 8. A wrong number would split an entry, and the extra 1 below steps over the count
    // line.
    auto addAfter = [](std::vector<std::string>& l, std::size_t countLine, std::size_t linesInFile, int from,
                       int to, auto entry) {
        l[countLine] = std::to_string(to);
        std::vector<std::string> added;
        for (int n = from; n <= to; ++n) {
            for (std::string& x : entry(std::to_string(n))) added.push_back(std::move(x));
        }
        l.insert(l.begin() + static_cast<std::ptrdiff_t>(countLine + 1 + linesInFile), added.begin(), added.end());
    };
    // 31 servers meet 30 places, 71 users 70 and 201 addresses 200, so each table gets one entry
    // beyond its end.
    const TProjectReadResult r = ReadEdited("full.gpr", [&](auto& l) {
        addAfter(l, FindLine(l, "Matrikon.OPC.Simulation.1") - 1, 8, 3, 31, [](const std::string& n) {
            return std::vector<std::string>{"srv" + n, "pc", n, "o"};
        });
        // The line is looked up again for each table, because an insertion made before may have
        // moved it.
        addAfter(l, FindLine(l, "admin") - 1, 5, 2, 71, [](const std::string& n) {
            return std::vector<std::string>{"u" + n, "pw", "", "", n};
        });
        addAfter(l, FindLine(l, "192.168.1.10") - 1, 4, 3, 201, [](const std::string& n) {
            return std::vector<std::string>{"ip" + n, ""};
        });
    });
    ASSERT_TRUE(r.complete) << r.message;
    const TStore& st = Store();
    EXPECT_EQ(st.OPC_server_count, 30);
    // Index 29 is the last of the 30 places, so "srv30" was kept and "srv31" dropped.
    EXPECT_EQ(st.OPC_servers[29].ServerName, "srv30");
    EXPECT_EQ(st.OPC_servers[29].Interval, 30);
    // Values behind a full table show that the dropped entry was read to its end; otherwise
    // "srv31" would be taken for the beginning of what follows.
    EXPECT_EQ(st.Alarm_type_count, 2);
    EXPECT_EQ(ProjectSettings().Slave_address, 7);
    EXPECT_EQ(st.Old_user_count, 70);
    EXPECT_EQ(st.Old_users[69].Login, "u70");
    EXPECT_EQ(st.Old_users[69].User_right, 70);
    EXPECT_EQ(ProjectSettings().Modbus_retry_count, 3);
    EXPECT_EQ(st.Allowed_IP_count, 200);
    // This table counts from 1, so its last place is 200, not 199.
    EXPECT_EQ(st.Allowed_IPs[200].IP_, "ip200");
    EXPECT_EQ(st.TS_map[1].Name_Perem_Invers, "Насос1_инв");
    EXPECT_EQ(ProjectSettings().Web_theme, "dark");
}

// A text with a line break (a tag's live value from any source, a script line) is written as one
// line with blanks in place of the breaks: the file reads back whole.
TEST_F(ProjectFileTest, LineBreaksInTextsBecomeBlanks) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    TStore& st = Store();
    // CR and LF are replaced one by one, so the pair leaves two blanks in the file.
    st.Tags[1].SetValue({"line1\r\nline2", 0, 192, 0, 0});
    st.Tags[2].Path = "a\rb";
    // LF, 0x01 and DEL each become one blank and the tab stays, which gives "x  y\tz ". The escape
    // \x01 ends before the "y", as that is no hexadecimal digit.
    st.Tags[3].unit_of_measure = "x\n\x01y\tz\x7F";
    st.Users[1].comment = "c\r\nadmin";
    st.Dws_scripts[1].str_sc = {"a\nb", "c"};
    const std::vector<std::string> lines = SplitLines(ProjectFileText());
    EXPECT_EQ(lines[FindLine(lines, "Насос1") - 10], "line1  line2");
    ASSERT_TRUE(WriteProjectFileAt(Tmp("breaks.gpr"), false));

    const TProjectReadResult r = ReadProjectFileAt(Tmp("breaks.gpr"), false);
    ASSERT_TRUE(r.complete) << r.message;
    EXPECT_EQ(st.Total, 3);
    EXPECT_EQ(st.Tags[3].perem.str(), "Задвижка");
    EXPECT_EQ(st.Tags[2].Path, "a b");
    EXPECT_EQ(st.Tags[3].unit_of_measure, "x  y\tz ");
    EXPECT_EQ(st.User_count, 2);
    EXPECT_EQ(st.Users[1].comment, "c  admin");
    // The second user would not come out whole if the comment of the first had taken two lines.
    EXPECT_EQ(st.Users[2].Name, "eng");
    EXPECT_EQ(st.Dws_scripts[1].str_sc, (std::vector<std::string>{"a b", "c"}));
    EXPECT_EQ(ProjectSettings().Web_theme, "dark");
}

// The IEC plug-ins' texts (slots 1 and 5) keep their lines; the other slots' texts, JSON, stand
// as they are, also when a value holds the letters "#13#10".
TEST_F(ProjectFileTest, PluginTextsKeepTheirLineBreaks) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    TProjectSettings& ps = ProjectSettings();
    ps.Plugin_conf_str[1] = ";kol,1\r\nKP,1,1,КП,10.0.0.1\r\nPER,1\r\n";
    // A lone LF and a lone CR are both written as the mark, "a#13#10b#13#10c", so which break it
    // was is lost and both come back as CR LF.
    ps.Plugin_conf_str[5] = "a\nb\rc";
    // Slot 4 does not keep its lines: the letters "#13#10" inside the value must stay letters, and
    // the real CR LF turns into two blanks.
    ps.Plugin_conf_str[4] = "{\"devices\":[{\"Name\":\"end #13#10\"}],\r\n\"Conf\":{}}";
    ASSERT_TRUE(WriteProjectFileAt(Tmp("plugins.gpr"), false));
    // Emptied so that the checks see what the reading brought back, not what was set above.
    ps.Plugin_conf_str[1].clear();
    ps.Plugin_conf_str[5].clear();
    ps.Plugin_conf_str[4].clear();
    ASSERT_TRUE(ReadProjectFileAt(Tmp("plugins.gpr"), false).complete);
    EXPECT_EQ(ps.Plugin_conf_str[1], ";kol,1\r\nKP,1,1,КП,10.0.0.1\r\nPER,1\r\n");
    EXPECT_EQ(ps.Plugin_conf_str[5], "a\r\nb\r\nc");
    EXPECT_EQ(ps.Plugin_conf_str[4], "{\"devices\":[{\"Name\":\"end #13#10\"}],  \"Conf\":{}}");
    EXPECT_EQ(ps.Plugin_conf_str[2], "conf2 с текстом");
}

// A save that arrives while another one runs (here: waits for an edit to finish) returns at
// once without writing; the running one writes when the edit ends.
TEST_F(ProjectFileTest, SecondSaveWhileOneRunsWritesNothing) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    std::future<bool> a, b;
    // Both saves need this lock to get on. A future from `std::async` waits in its destructor and
    // locals are destroyed in reverse order, so with the lock declared first, a failed check would
    // hang on a save that still waits for it.
    std::unique_lock edit(ProjectEditLock());  // released before the futures wait, also on failure
    a = std::async(std::launch::async, [&] { return WriteProjectFileAt(Tmp("a.gpr"), false); });
    b = std::async(std::launch::async, [&] { return WriteProjectFileAt(Tmp("b.gpr"), false); });
    std::future<bool>* quick = nullptr;
    // Either save may get in first, so both are polled without waiting, and the one that is ready
    // first is taken as the refused one.
    peers::WaitUntil(
        [&] {
            if (a.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                quick = &a;
            else if (b.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                quick = &b;
            return quick != nullptr;
        },
        peers::kWaitBound, std::chrono::milliseconds(10));
    ASSERT_NE(quick, nullptr);
    std::future<bool>& running = quick == &a ? b : a;
    EXPECT_FALSE(quick->get());
    EXPECT_FALSE(std::filesystem::exists(Tmp(quick == &a ? "a.gpr" : "b.gpr")));
    // The other save has to be still waiting for the edit; a result within these 50 ms would mean
    // that it wrote while the lock was held.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    edit.unlock();
    EXPECT_TRUE(running.get());
    // Which file exists depends on which save got in first; its content is the fixture's, as the
    // project was not changed.
    EXPECT_EQ(ReadBytes(Tmp(quick == &a ? "b.gpr" : "a.gpr")), ReadBytes(Fixture("full.gpr")));
}

TEST_F(ProjectFileTest, RawTextsAreDroppedWhenNoUserMaySaveAndTheSaveStaysWhole) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // User 1 does not have this right, so after this line none of the two users may save.
    Store().Users[2].Can_set_new_parametr = false;
    ASSERT_TRUE(WriteProjectFileAt(Tmp("nosave.gpr"), false));
    Store().Reset();
    ASSERT_TRUE(ReadProjectFileAt(Tmp("nosave.gpr"), false).complete);
    EXPECT_FALSE(ProjectSettings().Keep_raw_texts);
    EXPECT_TRUE(Store().Schemes[1].SVG_string_raw.empty());
    EXPECT_TRUE(Store().Ps_scripts[1].string_sc_original.empty());
    // Only the raw form is dropped; the readable script still has its three lines, and a later
    // save works from these.
    EXPECT_EQ(Store().Ps_scripts[1].str_sc.size(), 3u);
    // A save made anyway loses nothing: the texts are made again from the lists and keys.
    ASSERT_TRUE(WriteProjectFileAt(Tmp("again.gpr"), false));
    // Equal bytes show that scrambling the readable lines again with the keys from the file gives
    // the same digits as before.
    EXPECT_EQ(ReadBytes(Tmp("again.gpr")), ReadBytes(Tmp("nosave.gpr")));

    Store().User_count = 0;  // without users the raw texts are kept
    ASSERT_TRUE(WriteProjectFileAt(Tmp("nousers.gpr"), false));
    ASSERT_TRUE(ReadProjectFileAt(Tmp("nousers.gpr"), false).complete);
    EXPECT_TRUE(ProjectSettings().Keep_raw_texts);
    EXPECT_FALSE(Store().Ps_scripts[1].string_sc_original.empty());
}

TEST_F(ProjectFileTest, WriterRules) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    TStore& st = Store();
    // Tag 2 gets a format and its mark by hand. The format is expected as an empty line in the
    // text, and only a save clears the two in the store.
    st.Tags[2].format_v = "\"N2\"";
    st.Tags[1].SetValue({"12.5", 12.5, 192, 0, 0});
    st.Tags[2].is_format_v = true;
    st.Schemes.emplace_back();  // added by the page builder at run time
    // `Scheme_file_count` stays at 2 while the store now holds three schemes; the written count
    // has to be that 2, or the reader would look for a third entry.
    st.Scheme_count = 3;
    st.Ps_scripts[1].string_sc_original.clear();  // dropped to save memory
    const std::vector<std::string> lines = SplitLines(ProjectFileText());
    const std::size_t marker = FindLine(lines, "WebTarvik");
    // The place is counted from the marker: one line for the marker itself, five for each of the
    // three tags, then 17 more.
    EXPECT_EQ(lines[marker + 1 + 3 * 5 + 17], "2");            // scheme count: only the file's schemes
    EXPECT_EQ(lines[FindLine(lines, "Насос1") - 10], "12.5");  // the current value text
    EXPECT_EQ(lines[FindLine(lines, "0.00") + 1], "");         // the dropped format
    // Index 512 is the fixture's line with the scrambled script, so the text made anew from the
    // lines and keys has to match the stored one.
    EXPECT_EQ(lines[FindLine(lines, "ps1") + 2], SplitLines(ReadBytes(Fixture("full.gpr")))[512]);
    // Building the text changes nothing; the save does.
    EXPECT_EQ(st.Tags[2].format_v, "\"N2\"");
    EXPECT_TRUE(st.Tags[2].is_format_v);
    EXPECT_TRUE(st.Ps_scripts[1].string_sc_original.empty());
    ASSERT_TRUE(WriteProjectFileAt(Tmp("rules.gpr"), false));
    EXPECT_TRUE(st.Tags[2].format_v.empty());
    EXPECT_FALSE(st.Tags[2].is_format_v);
    // The save also puts the newly scrambled text back into the store, where it had been cleared.
    EXPECT_EQ(st.Ps_scripts[1].string_sc_original, lines[FindLine(lines, "ps1") + 2]);
}

TEST_F(ProjectFileTest, ConfiguratorScramblesWithFreshKeys) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // In this role a save draws new keys and scrambles the script lines again, while the server
    // keeps the keys it has read.
    Project_writer_role = TProjectWriterRole::Configurator;
    Store().Ps_scripts[1].str_sc = {"begin", "  x := 'новый';", "end."};
    Store().Schemes[1].SVG = {"<svg/>"};
    const std::string before = Store().Ps_scripts[1].string_sc_original;
    // Building the text alone must leave the keys and the stored scrambled text as they were,
    // which the next three checks compare with the values from before.
    ProjectFileText();  // no fresh keys without a save
    EXPECT_EQ(ProjectSettings().Ps_key1, 123);
    EXPECT_EQ(ProjectSettings().Ps_key2, 54321);
    EXPECT_EQ(Store().Ps_scripts[1].string_sc_original, before);
    ASSERT_TRUE(WriteProjectFileAt(Tmp("conf.gpr"), false));
    const std::int32_t k1 = ProjectSettings().Ps_key1, k2 = ProjectSettings().Ps_key2;
    // The second key stays within 16 bits, so the cast in the decoding below loses nothing.
    EXPECT_GE(k1, 100);
    EXPECT_LE(k1, 354);
    EXPECT_GE(k2, 0);
    EXPECT_LE(k2, 65534);
    const std::string scrambled = Store().Ps_scripts[1].string_sc_original;
    // The decoded form is comma text: commas part the items, and the middle one stands in double
    // quotes because it holds blanks.
    EXPECT_EQ(Decode_script_text(k1, scrambled, static_cast<std::uint16_t>(k2)),
              "begin,\"  x := 'новый';\",end.");
    // The file carries the keys, so the server must get the same script back although the
    // configurator drew them.
    Project_writer_role = TProjectWriterRole::Server;
    ASSERT_TRUE(ReadProjectFileAt(Tmp("conf.gpr"), false).complete);
    EXPECT_EQ(Store().Ps_scripts[1].str_sc[1], "  x := 'новый';");
    EXPECT_EQ(Store().Ps_scripts[1].string_sc_original, scrambled);
    EXPECT_EQ(Store().Schemes[1].SVG, (std::vector<std::string>{"<svg/>"}));
}

TEST_F(ProjectFileTest, NamedOperationsUseTheHomeFolderAndTheUtf8Switch) {
    std::filesystem::copy_file(Fixture("full.gprutf8"), Tmp("main.gprutf8"));
    // The name is given with the plain ending; with the switch on, the operations turn "main.gpr"
    // into "main.gprutf8".
    Project_file_name = Tmp("main.gpr").string();
    Project_utf8 = true;
    ASSERT_TRUE(Read_project_file().complete);
    EXPECT_EQ(Store().Tags[1].perem.str(), "Насос1");
    // The argument 0 leaves the choice to `Project_utf8`, while the 1 further down gives the UTF-8
    // variant although the switch is off.
    ASSERT_TRUE(Write_project_file(0));  // the switch makes it the UTF-8 variant
    EXPECT_EQ(ReadBytes(Tmp("main.gprutf8")), ReadBytes(Fixture("full.gprutf8")));
    EXPECT_FALSE(std::filesystem::exists(Tmp("main.gpr")));

    Project_utf8 = false;
    ASSERT_TRUE(Write_project_file(0));
    // The store was filled from the UTF-8 file, yet this save equals the Windows-1251 fixture:
    // what the store holds does not depend on the encoding it was read in.
    EXPECT_EQ(ReadBytes(Tmp("main.gpr")), ReadBytes(Fixture("full.gpr")));
    ASSERT_TRUE(Write_project_file(1));
    EXPECT_EQ(ReadBytes(Tmp("main.gprutf8")), ReadBytes(Fixture("full.gprutf8")));
}

TEST_F(ProjectFileTest, WrittenFileIsPrivateAndReplacedWhole) {
    ASSERT_TRUE(ReadProjectFileAt(Fixture("full.gpr"), false).complete);
    // The old file is given wider rights, 0644, so the 0600 found below cannot have been taken
    // over from it.
    WriteBytes(Tmp("main.gpr"), "old");
    ::chmod(Tmp("main.gpr").c_str(), 0644);
    ASSERT_TRUE(Write_project_file(0));
    struct stat sb {};
    ASSERT_EQ(::stat(Tmp("main.gpr").c_str(), &sb), 0);
    // The mask cuts off the file type bits and leaves the permissions: reading and writing for the
    // owner, nothing for the others.
    EXPECT_EQ(sb.st_mode & 07777, 0600u);
    auto entries = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename());
        // A directory iterator gives no fixed order, so the names are sorted before they are
        // compared with a list.
        std::sort(names.begin(), names.end());
        return names;
    };
    // A single name in the folder shows that the save left no temporary file beside the target.
    EXPECT_EQ(entries(), (std::vector<std::string>{"main.gpr"}));

    // The new file cannot take the target's place: the target is a folder.
    std::filesystem::create_directory(Tmp("folder.gpr"));
    // The failure has to reach the caller as an exception, and the folder in the target's place
    // must stay as empty as it was.
    EXPECT_THROW(WriteProjectFileAt(Tmp("folder.gpr"), false), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_empty(Tmp("folder.gpr")));
    // The temporary file cannot be made.
    EXPECT_THROW(WriteProjectFileAt(Tmp("missing/main.gpr"), false), std::runtime_error);
    // Neither of the two failed saves may leave a temporary file behind, and the good project file
    // is still there.
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder.gpr", "main.gpr"}));
    // The failed saves released the writer.
    EXPECT_TRUE(Write_project_file(0));
}

}  // namespace
}  // namespace tarvik::core::testing
