// The tag table of the main window as plain data: one row a tag, 53 columns (column 0 repeats the
// name, columns 1..52 carry the titled fields), filled from the tag store and the three slave
// signal maps and saved back into them. Each row also carries the fields of its tag that the
// grid does not show, so they stay with the tag when rows are moved, inserted or deleted.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/tx2.h"

namespace tarvik::conf {

class TConfDialogs;
struct TConfState;

constexpr int kGridColumns = 53;
constexpr int kHiddenColumn = 19;  // "Резервн. колонка", width 0
extern const char* const kColumnTitles[kGridColumns];

// The fixed item lists of the cell editors.
extern const std::vector<std::string> kSlaveTypes;    // column 8
extern const std::vector<std::string> kTsInfoTypes;   // column 11
extern const std::vector<std::string> kType4xxx;      // column 13
extern const std::vector<std::string> kDiskrAnalog;   // column 15
extern const std::vector<std::string> kUpravlenie;    // column 16
extern const std::vector<std::string> kYesNo;         // yes/no columns
extern const std::vector<std::string> kImportance;    // column 25
extern const std::vector<std::string> kRetransTypes;  // column 26
bool IsYesNoColumn(int column);

// The fields of a tag that the project file keeps and the grid does not show.
struct THiddenTagFields {
    std::uint8_t slot = 0;  // source kind; kept when column 2 names no kind
    std::string Text;       // the value text
    bool here = false;
    core::fon font;
    std::int32_t StrINFILE = 0, maxLength = 0, Index = 0, min = 0, max = 0, y2 = 0;
    std::int32_t Rezerv2 = 0, Rezerv3 = 0, Rezerv4 = 0, Rezerv5 = 0, Rezerv6 = 0;
    double Rezervfloat1 = 0, Rezervfloat2 = 0, Rezervfloat3 = 0;
    std::string StrRezerv1, StrRezerv2, StrRezerv3, Reg_Name;
    std::int32_t Ar_Zn_period = 0, Ar_Ed_Perid = 0;  // history interval
    std::int32_t IEC_Type_Invers = 0, IEC_Type_TS = 0, MB_Type4xxxx = 0;

    static THiddenTagFields From(const core::Tx2& t);
    void To(core::Tx2& t) const;
};

struct TTagRow {
    std::array<std::string, kGridColumns> cells;
    THiddenTagFields hidden;  // defaults for a new row
};

// What a save did.
struct TSaveOutcome {
    bool written = false;      // the project file was written
    std::int32_t tags = 0;     // tags stored
    std::int32_t dropped = 0;  // named rows past the store's capacity
};

class TTagGrid {
  public:
    // Data rows; row i of the grid is rows[i - 1] (row 0 holds the titles).
    std::vector<TTagRow> rows;

    int RowCount() const { return static_cast<int>(rows.size()) + 1; }  // with the title row
    const std::string& Cell(int row, int col) const;                    // row from 1
    // Sets a cell; column 1 is copied into column 0. Marks the project changed when the text differs.
    void SetCell(int row, int col, const std::string& text);

    // Fills the rows from the tag store and the slave maps (two empty rows for an empty store).
    void Fill_tag_grid();

    // The row commands of the window; `current` is the current row (from 1). Each marks the
    // project changed. The number passed to Add_tag_row is the random part of "NewTag<n>".
    void Add_tag_row(std::int32_t number);
    void Insert_row_at_cursor(int current);
    void Delete_tag_row(int current);
    // Moves row `from` to the place of row `to` (both from 1), with its hidden fields.
    void Move_row(int from, int to);

    // Turns the rows into the tag store and the three slave maps and writes the project file
    // (core's writer); then, when askRestart and not on the Linux target, offers the restart of
    // the server. Sets the saved mark only once the file is written.
    TSaveOutcome Save_project(TConfState& state, TConfDialogs& dialogs, bool askRestart, bool utf8);
    // The store part of Save_project without the file (tests and the bench).
    TSaveOutcome StoreRows();

    // The CSV text of the grid, title row included: 53 cells a line, each followed by ";", lines
    // ending in CR LF, in the ANSI code page, or in UTF-8 with a byte-order mark when the code
    // page cannot hold a text. `badCells` receives "row:column" of cells that hold ";" or a line
    // break (they would not read back).
    std::string CsvText(std::vector<std::string>* badCells) const;
    // Asks for the file name and writes CsvText; "Сохранено в " + name.
    void Save_table_to_csv(TConfDialogs& dialogs) const;
    // The CSV import: line 0 is the header; the grid is emptied first, then holds one row per
    // further line, filled from lines longer than 16 characters (53 fields, "0" for missing ones)
    // and left empty for shorter lines.
    void Load_csv_lines(const std::vector<std::string>& lines);
    // Asks for the file, reads it (ANSI, or UTF-8 with a byte-order mark) and Load_csv_lines; an
    // unreadable file is named and the grid keeps its contents.
    void Load_table_from_csv(TConfDialogs& dialogs);
    // Every row becomes a ТИ slave register at the row's number; rows without a group get
    // "Без группы". Asks first.
    void Generate_Modbus_slave_addresses(TConfDialogs& dialogs);

  private:
    void MarkChanged();
    std::vector<std::string> TitleRow() const;
};

// The n-th field (from 1) of a ";"-separated line; "0" when the line has fewer fields.
std::string Csv_field(const std::string& line, int n);

}  // namespace tarvik::conf
