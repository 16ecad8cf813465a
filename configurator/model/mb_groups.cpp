#include "configurator/model/mb_groups.h"

#include <algorithm>

#include "modbus/modbus_cfg.h"
#include "platform/rtl/numbers.h"

namespace tarvik::conf {

using modbus::TModBus_dev;
using modbus::TREG_MB;
using modbus::TTAG_REG;

const std::vector<std::string> kWordTypes = {"UINT16", "INT16", "UINT32", "INT32", "16O", "FLOAT32"};
const std::vector<std::string> kWordOrders = {"1-е младшее, 2-е старшее", "1-е старшее, 2-е младшее"};
const std::vector<std::string> kInversions = {"Нет", "Да"};

namespace {

bool IsRegisterKind(std::int32_t kind) {
    return kind == modbus::kInputRegisters || kind == modbus::kHoldingRegisters;
}
bool IsBitKind(std::int32_t kind) {
    return kind == modbus::kCoils || kind == modbus::kDiscreteInputs;
}

int IndexOf(const std::vector<std::string>& names, const std::string& text) {
    const auto it = std::find(names.begin(), names.end(), text);
    return it == names.end() ? -1 : static_cast<int>(it - names.begin());
}

bool IsDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The register of a row: its column 3 as an integer, 0 when it is none.
std::int32_t RegisterOf(const TEditorRow& row) {
    std::int32_t r = 0;
    return rtl::TryStrToInt(row[3], r) ? r : 0;
}

bool IsTagRow(const TEditorRow& row) {
    std::int32_t r = 0;
    return !row[1].empty() && rtl::TryStrToInt(row[3], r);
}

bool IsTwoRegisterType(const std::string& name) {
    return name == "UINT32" || name == "INT32" || name == "FLOAT32";
}

std::int32_t GroupCount(const TModBus_dev& d) {
    return std::clamp(d.Kol_Groups_REG_MB, 0, static_cast<std::int32_t>(d.Group_of_REG.size()) - 1);
}

// Both group arrays hold group g.
void FitGroupArrays(TModBus_dev& d, std::int32_t g) {
    const std::size_t need = static_cast<std::size_t>(g) + 3;
    if (d.Group_of_REG.size() < need) d.Group_of_REG.resize(need);
    if (d.Takt_Oprosa.size() < need) d.Takt_Oprosa.resize(need, 1);
}

std::string LeftOutText(std::int32_t leftOut) {
    if (leftOut <= 0) return {};
    return "В группе не более " + std::to_string(modbus::kMaxTagsInGroup) + " тэгов: не сохранено строк " +
           std::to_string(leftOut);
}

}  // namespace

void TTagEditorGrid::SetHeadings(std::int32_t kind) {
    if (rows.empty()) rows.resize(1);
    TEditorRow& h = rows[0];
    h[1] = "Имя";
    h[2] = "Комментарий";
    h[3] = "Номер регистра";
    if (IsRegisterKind(kind)) {
        h[4] = "Тип данных", h[5] = "Расположение слов 32-разр.", h[6] = "Множитель", h[7] = "Смещение";
    } else if (IsBitKind(kind)) {
        h[4] = "Инверсия", h[5] = "Данные для Вкл", h[6] = "Данные для Откл", h[7] = "";
    } else if (kind == modbus::kHoldingBits) {
        h[4] = "Номер бита", h[5] = "Данные для Вкл", h[6] = "Данные для Откл", h[7] = "";
    }
}

int TTagEditorGrid::DropDownOf(std::int32_t kind, int column) {
    if (IsRegisterKind(kind)) return column == 4 ? 1 : column == 5 ? 2 : 0;
    if (IsBitKind(kind)) return column == 4 ? 3 : 0;
    return 0;
}

std::string TTagEditorGrid::Typed(std::int32_t kind, int column, std::string text) {
    const bool integer = column == 3 || (column == 4 && kind == modbus::kHoldingBits);
    const bool number = (column == 6 || column == 7) && IsRegisterKind(kind);
    double d = 0;
    while (!text.empty() && ((integer && !IsDigits(text)) || (number && !rtl::TryStrToFloat(text, d))))
        text.pop_back();
    return text;
}

void TTagEditorGrid::AddRow(std::int32_t kind) {
    rows.emplace_back();
    if (kind == modbus::kHoldingBits) rows.back() = TEditorRow{};
}

void TTagEditorGrid::InsertRow(int current) {
    if (current < 1) current = 1;
    if (static_cast<std::size_t>(current) > rows.size()) current = static_cast<int>(rows.size());
    rows.insert(rows.begin() + current, TEditorRow{});
}

void TTagEditorGrid::DeleteRow(int current) {
    if (current < 1 || static_cast<std::size_t>(current) >= rows.size()) return;
    rows.erase(rows.begin() + current);
}

void TTagEditorGrid::Generate(std::int32_t kind, const std::string& groupName, std::int32_t start,
                              std::int32_t length, const std::string& format, const std::string& wordOrder) {
    const std::int64_t base = static_cast<std::int64_t>(kind) * 100000 + start;
    length = std::max(length, 0);
    if (IsRegisterKind(kind) && IsTwoRegisterType(format)) {
        rows.resize(static_cast<std::size_t>((length + 1) / 2 + 1));
        for (std::int32_t k = 1; k <= length; k += 2) {
            TEditorRow& row = rows[static_cast<std::size_t>(k / 2 + 1)];
            row[1] = groupName + "_" + std::to_string(base + k - 1) + "_" + std::to_string(base + k);
            row[2] = "Регистр " + row[1];
            row[3] = std::to_string(static_cast<std::int64_t>(start) + k - 1);
            row[4] = format;
            row[5] = wordOrder;
        }
        return;
    }
    rows.resize(static_cast<std::size_t>(length) + 1);
    for (std::int32_t k = 1; k <= length; ++k) {
        TEditorRow& row = rows[static_cast<std::size_t>(k)];
        // Coils count as "0xxxx": the leading 1 of 100000 + register is dropped.
        row[1] = groupName + "_" +
                 (kind != 0 ? std::to_string(base + k - 1) : std::to_string(100000 + base + k - 1).substr(1));
        row[2] = "Регистр " + row[1];
        row[3] = std::to_string(static_cast<std::int64_t>(start) + k - 1);
        if (IsRegisterKind(kind)) {
            row[4] = format;
            row[5] = wordOrder;
        }
    }
}

TTagEditorGrid::TCheck TTagEditorGrid::CheckOnOk(std::int32_t start, std::int32_t length) const {
    TCheck check;
    check.length = length;
    const std::int64_t last = static_cast<std::int64_t>(start) + length - 1;
    const TEditorRow* above = nullptr;
    const TEditorRow* below = nullptr;
    std::int64_t needLast = last;  // the last register a tag of the rows reads
    std::int32_t tags = 0;
    bool unnamed = false;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const TEditorRow& row = rows[i];
        const std::int32_t r = RegisterOf(row);
        if (IsTagRow(row)) ++tags;
        if (row[1].empty() && !row[3].empty()) unnamed = true;
        if (r <= 0) continue;
        if (r > last) above = &row;
        if (r < start) below = &row;
        if (r >= start && r <= last && IsTwoRegisterType(row[4])) needLast = std::max<std::int64_t>(needLast, r + 1);
    }
    const auto outside = [](const TEditorRow& row) {
        return "Есть номер регистра " + std::to_string(RegisterOf(row)) + " " + row[1] +
               ", выходящий за диапазон опрашиваемой группы регистров";
    };
    if (above) check.warnings.push_back(outside(*above));
    if (below) check.warnings.push_back(outside(*below));
    if (needLast > last)
        check.length = static_cast<std::int32_t>(std::min<std::int64_t>(needLast - start + 1, kMaxRequestLength));
    if (tags > modbus::kMaxTagsInGroup) check.warnings.push_back("Много тэгов в группе=" + std::to_string(tags));
    if (unnamed) check.warnings.push_back(" Тэги должны иметь названия!");
    return check;
}

