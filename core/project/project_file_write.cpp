// Writer of the project file: the rows in file order, then one atomic replacement of the file.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <string>

#include "core/project/project_comma_text.h"
#include "core/project/project_file.h"
#include "core/project/project_lines.h"
#include "core/project/project_script_text.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/home.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core {

// Turns the project held in memory, the store plus the settings, into one long text of rows and
// replaces the project file with it. A save claims the writing flag, takes the edit lock, adjusts
// the store, builds the text under the shared schemes lock and writes to disk after releasing that
// lock. A plain request for the text goes through the same builder but skips the flag and the
// adjusting. Rows carry no labels, so their order and the counts written before lists are the
// format itself: a row added, dropped or moved shifts what follows it. The role set here decides
// whether scripts and scheme pictures go out as read or are made anew.
TProjectWriterRole Project_writer_role = TProjectWriterRole::Server;

namespace {

// Set from the start of a save (also while it waits for ProjectEditLock) to its end: a second
// save meanwhile is dropped, not queued.
std::atomic<bool> Project_writing{false};

// The number of plugin texts written together, right after this count. Text 5 has a row of its own
// further down, so raising this to 5 would write it twice.
constexpr std::size_t kPluginTextsInBlock = 4;

// Entries 1..count of a table used from index 1, never past its end.
template <class T>
std::int32_t Used(const std::vector<T>& table, std::int32_t count, std::int32_t first = 1) {
    // Slots before first do not count as room: a table of 5 slots used from 1 has room for 4, so a
    // count of 9 gives 4 and a count of -2 gives 0. An empty table gives -1 here, which is raised
    // to 0 because std::clamp needs an upper bound no lower than its lower one.
    const std::int32_t room = static_cast<std::int32_t>(table.size()) - first;
    return std::clamp(count, 0, std::max(room, 0));
}

// A format holding `"N` breaks the web pages that quote it: the save drops it.
bool FormatDropped(const std::string& format) {
    return format.find("\"N") != std::string::npos;
}

// Whether the script's scrambled line is made from its text rather than written as read.
bool ScrambledLine(const TPascalScript_RO& s) {
    // The configurator cannot reuse a line as read, because its save draws new keys and the old
    // line belongs to the old ones.
    return Project_writer_role == TProjectWriterRole::Configurator || s.string_sc_original.empty();
}

// Joins the script's lines into one comma text and encodes that with the keys as they are at the
// moment of the call, so new keys must be in the settings before this runs. Narrowing the second
// key to 16 bits loses nothing for the drawn range, which ends at 65534.
std::string ScrambleScript(const TPascalScript_RO& s) {
    const TProjectSettings& ps = ProjectSettings();
    return Encode_script_text(ps.Ps_key1, ToCommaText(s.str_sc), static_cast<std::uint16_t>(ps.Ps_key2));
}

// What a save changes in the store before it writes: dropped formats are emptied, and the
// configurator draws fresh keys and keeps each script's line scrambled with them.
void PrepareStoreForSave() {
    TStore& st = Store();
    TProjectSettings& ps = ProjectSettings();
    // Tags are numbered from 1 and the bound matches the one in Write, so the tags checked here
    // are the tags written.
    for (std::int32_t i = 1; i <= std::clamp(st.Total, 0, kMaxTags); ++i) {
        Tx2& t = st.Tags[i];
        if (FormatDropped(t.format_v)) {
            t.format_v.clear();
            // The flag is cleared along with the text, so that the tag does not claim a format it
            // no longer has.
            t.is_format_v = false;
        }
    }
    if (Project_writer_role == TProjectWriterRole::Configurator) {
        // The keys are drawn ahead of the script loop because ScrambleScript reads them from the
        // settings. Both ends of each range are possible results, so the first key has 255
        // possible values and the second 65535. On the server the keys stay as they are and still
        // fit the lines that were read.
        std::random_device rd;
        std::mt19937 gen(rd());
        ps.Ps_key1 = std::uniform_int_distribution<std::int32_t>(100, 354)(gen);
        ps.Ps_key2 = std::uniform_int_distribution<std::int32_t>(0, 65534)(gen);
    }
    const std::int32_t scripts = Used(st.Ps_scripts, st.Ps_script_count);
    for (std::int32_t i = 1; i <= scripts; ++i) {
        TPascalScript_RO& s = st.Ps_scripts[i];
        // On the server this fills in empty lines and leaves the others untouched; on the
        // configurator it replaces the line of each script.
        if (ScrambledLine(s)) s.string_sc_original = ScrambleScript(s);
    }
}

// Builds one text per instance: both callers create a temporary while holding the locks and let it
// go at once. It keeps references to the live store and settings, not copies, so an instance must
// not be used after the locks are released.
class TProjectFileWriter {
  public:
    TProjectFileWriter() : st_(Store()), ps_(ProjectSettings()) {}

