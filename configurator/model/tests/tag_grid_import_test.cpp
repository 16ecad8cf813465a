// The tag table's CSV import (export then import gives the same cells; a short line gives an
// empty row, never a row of the table before) and the generation of Modbus slave addresses.
#include "configurator/model/tag_grid.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"

namespace tarvik::conf {
namespace {

class TagGridImportTest : public MimicFixture {
  protected:
    TTagGrid grid;
    TScriptedDialogs dialogs;
};

TEST_F(TagGridImportTest, ExportThenImportGivesTheSameCells) {
    AddTag("T1", true, false).Rus_name = "Давление в котле";
    AddTag("Насос", false, true).Obj_Rus_Name = "Группа 1";
    grid.Fill_tag_grid();
    const auto before = grid.rows;
    dialogs.file_name = (home / "t.csv").string();
    grid.Save_table_to_csv(dialogs);
    grid.rows.clear();
    grid.Add_tag_row(1);
    grid.Load_table_from_csv(dialogs);
    ASSERT_EQ(grid.rows.size(), before.size());
    for (std::size_t r = 0; r < before.size(); ++r) EXPECT_EQ(grid.rows[r].cells, before[r].cells) << r;

    dialogs.file_name = (home / "missing.csv").string();
    grid.Load_table_from_csv(dialogs);
    EXPECT_EQ(dialogs.errors.back(), "Не удалось открыть файл " + dialogs.file_name);
    EXPECT_EQ(grid.rows.size(), before.size());
}

TEST_F(TagGridImportTest, ShortLinesGiveEmptyRowsAndMissingFieldsZero) {
    grid.Fill_tag_grid();
    grid.rows.resize(5);
    for (auto& row : grid.rows) row.cells.fill("old");
    // 16 characters (30 bytes) count as short: the length is in characters, not bytes.
    grid.Load_csv_lines({"header", "a;b", " X ;Name;2;3;4;5;6;7;8;9;", "Насос;Котельная1"});
    ASSERT_EQ(grid.rows.size(), 3u);
    for (std::size_t r : {0u, 2u})
        for (const std::string& cell : grid.rows[r].cells) EXPECT_EQ(cell, "") << r;
    const auto& cells = grid.rows[1].cells;
    EXPECT_EQ(cells[0], "X ");  // leading blank removed, trailing blank kept
    EXPECT_EQ(cells[1], "Name");
    EXPECT_EQ(cells[9], "9");
    for (int col = 10; col < kGridColumns; ++col) EXPECT_EQ(cells[static_cast<std::size_t>(col)], "0") << col;
    grid.Load_csv_lines({"header only"});
    EXPECT_EQ(grid.RowCount(), 1);
}

TEST_F(TagGridImportTest, AddressGenerationNumbersEveryRowAndFillsMissingGroups) {
    grid.Fill_tag_grid();
    grid.rows.resize(3);
    grid.rows[0].cells[36] = "Котельная";
    grid.rows[2].cells[36] = "Насосная";
    grid.rows[1].cells[9] = "100";
    grid.Generate_Modbus_slave_addresses(dialogs);  // answered No
    EXPECT_EQ(grid.rows[1].cells[9], "100");
    dialogs.answers = {TAnswer::Yes};
    grid.Generate_Modbus_slave_addresses(dialogs);
    EXPECT_EQ(dialogs.asked.back(),
              "Сгенерировать адреса для Modbus Slave? Все предыдущие адреса будут изменены.");
    const char* groups[] = {"Котельная", "Без группы", "Насосная"};
    for (int r = 0; r < 3; ++r) {
        const auto& cells = grid.rows[static_cast<std::size_t>(r)].cells;
        EXPECT_EQ(cells[8], "ТИ (4xxxx)");
        EXPECT_EQ(cells[9], std::to_string(r + 1));
        EXPECT_EQ(cells[36], groups[r]);
    }
}

}  // namespace
}  // namespace tarvik::conf
