// The tag table's CSV import and the generation of Modbus slave addresses.
#include <fstream>
#include <iterator>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/tag_grid.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/text.h"

namespace tarvik::conf {

namespace {

constexpr int kShortLine = 16;  // lines of this many characters or fewer fill no row
constexpr int kSlaveTypeColumn = 8, kSlaveAddressColumn = 9, kGroupColumn = 36;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    return lines;
}

}  // namespace

void TTagGrid::Load_csv_lines(const std::vector<std::string>& lines) {
    // A short line yields an empty row: rows of the earlier table never mix with the new one.
    rows.assign(lines.empty() ? 0 : lines.size() - 1, TTagRow{});
    for (std::size_t r = 1; r < lines.size(); ++r) {
        if (rtl::Length(lines[r]) <= kShortLine) continue;
        auto& cells = rows[r - 1].cells;
        for (int i = 1; i <= kGridColumns; ++i) cells[static_cast<std::size_t>(i - 1)] = Csv_field(lines[r], i);
    }
    MarkChanged();
}

void TTagGrid::Load_table_from_csv(TConfDialogs& dialogs) {
    const std::string name = dialogs.OpenFileName("*.csv", "");
    if (name.empty()) return;
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) {
        dialogs.Error("Не удалось открыть файл " + name);
        return;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        dialogs.Error("Не удалось прочитать файл " + name);
        return;
    }
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
    else if (!rtl::AnsiIsUtf8())
        text = rtl::AnsiToUtf8(text);
    Load_csv_lines(SplitLines(text));
}

void TTagGrid::Generate_Modbus_slave_addresses(TConfDialogs& dialogs) {
    if (dialogs.Ask("Сгенерировать адреса для Modbus Slave? Все предыдущие адреса будут изменены.", false) !=
        TAnswer::Yes)
        return;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        auto& cells = rows[r].cells;
        cells[kSlaveTypeColumn] = kSlaveTypes[1];
        cells[kSlaveAddressColumn] = std::to_string(r + 1);
        if (cells[kGroupColumn].empty()) cells[kGroupColumn] = "Без группы";
    }
    MarkChanged();
}

}  // namespace tarvik::conf