    // Reads the store and the settings only; the caller holds ProjectEditLock() and then
    // Schemes_lock() shared (the mimic page builder publishes schemes and appends group pages).
    std::string Write() {
        // Fixed once for the whole text, because the tags are walked many times and each walk must
        // give as many groups of rows as the count in WriteTags promises. The lower bound of 0
        // also keeps a negative total from turning into a huge size in the next line.
        total_ = std::clamp(st_.Total, 0, kMaxTags);
        // A rough guess to spare repeated growth of the buffer: 1000 tags ask for 704096.
        w_.Reserve(static_cast<std::size_t>(total_) * 700 + 4096);
        WriteHead();
        WriteTags();
        WriteAfterTags();
        WriteSlaves();
        // A fixed row that divides the two parts; it has to stay between WriteSlaves and
        // WriteExtended.
        w_.Text("WebTarvik");
        WriteExtended();
        return w_.Take();
    }

  private:
    template <class Fn>
    void ForEachTag(Fn fn) const {
        // A tag's fields are spread over many such walks, and the later ones have no count of
        // their own. A row is tied to its tag by position alone, so each walk must visit the same
        // tags in the same order and skip none.
        for (std::int32_t i = 1; i <= total_; ++i) fn(st_.Tags[i]);
    }

    // Limits the count again through Used, so passing an already limited count changes nothing. A
    // table used from index 0 must pass 0 here as well as to Used: with 3 entries in 3 slots the
    // default would visit indexes 1 and 2 and lose entry 0, while the count row says 3.
    template <class T, class Fn>
    void ForEach(const std::vector<T>& table, std::int32_t count, Fn fn, std::int32_t first = 1) {
        const std::int32_t n = Used(table, count, first);
        for (std::int32_t i = first; i < first + n; ++i) fn(table[i]);
    }

    // Appends the digits without ending the row, for rows that hold several numbers. The longest
    // 64-bit value takes 20 characters with its sign, so 24 are enough and the error code needs no
    // check.
    void Num(std::int64_t v) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        w_.Raw().append(buf, r.ptr);
    }

    // These values are constants, so whatever an earlier file held in these places is not carried
    // over. They still have to be written, since the tag count is found by its position after
    // them.
    void WriteHead() {
        w_.Int(0);
        w_.Int(0);
        w_.Text("");
        w_.Text("");
        w_.Text("");
        w_.Int(1000);
        w_.Int(0);
        w_.Int(0);
    }

    void WriteTags() {
        w_.Int(total_);
        ForEachTag([&](const Tx2& t) {
            // Refers to the writer's own buffer, so raw pieces and whole rows end up in one text
            // in call order. A row put together from pieces must be closed with EndLine before the
            // next Text call, or the two would run together.
            std::string& out = w_.Raw();
            Num(t.x1);
            out += "  ";
            Num(t.Addr_TU_for_iec101sl);
            out += "  ";
            Num(t.y1);
            out += "  ";
            Num(t.y2);
            out += "  ";
            // The first four numbers are followed by two spaces and these ten by one. With 10, 0,
            // 20 and 30 in front and 5 as the first of the ten, the row starts "10  0  20  30  5
            // ". The last of the ten also leaves its space, which separates it from the first
            // real.
            for (std::int32_t v : {t.maxLength, t.Index, t.min, t.max, t.Napravl_retrans_IEC_or_ModBus,
                                   t.Rezerv2, t.Rezerv3, t.Rezerv4, t.Rezerv5, t.Rezerv6}) {
                Num(v);
                out += ' ';
            }
            out += FormatProjectReal(t.Rezervfloat1);
            out += ' ';
            out += FormatProjectReal(t.Rezervfloat2);
            out += ' ';
            out += FormatProjectReal(t.Rezervfloat3);
            w_.EndLine();
            w_.Text(t.GetText());
            w_.Flag(t.here);
            w_.Int(t.font.color);
            w_.Int(t.font.size);
            w_.Text(t.font.Name);
            w_.Text(t.AppName);
            w_.Text(t.TopicName);
            w_.Text(t.ItemName);
            // The second row made of pieces: three numbers with two spaces between them and none
            // at the end.
            Num(t.font.styleV);
            out += "  ";
            Num(t.StrINFILE);
            out += "  ";
            Num(t.slot);
            w_.EndLine();
            w_.Text(t.Path);
            w_.Text(t.perem.Get());
            w_.Text(t.StrRezerv1);
            w_.Text(t.StrRezerv2);
            w_.Text(t.StrRezerv3);
            w_.Text(t.Script);
        });
    }

