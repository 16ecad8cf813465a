// The start-up preparation of the tags and the one-second work.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "core/base/start_stop_flags.h"
#include "core/consumers/history_files.h"
#include "core/service/shell_calls.h"
#include "core/service/tag_preparation.h"
#include "platform/rtl/datetime.h"
#include "start_stop_fixture.h"

namespace tarvik::core::testing {
namespace {

using Timer1Test = StartStopFixture;

// Needs no fixture, because the function is given the unit, the period and the time as arguments.
TEST(PeriodicHistoryDue, FollowsUnitAndPeriod) {
    struct TCase {
        int unit, period, h, m, s;
        bool due;
    };
    // Unit 0 counts seconds, unit 1 minutes and unit 2 hours, and the smaller parts of the time
    // must be zero: period 15 in minutes is due at 9:45:00 but not at 9:45:01. A period of 0 and
    // the unit 3 are never due here. INT_MIN is the negative period whose size does not fit in an
    // int; at second 0 it still has to come out as due.
    const TCase cases[] = {
        {0, 10, 12, 5, 30, true},  {0, 10, 12, 5, 31, false}, {0, 7, 0, 0, 0, true},
        {1, 15, 9, 0, 0, true},    {1, 15, 9, 15, 0, true},   {1, 15, 9, 30, 0, true},
        {1, 15, 9, 45, 0, true},   {1, 15, 9, 45, 1, false},  {1, 15, 9, 20, 0, false},
        {2, 2, 14, 0, 0, true},    {2, 2, 13, 0, 0, false},   {2, 2, 14, 1, 0, false},
        {0, 0, 12, 0, 0, false},   {3, 1, 0, 0, 0, false},
        // A negative period counts as its size.
        {0, -10, 12, 5, 30, true}, {0, -10, 12, 5, 31, false}, {1, -15, 9, 45, 0, true},
        {0, INT_MIN, 12, 0, 0, true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(Periodic_history_due(c.unit, c.period, c.h, c.m, c.s), c.due)
            << c.unit << " " << c.period << " " << c.h << ":" << c.m << ":" << c.s;
}

// Timer1_step shows how far the work got: 6 when some tag keeps a history file, 4 when none does.
// A period of 0 is replaced by 10 and stored back in the settings.
TEST_F(Timer1Test, RunsEveryStepAndDefaultsThePeriod) {
    File_history_any = true;
    ProjectSettings().File_history_period = 0;
    ProjectSettings().File_history_unit = 1;
    Timer1_work();
    EXPECT_EQ(Timer1_step.load(), 6);
    EXPECT_GT(Timer1_stamp.load(), 0);
    EXPECT_EQ(ProjectSettings().File_history_period, 10);

    File_history_any = false;
    Timer1_work();
    EXPECT_EQ(Timer1_step.load(), 4);
}

// TestNow takes no arguments, so the time it reports is passed through this variable, which has to
// be set before the code under test asks for the time.
rtl::TDateTime gNow = 0;
rtl::TDateTime TestNow() {
    return gNow;
}

// The periodic history file is written exactly when the period falls on the current second.
TEST_F(Timer1Test, WritesThePeriodicHistoryFileWhenDue) {
    struct TCase {
        int unit, period, h, m, s;
        bool written;
    };
    // With hours as the unit and a period of 3, 9:00:00 is due because 9 is a multiple of 3; with
    // seconds and a period of 7, second 30 is not.
    const TCase cases[] = {
        {0, 10, 12, 5, 30, true}, {0, 7, 12, 5, 30, false}, {0, -10, 12, 5, 30, true},
        {1, 15, 9, 45, 0, true},  {1, 15, 9, 45, 1, false}, {2, 3, 9, 0, 0, true},
    };
    AddTag("Level").Arch_Interval = true;
    // Must follow the setting of Arch_Interval, since the scan derives File_history_any from the
    // tags, and the assertion confirms that it found this one.
    Scan_file_history_tags();
    ASSERT_TRUE(File_history_any);
    for (const TCase& c : cases) {
        gNow = rtl::EncodeDateTime(2026, 3, 14, c.h, c.m, c.s, 0);
        rtl::SetNowSource(&TestNow);
        ProjectSettings().File_history_unit = c.unit;
        ProjectSettings().File_history_period = c.period;
        const std::filesystem::path file = History_day_folder(gNow) / "archiv.csv";
        // All cases fall on the same date, so a file left by an earlier case could make a case
        // that is not due look as if it had written one.
        std::filesystem::remove(file);
        Timer1_work();
        // Taken out again in every pass, so that the fixed time does not stay in force for later
        // tests.
        rtl::SetNowSource(nullptr);
        EXPECT_EQ(std::filesystem::exists(file), c.written) << c.unit << " " << c.period << " " << c.h << ":" << c.m
                                                            << ":" << c.s;
    }
}

using TagPreparationTest = StartStopFixture;

TEST_F(TagPreparationTest, CommandRedirectionNeedsAnotherTagOfThatName) {
    AddTag("Self").Tag_for_TU = "Self";
    AddTag("Missing").Tag_for_TU = "Nobody";
    AddTag("Twin").Tag_for_TU = "Twin";
    AddTag("Twin");
    AddTag("ToSelf").Tag_for_TU = "Self";
    Store().Tags[1].Nomer_Tag_for_TU = 9;  // old values are cleared
    Resolve_Tag_for_TU();
    // Tag 1 names only itself and gets 0, which also wipes the old 9. Tag 2 names nobody. Tag 3
    // skips itself and finds its namesake, tag 4. Tag 4 asks for no redirection, and tag 5 finds
    // tag 1.
    const std::int32_t want[] = {0, 0, 4, 0, 1};
    for (std::int32_t n = 1; n <= 5; ++n) EXPECT_EQ(Store().Tags[n].Nomer_Tag_for_TU, want[n - 1]) << n;
}

// A tag takes one slot when its four limits are not all equal and one more when its importance is
// not 0.
TEST_F(TagPreparationTest, AlarmSlotsFollowTheLimitsAndImportance) {
    struct TCase {
        double hihi, hi, lolo, lo;
        std::int32_t importance;
        bool watched;
        std::int32_t slots;
    };
    // The running slot count goes 2, 2, 3, 4. Nomer_Alarm holds the last slot of a tag, so the
    // tags get 2, 0, 3 and 4, where 0 means no slot at all.
    const TCase cases[] = {
        {100, 90, 0, 10, 2, true, 2},
        {50, 50, 50, 50, 0, false, 0},  // all four limits equal: no limit slot
        {50, 50, 50, 50, 1, false, 1},
        {100, 90, 0, 10, 0, true, 1},
    };
    for (const TCase& c : cases) {
        Tx2& tag = AddTag("T" + std::to_string(Store().Total + 1));
        tag.HiHiLevel = c.hihi;
        tag.HiLevel = c.hi;
        tag.LoLoLevel = c.lolo;
        tag.LoLevel = c.lo;
        tag.importance = c.importance;
    }
    Make_alarm_slots();
    std::int32_t count = 0;
    for (std::int32_t n = 1; n <= Store().Total; ++n) {
        const TCase& c = cases[n - 1];
        const Tx2& tag = Store().Tags[n];
        EXPECT_EQ(tag.Is_control_Diapazon, c.watched) << n;
        count += c.slots;
        EXPECT_EQ(tag.Nomer_Alarm, c.slots > 0 ? count : 0) << n;
        // No Rus_name was set above, so the tag's own name is expected to fill it.
        EXPECT_EQ(tag.Rus_name, tag.perem.Get());
    }
    EXPECT_EQ(Store().Current_alarm_count, count);
}

// OPC UA numeric node ids are unsigned 32-bit numbers.
TEST_F(TagPreparationTest, OpcUaClientTagsKeepTheirNodeIds) {
    ProjectSettings().OpcUa_client_count = 1;
    // Clients count from 1, so two elements are needed for one client and element 0 stays unused.
    ProjectSettings().OpcUa_clients.resize(2);
    ProjectSettings().OpcUa_clients[1].Name = "Plc";
    // The "n=" prefix marks a numeric id, braces mark a GUID, and the plain text is taken as a
    // string id. 4294967295 is the largest value of 32 bits; the next number and -1 lie just
    // outside the range.
    const char* ids[] = {"n=3000000000", "n=4294967295", "n=4294967296", "n=-1", "Motor.Speed",
                         "{01234567-89AB-CDEF-0123-456789ABCDEF}"};
    for (const char* id : ids) {
        Tx2& tag = AddTag(std::string("T") + std::to_string(Store().Total + 1));
        tag.slot = kSlotOpcUaClient;
        // Repeats the client's Name, which ties the tag to client 1.
        tag.AppName = "Plc";
        tag.TopicName = id;
        tag.Path = "2";
    }
    Bind_OPC_UA_client_tags();
    const auto& list = OpcUa_client_tags().at(1);
    // Six tags plus the unused element 0. The assertion also protects the indexing up to list[6]
    // below.
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(ProjectSettings().OpcUa_clients[1].Kol_tags, 6);
    const std::uint32_t numeric[] = {3000000000u, 4294967295u, 0, 0};
    for (std::size_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(list[k].kind, kOpcUaIdNumeric) << k;
        // Ids out of range keep the numeric kind but get the id 0, rather than wrapping round to
        // some other node's number.
        EXPECT_EQ(list[k].numeric_id, numeric[k - 1]) << k;
        EXPECT_EQ(list[k].ns, 2);
    }
    EXPECT_EQ(list[5].kind, kOpcUaIdString);
    EXPECT_EQ(list[5].string_id, "Motor.Speed");
    EXPECT_EQ(list[6].kind, kOpcUaIdGuid);
    EXPECT_EQ(list[6].guid.D1, 0x01234567u);
    EXPECT_EQ(Store().Tags[1].Nomer_tag_OPC_UA, 1);
    EXPECT_EQ(Store().Tags[1].GetText(), "??");
}

}  // namespace
}  // namespace tarvik::core::testing
