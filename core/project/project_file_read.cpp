// Reader of the project file. Rows are read in file order; each `Row(n)` marks the section the
// reader is in, for the log line when a damaged file ends reading.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/project/project_comma_text.h"
#include "core/project/project_file.h"
#include "core/project/project_lines.h"
#include "core/project/project_script_text.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "platform/home.h"
#include "platform/logfile.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/textfile.h"

namespace tarvik::core {

// Loads a saved project into the shared store and settings. These two globals pick the file:
// ReadPath builds the path from them, ReadProjectFileAt reads the whole text under the edit lock,
// resets store and settings, and lets TProjectFileReader fill them section by section. A read
// error, an early end of the file or a missing marker cuts the fill short but keeps what was
// already stored, and the returned TProjectReadResult tells which case it was. Set both globals
// before calling Read_project_file.
std::string Project_file_name;
bool Project_utf8 = false;

namespace {

// The text ReadMarker expects in row 40; without it rows 41 to 113 are not read at all.
constexpr const char* kMarker = "WebTarvik";
constexpr const char* kDefaultProjectName = "tarvikscada";
// Row 77 must hold this number for the first three lines of row 78 to be used instead of fixed
// defaults.
constexpr std::int32_t kDcomMarker = 1234;
// Plugin texts use slots 1 to 5 of Plugin_conf_str; row 74 drops what lies beyond them.
constexpr std::size_t kPluginSlots = 5;

// Walks the text once, front to back, and writes straight into the live store and settings. The
// format has no keys, so position alone gives a line its meaning: each step must consume exactly
// the lines its section holds, even for values it drops, or every later value shifts. The counts
// stored by earlier sections decide how many lines later ones take.
class TProjectFileReader {
  public:
    // The text comes in as a view and the result as a reference, so the caller keeps both alive
    // for as long as the reader is used.
    TProjectFileReader(std::string_view text, TProjectReadResult& result)
        : rd_(text), result_(result), st_(Store()), ps_(ProjectSettings()) {}

    // The calls follow the file order and cannot be swapped. Without the marker the method returns
    // early: reached_end_ stays false, so complete() is false although no error is raised, and
    // FinalAdjustments does not run. An exception from a section leaves the same way.
    void Read() {
        ReadHead();
        ReadTags();
        ReadAfterTags();
        ReadSlaves();
        if (!ReadMarker()) return;
        ReadExtended();
        FinalAdjustments();
        reached_end_ = true;
    }

    // Every section was read and the file did not end before the last one.
    bool complete() const { return reached_end_ && eof_row() == 0; }

    int row() const { return row_; }
    // The section in which the file ended, 0 when it reached the last one.
    int eof_row() const { return rd_.EofReads() > 0 && eof_row_ == 0 ? row_ : eof_row_; }
    int line() const { return rd_.LineNumber(); }

  private:
    // The check must come before row_ is overwritten. If the text ran out while row 85 was being
    // read, the call Row(86) still sees 85 in row_ and stores it; later calls leave it alone, so
    // the first short section is the one reported.
    void Row(int n) {
        if (eof_row_ == 0 && rd_.EofReads() > 0) eof_row_ = row_;
        row_ = n;
    }

    // Reads `count` entries of a table into `table` (from index `first`, at most `capacity`
    // kept; the rest are read and dropped so the lines after them stay in place). `kept` follows
    // every stored entry, so a read error leaves it matching what was stored. An entry cut by the
    // end of the file is not kept and ends the table.
    template <class T, class Fn>
    void ReadTable(std::vector<T>& table, std::int32_t& kept, std::int32_t count, std::size_t first,
                   std::size_t capacity, Fn readEntry) {
        // Puts default entries in front of the first stored one, so with `first` 1 the file's
        // entry 1 lands at index 1 and index 0 is a placeholder.
        table.assign(first, T{});
        kept = 0;
        // Fixed tables keep their full size, dynamic ones room for the count plus one, also when
        // a read error leaves the table early.
        struct TSize {
            // Holds references, so the destructor works with the final value of `kept`, on a
            // normal return, a break and an exception alike. A dynamic table with `first` 1 and
            // three stored entries ends with size 4; a fixed one is padded with default entries to
            // `first + capacity`.
            std::vector<T>& t;
            std::size_t fixedSize;  // 0 for a dynamic table
            const std::int32_t& n;
            ~TSize() { t.resize(fixedSize != 0 ? fixedSize : static_cast<std::size_t>(n) + 1); }
        } sizeAtEnd{table, capacity == SIZE_MAX ? 0 : first + capacity, kept};
        // A zero or negative count skips the loop and leaves `kept` at 0. With count 3 and
        // capacity 2, the third entry is read and dropped. If the text ends inside the fourth of
        // ten entries, `kept` stays 3.
        for (std::int32_t i = 0; i < count; ++i) {
            if (rd_.AtEof()) {
                rd_.Text();  // counts as a read past the end: the table is short
                break;
            }
            // A rise of this counter across readEntry means that at least one field came from
            // beyond the end, so the whole entry is discarded.
            const std::size_t eofBefore = rd_.EofReads();
            T entry = readEntry();
            if (rd_.EofReads() != eofBefore) break;
            if (static_cast<std::size_t>(kept) < capacity) {
                table.push_back(std::move(entry));
                ++kept;
            }
        }
    }

    // The common form: a dynamic table whose entries start at index 1.
    template <class T, class Fn>
    void ReadTable(std::vector<T>& table, std::int32_t& kept, std::int32_t count, Fn readEntry) {
        ReadTable(table, kept, count, 1, SIZE_MAX, readEntry);
    }

    // Tags are numbered from 1 to Total. Since ReadTags raises Total only after storing a record,
    // per-tag sections ask for lines only for the tags really loaded.
    template <class Fn>
    void ForEachTag(Fn fn) {
        for (std::int32_t i = 1; i <= st_.Total; ++i) fn(st_.Tags[i]);
    }

    // Revisits a table for sections that add further fields to entries read earlier, so the number
    // of visits must equal the number of entries in the file. That is why the tables passed here
    // are read without a capacity: a limit would drop entries and leave their later lines unread,
    // shifting the rest. `first` must be the same as in the ReadTable call.
    template <class T, class Fn>
    void ForEach(std::vector<T>& table, std::int32_t first, std::int32_t count, Fn fn) {
        // Bounds the walk by the real table size, so a count larger than the table cannot index
        // past its end.
        const std::int32_t last =
            std::min<std::int32_t>(first + count, static_cast<std::int32_t>(table.size()));
        for (std::int32_t i = first; i < last; ++i) fn(table[i]);
    }