    void WriteAfterTags() {
        const auto& head = ps_.Reserved.Head_numbers;
        Num(head[0]);
        w_.Raw() += ' ';
        Num(head[1]);
        // The third number is a constant zero and head[2] is not used: 5, 6, 7, 8 come out as "5 6
        // 0 8".
        w_.Raw() += " 0 ";
        Num(head[3]);
        w_.EndLine();
        w_.Text(ps_.Reserved.Head_text);
        // The same stored text fills two rows, so they are equal in each saved file.
        w_.Text(ps_.Reserved.Head_text);
        // This table is used from index 0 and is also held to a fixed capacity. The limited number
        // is kept in a variable so that the count row and the list below cannot disagree.
        const std::int32_t opc = Used(st_.OPC_servers, std::min(st_.OPC_server_count, kOpcServerCapacity), 0);
        w_.Int(opc);
        ForEach(
            st_.OPC_servers, opc,
            [&](const OPCservertype& s) {
                w_.Text(s.ServerName);
                w_.Text(s.ComputerName);
                w_.Int(s.Interval);
                w_.Text(s.OBJ_OPC_Name);
            },
            0);
        w_.Int(Used(st_.Alarm_types, st_.Alarm_type_count));
        // Two more fields of each alarm type follow in WriteSlaves without a count, so that walk
        // relies on the count written here.
        ForEach(st_.Alarm_types, st_.Alarm_type_count, [&](const TAlarm_Type& a) {
            w_.Text(a.Name);
            w_.Text(a.Message_alarm);
            w_.Text(a.Uslove_if_Logic);
            w_.Int(a.Logical_Numeric);
            w_.Int(a.Priority);
            w_.Text(a.Wave);
            w_.Int(a.Color_background);
            w_.Int(a.Color_font);
            w_.Int(a.Font_Style);
            w_.Int(a.Use_This_Style_font);
        });
    }

    void WriteSlaves() {
        const TProjectReserved& r = ps_.Reserved;
        w_.Text(ps_.MB_RTU1_port);
        w_.Text(ps_.MB_RTU1_speed);
        w_.Text(r.MB_RTU1_text);
        w_.Text(ps_.MB_RTU1_parity);
        w_.Int(ps_.Slave_address);
        w_.Int(r.MB_RTU1_flag);
        w_.Flag(ps_.MB_RTU1_enabled);
        // The three counts come first and the three lists after them, in the same order: Map1,
        // TS_map, TIT_map. Swapping two counts or two lists would assign rows to the wrong map.
        w_.Int(Used(st_.Map1, st_.Map1_count));
        w_.Int(Used(st_.TS_map, st_.TS_map_count));
        w_.Int(Used(st_.TIT_map, st_.TIT_map_count));
        ForEach(st_.Map1, st_.Map1_count, [&](const TMBConnections& m) {
            w_.Text(m.Name_Perem);
            w_.Int(m.Nomer_Reg);
        });
        ForEach(st_.TS_map, st_.TS_map_count, [&](const TMBConnections& m) {
            w_.Text(m.Name_Perem);
            w_.Int(m.Nomer_Reg);
        });
        ForEach(st_.TIT_map, st_.TIT_map_count, [&](const TMBConnections& m) {
            w_.Text(m.Name_Perem);
            w_.Int(m.Nomer_Reg);
            // TIT_map entries take three rows here, while entries of the other two maps take two.
            w_.Int(m.Type4xxx);
        });
        ForEachTag([&](const Tx2& t) { w_.Text(t.Rus_name); });
        w_.Flag(ps_.MB_TCP1_enabled);
        w_.Int(ps_.MB_TCP1_port);
        w_.Int(Used(st_.Names_goto, st_.Goto_count));
        ForEach(st_.Names_goto, st_.Goto_count, [&](const TNames_Goto& g) {
            w_.Text(g.Name_Param);
            w_.Text(g.Name_Sheme);
        });
        w_.Int(r.Int_after_goto);
        w_.Text(r.Text_after_goto);
        w_.Flag(ps_.IEC104_enabled);
        w_.Int(ps_.IEC104_port);
        ForEachTag([&](const Tx2& t) {
            w_.Text(t.Obj_Rus_Name);
            // The middle row of each tag's three is a constant empty text that keeps Reg_Name in
            // third place.
            w_.Text("");
            w_.Text(t.Reg_Name);
        });
        const std::int32_t oldUsers = Used(st_.Old_users, std::min(st_.Old_user_count, kOldUserCapacity), 0);
        w_.Int(oldUsers);
        ForEach(
            st_.Old_users, oldUsers,
            [&](const TUsers& u) {
                w_.Text(u.Login);
                w_.Text(u.Password);
                w_.Text(u.Full_Name);
                w_.Text(u.Profession);
                w_.Int(u.User_right);
            },
            0);
        w_.Int(r.Misc_flag1);
        // Constant rows that hold the places between the first and second flag; two more follow
        // after the text below.
        for (int i = 0; i < 4; ++i) w_.Int(0);
        w_.Int(r.Misc_flag2);
        w_.Int(r.Misc_flag3);
        w_.Int(r.Misc_int1);
        w_.Int(r.Misc_int2);
        w_.Text(r.Misc_text);
        w_.Int(0);
        w_.Int(0);
        w_.Int(ps_.Modbus_retry_count);
        ForEachTag([&](const Tx2& t) {
            w_.Flag(t.diskr_perem);
            w_.Flag(t.Arch_Ghurnal);
            w_.Flag(t.Arch_Izmen);
            w_.Flag(t.Arch_Interval);
            w_.Int(t.Ar_Zn_period);
            w_.Int(t.Ar_Ed_Perid);
        });
        w_.Flag(ps_.Value_context_enabled);
        ForEach(st_.Alarm_types, st_.Alarm_type_count, [&](const TAlarm_Type& a) {
            w_.Text(a.Message_Snyatie);
            w_.Flag(a.Arch_To_Gh);
        });
        w_.Flag(ps_.Diag_web_enabled);
        w_.Int(ps_.Diag_web_port);
        w_.Int(ps_.File_history_unit);
        w_.Int(ps_.File_history_period);
        w_.Int(ps_.IEC104_w);
        w_.Int(ps_.IEC104_k);
        w_.Text(r.Web_text1);
        w_.Text(r.Web_text2);
        // The remaining TS_map fields come in separate walks, here, a little below and in
        // WriteExtended, each using the count written near the top of this method.
        ForEach(st_.TS_map, st_.TS_map_count, [&](const TMBConnections& m) { w_.Int(m.ADDR_TU_IEC104); });
        w_.Int(r.Ip_flag);
        w_.Flag(ps_.Allow_listed_IPs_only);
        const std::int32_t ips = Used(st_.Allowed_IPs, std::min(st_.Allowed_IP_count, kMaxAllowedIps));
        w_.Int(ips);
        ForEach(st_.Allowed_IPs, ips, [&](const TRazr_IP& ip) {
            w_.Text(ip.IP_);
            w_.Text(ip.comment);
        });
        ForEach(st_.TS_map, st_.TS_map_count, [&](const TMBConnections& m) {
            w_.Int(m.Type_Inf_TS);
            w_.Text(m.Name_Perem_Invers);
        });
        w_.Flag(ps_.TS_without_time);
        // One less than the capacity, because slot 0 is not used: a capacity of 10 would leave
        // indexes 1 to 9.
        const std::int32_t arrays = Used(st_.Old_arrays, std::min(st_.Array_count, kLegacyArrayCapacity - 1));
        w_.Int(arrays);
        ForEach(st_.Old_arrays, arrays, [&](const T_arrays& a) {
            w_.Text(a.Name);
            w_.Text(a.comment);
            w_.Int(a.Count);
        });
        const std::int32_t reports =
            Used(st_.Old_reports, std::min(st_.Report_count, kLegacyArrayCapacity - 1));
        w_.Int(reports);
        ForEach(st_.Old_reports, reports, [&](const T_reports& rep) {
            w_.Text(rep.Name);
            w_.Text(rep.comment);
            w_.Int(rep.Col_Count);
            w_.Int(rep.Row_conut);
            w_.Text(rep.FileXLT);
            // Cells go column by column, and their number must equal columns times rows even
            // though Val is read just for indexes 1 and 2. With 3 columns and 2 rows the order is
            // [1][1], [1][2], [2][1], [2][2] and then two empty rows. A zero in either count
            // writes no cells.
            for (std::int32_t c = 1; c <= rep.Col_Count; ++c) {
                for (std::int32_t row = 1; row <= rep.Row_conut; ++row) {
                    w_.Text(c < 3 && row < 3 ? rep.Val[c][row] : std::string());
                }
            }
        });
    }