void TTagEditorGrid::FromGroup(const TREG_MB& group) {
    const std::int32_t n = std::clamp(group.Kol_TagS, 0, modbus::kMaxTagsInGroup);
    rows.resize(static_cast<std::size_t>(n) + 1);
    const std::int32_t kind = group.Type_OF_REG;
    for (std::int32_t k = 1; k <= n; ++k) {
        const TTAG_REG& tag = group.TagS[k];
        TEditorRow& row = rows[static_cast<std::size_t>(k)];
        row = TEditorRow{};
        row[1] = tag.Name_Tag;
        row[2] = tag.Comment_Tag;
        row[3] = std::to_string(tag.Nomer_Regist);
        if (kind == modbus::kHoldingBits) {
            row[4] = std::to_string(tag.Nomer_bita);
            row[5] = modbus::CfgBytesToText(tag.Data_for_On);
            row[6] = modbus::CfgBytesToText(tag.Data_for_Off);
        } else if (IsBitKind(kind)) {
            if (tag.Invers == 1 || tag.Invers == 2) row[4] = kInversions[static_cast<std::size_t>(tag.Invers - 1)];
            row[5] = modbus::CfgBytesToText(tag.Data_for_On);
            row[6] = modbus::CfgBytesToText(tag.Data_for_Off);
        } else if (IsRegisterKind(kind)) {
            if (tag.Type_4xxx >= 0 && tag.Type_4xxx <= 5) row[4] = kWordTypes[static_cast<std::size_t>(tag.Type_4xxx)];
            if (tag.Rasp_WORDS_r == 1 || tag.Rasp_WORDS_r == 2)
                row[5] = kWordOrders[static_cast<std::size_t>(tag.Rasp_WORDS_r - 1)];
            row[6] = rtl::FloatToStr(tag.Mnogitel);
            row[7] = rtl::FloatToStr(tag.Smeshenie);
        }
    }
}

