// History files after a run of changes through the source path: the .dtx records, the journal
// reg.txt in the ANSI code page, the periodic archiv.csv, and file names that stay in their folder.
#include "core/consumers/history_files.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "core/consumers/tests/alarms_events_fixture.h"
#include "core/values/source_path.h"

namespace tarvik::core::test {
namespace {

class HistoryFilesTest : public AlarmsEventsTest {
  protected:
    // The fixture's clock stands on 1 March 2024, which fixes the folder.
    std::filesystem::path Day() const { return home_ / "history" / "2024" / "03" / "01"; }
    // Moves the clock on before writing, so successive values get different times. The first Put
    // of a test happens at 10:15:31.
    static void Put(const std::string& name, std::int32_t n, const std::string& text) {
        Advance(1);
        SetNewValueToPeremNomer(name, n, text, 0, 0, 192, rtl::Now(), rtl::Now());
    }
    // Read in binary so that the \r and the record bytes arrive unchanged. A missing file gives an
    // empty string.
    static std::string Bytes(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The output of a shell command, or nullopt when the tool is missing.
    static std::optional<std::string> Run(const std::string& command) {
        FILE* f = ::popen((command + " 2>/dev/null").c_str(), "r");
        if (!f) return std::nullopt;
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        // A missing tool shows up here and not at popen, since the shell itself starts and then
        // exits with an error. Any other non-zero exit also counts as no output.
        if (::pclose(f) != 0) return std::nullopt;
        return out;
    }
    // A discrete tag with both the change archive and the journal switched on; tests that need
    // periodic snapshots set Arch_Interval themselves.
    Tx2& Breaker() {
        Tx2& q = AddTag("Q1", kSlotInternal);
        q.diskr_perem = true;
        q.Obj_Rus_Name = "Подстанция";
        q.Rus_name = "Выключатель 1";
        q.Arch_Izmen = true;
        q.Arch_Ghurnal = true;
        return q;
    }
};

// One decoded .dtx record; zeros tells whether the seven bytes after the good flag are all zero.
struct TRecord {
    double time = 0;
    double value = 0;
    std::uint8_t good = 0;
    bool zeros = false;
};

// An incomplete record at the end is dropped silently, so tests that care about it check the file
// size or the record count as well.
std::vector<TRecord> Records(const std::string& bytes) {
    std::vector<TRecord> out;
    for (std::size_t i = 0; i + kHistoryRecordSize <= bytes.size(); i += kHistoryRecordSize) {
        TRecord r;
        std::memcpy(&r.time, bytes.data() + i, 8);
        std::memcpy(&r.value, bytes.data() + i + 8, 8);
        r.good = static_cast<std::uint8_t>(bytes[i + 16]);
        // The double pair and the flag take bytes 0 to 16, which leaves 17 to 23 as padding.
        r.zeros = bytes.compare(i + 17, 7, std::string(7, '\0')) == 0;
        out.push_back(r);
    }
    return out;
}

TEST_F(HistoryFilesTest, ARunOfChangesWritesRecordsJournalLinesAndSnapshots) {
    Tx2& p = AddTag("P1", kSlotInternal);
    p.analog_perem = true;
    p.Rus_name = "Давление";
    p.Arch_Izmen = true;
    p.Arch_Interval = true;
    Tx2& q = Breaker();
    q.Arch_Interval = true;

    std::vector<rtl::TDateTime> times;
    for (const char* v : {"1.5", "2.5", "-3.25"}) {
        Put("P1", 1, v);
        times.push_back(rtl::Now());
    }
    // The four values fall on 10:15:34 to 10:15:37. The initial 0 gives no journal line, the three
    // switchings after it do.
    for (const char* v : {"0", "1", "0", "1"}) Put("Q1", 2, v);
    Write_history_periodic();
    Advance(1);
    Write_history_periodic();

    // 24-byte records: time of writing, value, good flag, seven zero bytes.
    const std::string bytes = Bytes(Day() / "P1.dtx");
    ASSERT_EQ(bytes.size(), 3 * kHistoryRecordSize);
    const auto records = Records(bytes);
    const double values[] = {1.5, 2.5, -3.25};
    for (std::size_t i = 0; i < records.size(); ++i) {
        // Compared exactly: the time is stored as the same double, and the test clock stands still
        // between calls to Advance.
        EXPECT_EQ(records[i].time, times[i]);
        EXPECT_EQ(records[i].value, values[i]);
        EXPECT_EQ(records[i].good, 1);
        EXPECT_TRUE(records[i].zeros);
    }
    // The record file also holds the first value, so it has four entries where the journal has
    // three lines.
    EXPECT_EQ(Bytes(Day() / "Q1.dtx").size(), 4 * kHistoryRecordSize);
    // Checks the bytes with an outside tool where there is one. 1.5 is 3FF8000000000000 in
    // hexadecimal, which stored low byte first reads 0000 0000 0000 f83f, followed by the flag 01
    // and the zeros.
    if (const auto dump = Run("xxd -c 24 " + (Day() / "P1.dtx").string())) {
        EXPECT_NE(dump->find("0000 0000 0000 f83f 0100 0000 0000 0000"), std::string::npos) << *dump;
        EXPECT_NE(dump->find("0000 0000 0000 0ac0 01"), std::string::npos) << *dump;  // -3.25
    }

    // The journal, in the ANSI code page: one line per switching after the first value.
    const std::string reg = Bytes(Day() / "reg.txt");
    EXPECT_EQ(reg.find("Включение"), std::string::npos);  // not UTF-8
    std::string text = rtl::AnsiToUtf8(reg);
    // Prefers iconv as an independent judge of the code page; without it the library's own
    // conversion above is kept.
    if (const auto converted = Run("iconv -f cp1251 -t utf-8 " + (Day() / "reg.txt").string()))
        text = *converted;
    const std::regex line("\\d\\d:\\d\\d:\\d\\d Подстанция Выключатель 1 (Включение|Отключение) \r");
    std::vector<std::string> lines;
    // Cuts at \n but leaves the \r in place, so the pattern can confirm that lines end in both.
    for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
        lines.push_back(text.substr(b, e - b));
    ASSERT_EQ(lines.size(), 3u) << text;
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(lines[0], "10:15:35 Подстанция Выключатель 1 Включение \r");
    EXPECT_EQ(lines[1], "10:15:36 Подстанция Выключатель 1 Отключение \r");

    // Two snapshots give two rows under a single heading, so the heading is written just once.
    // Both rows repeat the latest values, as nothing changed between them.
    EXPECT_EQ(Lines("history/2024/03/01/archiv.csv"),
              (std::vector<std::string>{"\"Время\";\"Давление\";\"Выключатель 1\";", "10:15:37;-3.25;1;",
                                        "10:15:38;-3.25;1;"}));
}

TEST_F(HistoryFilesTest, TenChangesMakeA240ByteFile) {
    for (int i = 0; i < 10; ++i) Write_history_file("T", 1, i % 2 == 0, i);
    const auto records = Records(Bytes(Day() / "T.dtx"));
    ASSERT_EQ(records.size(), 10u);
    // Record i holds the value i and is good for even i, so record 3 is marked bad and record 4
    // good.
    EXPECT_EQ(records[3].value, 3);
    EXPECT_EQ(records[3].good, 0);
    EXPECT_EQ(records[4].good, 1);
}

// A clock that moves on by a millisecond at every reading.
rtl::TDateTime TickingNow() {
    // Returns the time before the step. After gClock = last, the first reading is 23:59:59.999 and
    // the second already belongs to 2 March, so code that reads the clock twice would mix two
    // days.
    const double t = gClock.load();
    gClock = t + rtl::kOneSecond / 1000;
    return t;
}

// Written in the last millisecond of a day, a record or line goes to that day's folder and
// carries that day's time, however the clock moves while it is written.
TEST_F(HistoryFilesTest, WritesAtMidnightStayInTheDayOfTheirTime) {
    Breaker();
    const rtl::TDateTime last = rtl::EncodeDateTime(2024, 3, 1, 23, 59, 59, 999);
    rtl::SetNowSource(&TickingNow);
    gClock = last;
    Write_history_file("M", 1, true, 2);
    // The previous write has moved the clock past midnight, so it is set back before each further
    // one.
    gClock = last;
    Write_history_file_at("Q1", 1, "1", "", false);
    gClock = last;
    Write_history_periodic();
    // Puts the fixture's usual clock back, so that it does not go on ticking for whatever runs
    // next.
    rtl::SetNowSource(&TestNow);

    EXPECT_FALSE(std::filesystem::exists(Day().parent_path() / "02"));
    const auto records = Records(Bytes(Day() / "M.dtx"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].time, last);
    EXPECT_EQ(Lines("history/2024/03/01/reg.txt"),
              (std::vector<std::string>{"23:59:59 Подстанция Выключатель 1 Включение "}));
    // No tag here has Arch_Interval set, so the heading and the row consist of the time column
    // alone.
    EXPECT_EQ(Lines("history/2024/03/01/archiv.csv"), (std::vector<std::string>{"\"Время\";", "23:59:59;"}));
}

TEST_F(HistoryFilesTest, JournalLinesOfCommandsMessagesAndAnalogueTags) {
    Tx2& q = Breaker();
    Tx2& a = AddTag("A1", kSlotInternal);
    a.Arch_Ghurnal = true;
    a.Obj_Rus_Name = "Цех";
    Tx2& off = AddTag("N1", kSlotInternal);
    off.Obj_Rus_Name = "Нет";
    (void)q;
    // The last argument decides about the prefix: with false the object and tag names precede the
    // message, with true the message follows the time directly. Without a message, the switching
    // text is derived from the value, and "False" counts as off.
    Write_history_file_at("Q1", 1, "1", "Команда Включить", false);
    Write_history_file_at("Q1", 1, "", "Пользователь вошёл", true);
    Write_history_file_at("Q1", 1, "False", "", false);
    // An analogue tag has no switching text, so the line ends after the names and 12.5 does not
    // appear. A1 has no Rus_name, and its tag name stands in.
    Write_history_file_at("A1", 2, "12.5", "", false);
    Write_history_file_at("N1", 3, "1", "", false);  // journal off
    Write_history_file_at("X", 99, "1", "", false);  // no such tag
    EXPECT_EQ(Lines("history/2024/03/01/reg.txt"),
              (std::vector<std::string>{"10:15:30 Подстанция Выключатель 1 Команда Включить",
                                        "10:15:30 Пользователь вошёл",
                                        "10:15:30 Подстанция Выключатель 1 Отключение ", "10:15:30 Цех A1"}));
}

TEST_F(HistoryFilesTest, FileNamesOfTagsStayInTheirDayFolder) {
    for (const char* name : {"../../../evil", "a/b", "a\\..\\..\\c", "new\nline", "..", ""})
        Write_history_file(name, 1, true, 1);
    std::vector<std::string> files;
    // Walks the whole home folder and not just the day's, so a file that landed elsewhere below it
    // is noticed too.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_)) {
        if (!e.is_regular_file()) continue;
        EXPECT_EQ(e.path().parent_path(), Day()) << e.path();
        files.push_back(e.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    // Separators and the line break become percent codes, while dots stay. The name ".." therefore
    // gives "...dtx" and the empty name ".dtx", both ordinary file names.
    EXPECT_EQ(files, (std::vector<std::string>{"..%2F..%2F..%2Fevil.dtx", "...dtx", ".dtx", "a%2Fb.dtx",
                                               "a%5C..%5C..%5Cc.dtx", "new%0Aline.dtx"}));
    EXPECT_EQ(History_file_name("Насос 1"), "Насос 1.dtx");
}

TEST_F(HistoryFilesTest, FindsATagNumberByItsExactName) {
    AddTag("Q1", kSlotInternal);
    // The names differ just in case, so a lookup that ignored it would return 1 instead of 2. An
    // unknown name gives 0, which is no tag's number.
    AddTag("q1", kSlotInternal);
    EXPECT_EQ(FindNomerPeremByName("q1"), 2);
    EXPECT_EQ(FindNomerPeremByName("Q2"), 0);
}

}  // namespace
}  // namespace tarvik::core::test
