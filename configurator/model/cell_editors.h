// Which editor a cell of the tag table gets and what its drop-down list holds, by column and by
// the row's data source.
#pragma once

#include <cstdint>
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

// The index (1 to count) of the project's OPC UA server connection named exactly `name`; 0 when
// none (the "Обзор" of an OPC UA tag and the OPC UA dialogs).
std::int32_t Find_OPC_UA_server_index(const std::string& name);

}  // namespace tarvik::conf
