// The register groups of a device and the group tag editor's table: generation, the checks on
// OK, rows to tags and back, the group list and its commands.
#include "configurator/model/mb_groups.h"

#include <gtest/gtest.h>

#include "platform/rtl/codepage.h"

namespace tarvik::conf {
namespace {

using modbus::TModBus_dev;

TEST(TagEditorGridTest, GenerationNamesRegistersAndFormats) {
    struct TCase {
        std::int32_t kind, start, length;
        const char* format;
        std::vector<std::vector<std::string>> rows;  // name, register, type
    } cases[] = {
        {4, 1, 4, "UINT16", {{"G_400001", "1", "UINT16"}, {"G_400002", "2", "UINT16"}, {"G_400003", "3", "UINT16"}, {"G_400004", "4", "UINT16"}}},
        {4, 10, 4, "FLOAT32", {{"G_400010_400011", "10", "FLOAT32"}, {"G_400012_400013", "12", "FLOAT32"}}},
        {3, 1, 5, "INT32", {{"G_300001_300002", "1", "INT32"}, {"G_300003_300004", "3", "INT32"}, {"G_300005_300006", "5", "INT32"}}},
        {0, 1, 3, "FLOAT32", {{"G_00001", "1", ""}, {"G_00002", "2", ""}, {"G_00003", "3", ""}}},
        {1, 5, 1, "UINT16", {{"G_100005", "5", ""}}},
        {5, 1, 1, "UINT16", {{"G_500001", "1", ""}}},
    };
    for (const TCase& c : cases) {
        TTagEditorGrid grid;
        grid.rows[3][6] = "2.5";  // columns 6 and 7 keep what they held
        grid.Generate(c.kind, "G", c.start, c.length, c.format, kWordOrders[1]);
        ASSERT_EQ(grid.rows.size(), c.rows.size() + 1) << c.kind << " " << c.format;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            const TEditorRow& row = grid.rows[r + 1];
            EXPECT_EQ(row[1], c.rows[r][0]);
            EXPECT_EQ(row[2], "Регистр " + c.rows[r][0]);
            EXPECT_EQ(row[3], c.rows[r][1]);
            EXPECT_EQ(row[4], c.rows[r][2]);
            EXPECT_EQ(row[5], c.rows[r][2].empty() ? "" : kWordOrders[1]);
        }
        if (grid.rows.size() > 3) {
            EXPECT_EQ(grid.rows[3][6], "2.5");
        }
    }
}

TTagEditorGrid Rows(const std::vector<std::vector<std::string>>& rows) {
    TTagEditorGrid grid;
    grid.rows.assign(rows.size() + 1, TEditorRow{});
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) grid.rows[r + 1][c + 1] = rows[r][c];
    return grid;
}

TEST(TagEditorGridTest, ChecksOnOkWarnOutsideTheGroupAndGrowForASecondWord) {
    const std::string outside = ", выходящий за диапазон опрашиваемой группы регистров";
    struct TCase {
        std::vector<std::vector<std::string>> rows;
        std::vector<std::string> warnings;
        std::int32_t length;
    } cases[] = {
        {{{"a", "", "120"}}, {}, 120},
        {{{"a", "", "121"}}, {"Есть номер регистра 121 a" + outside}, 120},
        {{{"a", "", "130"}, {"b", "", "0"}}, {"Есть номер регистра 130 a" + outside}, 120},
        // Below the start, when the register is above 0.
        {{{"low", "", "1"}}, {}, 120},
        {{{"f", "", "120", "FLOAT32"}}, {}, 121},
        {{{"f", "", "120", "UINT32"}}, {}, 121},
        {{{"f", "", "120", "16O"}}, {}, 120},
        {{{"", "", "5"}}, {" Тэги должны иметь названия!"}, 120},
    };
    for (const TCase& c : cases) {
        const TTagEditorGrid::TCheck check = Rows(c.rows).CheckOnOk(1, 120);
        EXPECT_EQ(check.warnings, c.warnings) << c.rows[0][0] << c.rows[0][2];
        EXPECT_EQ(check.length, c.length) << c.rows[0][0] << c.rows[0][2];
    }
    EXPECT_EQ(Rows({{"low", "", "4"}}).CheckOnOk(5, 10).warnings,
              std::vector<std::string>{"Есть номер регистра 4 low" + outside});
    // A second word past the longest request is not asked for.
    EXPECT_EQ(Rows({{"f", "", "125", "FLOAT32"}}).CheckOnOk(1, 125).length, 125);

    // 128 tags fill a group without a warning; the 129th is warned about.
    TTagEditorGrid full;
    full.Generate(4, "G", 1, 128, "UINT16", kWordOrders[0]);
    EXPECT_TRUE(full.CheckOnOk(1, 125).warnings.size() == 1);  // registers 126.. outside
    full.AddRow(4);
    full.rows.back() = {"", "x", "", "3"};
    EXPECT_EQ(full.CheckOnOk(1, 125).warnings.back(), "Много тэгов в группе=129");
}