    // Rows 1 to 6: legacy heads; rows 5 and 6 go to the legacy tables, the others are dropped.
    void ReadHead() {
        Row(1);
        // The count is read once, in the loop header, before any of its lines. The end-of-text
        // test stops a huge count from looping on after the text is used up.
        for (std::int32_t n = rd_.IntLine(), i = 0; i < n && !rd_.AtEof(); ++i) rd_.Text();
        Row(2);
        for (std::int32_t n = rd_.IntLine(), i = 0; i < n && !rd_.AtEof(); ++i) {
            // An entry with an empty first line has no number and text after it. With count 2, the
            // lines "a", "5", "b" and an empty one make up both entries, four lines rather than
            // six.
            if (!rd_.Text().empty()) {
                rd_.IntLine();
                rd_.Text();
            }
        }
        // There is no Row(4): all four lines are read under section 3, so a file that ends here is
        // reported in section 3.
        Row(3);
        for (int i = 0; i < 4; ++i) rd_.Text();  // three empty lines and "1000"
        Row(5);
        // Starts at index 0 and has a fixed size. Entries above the capacity are still parsed,
        // which keeps row 6 at its place.
        ReadTable(st_.Old_modbus_devs, st_.Old_modbus_dev_count, rd_.IntLine(), 0, kLegacyModbusDevCapacity,
                  [&] {
                      TModBusPr d;
                      d.Name = rd_.Text();
                      d.Port = rd_.Text();
                      d.EON = rd_.Text();
                      // The numbers from here to IsOpros_4xxx share one line, hence Int() without
                      // a line end; EndLine() then moves on so that timeOut is read from its own
                      // line.
                      d.Skorost = rd_.Int();
                      d.KolBit = rd_.Int();
                      d.OneOrTwo = static_cast<std::uint8_t>(rd_.Int());
                      d.AdressOfUstr = rd_.Int();
                      d.NachReg_1xxx = rd_.Int();
                      d.DlinaZprosa_1xxx = rd_.Int();
                      d.NachReg_4xxx = rd_.Int();
                      d.DlinaZprosa_4xxx = rd_.Int();
                      d.NachReg_0xxx = rd_.Int();
                      d.DlinaZprosa_0xxx = rd_.Int();
                      // Only the number 1 turns the flag on; 0, 2 or a negative number gives
                      // false.
                      d.IsOpros_0xxx = rd_.Int() == 1;
                      d.IsOpros_1xxx = rd_.Int() == 1;
                      d.IsOpros_4xxx = rd_.Int() == 1;
                      rd_.EndLine();
                      d.timeOut = rd_.IntLine();
                      return d;
                  });
        Row(6);
        ReadTable(st_.Old_dev_list, st_.Old_dev_list_count, rd_.IntLine(), 0, kLegacyDevListCapacity, [&] {
            Tce6850Pr d;
            d.Name = rd_.Text();
            d.Port = rd_.Text();
            d.Skorost = rd_.Text();
            d.Adress = rd_.Text();
            d.timeOut = rd_.Text();
            return d;
        });
    }

    // Rows 7 and 8: the tags. A tag counts only when its whole record was read; a damaged or
    // cut record leaves the tag untouched.
    void ReadTags() {
        Row(7);
        const std::int32_t total = rd_.IntLine();
        // Checked before the first record, so an oversized count throws with Total still 0. A
        // negative count passes, but the loop below does not run. The count line is already
        // consumed at this point, hence `line() - 1` in the error.
        if (total > kMaxTags) {
            throw TProjectReadError(
                line() - 1, "число тегов " + std::to_string(total) + " больше " + std::to_string(kMaxTags));
        }
        Row(8);
        for (std::int32_t n = 1; n <= total; ++n) {
            if (rd_.AtEof()) break;
            // The record is gathered in a local and stored only if no field came from beyond the
            // end. Total is raised last, so it never counts a tag that was not stored, and an
            // exception in record 8 leaves Total at 7.
            const std::size_t eofBefore = rd_.EofReads();
            TTagRecord rec = ReadTagRecord();
            if (rd_.EofReads() != eofBefore) break;
            StoreTagRecord(st_.Tags[n], std::move(rec));
            st_.Total = n;
        }
    }

    // The 16 lines of one tag record.
    struct TTagRecord {
        std::int32_t ints[14];  // x1 .. Rezerv6
        double reals[3];        // Rezervfloat1 .. 3
        std::int32_t here, fontColor, fontSize, styleV, strInFile, slot;
        std::string fontName, appName, topicName, itemName, path, perem, r1, r2, r3, script;
    };

    TTagRecord ReadTagRecord() {
        TTagRecord rec;
        // The 14 integers and 3 reals stand on a single line, and so do styleV, strInFile and slot
        // further down; each of these groups needs its EndLine() before the next whole-line read.
        for (std::int32_t& v : rec.ints) v = rd_.Int();
        for (double& v : rec.reals) v = rd_.Real();
        rd_.EndLine();
        rd_.Text();  // the value at the time of writing; not restored
        rec.here = rd_.IntLine();
        rec.fontColor = rd_.IntLine();
        rec.fontSize = rd_.IntLine();
        rec.fontName = rd_.Text();
        rec.appName = rd_.Text();
        rec.topicName = rd_.Text();
        rec.itemName = rd_.Text();
        rec.styleV = rd_.Int();
        rec.strInFile = rd_.Int();
        rec.slot = rd_.Int();
        rd_.EndLine();
        rec.path = rd_.Text();
        rec.perem = rd_.Text();
        rec.r1 = rd_.Text();
        rec.r2 = rd_.Text();
        rec.r3 = rd_.Text();
        rec.script = rd_.Text();
        return rec;
    }

    // Only assigns, reads nothing from the file. The indexes of `v` follow the order in the file,
    // which differs from the order of the names: v[1] is Addr_TU_for_iec101sl and stands between
    // x1 and y1.
    static void StoreTagRecord(Tx2& t, TTagRecord&& rec) {
        const std::int32_t* v = rec.ints;
        t.x1 = v[0];
        t.Addr_TU_for_iec101sl = v[1];
        t.y1 = v[2];
        t.y2 = v[3];
        t.maxLength = v[4];
        t.Index = v[5];
        t.min = v[6];
        t.max = v[7];
        // Accepts 0 to 3 and turns anything else into 0, so 3 stays 3 while 4 or -1 becomes 0.
        t.Napravl_retrans_IEC_or_ModBus = (v[8] >= 0 && v[8] <= 3) ? v[8] : 0;
        t.Rezerv2 = v[9];
        t.Rezerv3 = v[10];
        t.Rezerv4 = v[11];
        t.Rezerv5 = v[12];
        t.Rezerv6 = v[13];
        t.Rezervfloat1 = rec.reals[0];
        t.Rezervfloat2 = rec.reals[1];
        t.Rezervfloat3 = rec.reals[2];
        // The saved value was skipped on reading, so the tag starts with this placeholder and is
        // marked as having no value.
        t.Text = "???";
        t.is_set_val = false;
        t.here = rec.here == 1;
        t.font.color = rec.fontColor;
        t.font.size = rec.fontSize;
        t.font.Name = std::move(rec.fontName);
        t.AppName = std::move(rec.appName);
        t.TopicName = std::move(rec.topicName);
        // One line of the file feeds both ItemName and Formula. The copy has to come first,
        // because the move on the next line empties the source.
        t.ItemName = rec.itemName;
        t.Formula = std::move(rec.itemName);
        t.font.styleV = rec.styleV;
        t.StrINFILE = rec.strInFile;
        // Keeps the low 8 bits only: 255 stays 255, 256 becomes 0.
        t.slot = static_cast<std::uint8_t>(rec.slot);
        t.Path = std::move(rec.path);
        t.perem = rec.perem;
        t.StrRezerv1 = std::move(rec.r1);
        t.StrRezerv2 = std::move(rec.r2);
        t.StrRezerv3 = std::move(rec.r3);
        t.Script = std::move(rec.script);
        t.Ptg2 = nullptr;
    }