std::int32_t TTagEditorGrid::ToGroup(TREG_MB& group, bool adding) const {
    const std::int32_t kind = group.Type_OF_REG;
    std::int32_t k = 0;
    std::int32_t leftOut = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const TEditorRow& row = rows[i];
        if (!IsTagRow(row)) continue;
        if (k == modbus::kMaxTagsInGroup) {
            ++leftOut;
            continue;
        }
        TTAG_REG& tag = group.TagS[++k];
        tag = TTAG_REG{};
        tag.Name_Tag = row[1];
        tag.Comment_Tag = row[2];
        rtl::TryStrToInt(row[3], tag.Nomer_Regist);
        tag.Mnogitel = rtl::StrToFloatDef(row[6], 1);
        tag.Smeshenie = rtl::StrToFloatDef(row[7], 0);
        const std::int32_t unnamed = adding ? 1 : 0;  // the code of a cell that names none
        if (IsRegisterKind(kind)) {
            const int type = IndexOf(kWordTypes, row[4]);
            tag.Type_4xxx = type < 0 ? 1 : type;
            const int order = IndexOf(kWordOrders, row[5]);
            tag.Rasp_WORDS_r = order < 0 ? unnamed : order + 1;
        } else {
            tag.Type_4xxx = unnamed;
            tag.Rasp_WORDS_r = unnamed;
        }
        tag.Invers = IsBitKind(kind) && row[4] == kInversions[1] ? 2 : 1;
        if (IsBitKind(kind) || kind == modbus::kHoldingBits) {
            tag.Data_for_On = modbus::CfgTextToBytes(row[5]);
            tag.Data_for_Off = modbus::CfgTextToBytes(row[6]);
        }
        if (kind == modbus::kHoldingBits)
            tag.Nomer_bita = static_cast<std::uint8_t>(std::clamp(rtl::StrToIntDef(row[4], 0), 0, 255));
    }
    group.Kol_TagS = k;
    return leftOut;
}

std::vector<std::string> Group_list_lines(const TModBus_dev& device) {
    std::vector<std::string> lines;
    for (std::int32_t g = 1; g <= GroupCount(device); ++g) {
        const TREG_MB& group = device.Group_of_REG[static_cast<std::size_t>(g)];
        const std::int32_t takt = Group_takt(device, g);
        lines.push_back(takt <= 1 ? group.Name : "(Через " + std::to_string(takt) + ") " + group.Name);
    }
    return lines;
}