TEST(TagEditorGridTest, RowsBecomeTagsWithoutGapsAndAtMost128) {
    TTagEditorGrid grid = Rows({{"t1", "c1", "10", "FLOAT32", "", "2", "0.5"},
                                {"bad", "", "abc"},
                                {"", "", "11"},
                                {"t2", "", "12", "nonsense", kWordOrders[1], "x", ""}});
    modbus::TREG_MB g;
    g.Type_OF_REG = modbus::kHoldingRegisters;
    EXPECT_EQ(grid.ToGroup(g, true), 0);
    ASSERT_EQ(g.Kol_TagS, 2);
    EXPECT_EQ(g.TagS[1].Name_Tag, "t1");
    EXPECT_EQ(g.TagS[1].Nomer_Regist, 10);
    EXPECT_EQ(g.TagS[1].Type_4xxx, 5);
    EXPECT_EQ(g.TagS[1].Rasp_WORDS_r, 1);  // empty word order while adding
    EXPECT_EQ(g.TagS[1].Mnogitel, 2);
    EXPECT_EQ(g.TagS[1].Smeshenie, 0.5);
    EXPECT_EQ(g.TagS[2].Type_4xxx, 1);
    EXPECT_EQ(g.TagS[2].Rasp_WORDS_r, 2);
    EXPECT_EQ(g.TagS[2].Mnogitel, 1);
    grid.ToGroup(g, false);
    EXPECT_EQ(g.TagS[1].Rasp_WORDS_r, 0);  // and while editing

    // Back to rows and again to tags: the same tags.
    TTagEditorGrid back;
    back.FromGroup(g);
    modbus::TREG_MB again;
    again.Type_OF_REG = modbus::kHoldingRegisters;
    back.ToGroup(again, false);
    EXPECT_EQ(again.TagS[2].Name_Tag, "t2");
    EXPECT_EQ(again.TagS[1].Smeshenie, 0.5);

    // Coils: inversion and raw commands; bits: the bit number.
    modbus::TREG_MB coils;
    coils.Type_OF_REG = modbus::kCoils;
    Rows({{"c", "", "1", "Да", "on", "off"}}).ToGroup(coils, true);
    EXPECT_EQ(coils.TagS[1].Invers, 2);
    EXPECT_EQ(rtl::FromBytes(coils.TagS[1].Data_for_On), "on");
    // A raw command's bytes are the file's code page: shown as text and stored back unchanged,
    // also a byte that the code page leaves undefined.
    rtl::SetAnsiCodePage("CP1251");
    const modbus::TBytes raw = {0xC2, 0xEA, 0xEB, 0x98, 0x01};
    coils.TagS[1].Data_for_Off = raw;
    TTagEditorGrid shown;
    shown.FromGroup(coils);
    EXPECT_EQ(shown.rows[1][6].substr(0, 6), "Вкл");
    shown.rows[1][5] = "Откл";
    shown.ToGroup(coils, false);
    EXPECT_EQ(coils.TagS[1].Data_for_Off, raw);
    EXPECT_EQ(coils.TagS[1].Data_for_On, (modbus::TBytes{0xCE, 0xF2, 0xEA, 0xEB}));
    rtl::SetAnsiCodePage("");
    modbus::TREG_MB bits;
    bits.Type_OF_REG = modbus::kHoldingBits;
    Rows({{"b", "", "1", "16"}}).ToGroup(bits, true);
    EXPECT_EQ(bits.TagS[1].Nomer_bita, 16);

    TTagEditorGrid many;
    many.Generate(4, "G", 1, 125, "UINT16", kWordOrders[0]);
    for (int i = 0; i < 5; ++i) many.rows.push_back({"", "x" + std::to_string(i), "", "1"});
    modbus::TREG_MB big;
    big.Type_OF_REG = modbus::kHoldingRegisters;
    EXPECT_EQ(many.ToGroup(big, true), 2);
    EXPECT_EQ(big.Kol_TagS, 128);
    EXPECT_EQ(big.TagS[128].Name_Tag, "x2");
}