    // Rows 9 to 14.
    void ReadAfterTags() {
        Row(9);
        // These numbers share one line. The third, Head_numbers[2], is the entry count for row 11,
        // so this line must be read before that loop.
        for (std::int32_t& v : ps_.Reserved.Head_numbers) v = rd_.Int();
        rd_.EndLine();
        Row(10);
        ps_.Reserved.Head_text = rd_.Text();
        Row(11);
        // Each entry takes three lines, which are read only to get past them. A damaged count
        // cannot keep the loop going after the text has ended.
        for (std::int32_t i = 0; i < ps_.Reserved.Head_numbers[2] && !rd_.AtEof(); ++i) {
            rd_.Text();
            rd_.IntLine();
            rd_.RealLine();
        }
        Row(12);
        ps_.Reserved.Head_text = rd_.Text();
        Row(13);
        ReadTable(st_.OPC_servers, st_.OPC_server_count, rd_.IntLine(), 0, kOpcServerCapacity, [&] {
            OPCservertype s;
            s.ServerName = rd_.Text();
            s.ComputerName = rd_.Text();
            s.Interval = rd_.IntLine();
            s.OBJ_OPC_Name = rd_.Text();
            return s;
        });
        Row(14);
        // Entries start at index 1. The rest of each alarm type, its archive flag and
        // Message_Snyatie, follows in row 30.
        ReadTable(st_.Alarm_types, st_.Alarm_type_count, rd_.IntLine(), [&] {
            TAlarm_Type a;
            a.Name = rd_.Text();
            a.Message_alarm = rd_.Text();
            a.Uslove_if_Logic = rd_.Text();
            a.Logical_Numeric = rd_.IntLine();
            a.Priority = rd_.IntLine();
            a.Wave = rd_.Text();
            a.Color_background = rd_.IntLine();
            a.Color_font = rd_.IntLine();
            a.Font_Style = rd_.IntLine();
            a.Use_This_Style_font = rd_.IntLine();
            return a;
        });
    }

    // Builds the part common to the three register maps. if_find starts as false because the file
    // holds no value for it.
    static TMBConnections MapEntry(std::string name, std::int32_t reg) {
        TMBConnections m;
        m.Name_Perem = std::move(name);
        m.Nomer_Reg = reg;
        m.if_find = false;
        return m;
    }

    // Rows 15 to 39.
    void ReadSlaves() {
        Row(15);
        ps_.MB_RTU1_port = rd_.Text();
        ps_.MB_RTU1_speed = rd_.Text();
        ps_.Reserved.MB_RTU1_text = rd_.Text();
        ps_.MB_RTU1_parity = rd_.Text();
        Row(16);
        ps_.Slave_address = rd_.IntLine();
        Row(17);
        ps_.Reserved.MB_RTU1_flag = rd_.IntLine();
        ps_.MB_RTU1_enabled = rd_.FlagLine();
        Row(18);
        // The three counts stand together ahead of the three tables, so all of them must be read
        // before the first table is.
        const std::int32_t map1Count = rd_.IntLine();
        const std::int32_t tsCount = rd_.IntLine();
        const std::int32_t titCount = rd_.IntLine();
        // -1 is the value tags keep when the marker is absent; otherwise row 41 overwrites both
        // fields.
        ForEachTag([](Tx2& t) {
            t.MB_NomerReg = -1;
            t.MB_TypeReg = -1;
        });
        ReadTable(st_.Map1, st_.Map1_count, map1Count, [&] {
            // The name is read in a statement of its own because C++ does not fix the order in
            // which call arguments are evaluated. With both reads inside the call, the number
            // could be taken from the name's line.
            std::string name = rd_.Text();
            return MapEntry(std::move(name), rd_.IntLine());
        });
        ReadTable(st_.TS_map, st_.TS_map_count, tsCount, [&] {
            std::string name = rd_.Text();
            return MapEntry(std::move(name), rd_.IntLine());
        });
        ReadTable(st_.TIT_map, st_.TIT_map_count, titCount, [&] {
            std::string name = rd_.Text();
            TMBConnections m = MapEntry(std::move(name), rd_.IntLine());
            // Entries of this map are three lines long, those of the two maps before it only two.
            m.Type4xxx = rd_.IntLine();
            return m;
        });
        Row(19);
        ForEachTag([&](Tx2& t) { t.Rus_name = SqueezeBlanks(rd_.Text()); });
        Row(20);
        ps_.MB_TCP1_enabled = rd_.FlagLine();
        ps_.MB_TCP1_port = rd_.IntLine();
        Row(21);
        ReadTable(st_.Names_goto, st_.Goto_count, rd_.IntLine(), [&] {
            TNames_Goto g;
            g.Name_Param = rd_.Text();
            g.Name_Sheme = rd_.Text();
            return g;
        });
        Row(22);
        ps_.Reserved.Int_after_goto = rd_.IntLine();
        // Values under 500 become 1000: 499 is replaced, 500 is kept.
        if (ps_.Reserved.Int_after_goto < 500) ps_.Reserved.Int_after_goto = 1000;
        Row(23);
        ps_.Reserved.Text_after_goto = rd_.Text();
        Row(24);
        ps_.IEC104_enabled = rd_.FlagLine();
        ps_.IEC104_port = rd_.IntLine();
        Row(25);
        ForEachTag([&](Tx2& t) {
            // Values that belong together are read into locals first and assigned afterwards. A
            // read error between the lines then leaves the tag's old values instead of a mix.
            // Later sections use the same pattern.
            std::string group = rd_.Text();
            rd_.Text();  // the transliterated group name is made again at start
            std::string regName = rd_.Text();
            t.Obj_Rus_Name = std::move(group);
            t.Obj_Eng_Name.clear();
            t.Reg_Name = std::move(regName);
        });
        Row(26);
        ReadTable(st_.Old_users, st_.Old_user_count, rd_.IntLine(), 0, kOldUserCapacity, [&] {
            TUsers u;
            u.Login = rd_.Text();
            u.Password = rd_.Text();
            u.Full_Name = rd_.Text();
            u.Profession = rd_.Text();
            u.User_right = rd_.IntLine();
            return u;
        });
        Row(27);
        TProjectReserved& r = ps_.Reserved;
        r.Misc_flag1 = rd_.IntLine();
        // These four lines, and the two after Misc_text, have no field to go to, but must be
        // consumed to keep the following values on their own lines.
        for (int i = 0; i < 4; ++i) rd_.IntLine();
        r.Misc_flag2 = rd_.IntLine();
        r.Misc_flag3 = rd_.IntLine();
        r.Misc_int1 = rd_.IntLine();
        r.Misc_int2 = rd_.IntLine();
        r.Misc_text = rd_.Text();
        for (int i = 0; i < 2; ++i) rd_.IntLine();
        ps_.Modbus_retry_count = rd_.IntLine();
        Row(28);
        ForEachTag([&](Tx2& t) {
            const bool diskr = rd_.FlagLine();
            const bool journal = rd_.FlagLine();
            const bool changes = rd_.FlagLine();
            const bool interval = rd_.FlagLine();
            const std::int32_t period = rd_.IntLine();
            const std::int32_t unit = rd_.IntLine();
            t.diskr_perem = diskr;
            t.Arch_Ghurnal = journal;
            t.Arch_Izmen = changes;
            t.Arch_Interval = interval;
            t.Ar_Zn_period = period;
            t.Ar_Ed_Perid = unit;
        });
        Row(29);
        ps_.Value_context_enabled = rd_.FlagLine();
        Row(30);
        // Second pass over the alarm types of row 14, two lines for each stored type.
        ForEach(st_.Alarm_types, 1, st_.Alarm_type_count, [&](TAlarm_Type& a) {
            std::string message = rd_.Text();
            a.Arch_To_Gh = rd_.FlagLine();
            a.Message_Snyatie = std::move(message);
        });
        Row(31);
        ps_.Diag_web_enabled = rd_.FlagLine();
        ps_.Diag_web_port = rd_.IntLine();
        ps_.File_history_unit = rd_.IntLine();
        ps_.File_history_period = rd_.IntLine();
        ps_.IEC104_w = rd_.IntLine();
        ps_.IEC104_k = rd_.IntLine();
        // A window below 2 is replaced: w by 8 and k by 12. A saved w of 1 becomes 8, while 2 is
        // kept.
        if (ps_.IEC104_w < 2) ps_.IEC104_w = 8;
        if (ps_.IEC104_k < 2) ps_.IEC104_k = 12;
        Row(32);
        r.Web_text1 = rd_.Text();
        r.Web_text2 = rd_.Text();
        Row(33);
        ForEach(st_.TS_map, 1, st_.TS_map_count,
                [&](TMBConnections& m) { m.ADDR_TU_IEC104 = rd_.IntLine(); });
        Row(34);
        r.Ip_flag = rd_.IntLine();
        ps_.Allow_listed_IPs_only = rd_.FlagLine();
        Row(35);
        // Entries take indexes 1 to kMaxAllowedIps, and the table has that size plus one whatever
        // the count was. Further addresses are read but not kept.
        ReadTable(st_.Allowed_IPs, st_.Allowed_IP_count, rd_.IntLine(), 1, kMaxAllowedIps, [&] {
            TRazr_IP ip;
            ip.IP_ = rd_.Text();
            ip.comment = rd_.Text();
            return ip;
        });
        Row(36);
        ForEach(st_.TS_map, 1, st_.TS_map_count, [&](TMBConnections& m) {
            const std::int32_t type = rd_.IntLine();
            m.Name_Perem_Invers = rd_.Text();
            m.Type_Inf_TS = type;
        });
        Row(37);
        ps_.TS_without_time = rd_.FlagLine();
        Row(38);
        // One less than the capacity because index 0 is the placeholder: the finished table has
        // exactly kLegacyArrayCapacity elements. The same holds for the reports in row 39.
        ReadTable(st_.Old_arrays, st_.Array_count, rd_.IntLine(), 1, kLegacyArrayCapacity - 1, [&] {
            T_arrays a;
            a.Name = rd_.Text();
            a.comment = rd_.Text();
            a.Count = rd_.IntLine();
            return a;
        });
        Row(39);
        ReadTable(st_.Old_reports, st_.Report_count, rd_.IntLine(), 1, kLegacyArrayCapacity - 1, [&] {
            T_reports rep;
            rep.Name = rd_.Text();
            rep.comment = rd_.Text();
            rep.Col_Count = rd_.IntLine();
            rep.Row_conut = rd_.IntLine();
            rep.FileXLT = rd_.Text();
            // Needs Col_Count and Row_conut from the lines above, as they decide how many cell
            // lines belong to this report. FileXLT stands between the counts and the cells.
            ReadReportCells(rep);
            return rep;
        });
    }

