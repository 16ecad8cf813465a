// Which editor a cell of the tag table gets and what its drop-down list holds, by column and by
// the row's data source.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvik::conf {

class TTagGrid;

// The kind of editor of a cell in a data row.
enum class TCellEditor {
    Text,    // typed directly
    Combo,   // a drop-down list (typing stays possible)
    Browse,  // the "Обзор" button (OPC DA item, OPC UA node)
    Fixed,   // column 0: not edited
};

TCellEditor CellEditorKind(const TTagGrid& grid, int row, int col);

// The item list of the drop-down editor of a cell, built anew at every drop-down.
std::vector<std::string> CellEditorItems(const TTagGrid& grid, int row, int col);

}  // namespace tarvik::conf