std::string Prepare_new_group(TModBus_dev& device, TGroupEdit& edit) {
    const std::int32_t k = GroupCount(device);
    if (k >= kMaxGroupsOfDevice) return "Много групп";
    for (std::size_t i = 1; i < edit.grid.rows.size(); ++i) edit.grid.rows[i] = TEditorRow{};
    FitGroupArrays(device, k + 1);
    device.Group_of_REG[static_cast<std::size_t>(k + 1)].Type_OF_REG = modbus::kCoils;
    edit.kind = modbus::kCoils;
    edit.name = "REG" + std::to_string(k + 1);
    edit.grid.SetHeadings(modbus::kCoils);
    return {};
}

std::string Add_group(TModBus_dev& device, const TGroupEdit& edit) {
    const std::int32_t g = GroupCount(device) + 1;
    if (g > kMaxGroupsOfDevice) return "Много групп";
    FitGroupArrays(device, g);
    device.Kol_Groups_REG_MB = g;
    TREG_MB& group = device.Group_of_REG[static_cast<std::size_t>(g)];
    group = TREG_MB{};
    group.Type_OF_REG = edit.kind < 0 ? modbus::kCoils : edit.kind;
    group.Name = edit.name.empty() ? "Group" + std::to_string(g) : edit.name;
    group.NachReg_Xxxx = edit.start;
    group.DlinaZaprosa_Xxxx = edit.length;
    device.Takt_Oprosa[static_cast<std::size_t>(g)] = edit.takt;
    return LeftOutText(edit.grid.ToGroup(group, true));
}

TGroupEdit Group_edit_of(const TModBus_dev& device, std::int32_t g) {
    TGroupEdit edit;
    if (g < 1 || g > GroupCount(device)) return edit;
    const TREG_MB& group = device.Group_of_REG[static_cast<std::size_t>(g)];
    edit.name = group.Name;
    edit.start = group.NachReg_Xxxx;
    edit.length = group.DlinaZaprosa_Xxxx;
    edit.takt = Group_takt(device, g);
    const std::int32_t kind = group.Type_OF_REG;
    edit.kind = IsRegisterKind(kind) || IsBitKind(kind) || kind == modbus::kHoldingBits ? kind : -1;
    edit.grid.FromGroup(group);
    edit.grid.SetHeadings(kind);
    return edit;
}

std::string Edit_group(TModBus_dev& device, std::int32_t g, const TGroupEdit& edit) {
    if (g < 1 || g > GroupCount(device)) return {};
    TREG_MB& group = device.Group_of_REG[static_cast<std::size_t>(g)];
    group.Name = edit.name.empty() ? "Group" + std::to_string(g) : edit.name;
    if (edit.kind >= 0) group.Type_OF_REG = edit.kind;
    group.NachReg_Xxxx = edit.start;
    group.DlinaZaprosa_Xxxx = edit.length;
    FitGroupArrays(device, g);
    device.Takt_Oprosa[static_cast<std::size_t>(g)] = edit.takt;
    return LeftOutText(edit.grid.ToGroup(group, false));
}

void Delete_group(TModBus_dev& device, std::int32_t g) {
    const std::int32_t k = GroupCount(device);
    if (g < 1 || g > k) return;
    FitGroupArrays(device, k);
    if (g != k) {
        device.Group_of_REG[static_cast<std::size_t>(g)] = device.Group_of_REG[static_cast<std::size_t>(k)];
        device.Takt_Oprosa[static_cast<std::size_t>(g)] = device.Takt_Oprosa[static_cast<std::size_t>(k)];
    }
    device.Kol_Groups_REG_MB = k - 1;
}

std::int32_t Group_takt(const TModBus_dev& device, std::int32_t g) {
    return g >= 0 && static_cast<std::size_t>(g) < device.Takt_Oprosa.size() ? device.Takt_Oprosa[static_cast<std::size_t>(g)]
                                                                             : 0;
}

void Set_group_takt(TModBus_dev& device, std::int32_t g, std::int32_t takt) {
    if (g < 1 || g > GroupCount(device)) return;
    FitGroupArrays(device, g);
    device.Takt_Oprosa[static_cast<std::size_t>(g)] = takt;
}

}  // namespace tarvik::conf