    // Cells column by column, rows within each column. At the end of the file one read past it
    // marks the entry as cut, however many cells the counts promise.
    void ReadReportCells(T_reports& rep) {
        // A report with no columns or no rows has no cell lines, so nothing may be consumed here.
        if (rep.Col_Count <= 0 || rep.Row_conut <= 0) return;
        for (std::int32_t c = 1; c <= rep.Col_Count; ++c) {
            for (std::int32_t w = 1; w <= rep.Row_conut; ++w) {
                // Damaged counts could ask for billions of cells. The single read past the end
                // raises EofReads, which makes ReadTable drop this report, and the return ends
                // both loops at once.
                if (rd_.AtEof()) {
                    rd_.Text();
                    return;
                }
                std::string cell = rd_.Text();
                // Only indexes 1 and 2 in each direction are stored. A report with 3 columns and 4
                // rows consumes 12 lines and keeps 4 cells; the other 8 are read so the next
                // report starts at its own line.
                if (c < 3 && w < 3) rep.Val[c][w] = std::move(cell);
            }
        }
    }

    // The whole line must equal the marker. The answer also goes into result_, where the caller
    // can tell a file without the extended part from a complete one.
    bool ReadMarker() {
        Row(40);
        result_.marker = rd_.Text() == kMarker;
        return result_.marker;
    }