TEST(TagEditorGridTest, TypedTextsKeepOnlyWhatTheColumnTakes) {
    EXPECT_EQ(TTagEditorGrid::Typed(4, 3, "12a"), "12");
    EXPECT_EQ(TTagEditorGrid::Typed(4, 3, "-"), "");
    EXPECT_EQ(TTagEditorGrid::Typed(4, 6, "1.5x"), "1.5");
    EXPECT_EQ(TTagEditorGrid::Typed(0, 6, "abc"), "abc");
    EXPECT_EQ(TTagEditorGrid::Typed(5, 4, "3z"), "3");
    EXPECT_EQ(TTagEditorGrid::DropDownOf(4, 5), 2);
    EXPECT_EQ(TTagEditorGrid::DropDownOf(1, 4), 3);
    EXPECT_EQ(TTagEditorGrid::DropDownOf(5, 4), 0);
}

TModBus_dev DeviceWithGroups(int n) {
    TModBus_dev d;
    d.Group_of_REG.resize(42);
    d.Takt_Oprosa.assign(42, 1);
    for (int g = 1; g <= n; ++g) {
        TGroupEdit edit;
        EXPECT_EQ(Prepare_new_group(d, edit), "");
        edit.takt = g;
        edit.name = "g" + std::to_string(g);
        Add_group(d, edit);
    }
    return d;
}

TEST(GroupCommandsTest, AddEditDeleteAndTheListLines) {
    TModBus_dev d = DeviceWithGroups(5);
    EXPECT_EQ(Group_list_lines(d), (std::vector<std::string>{"g1", "(Через 2) g2", "(Через 3) g3", "(Через 4) g4",
                                                             "(Через 5) g5"}));
    Delete_group(d, 2);  // group 5 moves into place 2 with its divisor
    EXPECT_EQ(Group_list_lines(d), (std::vector<std::string>{"g1", "(Через 5) g5", "(Через 3) g3", "(Через 4) g4"}));
    Delete_group(d, 4);
    EXPECT_EQ(d.Kol_Groups_REG_MB, 3);

    TGroupEdit edit = Group_edit_of(d, 1);
    edit.name.clear();
    edit.kind = -1;
    EXPECT_EQ(Edit_group(d, 1, edit), "");
    EXPECT_EQ(d.Group_of_REG[1].Name, "Group1");
    TGroupEdit added;
    Prepare_new_group(d, added);
    EXPECT_EQ(added.name, "REG4");
    added.name.clear();
    Add_group(d, added);
    EXPECT_EQ(d.Group_of_REG[4].Name, "Group4");
    Set_group_takt(d, 4, 0);
    EXPECT_EQ(Group_list_lines(d)[3], "Group4");

    TModBus_dev full = DeviceWithGroups(39);
    TGroupEdit one;
    EXPECT_EQ(Prepare_new_group(full, one), "");
    Add_group(full, one);
    EXPECT_EQ(Prepare_new_group(full, one), "Много групп");
    EXPECT_EQ(full.Kol_Groups_REG_MB, 40);
}

}  // namespace
}  // namespace tarvik::conf