    // The scheme's SVG as a comma text: the server writes the line as it read it.
    static std::string SchemeSvgText(const TList_schemes& s) {
        // An empty raw line falls through to the picture's own lines, as does any role but the
        // server's, so changes made to SVG reach the file on those paths.
        if (Project_writer_role == TProjectWriterRole::Server && !s.SVG_string_raw.empty()) {
            return s.SVG_string_raw;
        }
        return ToCommaText(s.SVG);
    }

    // Tables return here in several walks, each adding a few fields per entry, and the count is
    // written before the first walk alone. Three users, for example, give the count 3, then 15
    // rows, and later two separate runs of 3 flags. A later walk with a different limit would
    // shift the rows after it.
    void WriteExtended() {
        ForEachTag([&](const Tx2& t) {
            w_.Int(t.MB_NomerReg);
            w_.Int(t.MB_TypeReg);
            w_.Int(t.IEC_Type_Invers);
            w_.Int(t.MB_Type4xxxx);
            w_.Int(t.IEC_Type_TS);
        });
        w_.Flag(ps_.MB_RTU2_enabled);
        w_.Text(ps_.MB_RTU2_port);
        w_.Int(ps_.MB_RTU2_speed);
        w_.Text(ps_.MB_RTU2_parity);
        w_.Flag(ps_.MB_TCP2_enabled);
        w_.Flag(ps_.MB_TCP1_rtu_framing);
        w_.Flag(ps_.MB_TCP2_rtu_framing);
        w_.Int(ps_.MB_TCP2_port);
        w_.Flag(ps_.MB_TCP1_client_mode);
        w_.Flag(ps_.MB_TCP2_client_mode);
        w_.Text(ps_.MB_TCP1_client_host);
        w_.Text(ps_.MB_TCP2_client_host);
        w_.Int(ps_.MB_TCP1_client_port);
        w_.Int(ps_.MB_TCP2_client_port);
        w_.Flag(ps_.IEC104_client_mode);
        w_.Text(ps_.IEC104_client_host);
        w_.Int(ps_.IEC104_client_port);
        // Only the schemes of the file; those the page builder added are not written.
        const std::int32_t schemes = Used(st_.Schemes, st_.Scheme_file_count);
        // The later scheme walks reuse this number, which keeps schemes added by the page builder
        // out of those blocks too.
        w_.Int(schemes);
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) {
            w_.Text(s.Name_sh);
            w_.Text(s.comment_original);
            w_.Text(s.Name_svg);
            w_.Int(s.Type_of);
        });
        w_.Flag(ps_.Main_web_enabled);
        w_.Int(ps_.Main_web_port);
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) {
            w_.Text(SchemeSvgText(s));
            w_.Int(s.x);
            w_.Int(s.y);
        });
        ForEachTag([&](const Tx2& t) { w_.Int(t.Upravlenie); });
        ForEachTag([&](const Tx2& t) { w_.Flag(t.analog_perem); });
        w_.Int(Used(st_.User_schemes, st_.User_scheme_count));
        ForEach(st_.User_schemes, st_.User_scheme_count, [&](const TList_users_schemes& u) {
            w_.Text(u.Name_sh);
            w_.Text(u.comment_original);
            w_.Int(u.Type_of);
            // The comment is written a second time after the type, from the same field, so both
            // rows carry one value.
            w_.Text(u.comment_original);
            w_.Int(u.x);
            w_.Int(u.y);
        });
        w_.Int(Used(st_.Dws_scripts, st_.Dws_script_count));
        ForEach(st_.Dws_scripts, st_.Dws_script_count, [&](const TUser_scripts& s) {
            w_.Text(s.Name_s);
            w_.Text(s.comment);
            // A script may have many lines but gets one row, so its lines are packed into a comma
            // text first.
            w_.Text(ToCommaText(s.str_sc));
            w_.Int(s.Enable_s);
            w_.Int(s.Sposob_zapusk);
        });
        w_.Int(Used(st_.Connectors, st_.Connector_count));
        ForEach(st_.Connectors, st_.Connector_count, [&](const TDatabase_connections& c) {
            w_.Text(c.Name_c);
            w_.Text(c.comment);
            w_.Text(ToCommaText(c.Parameters));
            w_.Int(c.Type_of);
            w_.Int(c.Type_str);
            w_.Text(c.DB_driver);
        });
        ForEach(st_.Dws_scripts, st_.Dws_script_count, [&](const TUser_scripts& s) { w_.Text(s.Name_json); });
        ForEach(st_.User_schemes, st_.User_scheme_count,
                [&](const TList_users_schemes& u) { w_.Flag(u.DonNtShowLink); });
        w_.Int(Used(st_.Users, st_.User_count));
        ForEach(st_.Users, st_.User_count, [&](const TUsers_prof& u) {
            w_.Text(u.Name);
            w_.Text(u.passw);
            w_.Text(u.comment);
            w_.Text(ToCommaText(u.Sheme_permission));
            w_.Flag(u.Use_TU);
        });
        ForEachTag([&](const Tx2& t) {
            // The order is HiHi, Hi, LoLo, Lo and not a descending one; sorting these rows by
            // level would swap the two lower limits.
            w_.Real(t.HiHiLevel);
            w_.Real(t.HiLevel);
            w_.Real(t.LoLoLevel);
            w_.Real(t.LoLevel);
            w_.Int(t.importance);
        });
        ForEach(st_.Users, st_.User_count, [&](const TUsers_prof& u) { w_.Flag(u.Can_Kvitirov); });
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) { w_.Flag(s.DonNtShowLink); });
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) {
            const std::int32_t prims = Used(s.change_gr_prim, s.Kol_change_gr_prim);
            // Written for each scheme, even when it is 0, because the lists vary in length and the
            // next one is found by this count. Two schemes with 2 and 0 entries give "2", twelve
            // rows and then "0".
            w_.Int(prims);
            ForEach(s.change_gr_prim, prims, [&](const Tchange_gr_prim& p) {
                w_.Text(p.id);
                w_.Text(p.prop);
                w_.Text(p.attr_css);
                w_.Text(p.reshetka);
                w_.Text(p.eval_d);
                w_.Int(p.dec_hex);
            });
        });
        w_.Flag(ps_.OpcUa_server_enabled);
        w_.Flag(ps_.OpcUa_tag_flag);
        w_.Flag(ps_.OpcUa_login_required);
        w_.Int(ps_.OpcUa_port);
        w_.Text(ps_.OpcUa_login);
        w_.Text(ps_.OpcUa_password);
        w_.Int(ps_.Reserved.OpcUa_flag);
        w_.Int(ps_.Reserved.OpcUa_int);
        w_.Int(Used(st_.Lua_scripts, st_.Lua_script_count));
        ForEach(st_.Lua_scripts, st_.Lua_script_count, [&](const TLUA_scripts& s) {
            w_.Text(s.Name_s);
            w_.Text(s.comment);
            w_.Text(ToCommaText(s.str_sc));
            w_.Int(s.Enable_s);
            w_.Int(s.Sposob_zapusk);
            w_.Text(s.Name_json);
        });
        // These clients live in the settings rather than the store; two later walks add one more
        // number per client under the same count.
        w_.Int(Used(ps_.OpcUa_clients, ps_.OpcUa_client_count));
        ForEach(ps_.OpcUa_clients, ps_.OpcUa_client_count, [&](const TOPCUA_clienst_drivers& c) {
            w_.Text(c.Name);
            w_.Text(c.ConnectionString1);
            w_.Text(c.user1);
            w_.Text(c.pwd1);
            w_.Flag(c.IS_PWD);
            w_.Int(c.Interval);
        });
        ForEach(st_.TIT_map, st_.TIT_map_count, [&](const TMBConnections& m) { w_.Int(m.ADDR_TU_IEC104); });
        w_.Int(ps_.IEC104_t0);
        w_.Int(ps_.IEC104_t1);
        w_.Int(ps_.IEC104_t2);
        w_.Int(ps_.IEC104_t3);
        w_.Flag(ps_.IEC104_log_min);
        w_.Flag(ps_.IEC104_log_max);
        w_.Flag(ps_.TI_without_time);
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) { w_.Text(s.BackGroundColor); });
        w_.Text(ps_.Config_upload_password);
        ForEach(st_.TS_map, st_.TS_map_count, [&](const TMBConnections& m) { w_.Flag(m.Not_USE_104); });
        ForEach(st_.TIT_map, st_.TIT_map_count, [&](const TMBConnections& m) { w_.Flag(m.Not_USE_104); });
        ForEach(ps_.OpcUa_clients, ps_.OpcUa_client_count,
                [&](const TOPCUA_clienst_drivers& c) { w_.Int(c.Type_of_server_dizaz_or_not); });
        ForEachTag([&](const Tx2& t) {
            w_.Text(t.iec61850_logic_dev);
            w_.Text(t.iec61850_logic_node);
            w_.Text(t.iec61850_data);
            w_.Text(t.iec61850_logic_node_w);
            w_.Text(t.iec61850_data_w);
        });
        w_.Flag(ps_.Iec61850_enabled);
        w_.Text(ps_.Iec61850_ied_name);
        w_.Int(Used(ps_.Mqtt_brokers, ps_.Mqtt_broker_count));
        ForEach(ps_.Mqtt_brokers, ps_.Mqtt_broker_count, [&](const Tmqtt_poll& b) {
            w_.Text(b.Name);
            w_.Text(b.IP_addr);
            w_.Text(b.User1);
            w_.Text(b.Password1);
            w_.Text(b.ClientID1);
            w_.Int(b.Keep_alive);
            w_.Int(b.Port);
        });
        ForEachTag([&](const Tx2& t) {
            w_.Text(t.mqtt_pub);
            w_.Text(t.mqtt_topic_pub);
            w_.Text(t.mqtt_payload_false);
            w_.Text(t.mqtt_payload_true);
        });
        w_.Int(ps_.Iec61850_port);
        w_.Int(kPluginTextsInBlock);
        // The text's number is passed along with it, and slot 0 of the array is not used.
        for (std::size_t i = 1; i <= kPluginTextsInBlock; ++i) w_.Text(PluginTextToLine(i, ps_.Plugin_conf_str[i]));
        w_.Flag(ps_.Sms_enabled);
        w_.Text(ps_.Sms_port);
        w_.Int(ps_.Sms_speed);
        w_.Int(ps_.Sms_timeout);
        w_.Flag(ps_.Sms_change_mode);
        w_.Text(ps_.Reserved.Sms_text);
        ForEachTag([&](const Tx2& t) { w_.Text(t.unit_of_measure); });
        // A constant row that no setting feeds; without it the Dcom rows below would move up by
        // one.
        w_.Int(1234);
        w_.Int(ps_.Dcom_authn_level);
        w_.Int(ps_.Dcom_imp_level);
        w_.Int(ps_.Reserved.Dcom_int);
        w_.Int(ps_.Dcom_capabilities);
        w_.Int(Used(st_.IEC101_slaves, st_.IEC101_slave_count));
        ForEach(st_.IEC101_slaves, st_.IEC101_slave_count, [&](const TIEC101_slave_cfg& c) {
            w_.Text(c.Name1);
            w_.Text(c.Com_port);
            w_.Int(c.Baud_r);
            w_.Int(c.only_class_1);
            w_.Text(c.Parity1);
            w_.Int(c.LinkAddress);
            w_.Int(c.sz_LinkAddress);
            w_.Int(c.sz_ASDUAddress);
            w_.Int(c.sz_InfObjAddress);
            w_.Int(c.sz_COT);
        });
        // The fifth plugin text stands alone and without a count, outside the fixed block of four
        // above.
        w_.Text(PluginTextToLine(5, ps_.Plugin_conf_str[5]));
        w_.Text(ps_.Project_name);
        ForEachTag([&](const Tx2& t) { w_.Real(t.Apertura); });
        ForEach(st_.IEC101_slaves, st_.IEC101_slave_count, [&](const TIEC101_slave_cfg& c) {
            w_.Flag(c.Without_Timestamp1);
            w_.Int(c.Max_kol_signals_in_packet);
        });
        ForEachTag([&](const Tx2& t) {
            w_.Flag(t.Kvitir0);
            w_.Flag(t.Kvitir1);
            w_.Text(t.Text0);
            w_.Text(t.Text1);
        });
        ForEachTag([&](const Tx2& t) { w_.Text(t.Pod_Group); });
        w_.Flag(ps_.Archive_enabled);
        // Archive databases are used from index 0. Three later walks reuse this number and must
        // also pass 0 as the first index, or the first database would lose its rows.
        const std::int32_t dbs = Used(st_.Archive_dbs, st_.Archive_db_count, 0);
        w_.Int(dbs);
        ForEach(
            st_.Archive_dbs, dbs,
            [&](const Tdatabase_connection_zeos& d) {
                w_.Text(d.HostName);
                w_.Int(d.Port);
                w_.Text(d.Database);
                w_.Text(d.User);
                w_.Text(d.Password);
                w_.Text(d.Protocol);
                w_.Text(d.date_time_format_user);
            },
            0);
        w_.Int(Used(st_.Retro, st_.Retro_count));
        ForEach(st_.Retro, st_.Retro_count, [&](const Tretrospektiva& a) {
            w_.Int(a.Interval_arch);
            w_.Int(a.type_arch);
            w_.Int(a.Time_storage);
            w_.Int(a.Time_storage_last);
        });
        w_.Flag(ps_.Chart_zoom);
        ForEachTag([&](const Tx2& t) {
            w_.Flag(t.archiv_to_bd);
            w_.Flag(t.archiv_to_bd_on_changing);
            w_.Int(t.drebezg.Second);
            w_.Int(t.drebezg.permiss_Count_of_operation);
        });
        ForEach(ps_.OpcUa_clients, ps_.OpcUa_client_count,
                [&](const TOPCUA_clienst_drivers& c) { w_.Int(c.Timeout_nedostovern); });
        ForEachTag([&](const Tx2& t) { w_.Text(t.name_in_group); });
        ForEach(st_.User_schemes, st_.User_scheme_count, [&](const TList_users_schemes& u) {
            w_.Flag(u.common_sheme);
            w_.Text(u.name_common_sheme);
            w_.Text(u.Name_group);
            w_.Text(u.Name_podgroup);
        });
        ForEach(st_.Schemes, schemes, [&](const TList_schemes& s) { w_.Flag(s.Show_by_group); });
        // The check is repeated because ProjectFileText does not go through PrepareStoreForSave,
        // so the store may still hold such a format. A format like 0.00"N then gives an empty row,
        // which keeps the following tags in place.
        ForEachTag([&](const Tx2& t) { w_.Text(FormatDropped(t.format_v) ? std::string() : t.format_v); });
        ForEach(
            st_.Archive_dbs, dbs,
            [&](const Tdatabase_connection_zeos& d) {
                w_.Int(d.Time_storage_chg_tables);
                w_.Int(d.Time_prinudit_arch);
            },
            0);
        ForEach(
            st_.Archive_dbs, dbs, [&](const Tdatabase_connection_zeos& d) { w_.Flag(d.Log_out_settings); }, 0);
        w_.Flag(ps_.OpcUa_layout_flag);
        ForEach(st_.Dws_scripts, st_.Dws_script_count,
                [&](const TUser_scripts& s) { w_.Flag(s.Do_not_include_variables); });
        ForEach(st_.User_schemes, st_.User_scheme_count,
                [&](const TList_users_schemes& u) { w_.Text(u.text_of_group); });
        WritePascalScripts();
        ForEachTag([&](const Tx2& t) { w_.Text(t.Tag_for_TU); });
        w_.Int(ps_.Reserved.Int_after_tu);
        w_.Text("v112");
        w_.Int(ps_.Iec61850_mag);
        w_.Int(ps_.Iec61850_report_clients);
        w_.Text(ps_.Web_start_page);
        ForEach(st_.Users, st_.User_count, [&](const TUsers_prof& u) { w_.Flag(u.Can_set_new_parametr); });
        ForEachTag([&](const Tx2& t) { w_.Flag(t.archiv_to_bd_TS); });
        ForEach(
            st_.Archive_dbs, dbs, [&](const Tdatabase_connection_zeos& d) { w_.Flag(d.Log_kvitir); }, 0);
        // Starts at 1 and writes no count, so the size of this table is part of the file layout: a
        // size of 5 gives four entries and eight rows. Resizing it moves the rows that follow.
        for (std::size_t i = 1; i < ps_.History_alarm_classes.size(); ++i) {
            w_.Int(ps_.History_alarm_classes[i].timeOut);
            w_.Flag(ps_.History_alarm_classes[i].enabled);
        }
        w_.Text(ps_.Web_theme);
        ForEachTag([&](const Tx2& t) { w_.Real(t.Arhivir_not_often); });
    }

    // The keys and each script's scrambled line as they stand; a line emptied to save memory,
    // and every line of the configurator, is scrambled from the script text with those keys.
    void WritePascalScripts() {
        const std::int32_t scripts = Used(st_.Ps_scripts, st_.Ps_script_count);
        w_.Int(scripts);
        // The keys go before the scripts and are written even when there are none, so the two rows
        // are present in any case.
        w_.Int(ps_.Ps_key1);
        w_.Int(ps_.Ps_key2);
        ForEach(st_.Ps_scripts, scripts, [&](const TPascalScript_RO& s) {
            w_.Text(s.Name_s);
            w_.Text(s.comment);
            // Both branches must yield a line that fits the two keys just written; a kept line
            // does so as long as the keys were not changed after it was scrambled.
            w_.Text(ScrambledLine(s) ? ScrambleScript(s) : s.string_sc_original);
            w_.Int(s.Enable_s);
            w_.Int(s.Sposob_zapusk);
            w_.Text(s.Name_json);
            w_.Flag(s.Do_not_include_variables);
        });
    }

    const TStore& st_;
    const TProjectSettings& ps_;
    TProjectLineWriter w_;
    // Zero until Write sets it, so a tag walk before that would visit nothing.
    std::int32_t total_ = 0;
};