    // Rows 41 to 113. Many of them add fields to tables read earlier, so each such section must
    // come after the one that filled its table and must use the same start index.
    void ReadExtended() {
        Row(41);
        ForEachTag([&](Tx2& t) {
            std::int32_t v[5];
            // Reads all five lines before any of them is stored, so the tag's register fields
            // change together or not at all.
            for (std::int32_t& x : v) x = rd_.IntLine();
            t.MB_NomerReg = v[0];
            t.MB_TypeReg = v[1];
            t.IEC_Type_Invers = v[2];
            t.MB_Type4xxxx = v[3];
            t.IEC_Type_TS = v[4];
        });
        Row(42);
        ps_.MB_RTU2_enabled = rd_.FlagLine();
        ps_.MB_RTU2_port = rd_.Text();
        ps_.MB_RTU2_speed = rd_.IntLine();
        ps_.MB_RTU2_parity = rd_.Text();
        ps_.MB_TCP2_enabled = rd_.FlagLine();
        ps_.MB_TCP1_rtu_framing = rd_.FlagLine();
        ps_.MB_TCP2_rtu_framing = rd_.FlagLine();
        ps_.MB_TCP2_port = rd_.IntLine();
        ps_.MB_TCP1_client_mode = rd_.FlagLine();
        ps_.MB_TCP2_client_mode = rd_.FlagLine();
        ps_.MB_TCP1_client_host = rd_.Text();
        ps_.MB_TCP2_client_host = rd_.Text();
        ps_.MB_TCP1_client_port = rd_.IntLine();
        ps_.MB_TCP2_client_port = rd_.IntLine();
        ps_.IEC104_client_mode = rd_.FlagLine();
        ps_.IEC104_client_host = rd_.Text();
        ps_.IEC104_client_port = rd_.IntLine();
        Row(43);
        ReadTable(st_.Schemes, st_.Scheme_file_count, rd_.IntLine(), [&] {
            TList_schemes s;
            s.Name_sh = rd_.Text();
            s.comment = rd_.Text();
            // Keeps a second copy of the comment as it stood in the file.
            s.comment_original = s.comment;
            s.Name_svg = rd_.Text();
            s.Type_of = rd_.IntLine();
            return s;
        });
        // Runs only when the scheme table was read without an exception; for the other case the
        // handler in ReadProjectFileAt raises Scheme_count itself. The local copy of the count
        // below serves the later per-scheme sections.
        st_.Scheme_count = st_.Scheme_file_count;
        const std::int32_t schemes = st_.Scheme_file_count;
        Row(44);
        ps_.Main_web_enabled = rd_.FlagLine();
        ps_.Main_web_port = rd_.IntLine();
        Row(45);
        ForEach(st_.Schemes, 1, schemes, [&](TList_schemes& s) {
            std::string svg = rd_.Text();
            const std::int32_t x = rd_.IntLine();
            const std::int32_t y = rd_.IntLine();
            s.SVG.clear();
            if (!svg.empty()) {
                // Conversion comes before the move, which empties `svg`. The scheme then holds
                // both the converted picture and the raw line, until FinalAdjustments decides
                // whether the raw line stays. An empty line leaves both empty.
                s.SVG = FromCommaText(svg);
                s.SVG_string_raw = std::move(svg);
            }
            s.x = x;
            s.y = y;
        });
        Row(46);
        ForEachTag([&](Tx2& t) { t.Upravlenie = rd_.IntLine(); });
        Row(47);
        ForEachTag([&](Tx2& t) { t.analog_perem = rd_.FlagLine(); });
        Row(48);
        ReadTable(st_.User_schemes, st_.User_scheme_count, rd_.IntLine(), [&] {
            TList_users_schemes u;
            u.Name_sh = rd_.Text();
            u.comment = rd_.Text();
            u.Type_of = rd_.IntLine();
            // Replaces the comment read two lines earlier. Both lines are part of the entry, so
            // both must be consumed for x and y to come from the right place.
            u.comment = rd_.Text();
            u.comment_original = u.comment;
            u.x = rd_.IntLine();
            u.y = rd_.IntLine();
            return u;
        });
        Row(49);
        ReadTable(st_.Dws_scripts, st_.Dws_script_count, rd_.IntLine(), [&] {
            TUser_scripts s;
            s.Name_s = rd_.Text();
            s.comment = rd_.Text();
            s.str_sc = FromCommaText(rd_.Text());
            s.Enable_s = rd_.IntLine();
            s.Sposob_zapusk = rd_.IntLine();
            return s;
        });
        Row(50);
        ReadTable(st_.Connectors, st_.Connector_count, rd_.IntLine(), [&] {
            TDatabase_connections c;
            c.Name_c = rd_.Text();
            c.comment = rd_.Text();
            c.Parameters = FromCommaText(rd_.Text());
            c.Type_of = rd_.IntLine();
            c.Type_str = rd_.IntLine();
            c.DB_driver = rd_.Text();
            return c;
        });
        Row(51);
        ForEach(st_.Dws_scripts, 1, st_.Dws_script_count,
                [&](TUser_scripts& s) { s.Name_json = rd_.Text(); });
        Row(52);
        ForEach(st_.User_schemes, 1, st_.User_scheme_count,
                [&](TList_users_schemes& u) { u.DonNtShowLink = rd_.FlagLine(); });
        Row(53);
        // Taken once before the table, so all users start with the same activity time.
        const rtl::TDateTime now = rtl::Now();
        ReadTable(st_.Users, st_.User_count, rd_.IntLine(), [&] {
            TUsers_prof u;
            u.Name = rd_.Text();
            u.passw = rd_.Text();
            u.comment = rd_.Text();
            u.Sheme_permission = FromCommaText(rd_.Text());
            u.Use_TU = rd_.FlagLine();
            u.Last_time_active = now;
            u.Un_login = false;
            u.Must_login = false;
            return u;
        });
        // Index 0 is the placeholder in front of the file's users. It exists even when the count
        // is 0, because the table always ends with at least one element.
        st_.Users[0].Name.clear();
        st_.Users[0].comment.clear();
        Row(54);
        ForEachTag([&](Tx2& t) {
            double v[4];
            // The file order is HiHi, Hi, LoLo, Lo; the third line is LoLo, not Lo.
            for (double& x : v) x = rd_.RealLine();
            const std::int32_t importance = rd_.IntLine();
            t.HiHiLevel = v[0];
            t.HiLevel = v[1];
            t.LoLoLevel = v[2];
            t.LoLevel = v[3];
            t.importance = importance;
        });
        Row(55);
        ForEach(st_.Users, 1, st_.User_count, [&](TUsers_prof& u) { u.Can_Kvitirov = rd_.FlagLine(); });
        Row(56);
        ForEach(st_.Schemes, 1, schemes, [&](TList_schemes& s) { s.DonNtShowLink = rd_.FlagLine(); });
        Row(57);
        ForEach(st_.Schemes, 1, schemes, [&](TList_schemes& s) {
            // A table within a table: every scheme has its own count line, also when the count is
            // 0. Two schemes with 2 and 0 entries take 1 + 12 + 1 = 14 lines.
            ReadTable(s.change_gr_prim, s.Kol_change_gr_prim, rd_.IntLine(), [&] {
                Tchange_gr_prim p;
                p.id = rd_.Text();
                p.prop = rd_.Text();
                p.attr_css = rd_.Text();
                p.reshetka = rd_.Text();
                p.eval_d = rd_.Text();
                p.dec_hex = rd_.IntLine();
                return p;
            });
        });
        Row(58);
        ps_.OpcUa_server_enabled = rd_.FlagLine();
        ps_.OpcUa_tag_flag = rd_.FlagLine();
        ps_.OpcUa_login_required = rd_.FlagLine();
        ps_.OpcUa_port = rd_.IntLine();
        ps_.OpcUa_login = rd_.Text();
        ps_.OpcUa_password = rd_.Text();
        ps_.Reserved.OpcUa_flag = rd_.IntLine();
        ps_.Reserved.OpcUa_int = rd_.IntLine();
        Row(59);
        ReadTable(st_.Lua_scripts, st_.Lua_script_count, rd_.IntLine(), [&] {
            TLUA_scripts s;
            s.Name_s = rd_.Text();
            s.comment = rd_.Text();
            s.str_sc = FromCommaText(rd_.Text());
            s.Enable_s = rd_.IntLine();
            s.Sposob_zapusk = rd_.IntLine();
            s.Name_json = rd_.Text();
            return s;
        });
        Row(60);
        // The count and the order set here also govern rows 68 and 91, which add one line for each
        // client.
        ReadTable(ps_.OpcUa_clients, ps_.OpcUa_client_count, rd_.IntLine(), [&] {
            TOPCUA_clienst_drivers c;
            c.Name = rd_.Text();
            c.ConnectionString1 = rd_.Text();
            c.user1 = rd_.Text();
            c.pwd1 = rd_.Text();
            c.IS_PWD = rd_.FlagLine();
            c.Interval = rd_.IntLine();
            return c;
        });
        Row(61);
        ForEach(st_.TIT_map, 1, st_.TIT_map_count,
                [&](TMBConnections& m) { m.ADDR_TU_IEC104 = rd_.IntLine(); });
        Row(62);
        ps_.IEC104_t0 = rd_.IntLine();
        ps_.IEC104_t1 = rd_.IntLine();
        ps_.IEC104_t2 = rd_.IntLine();
        ps_.IEC104_t3 = rd_.IntLine();
        // Timeouts of 1 or less, so also 0 and negative ones, get 30, 15, 10 and 20 for t0 to t3.
        // Each is checked alone: a t1 of 1 becomes 15 while a valid t0 beside it is kept.
        if (ps_.IEC104_t0 <= 1) ps_.IEC104_t0 = 30;
        if (ps_.IEC104_t1 <= 1) ps_.IEC104_t1 = 15;
        if (ps_.IEC104_t2 <= 1) ps_.IEC104_t2 = 10;
        if (ps_.IEC104_t3 <= 1) ps_.IEC104_t3 = 20;
        Row(63);
        ps_.IEC104_log_min = rd_.FlagLine();
        ps_.IEC104_log_max = rd_.FlagLine();
        ps_.TI_without_time = rd_.FlagLine();
        Row(64);
        ForEach(st_.Schemes, 1, schemes, [&](TList_schemes& s) {
            s.BackGroundColor = rd_.Text();
            // An empty line and "0" both mean that no colour was chosen, and become white.
            if (s.BackGroundColor.empty() || s.BackGroundColor == "0") s.BackGroundColor = "#FFFFFF";
        });
        Row(65);
        ps_.Config_upload_password = rd_.Text();
        Row(66);
        ForEach(st_.TS_map, 1, st_.TS_map_count, [&](TMBConnections& m) { m.Not_USE_104 = rd_.FlagLine(); });
        Row(67);
        ForEach(st_.TIT_map, 1, st_.TIT_map_count,
                [&](TMBConnections& m) { m.Not_USE_104 = rd_.FlagLine(); });
        Row(68);
        ForEach(ps_.OpcUa_clients, 1, ps_.OpcUa_client_count,
                [&](TOPCUA_clienst_drivers& c) { c.Type_of_server_dizaz_or_not = rd_.IntLine(); });
        Row(69);
        ForEachTag([&](Tx2& t) {
            std::string v[5];
            for (std::string& x : v) x = rd_.Text();
            t.iec61850_logic_dev = std::move(v[0]);
            t.iec61850_logic_node = std::move(v[1]);
            t.iec61850_data = std::move(v[2]);
            t.iec61850_logic_node_w = std::move(v[3]);
            t.iec61850_data_w = std::move(v[4]);
        });
        Row(70);
        ps_.Iec61850_enabled = rd_.FlagLine();
        ps_.Iec61850_ied_name = rd_.Text();
        Row(71);
        ReadTable(ps_.Mqtt_brokers, ps_.Mqtt_broker_count, rd_.IntLine(), [&] {
            Tmqtt_poll b;
            b.Name = rd_.Text();
            b.IP_addr = rd_.Text();
            b.User1 = rd_.Text();
            b.Password1 = rd_.Text();
            b.ClientID1 = rd_.Text();
            b.Keep_alive = rd_.IntLine();
            b.Port = rd_.IntLine();
            return b;
        });
        Row(72);
        ForEachTag([&](Tx2& t) {
            std::string v[4];
            for (std::string& x : v) x = rd_.Text();
            t.mqtt_pub = std::move(v[0]);
            t.mqtt_topic_pub = std::move(v[1]);
            t.mqtt_payload_false = std::move(v[2]);
            t.mqtt_payload_true = std::move(v[3]);
        });
        Row(73);
        ps_.Iec61850_port = rd_.IntLine();
        // Accepts 102 to 65400. Both 101 and 65401 fall back to 102.
        if (ps_.Iec61850_port < 102 || ps_.Iec61850_port > 65400) ps_.Iec61850_port = 102;
        Row(74);
        for (std::int32_t n = rd_.IntLine(), i = 1; i <= n && !rd_.AtEof(); ++i) {
            std::string conf = rd_.Text();
            // Slots are numbered from 1. With a count of 7, entries 6 and 7 are read but not
            // stored, since Plugin_conf_str is filled only up to slot 5.
            if (static_cast<std::size_t>(i) <= kPluginSlots) ps_.Plugin_conf_str[i] = PluginTextFromLine(static_cast<std::size_t>(i), conf);
        }
        Row(75);
        ps_.Sms_enabled = rd_.FlagLine();
        ps_.Sms_port = rd_.Text();
        ps_.Sms_speed = rd_.IntLine();
        ps_.Sms_timeout = rd_.IntLine();
        ps_.Sms_change_mode = rd_.FlagLine();
        ps_.Reserved.Sms_text = rd_.Text();
        Row(76);
        ForEachTag([&](Tx2& t) { t.unit_of_measure = rd_.Text(); });
        Row(77);
        // Tells whether the first three lines of the next section are to be used. Those lines are
        // present either way, so they are read before the decision.
        const bool dcomMarker = rd_.IntLine() == kDcomMarker;
        Row(78);
        std::int32_t dcom[4];
        for (std::int32_t& v : dcom) v = rd_.IntLine();
        if (dcomMarker) {
            ps_.Dcom_authn_level = dcom[0];
            ps_.Dcom_imp_level = dcom[1];
            ps_.Reserved.Dcom_int = dcom[2];
        } else {
            ps_.Dcom_authn_level = 1;
            ps_.Dcom_imp_level = 3;
            ps_.Reserved.Dcom_int = 0;
        }
        ps_.Dcom_capabilities = dcom[3];
        Row(79);
        ReadTable(st_.IEC101_slaves, st_.IEC101_slave_count, rd_.IntLine(), [&] {
            TIEC101_slave_cfg c;
            c.Name1 = rd_.Text();
            c.Com_port = rd_.Text();
            c.Baud_r = rd_.IntLine();
            c.only_class_1 = rd_.IntLine();
            c.Parity1 = rd_.Text();
            c.LinkAddress = rd_.IntLine();
            c.sz_LinkAddress = rd_.IntLine();
            c.sz_ASDUAddress = rd_.IntLine();
            c.sz_InfObjAddress = rd_.IntLine();
            c.sz_COT = rd_.IntLine();
            return c;
        });
        Row(80);
        // Slot 5 has its own section, and this assignment replaces whatever row 74 put there.
        ps_.Plugin_conf_str[5] = PluginTextFromLine(5, rd_.Text());
        Row(81);
        ps_.Project_name = rd_.Text();
        // An empty line must not wipe out the name, so the default is put back.
        if (ps_.Project_name.empty()) ps_.Project_name = kDefaultProjectName;
        Row(82);
        ForEachTag([&](Tx2& t) {
            t.Apertura = rd_.RealLine();
            // Not stored in the file; both numbers start again from 0 with each loaded tag.
            t.nomer_in_slave_101 = 0;
            t.IEC_Nomer_pryamoj = 0;
        });
        Row(83);
        ForEach(st_.IEC101_slaves, 1, st_.IEC101_slave_count, [&](TIEC101_slave_cfg& c) {
            const bool noTime = rd_.FlagLine();
            c.Max_kol_signals_in_packet = rd_.IntLine();
            c.Without_Timestamp1 = noTime;
        });
        Row(84);
        ForEachTag([&](Tx2& t) {
            const bool k0 = rd_.FlagLine();
            const bool k1 = rd_.FlagLine();
            std::string t0 = rd_.Text();
            std::string t1 = rd_.Text();
            t.Kvitir0 = k0;
            t.Kvitir1 = k1;
            t.Text0 = std::move(t0);
            t.Text1 = std::move(t1);
        });
        Row(85);
        ForEachTag([&](Tx2& t) { t.Pod_Group = rd_.Text(); });
        Row(86);
        ps_.Archive_enabled = rd_.FlagLine();
        Row(87);
        // Unlike the other dynamic tables this one starts at index 0. Two databases use indexes 0
        // and 1, and the table ends with size 3, the last element being a spare default. Rows 96,
        // 97 and 110 therefore pass 0 to ForEach; passing 1 would skip the first database and
        // visit the spare one.
        ReadTable(st_.Archive_dbs, st_.Archive_db_count, rd_.IntLine(), 0, SIZE_MAX, [&] {
            Tdatabase_connection_zeos d;
            d.HostName = rd_.Text();
            d.Port = rd_.IntLine();
            d.Database = rd_.Text();
            d.User = rd_.Text();
            d.Password = rd_.Text();
            d.Protocol = rd_.Text();
            d.date_time_format_user = rd_.Text();
            return d;
        });
        Row(88);
        ReadTable(st_.Retro, st_.Retro_count, rd_.IntLine(), [&] {
            Tretrospektiva a;
            a.Interval_arch = rd_.IntLine();
            a.type_arch = rd_.IntLine();
            a.Time_storage = rd_.IntLine();
            a.Time_storage_last = rd_.IntLine();
            return a;
        });
        Row(89);
        ps_.Chart_zoom = rd_.FlagLine();
        Row(90);
        ForEachTag([&](Tx2& t) {
            const bool toDb = rd_.FlagLine();
            const bool onChange = rd_.FlagLine();
            const std::int32_t second = rd_.IntLine();
            const std::int32_t count = rd_.IntLine();
            t.archiv_to_bd = toDb;
            t.archiv_to_bd_on_changing = onChange;
            t.drebezg.Second = second;
            t.drebezg.permiss_Count_of_operation = count;
        });
        Row(91);
        ForEach(ps_.OpcUa_clients, 1, ps_.OpcUa_client_count,
                [&](TOPCUA_clienst_drivers& c) { c.Timeout_nedostovern = rd_.IntLine(); });
        Row(92);
        ForEachTag([&](Tx2& t) {
            t.name_in_group = rd_.Text();
            t.Server_timestamp1 = 0;
            t.Source_timestamp1 = 0;
        });
        Row(93);
        ForEach(st_.User_schemes, 1, st_.User_scheme_count, [&](TList_users_schemes& u) {
            const bool common = rd_.FlagLine();
            std::string name = rd_.Text();
            std::string group = rd_.Text();
            std::string subgroup = rd_.Text();
            u.common_sheme = common;
            u.name_common_sheme = std::move(name);
            u.Name_group = std::move(group);
            u.Name_podgroup = std::move(subgroup);
        });
        Row(94);
        ForEach(st_.Schemes, 1, schemes, [&](TList_schemes& s) { s.Show_by_group = rd_.FlagLine(); });
        Row(95);
        ForEachTag([&](Tx2& t) {
            t.format_v = rd_.Text();
            // Derived from the text just read: a tag has its own format exactly when the line is
            // not empty.
            t.is_format_v = !t.format_v.empty();
        });
        Row(96);
        ForEach(st_.Archive_dbs, 0, st_.Archive_db_count, [&](Tdatabase_connection_zeos& d) {
            // The lines come in the opposite order to the assignments: Time_storage_chg_tables
            // first, Time_prinudit_arch second.
            const std::int32_t keep = rd_.IntLine();
            d.Time_prinudit_arch = rd_.IntLine();
            d.Time_storage_chg_tables = keep;
        });
        Row(97);
        ForEach(st_.Archive_dbs, 0, st_.Archive_db_count,
                [&](Tdatabase_connection_zeos& d) { d.Log_out_settings = rd_.FlagLine(); });
        Row(98);
        ps_.OpcUa_layout_flag = rd_.FlagLine();
        Row(99);
        ForEach(st_.Dws_scripts, 1, st_.Dws_script_count,
                [&](TUser_scripts& s) { s.Do_not_include_variables = rd_.FlagLine(); });
        Row(100);
        ForEach(st_.User_schemes, 1, st_.User_scheme_count,
                [&](TList_users_schemes& u) { u.text_of_group = rd_.Text(); });
        Row(101);
        // The count stands before the two keys and the entries after them, so it cannot be read
        // inside the ReadTable call as elsewhere. Both keys must be set before the first script is
        // decoded.
        const std::int32_t psCount = rd_.IntLine();
        ps_.Ps_key1 = rd_.IntLine();
        // Keeps the low 16 bits, matching the 16-bit argument of Decode_script_text: 65537 becomes
        // 1.
        ps_.Ps_key2 = rd_.IntLine() & 0xFFFF;
        Row(102);
        ReadTable(st_.Ps_scripts, st_.Ps_script_count, psCount, [&] {
            TPascalScript_RO s;
            s.Name_s = rd_.Text();
            s.comment = rd_.Text();
            // The line is kept as read, besides the decoded text in str_sc; FinalAdjustments may
            // drop it again.
            s.string_sc_original = rd_.Text();
            const std::optional<std::string> text = Decode_script_text(
                ps_.Ps_key1, s.string_sc_original, static_cast<std::uint16_t>(ps_.Ps_key2));
            // Text that cannot be decoded ends the whole reading, not just this script. The
            // scripts before it stay, with Ps_script_count matching them, and `line() - 1` points
            // at the script line already consumed.
            if (!text) {
                throw TProjectReadError(line() - 1, "текст скрипта не в шестнадцатеричном виде");
            }
            s.str_sc = FromCommaText(*text);
            s.Enable_s = rd_.IntLine();
            s.Sposob_zapusk = rd_.IntLine();
            s.Name_json = rd_.Text();
            s.Do_not_include_variables = rd_.FlagLine();
            return s;
        });
        Row(103);
        ForEachTag([&](Tx2& t) {
            t.Tag_for_TU = rd_.Text();
            // The file gives the tag by name only; its number starts at 0.
            t.Nomer_Tag_for_TU = 0;
        });
        Row(104);
        ps_.Reserved.Int_after_tu = rd_.IntLine();
        Row(105);
        rd_.Text();  // "v112"
        Row(106);
        ps_.Iec61850_mag = rd_.IntLine();
        ps_.Iec61850_report_clients = rd_.IntLine();
        // Uses the switch read in row 70, so it has to run after that section. With the server off
        // the saved number is ignored and 1 is used.
        if (!ps_.Iec61850_enabled) ps_.Iec61850_mag = 1;
        // Zero or a negative number becomes 1, so there is room for at least one report client.
        if (ps_.Iec61850_report_clients <= 0) ps_.Iec61850_report_clients = 1;
        Row(107);
        ps_.Web_start_page = rd_.Text();
        Row(108);
        // Stays false until the rights of all users are known; FinalAdjustments sets the final
        // value. If a read error occurs in the remaining rows, false is what remains.
        ps_.Keep_raw_texts = false;
        ForEach(st_.Users, 1, st_.User_count,
                [&](TUsers_prof& u) { u.Can_set_new_parametr = rd_.FlagLine(); });
        Row(109);
        ForEachTag([&](Tx2& t) { t.archiv_to_bd_TS = rd_.FlagLine(); });
        Row(110);
        ForEach(st_.Archive_dbs, 0, st_.Archive_db_count,
                [&](Tdatabase_connection_zeos& d) { d.Log_kvitir = rd_.FlagLine(); });
        Row(111);
        // Index 0 has no lines in the file, so the loop starts at 1 and the array size decides how
        // many pairs of lines are consumed.
        for (std::size_t i = 1; i < ps_.History_alarm_classes.size(); ++i) {
            const std::int32_t timeOut = rd_.IntLine();
            const bool enabled = rd_.FlagLine();
            ps_.History_alarm_classes[i] = {timeOut, enabled};
        }
        Row(112);
        ps_.Web_theme = rd_.Text();
        Row(113);
        ForEachTag([&](Tx2& t) {
            t.Arhivir_not_often = rd_.RealLine();
            // Working state of the archive limit read above; it is not in the file and starts
            // cleared.
            t.Is_control_Arhivir_not_often = false;
            t.Last_time_arhiv_by_change = 0;
        });
    }

