#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/service/saved_state.h"
#include "core/values/value_consumers.h"
#include "platform/logfile.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/textfile.h"
#include "start_stop_fixture.h"
#include "tests/peers/wait.h"

namespace tarvik::core::testing {
namespace {

rtl::TDateTime gNow = 0;
rtl::TDateTime TestNow() {
    return gNow;
}

class SavedStateTest : public StartStopFixture {
  protected:
    SavedStateTest() {
        gNow = rtl::EncodeDateTime(2026, 3, 14, 12, 0, 0, 0);
        rtl::SetNowSource(&TestNow);
    }
    ~SavedStateTest() override { rtl::SetNowSource(nullptr); }

    static void Set(Tx2& tag, const std::string& text, rtl::TDateTime sourceTime) {
        TTagValue v;
        v.Text = text;
        v.Source_timestamp1 = sourceTime;
        tag.SetValue(v);
    }
    static std::string Text(std::int32_t n) { return Store().Tags[n].GetText(); }
    static rtl::TDateTime SourceTime(std::int32_t n) { return Store().Tags[n].GetValue().Source_timestamp1; }
};

// "Открыт" in Windows-1251.
const std::string kOpenCp1251 = "\xce\xf2\xea\xf0\xfb\xf2";

TEST_F(SavedStateTest, SavesEveryTagInOrderInTheAnsiCodePage) {
    const rtl::TDateTime t = rtl::EncodeDateTime(2026, 3, 1, 8, 30, 0, 0);
    Set(AddTag("Насос"), "Открыт", t);
    Set(AddTag("P1"), "1.5E-7", 0);
    Tx2& d = AddTag("K1");
    Set(d, "1", t);
    d.diskr_perem = true;
    d.Need_kvitir = true;
    Tx2& a = AddTag("A1");  // an analogue tag awaiting nothing
    a.Need_kvitir = true;

    Save_values_on_stop();
    const std::string ts = rtl::FloatToStr(t);
    EXPECT_EQ(FileBytes("tmp.val2"), "\xcd\xe0\xf1\xee\xf1=" + kOpenCp1251 + ";time=" + ts +
                                         "\r\nP1=1.5E-7;time=0\r\nK1=1;time=" + ts + "\r\nA1=???;time=0\r\n");
    EXPECT_EQ(FileBytes("tmp.kvt"), "\xcd\xe0\xf1\xee\xf1=0\r\nP1=0\r\nK1=1\r\nA1=0\r\n");
}

TEST_F(SavedStateTest, RestoresByNameAfterTheProjectChanged) {
    // Saved by a project of tags A, B, C, D; the project now has D, C, A, E (B removed).
    WriteBytes("tmp.val2",
               "A=10;time=46000.5\r\nB=20;time=46000.5\r\nC=1.5E-7;time=46000.5\r\n"
               "D=\xce\xf2\xea\xf0\xfb\xf2;time=46000.25\r\n");
    WriteBytes("tmp.kvt", "A=0\r\nB=1\r\nC=0\r\nD=1\r\n");
    Tx2& d = AddTag("D");
    d.diskr_perem = true;
    AddTag("C");
    AddTag("A");
    AddTag("E");

    Load_saved_values();
    EXPECT_EQ(Text(1), "Открыт");
    EXPECT_EQ(Text(2), "1.5E-7");  // exponent forms are restored
    EXPECT_DOUBLE_EQ(Store().Tags[2].GetValue().AsFloat, 1.5e-7);
    EXPECT_EQ(Store().Tags[2].GetValue().Quality, kQualityGood);
    EXPECT_EQ(Text(3), "10");
    EXPECT_EQ(Text(4), "???");  // nothing saved for it
    EXPECT_DOUBLE_EQ(SourceTime(1), 46000.25);
    EXPECT_DOUBLE_EQ(Store().Tags[1].Do_not_write_this_timestamp_to_arch_chg, 46000.25);
    EXPECT_TRUE(Store().Tags[1].Need_kvitir);
    // The files stay until a new save replaces them: a crash before the next save still finds
    // the values.
    EXPECT_TRUE(Exists("tmp.val2"));
    EXPECT_TRUE(Exists("tmp.kvt"));
    EXPECT_TRUE(Saved_values_restored);

    // A second restore gives nothing to tags that hold a value since.
    Set(Store().Tags[3], "11", 46001);
    Load_saved_values();
    EXPECT_EQ(Text(3), "11");
    EXPECT_EQ(Text(4), "???");
}

TEST_F(SavedStateTest, RestoreRulesForTimeQualityAndFreshValues) {
    WriteBytes("tmp.val2",
               "Fresh=5;time=46000\r\n"    // set by a source since start: keeps its value
               "Empty=;time=46000\r\n"     // empty value: skipped
               "Bad=??;time=46000\r\n"     // quality 0
               "NoTime=7;time=0\r\n"       // no own source time: now
               "OwnTime=8;time=12\r\n"     // below 4000: the tag's own source time
               "Bare=9\r\n"                // no time part: the whole rest, time 0 -> now
               "Semi=a;time=b;time=45000\r\n");
    Tx2& fresh = AddTag("Fresh");
    fresh.UpdateValue([](Tx2& t) {
        t.Text = "77";
        t.is_set_val = true;
    });
    AddTag("Empty");
    AddTag("Bad");
    AddTag("NoTime");
    Set(AddTag("OwnTime"), "???", 45500);
    AddTag("Bare");
    AddTag("Semi");

    Load_saved_values();
    EXPECT_EQ(Text(1), "77");
    EXPECT_EQ(Text(2), "???");
    EXPECT_EQ(Text(3), "??");
    EXPECT_EQ(Store().Tags[3].GetValue().Quality, kQualityBad);
    EXPECT_EQ(Text(4), "7");
    EXPECT_DOUBLE_EQ(SourceTime(4), gNow);
    EXPECT_EQ(Text(5), "8");
    EXPECT_DOUBLE_EQ(SourceTime(5), 45500);
    EXPECT_EQ(Text(6), "9");
    EXPECT_DOUBLE_EQ(SourceTime(6), gNow);
    EXPECT_EQ(Text(7), "a;time=b");
    EXPECT_DOUBLE_EQ(SourceTime(7), 45000);
}

TEST_F(SavedStateTest, KvitirOnlyForDiscreteTagsWithExactlyOne) {
    WriteBytes("tmp.kvt", "D1=1\r\nD2=0\r\nA1=1\r\nD3=11\r\nD4=\r\n");
    for (const char* name : {"D1", "D2", "A1", "D3", "D4"}) AddTag(name).diskr_perem = name[0] == 'D';
    Load_saved_values();
    const bool want[] = {true, false, false, false, false};
    for (std::int32_t n = 1; n <= 5; ++n) EXPECT_EQ(Store().Tags[n].Need_kvitir, want[n - 1]) << n;
    EXPECT_TRUE(Exists("tmp.kvt"));  // kept until a new save replaces it
}

TEST_F(SavedStateTest, NamesOutsideTheCodePageSurviveInUtf8) {
    Set(AddTag("Tag_€"), "5", 0);
    Set(AddTag("Насос"), "価値", 0);
    Save_values_on_stop();
    EXPECT_EQ(FileBytes("tmp.val2").substr(0, 3), "\xEF\xBB\xBF");
    for (std::int32_t n = 1; n <= 2; ++n) Store().Tags[n].UpdateValue([](Tx2& t) { t.Text = "???"; });
    Store().Prev_texts.assign(Store().Prev_texts.size(), "");
    Load_saved_values();
    EXPECT_EQ(Text(1), "5");
    EXPECT_EQ(Text(2), "価値");
}

TEST_F(SavedStateTest, LineBreaksInAValueAreSavedAsBlanks) {
    Set(AddTag("Msg"), "first\r\nsecond\nthird", 0);
    Set(AddTag("Next"), "2", 0);
    Save_values_on_stop();
    EXPECT_EQ(FileBytes("tmp.val2"), "Msg=first  second third;time=0\r\nNext=2;time=0\r\n");
}

// A saved file that exists but cannot be read is no missing file: the restore throws (the start
// logs it) and both files stay for the next start.
TEST_F(SavedStateTest, UnreadableFileThrowsAndIsKept) {
    std::filesystem::create_directory(home_ / "tmp.val2");
    WriteBytes("tmp.kvt", "D=1\r\n");
    AddTag("D").diskr_perem = true;
    EXPECT_THROW(Load_saved_values(), std::runtime_error);
    EXPECT_TRUE(std::filesystem::is_directory(home_ / "tmp.val2"));
    EXPECT_TRUE(Exists("tmp.kvt"));
    EXPECT_FALSE(Store().Tags[1].Need_kvitir);
    EXPECT_FALSE(Saved_values_restored);
}

class TThrowingFormula : public TFormulaEngine {
  public:
    double Calc_formula(const std::string&, double) override { throw std::runtime_error("formula"); }
};

// A restore that fails partway keeps what it restored, keeps the file and is not marked done,
// so the stop does not overwrite the file with partly restored values.
TEST_F(SavedStateTest, RestoreThatFailsPartwayIsNotMarkedDone) {
    TThrowingFormula formula;
    TValueConsumers consumers = ValueConsumers();
    consumers.formula = &formula;
    SetValueConsumers(consumers);
    WriteBytes("tmp.val2", "A=1;time=46000\r\nB=2;time=46000\r\nC=3;time=46000\r\n");
    AddTag("A");
    AddTag("B").Formula = "x*2";
    AddTag("C");
    EXPECT_ANY_THROW(Load_saved_values());
    EXPECT_EQ(Text(1), "1");
    EXPECT_EQ(Text(3), "???");
    EXPECT_TRUE(Exists("tmp.val2"));
    EXPECT_FALSE(Saved_values_restored);

    ResetValueConsumers();
    Load_saved_values();
    EXPECT_TRUE(Saved_values_restored);
    EXPECT_EQ(Text(3), "3");
}

// A save killed at any moment leaves the previous complete file or the new complete one.
TEST_F(SavedStateTest, KillDuringTheSaveNeverLosesTheValues) {
    constexpr std::int32_t kTags = 20000;
    for (std::int32_t n = 1; n <= kTags; ++n) Set(AddTag("Тег_" + std::to_string(n)), std::to_string(n), 46000);
    Save_values_on_stop();

    std::mt19937 random(12345);
    for (int round = 0; round < 12; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (;;) Save_values_on_stop();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 60000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);

        std::vector<std::string> lines;
        ASSERT_TRUE(rtl::ReadTextLines(home_ / "tmp.val2", lines));
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTags)) << "round " << round;
        EXPECT_EQ(lines.front(), "Тег_1=1;time=46000");
        EXPECT_EQ(lines.back(), "Тег_20000=20000;time=46000");
    }
    // The temporary files of the killed saves are removed at the next start; nothing else is.
    Remove_interrupted_saves();
    for (const auto& entry : std::filesystem::directory_iterator(home_))
        EXPECT_EQ(entry.path().filename().string().find("tmp.val2.tmp"), std::string::npos) << entry.path();
    EXPECT_TRUE(Exists("tmp.val2"));
}

