// The register groups of one Modbus device as the device parameters dialog edits them, and the
// tag table of one group as the group's tag editor shows it: 8 text columns (column 0 unused,
// row 0 the headings), filled from the group's tags, generated from a start register and a
// length, checked on OK and stored back into the group. The groups live in the Modbus master's
// device model (modbus/model.h) and are changed there at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "modbus/model.h"

namespace tarvik::conf {

constexpr std::int32_t kMaxGroupsOfDevice = 40;
constexpr std::int32_t kMaxRequestLength = 125;

// The names of the editor's drop-down cells, index = code.
extern const std::vector<std::string> kWordTypes;   // "UINT16" .. "FLOAT32", Type_4xxx 0..5
extern const std::vector<std::string> kWordOrders;  // Rasp_WORDS_r 1 and 2
extern const std::vector<std::string> kInversions;  // Invers 1 "Нет", 2 "Да"

using TEditorRow = std::array<std::string, 8>;

// The tag editor's grid: rows[0] holds the headings, rows[k] tag row k.
struct TTagEditorGrid {
    std::vector<TEditorRow> rows = std::vector<TEditorRow>(7);

    // Rewrites the headings of columns 1..7 for a group kind (Type_OF_REG); kind 5 keeps
    // columns 4..7 of the table's own kind-5 headings.
    void SetHeadings(std::int32_t kind);
    // The cell editor of a cell: 0 none, 1 data type, 2 word order, 3 inversion.
    static int DropDownOf(std::int32_t kind, int column);
    // A typed text as the cell keeps it: a register, a bit number or a multiplier or offset that
    // is no number loses its last character.
    static std::string Typed(std::int32_t kind, int column, std::string text);

    // Row commands; `current` is the current row (from 1).
    void AddRow(std::int32_t kind);
    void InsertRow(int current);
    void DeleteRow(int current);

    // "Сгенерировать тэги": tag rows for registers start..start+length-1 of kind `kind`, named
    // after `groupName`; format is a kWordTypes name, wordOrder a kWordOrders name.
    void Generate(std::int32_t kind, const std::string& groupName, std::int32_t start, std::int32_t length,
                  const std::string& format, const std::string& wordOrder);

    // The checks on OK: the warnings to show, one after the other, and the request length grown
    // so that the second word of a two-register tag at the group's end is read.
    struct TCheck {
        std::vector<std::string> warnings;
        std::int32_t length = 0;
    };
    TCheck CheckOnOk(std::int32_t start, std::int32_t length) const;

    // The group's tags into the rows (the editor's fill before it is shown).
    void FromGroup(const modbus::TREG_MB& group);
    // The rows that are tags (a name and an integer register) into the group's tags, at most
    // kMaxTagsInGroup; returns how many tag rows were left out. `adding` chooses the codes of a
    // new group for cells that name no code.
    std::int32_t ToGroup(modbus::TREG_MB& group, bool adding) const;
};

// What the tag editor gives back after OK.
struct TGroupEdit {
    std::string name;
    std::int32_t takt = 1;
    std::int32_t start = 1;
    std::int32_t length = 120;
    std::int32_t kind = -1;  // the checked radio button, -1 none
    TTagEditorGrid grid;
};

// The device's group list lines: the name, or "(Через <divisor>) <name>" for a divisor above 1.
std::vector<std::string> Group_list_lines(const modbus::TModBus_dev& device);

// Group commands of the device parameters dialog on device `device`.
// The editor's start for "Добавить группу регистров": "" and the group K + 1 prepared (kind 0),
// or "Много групп" when the device has 40 groups already (nothing changes).
std::string Prepare_new_group(modbus::TModBus_dev& device, TGroupEdit& edit);
// After OK of the editor: group K + 1 is appended. The text to show when tag rows were left out
// ("" otherwise).
std::string Add_group(modbus::TModBus_dev& device, const TGroupEdit& edit);
// The editor's start for "Редактировать " of group g (from 1).
TGroupEdit Group_edit_of(const modbus::TModBus_dev& device, std::int32_t g);
std::string Edit_group(modbus::TModBus_dev& device, std::int32_t g, const TGroupEdit& edit);
// "Удалить": the last group moves into place g with its poll divisor.
void Delete_group(modbus::TModBus_dev& device, std::int32_t g);
// "Такт опроса".
std::int32_t Group_takt(const modbus::TModBus_dev& device, std::int32_t g);
void Set_group_takt(modbus::TModBus_dev& device, std::int32_t g, std::int32_t takt);

}  // namespace tarvik::conf