    // Derives values that depend on several sections. It runs only after row 113, because it needs
    // the alarm classes of row 111 and the user rights of row 108.
    void FinalAdjustments() {
        ps_.History_alarms_any = false;
        // One enabled class from 1 to 6 is enough to set the common flag; index 0 is not looked
        // at.
        for (int i = 1; i <= 6; ++i) {
            if (ps_.History_alarm_classes[i].enabled) ps_.History_alarms_any = true;
        }
        // A project without users allows saving. Otherwise at least one user must have
        // Can_set_new_parametr: with two users and neither holding it, the result is false.
        bool canSave = st_.User_count == 0;
        ForEach(st_.Users, 1, st_.User_count, [&](TUsers_prof& u) {
            if (u.Can_set_new_parametr) canSave = true;
        });
        ps_.Keep_raw_texts = canSave;
        // When nobody may save, the raw picture lines and encoded scripts are cleared. The
        // converted forms in SVG and str_sc stay, so only the copies as read from the file are
        // lost.
        if (!ps_.Keep_raw_texts) {
            ForEach(st_.Schemes, 1, st_.Scheme_count, [](TList_schemes& s) { s.SVG_string_raw.clear(); });
            ForEach(st_.Ps_scripts, 1, st_.Ps_script_count,
                    [](TPascalScript_RO& s) { s.string_sc_original.clear(); });
        }
    }