TEST_F(SavedStateTest, ValuesAreSavedPeriodicallyWhileTheServerRuns) {
    Tx2& a = AddTag("A");
    Set(a, "1", 46000);
    Saved_values_restored = true;
    Stopping = false;
    Start_periodic_save(1);
    Set(a, "2", 46000);
    EXPECT_TRUE(peers::WaitUntil([&] { return FileBytes("tmp.val2") == "A=2;time=46000\r\n"; }));
    Stopping = true;  // the stop saves for itself
    Set(a, "3", 46000);
    Stop_periodic_save();
    EXPECT_EQ(FileBytes("tmp.val2"), "A=2;time=46000\r\n");
    Start_periodic_save(0);  // 0: only at stop, no thread
    Stop_periodic_save();
}

// A save that fails (here the file's place is taken by a folder) is told in log_service.txt,
// and in the journal when the log cannot be written either.
TEST_F(SavedStateTest, FailedSaveIsLoggedOrJournalled) {
    Set(AddTag("A"), "1", 46000);
    std::filesystem::create_directory(home_ / "tmp.val2");
    EXPECT_FALSE(Save_values_logged());
    EXPECT_NE(rtl::AnsiToUtf8(FileBytes("log_service.txt")).find("Ошибка сохранения значений тегов: Не удалось записать"),
              std::string::npos);
    std::filesystem::remove(home_ / "log_service.txt");
    std::filesystem::create_directory(home_ / "log_service.txt");
    plat::LogToFile("-", "log_service.txt");  // fails: the same message next is no repeat of a written line
    std::vector<std::string> journal;
    plat::SetJournalSink([&](std::string_view text, bool) { journal.emplace_back(text); });
    EXPECT_FALSE(Save_values_logged());
    plat::SetJournalSink({});
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_NE(journal[0].find("Ошибка сохранения значений тегов"), std::string::npos) << journal[0];
}

}  // namespace
}  // namespace tarvik::core::testing