// The exchange returns the earlier value: the first save gets false and becomes the owner, a
// second gets true and does not. The destructor clears the flag for the owner alone, so a dropped
// save cannot release the one still running. It also runs when a save ends with an exception.
class TWritingGuard {
  public:
    TWritingGuard() : owner_(!Project_writing.exchange(true)) {}
    ~TWritingGuard() {
        if (owner_) Project_writing.store(false);
    }
    bool owner() const { return owner_; }

  private:
    bool owner_;
};

}  // namespace

// The mutex is created on the first call and shared by all callers. It is not recursive, so code
// that already holds it must not call ProjectFileText or WriteProjectFileAt, which lock it
// themselves.
std::mutex& ProjectEditLock() {
    static std::mutex lock;
    return lock;
}

// Waits for a running save through the edit lock instead of being turned away by the flag. It
// draws no keys and empties no formats, and it returns the text as built, without the conversion
// to ANSI. The locks are taken in the same order as in a save, so the two cannot block each other.
std::string ProjectFileText() {
    std::lock_guard lock(ProjectEditLock());
    std::shared_lock schemes(Schemes_lock());
    return TProjectFileWriter().Write();
}

// Returns false when another save is under way, in which case neither the store nor the file was
// touched by this call. A failed write is reported by an exception, not by false.
bool WriteProjectFileAt(const std::filesystem::path& path, bool utf8) {
    // Taken before the edit lock so that a second save returns at once. Being declared first it is
    // also destroyed last, so the flag is cleared after the edit lock is released.
    TWritingGuard guard;
    if (!guard.owner()) return false;
    std::lock_guard lock(ProjectEditLock());
    // Must come before the text is built, so that the keys and the script lines in the file belong
    // together.
    PrepareStoreForSave();
    std::string text;
    {
        // Held just while the text is built; code waiting to change the schemes does not have to
        // wait for the disk. The edit lock stays held until the write is done.
        std::shared_lock schemes(Schemes_lock());
        text = TProjectFileWriter().Write();
    }
    std::string error;
    // The text is built as UTF-8 and converted just for the ANSI file. Mode 0600 asks for reading
    // and writing by the owner alone. If the write fails, the changes PrepareStoreForSave made to
    // the store remain in memory.
    if (!rtl::WriteFileAtomic(path, utf8 ? text : rtl::Utf8ToAnsi(text), 0600, &error)) {
        throw std::runtime_error(error);
    }
    return true;
}

bool Write_project_file(int Utf8) {
    // The argument counts when it is exactly 1; any other value leaves the choice to Project_utf8.
    const bool utf8 = Utf8 == 1 || Project_utf8;
    std::filesystem::path path = plat::HomePath("main.gpr");
    // Appends to the name itself, giving main.gprutf8, whereas the /= operator would add a path
    // component. The two encodings thus have separate files, and a save replaces one and leaves
    // the other as it was.
    if (utf8) path += "utf8";
    return WriteProjectFileAt(path, utf8);
}

}  // namespace tarvik::core
