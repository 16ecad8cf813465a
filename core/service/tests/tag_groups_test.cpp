/*
 * Checks what Build_tag_groups derives from the tags of the global store: the object groups with
 * their sub-groups, and the debounce and moving-average settings of each tag. Each test fills tags
 * from a table, sets Total, runs the build and compares the store with the expected rows. Tags,
 * groups and sub-groups all count from 1 while the tables count from 0, hence the index shifts by
 * one. The store is shared by the whole process, so the fixture resets it before and after each
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service/tag_groups.h"
#include "core/store/store.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {
namespace {

// One tag's input: obj goes to Obj_Rus_Name and sub to Pod_Group. An empty obj keeps the tag out
// of every group, while an empty sub still forms a sub-group of its own.
struct TTagRow {
    const char* obj;
    const char* sub;
};

class TagGroupsTest : public ::testing::Test {
  protected:
    void SetUp() override { Store().Reset(); }
    void TearDown() override { Store().Reset(); }

    // Row i - 1 becomes tag i, named "T" plus its number. Total is overwritten, not added to, so a
    // second call would replace the first set of tags.
    static void Fill(const std::vector<TTagRow>& rows) {
        TStore& store = Store();
        store.Total = static_cast<std::int32_t>(rows.size());
        for (std::int32_t i = 1; i <= store.Total; ++i) {
            store.Tags[i].perem = "T" + std::to_string(i);
            store.Tags[i].Obj_Rus_Name = rows[i - 1].obj;
            store.Tags[i].Pod_Group = rows[i - 1].sub;
        }
    }
};

// Groups are keyed by the Latin form of the object name and numbered in order of first appearance;
// the Russian name kept is that of the first tag in the group.
TEST_F(TagGroupsTest, GroupsByLatinObjectNameAndSubGroupByRussianName) {
    Fill({
        {"Насос №1", "Давление"},  // 1
        {"", "Давление"},          // 2: no object, no group
        {"Насос №1", ""},          // 3
        {"Ёлка", "Свет"},          // 4
        {"Насос №1", "Давление"},  // 5
        {"Елка", "Свет"},          // 6: Ё and Е give one Latin name
        {"Щит", ""},               // 7
        {"Шит", "А"},              // 8: Ш and Щ too
    });
    Build_tag_groups();
    const TStore& store = Store();

    ASSERT_EQ(store.Group_count, 3);
    struct TWant {
        const char* en;
        const char* rus;
        std::vector<std::int32_t> tags;
        std::vector<std::vector<std::int32_t>> subs;
        std::vector<const char*> subNames;
    };
    // Tags 4 and 6 are spelled differently but both become "Elka", so they share group 2, which
    // keeps the spelling of tag 4. Tags 7 and 8 meet in "Sit" the same way, yet stay in separate
    // sub-groups because their Pod_Group values differ.
    const TWant want[] = {
        {"Nasos_N1", "Насос №1", {1, 3, 5}, {{1, 5}, {3}}, {"Давление", ""}},
        {"Elka", "Ёлка", {4, 6}, {{4, 6}}, {"Свет"}},
        {"Sit", "Щит", {7, 8}, {{7}, {8}}, {"", "А"}},
    };
    for (std::int32_t g = 1; g <= 3; ++g) {
        const TTx_groups& group = store.Groups[g];
        const TWant& w = want[g - 1];
        EXPECT_EQ(group.Name_gr_En, w.en);
        EXPECT_EQ(group.Name_gr_RUS, w.rus);
        EXPECT_EQ(group.Kol_tags_in_group, static_cast<std::int32_t>(w.tags.size()));
        // Element 0 of the number lists is an unused place, so the comparison starts at element 1;
        // it checks order and length as well as content.
        EXPECT_EQ(std::vector<std::int32_t>(group.Numbers_tags_in_group.begin() + 1, group.Numbers_tags_in_group.end()),
                  w.tags);
        // Stops the test on a wrong count, because the loop below would otherwise index w.subs and
        // w.subNames past their ends.
        ASSERT_EQ(group.Kol_Pod_group, static_cast<std::int32_t>(w.subs.size())) << w.en;
        for (std::int32_t k = 1; k <= group.Kol_Pod_group; ++k) {
            const TTx_pod_groups& sub = group.Tx_pod_groups[k];
            EXPECT_EQ(sub.Name_gr_RUS, w.subNames[k - 1]);
            EXPECT_EQ(sub.Kol_tags_in_group, static_cast<std::int32_t>(w.subs[k - 1].size()));
            EXPECT_EQ(std::vector<std::int32_t>(sub.Numbers_tags_in_group.begin() + 1, sub.Numbers_tags_in_group.end()),
                      w.subs[k - 1]);
        }
    }
    EXPECT_EQ(store.Tags[1].Pod_Group_Eng, "Davlenie");
    EXPECT_EQ(store.Tags[3].Pod_Group_Eng, "");
    EXPECT_EQ(store.Tags[2].Obj_Eng_Name, "");
    EXPECT_EQ(FindGroupByRusName("Ёлка"), 2);
    // The lookup by Russian name compares with the stored spelling only, so the second spelling of
    // group 2 is not found, and 0 means no such group.
    EXPECT_EQ(FindGroupByRusName("Елка"), 0);
    EXPECT_EQ(FindGroupByEngName("Sit"), 3);

    // A second build starts from scratch.
    Build_tag_groups();
    // Were the lists appended to instead of rebuilt, group 1 would now hold six tags instead of
    // three.
    EXPECT_EQ(Store().Group_count, 3);
    EXPECT_EQ(Store().Groups[1].Kol_tags_in_group, 3);
}

// One Second field serves both features: debounce for discrete tags leaves it as it is, while
// averaging for analog tags may raise it.
TEST_F(TagGroupsTest, PreparesDebounceAndMovingAverage) {
    struct TCase {
        bool diskr, analog;
        std::int32_t second, permits;
        bool debounce, avg;
        std::int32_t secondAfter, points;
    };
    // The first four values of a row are inputs, the rest are expected results. A window of 5 s is
    // raised to 10 s and gives 1 point, 65 s gives 6 points, one for each full ten seconds, and 0
    // s leaves averaging off.
    const TCase cases[] = {
        {true, false, 5, 0, false, false, 5, 0},   // no permitted count: no debounce control
        {true, false, 5, 2, true, false, 5, 0},
        {false, false, 5, 2, false, false, 5, 0},  // not discrete
        {false, true, 5, 0, false, true, 10, 1},   // short window raised to 10 s, one point
        {false, true, 65, 0, false, true, 65, 6},
        {false, true, 0, 0, false, false, 0, 0},
    };
    TStore& store = Store();
    store.Total = static_cast<std::int32_t>(std::size(cases));
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        Tx2& tag = store.Tags[i];
        const TCase& c = cases[i - 1];
        tag.perem = "T" + std::to_string(i);
        tag.diskr_perem = c.diskr;
        tag.analog_perem = c.analog;
        tag.drebezg.Second = c.second;
        tag.drebezg.permiss_Count_of_operation = c.permits;
        // The counter and the blocked flag start with leftover values, so the checks below prove
        // that the build clears them for every tag, even those without debounce.
        tag.drebezg.Count_of_operation_real = 7;
        tag.drebezg.value_is_blocked = true;
    }
    Build_tag_groups();
    for (std::int32_t i = 1; i <= store.Total; ++i) {
        const Tx2& tag = store.Tags[i];
        const TCase& c = cases[i - 1];
        EXPECT_EQ(tag.drebezg.is_control_drebezg, c.debounce) << i;
        EXPECT_EQ(tag.tx_avg.is_avg, c.avg) << i;
        EXPECT_EQ(tag.drebezg.Second, c.secondAfter) << i;
        EXPECT_EQ(tag.drebezg.Count_of_operation_real, 0);
        EXPECT_FALSE(tag.drebezg.value_is_blocked);
        if (c.avg) {
            EXPECT_EQ(tag.tx_avg.count_of_points, c.points) << i;
            // The buffer has two elements more than the points: 3 for one point, 8 for six.
            EXPECT_EQ(tag.tx_avg.vals.size(), static_cast<std::size_t>(c.points) + 2) << i;
            EXPECT_FALSE(tag.tx_avg.is_full);
        }
    }
}

}  // namespace
}  // namespace tarvik::core