    TProjectLineReader rd_;
    TProjectReadResult& result_;
    TStore& st_;
    TProjectSettings& ps_;
    int row_ = 0;
    // 0 means that no Row() call has yet seen a read past the end; eof_row() covers the section
    // still being read.
    int eof_row_ = 0;
    bool reached_end_ = false;
};

// Falls back to main.gpr in the home folder when no name is set. The UTF-8 variant is a separate
// file whose name gets the suffix without a dot, so main.gpr becomes main.gprutf8.
std::filesystem::path ReadPath() {
    std::filesystem::path path =
        Project_file_name.empty() ? plat::HomePath("main.gpr") : std::filesystem::path(Project_file_name);
    if (Project_utf8) path += "utf8";
    return path;
}

}  // namespace

// Three outcomes come before any parsing: a missing file returns with `found` and `error` both
// false, an unreadable one with `error` true and `found` false, and only text already in memory
// leads to the resets. In the first two cases just Total and the project name have been changed.
TProjectReadResult ReadProjectFileAt(const std::filesystem::path& path, bool utf8) {
    // Held until the function returns, so others taking this lock do not see the store between the
    // reset and the end of reading.
    std::lock_guard lock(ProjectEditLock());
    TProjectReadResult result;
    TStore& st = Store();
    TProjectSettings& ps = ProjectSettings();
    ps.Project_name = kDefaultProjectName;
    st.Total = 0;

    std::error_code ec;
    // The overload with an error code does not throw; if the path cannot be examined it returns
    // false, which counts here as a missing file.
    if (!std::filesystem::exists(path, ec)) return result;
    std::string text;
    std::string why;
    // The whole file is loaded before the store is reset, with a limit on its size, so a failed
    // load does not cost the project in memory its other data.
    if (!rtl::ReadTextFile(path, text, utf8 ? rtl::TextEncoding::Utf8 : rtl::TextEncoding::Ansi,
                           kMaxProjectFileBytes, &why)) {
        result.error = true;
        result.message = "файл не читается: " + why;
        plat::LogToFile("Ошибка чтения " + path.string() + ": " + result.message, "log_service.txt");
        return result;
    }
    result.found = true;

    // A new project starts from the start-up values: nothing of an earlier one stays.
    st.Reset();
    ps.Reset();
    // Set again after the reset, because reading may stop long before row 81 supplies a name.
    ps.Project_name = kDefaultProjectName;

    // `text` is declared before the reader and so outlives it, as the view handed over here
    // requires.
    TProjectFileReader reader(text, result);
    try {
        reader.Read();
    } catch (const TProjectReadError& e) {
        // Schemes read before the damage count for the page builder too.
        st.Scheme_count = std::max(st.Scheme_count, st.Scheme_file_count);
        result.error = true;
        result.line = e.line();
        result.message = e.what();
    }
    result.row = reader.row();
    result.eof_row = reader.eof_row();
    // Needs three things at once: no error, the last section reached through the marker, and no
    // read past the end.
    result.complete = !result.error && reader.complete();
    const std::string name = path.filename().string();
    // An error takes precedence, so at most one line is logged even if the text also ran out. A
    // file that merely lacks the marker logs nothing here and shows only in `marker` and
    // `complete`.
    if (result.error) {
        plat::LogToFile("Чтение " + name + " остановлено в строке " + std::to_string(result.line) +
                            " (раздел " + std::to_string(result.row) + "): " + result.message +
                            "; прочитано тегов " + std::to_string(st.Total),
                        "log_service.txt");
    } else if (result.eof_row != 0) {
        plat::LogToFile("Файл " + name + " закончился в разделе " + std::to_string(result.eof_row) +
                            "; прочитано тегов " + std::to_string(st.Total) +
                            ", остальные настройки по умолчанию",
                        "log_service.txt");
    }
    return result;
}

TProjectReadResult Read_project_file() {
    return ReadProjectFileAt(ReadPath(), Project_utf8);
}

}  // namespace tarvik::core
