#include "configurator/model/tag_grid.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <unordered_map>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/store_text.h"
#include "links/plugin_host/plugin_host.h"
#include "platform/rtl/codepage.h"
#include "platform/rtl/numbers.h"

namespace tarvik::conf {

const char* const kColumnTitles[kGridColumns] = {
    "",
    "Имя переменной",
    "Источник данных",
    "Имя компьютера",
    "ОРС-сервер (Устройтво Modbus)",
    "ОРС-тэг (Modbus-тэг)",
    "Обзор",
    "Русское название",
    "Тип Slave",
    "Адрес",
    "Адрес ТУ",
    "Тип инф. ТС",
    "Инверсн. тэг",
    "Тип для Modbus",
    "Формула",
    "Тип",
    "Управление",
    "Архивиров. в журнал",
    "Архивиров. через интервал",
    "Резервн. колонка",
    "Скрипт при изменении",
    "Нижн. аварийный",
    "Нижн. предупр.",
    "Верх. предупр.",
    "Верх. аварийный",
    "Важность",
    "Ретрансл.",
    "Логич устр-во",
    "Логич узел",
    "Объект",
    "Логич узел ТУ",
    "Объект ТУ",
    "mqtt-брокер(pub)",
    "Topic(pub)",
    "Payload true",
    "Payload false",
    "Группа",
    "Ед. измер",
    "Апертура",
    "Квитир 0",
    "Квитир 1",
    "Текст 0",
    "Текст 1",
    "Подгруппа",
    "Архив. БД",
    "В БД по изменению",
    "Дребезг, сек",
    "Дребезг, кол-во",
    "Имя в группе",
    "Формат",
    "Тэг для ТУ",
    "Архив дискр",
    "Арх не чаще",
};

const std::vector<std::string> kSlaveTypes = {"ТС (1xxxx)", "ТИ (4xxxx)", "0xxxx Modbus"};
const std::vector<std::string> kTsInfoTypes = {"<30> Одноэлем. инф.", "<31> Двухэлем. инф. один тэг",
                                               "<31> Двухэлем. инф. из двух тэгов"};
const std::vector<std::string> kType4xxx = {
    "Unsigned integer 16",     "integer 16", "Unsigned integer 32", "integer 32", "16O", "float32 (Real32)",
    "float32 (байты наоборот)"};
const std::vector<std::string> kDiskrAnalog = {"Неопределенная", "Дискретная", "Аналоговая"};
const std::vector<std::string> kUpravlenie = {"Нет", "Есть с диалогом", "Без диалога"};
const std::vector<std::string> kYesNo = {"Нет", "Да"};
const std::vector<std::string> kImportance = {"Нет", "Событие", "Предупреждение", "Авария"};
const std::vector<std::string> kRetransTypes = {"МЭК и ModBus", "МЭК-104", "ModBus"};

bool IsYesNoColumn(int column) {
    switch (column) {
        case 17:
        case 18:
        case 19:
        case 39:
        case 40:
        case 44:
        case 45:
        case 51:
            return true;
        default:
            return false;
    }
}

namespace {

using core::Tx2;

constexpr int kMaxRows = core::kMaxTags;

const std::string& YesNo(bool v) {
    return kYesNo[v ? 1 : 0];
}
bool IsYes(const std::string& s) {
    return s == "Да";
}

// The display text of a source kind; "" for a kind the grid does not show.
std::string SourceText(std::uint8_t slot) {
    switch (slot) {
        case core::kSlotOpcDa:
            return kBaseSources[0];
        case core::kSlotInternal:
            return kBaseSources[1];
        case core::kSlotModbus:
            return kBaseSources[2];
        case core::kSlotOpcUaClient:
            return kBaseSources[3];
        case core::kSlotMqtt:
            return kBaseSources[4];
        default:
            break;
    }
    if (slot >= core::kSlotPlugin1 && slot <= core::kSlotPlugin5)
        return links::PluginSlots().Dll_plugins[slot - links::kPluginSlotKindBase].Name;
    return {};
}

// The source kind of a column 2 text; `keep` when the text names none.
std::uint8_t SourceKind(const std::string& text, std::uint8_t keep) {
    if (text.empty()) {
        // A tag of a kind the grid does not show (an INI file) keeps it; a new row is OPC.
        if (keep != 0 && SourceText(keep).empty()) return keep;
        return core::kSlotOpcDa;
    }
    if (text == kBaseSources[0]) return core::kSlotOpcDa;
    if (text == kBaseSources[1]) return core::kSlotInternal;
    if (text == kBaseSources[2]) return core::kSlotModbus;
    if (text == kBaseSources[3]) return core::kSlotOpcUaClient;
    if (text == kBaseSources[4]) return core::kSlotMqtt;
    if (links::IsPluginName(text)) {
        const std::int32_t n = links::GetPluginNumberByName(text);
        if (n > 0) return static_cast<std::uint8_t>(links::kPluginSlotKindBase + n);
    }
    return keep;
}

int IndexOf(const std::vector<std::string>& items, const std::string& text) {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

std::string AddressText(std::int32_t a) {
    return a < 1 ? std::string() : rtl::IntToStr(a);
}

void FillSlaveColumns(TTagRow& row, int kind, core::TMBConnections& m) {
    auto& c = row.cells;
    if (kind == 0) {
        c[8] = kSlaveTypes[2];
        c[9] = rtl::IntToStr(m.Nomer_Reg);
    } else if (kind == 1) {
        c[8] = kSlaveTypes[0];
        c[9] = rtl::IntToStr(m.Nomer_Reg);
        c[10] = AddressText(m.ADDR_TU_IEC104);
        if (m.Type_Inf_TS < 1) m.Type_Inf_TS = 1;
        if (m.Type_Inf_TS <= 3) c[11] = kTsInfoTypes[static_cast<std::size_t>(m.Type_Inf_TS - 1)];
        c[12] = m.Name_Perem_Invers;
    } else {
        c[8] = kSlaveTypes[1];
        c[9] = rtl::IntToStr(m.Nomer_Reg);
        if (m.Type4xxx >= 0 && m.Type4xxx < static_cast<int>(kType4xxx.size()))
            c[13] = kType4xxx[static_cast<std::size_t>(m.Type4xxx)];
        c[10] = AddressText(m.ADDR_TU_IEC104);
    }
}

// Appends a row to a slave map: count + 1, length count + 5.
core::TMBConnections& AppendMapRow(std::vector<core::TMBConnections>& map, std::int32_t& count) {
    ++count;
    map.resize(static_cast<std::size_t>(count) + 5);
    map[static_cast<std::size_t>(count)] = core::TMBConnections{};
    return map[static_cast<std::size_t>(count)];
}

}  // namespace

THiddenTagFields THiddenTagFields::From(const Tx2& t) {
    THiddenTagFields h;
    h.slot = t.slot;
    h.Text = t.GetText();
    h.here = t.here;
    h.font = t.font;
    h.StrINFILE = t.StrINFILE;
    h.maxLength = t.maxLength;
    h.Index = t.Index;
    h.min = t.min;
    h.max = t.max;
    h.y2 = t.y2;
    h.Rezerv2 = t.Rezerv2;
    h.Rezerv3 = t.Rezerv3;
    h.Rezerv4 = t.Rezerv4;
    h.Rezerv5 = t.Rezerv5;
    h.Rezerv6 = t.Rezerv6;
    h.Rezervfloat1 = t.Rezervfloat1;
    h.Rezervfloat2 = t.Rezervfloat2;
    h.Rezervfloat3 = t.Rezervfloat3;
    h.StrRezerv1 = t.StrRezerv1;
    h.StrRezerv2 = t.StrRezerv2;
    h.StrRezerv3 = t.StrRezerv3;
    h.Reg_Name = t.Reg_Name;
    h.Ar_Zn_period = t.Ar_Zn_period;
    h.Ar_Ed_Perid = t.Ar_Ed_Perid;
    h.IEC_Type_Invers = t.IEC_Type_Invers;
    h.IEC_Type_TS = t.IEC_Type_TS;
    h.MB_Type4xxxx = t.MB_Type4xxxx;
    return h;
}

void THiddenTagFields::To(Tx2& t) const {
    t.slot = slot;
    t.UpdateValue([&](Tx2& x) { x.Text = Text; });
    t.here = here;
    t.font = font;
    t.StrINFILE = StrINFILE;
    t.maxLength = maxLength;
    t.Index = Index;
    t.min = min;
    t.max = max;
    t.y2 = y2;
    t.Rezerv2 = Rezerv2;
    t.Rezerv3 = Rezerv3;
    t.Rezerv4 = Rezerv4;
    t.Rezerv5 = Rezerv5;
    t.Rezerv6 = Rezerv6;
    t.Rezervfloat1 = Rezervfloat1;
    t.Rezervfloat2 = Rezervfloat2;
    t.Rezervfloat3 = Rezervfloat3;
    t.StrRezerv1 = StrRezerv1;
    t.StrRezerv2 = StrRezerv2;
    t.StrRezerv3 = StrRezerv3;
    t.Reg_Name = Reg_Name;
    t.Ar_Zn_period = Ar_Zn_period;
    t.Ar_Ed_Perid = Ar_Ed_Perid;
    t.IEC_Type_Invers = IEC_Type_Invers;
    t.IEC_Type_TS = IEC_Type_TS;
    t.MB_Type4xxxx = MB_Type4xxxx;
}

const std::string& TTagGrid::Cell(int row, int col) const {
    static const std::string kEmpty;
    if (row < 1 || row > static_cast<int>(rows.size()) || col < 0 || col >= kGridColumns) return kEmpty;
    return rows[static_cast<std::size_t>(row - 1)].cells[static_cast<std::size_t>(col)];
}

void TTagGrid::SetCell(int row, int col, const std::string& text) {
    if (row < 1 || row > static_cast<int>(rows.size()) || col < 0 || col >= kGridColumns) return;
    auto& cells = rows[static_cast<std::size_t>(row - 1)].cells;
    if (cells[static_cast<std::size_t>(col)] == text) return;
    cells[static_cast<std::size_t>(col)] = text;
    if (col == 1) cells[0] = text;
    MarkChanged();
}

void TTagGrid::MarkChanged() {
    ConfState().MarkChanged();
}

void TTagGrid::Fill_tag_grid() {
    core::TStore& st = core::Store();
    std::lock_guard lock(core::ProjectEditLock());
    const std::int32_t total = std::clamp(st.Total, 0, core::kMaxTags);
    rows.clear();
    rows.resize(total == 0 ? 2 : static_cast<std::size_t>(total));
    for (auto* map : {&st.Map1, &st.TS_map, &st.TIT_map})
        for (auto& m : *map) m.if_find = false;

    for (std::int32_t n = 1; n <= total; ++n) {
        const Tx2& t = st.Tags[n];
        TTagRow& row = rows[static_cast<std::size_t>(n - 1)];
        auto& c = row.cells;
        row.hidden = THiddenTagFields::From(t);
        c[0] = c[1] = t.perem.Get();
        c[2] = SourceText(t.slot);
        c[3] = t.Path;
        c[4] = t.AppName;
        c[5] = t.TopicName;
        c[7] = t.Rus_name;
        c[14] = t.ItemName;
        c[20] = t.Script;
        c[15] = t.diskr_perem ? kDiskrAnalog[1] : t.analog_perem ? kDiskrAnalog[2] : kDiskrAnalog[0];
        c[16] = t.Upravlenie == 1 ? kUpravlenie[1] : t.Upravlenie == 2 ? kUpravlenie[2] : kUpravlenie[0];
        c[17] = YesNo(t.Arch_Ghurnal);
        c[18] = YesNo(t.Arch_Interval);
        c[19] = YesNo(t.Arch_Izmen);
        c[25] = t.importance >= 1 && t.importance <= 3 ? kImportance[static_cast<std::size_t>(t.importance)]
                                                       : kImportance[0];
        c[26] = t.Napravl_retrans_IEC_or_ModBus == 2   ? kRetransTypes[2]
                : t.Napravl_retrans_IEC_or_ModBus == 1 ? kRetransTypes[1]
                                                       : kRetransTypes[0];
        c[21] = rtl::FloatToStr(t.LoLoLevel);
        c[22] = rtl::FloatToStr(t.LoLevel);
        c[23] = rtl::FloatToStr(t.HiLevel);
        c[24] = rtl::FloatToStr(t.HiHiLevel);
        c[27] = t.iec61850_logic_dev;
        c[28] = t.iec61850_logic_node;
        c[29] = t.iec61850_data;
        c[30] = t.iec61850_logic_node_w;
        c[31] = t.iec61850_data_w;
        c[32] = t.mqtt_pub;
        c[33] = t.mqtt_topic_pub;
        c[34] = t.mqtt_payload_true;
        c[35] = t.mqtt_payload_false;
        c[36] = t.Obj_Rus_Name;
        c[37] = t.unit_of_measure;
        c[38] = rtl::FloatToStr(t.Apertura);
        c[39] = YesNo(t.Kvitir0);
        c[40] = YesNo(t.Kvitir1);
        c[41] = t.Text0;
        c[42] = t.Text1;
        c[43] = t.Pod_Group;
        c[44] = YesNo(t.archiv_to_bd);
        c[45] = YesNo(t.archiv_to_bd_on_changing);
        c[51] = YesNo(t.archiv_to_bd_TS);
        c[46] = rtl::IntToStr(t.drebezg.Second);
        c[47] = rtl::IntToStr(t.drebezg.permiss_Count_of_operation);
        c[48] = t.name_in_group;
        c[49] = t.format_v;
        c[50] = t.Tag_for_TU;
        c[52] = rtl::FloatToStr(t.Arhivir_not_often);

        // Direct path: the map row the tag points at, when it still names the tag.
        if (t.x1 > 0) {
            int kind = 0;
            for (auto* map : {&st.Map1, &st.TS_map, &st.TIT_map}) {
                const std::int32_t count = kind == 0   ? st.Map1_count
                                           : kind == 1 ? st.TS_map_count
                                                       : st.TIT_map_count;
                if (t.x1 <= count && t.x1 < static_cast<std::int32_t>(map->size())) {
                    core::TMBConnections& m = (*map)[static_cast<std::size_t>(t.x1)];
                    if (m.Name_Perem == c[1]) {
                        FillSlaveColumns(row, kind, m);
                        m.if_find = true;
                    }
                }
                ++kind;
            }
        }
    }

    // Search path: map rows not found directly go to the first row of their name.
    std::unordered_map<std::string, std::size_t> firstRow;
    for (std::size_t r = rows.size(); r-- > 0;)
        if (!rows[r].cells[1].empty()) firstRow[rows[r].cells[1]] = r;
    int kind = 0;
    for (auto* map : {&st.Map1, &st.TS_map, &st.TIT_map}) {
        const std::int32_t count = kind == 0 ? st.Map1_count : kind == 1 ? st.TS_map_count : st.TIT_map_count;
        for (std::int32_t i = 1; i <= count && i < static_cast<std::int32_t>(map->size()); ++i) {
            core::TMBConnections& m = (*map)[static_cast<std::size_t>(i)];
            if (m.if_find) continue;
            const auto it = firstRow.find(m.Name_Perem);
            if (it != firstRow.end()) FillSlaveColumns(rows[it->second], kind, m);
        }
        ++kind;
    }
}

void TTagGrid::Add_tag_row(std::int32_t number) {
    TTagRow row;
    row.cells[0] = row.cells[1] = "NewTag" + rtl::IntToStr(number);
    if (!rows.empty()) {
        const auto& above = rows.back().cells;
        for (int col : {2, 3, 4, 49})
            row.cells[static_cast<std::size_t>(col)] = above[static_cast<std::size_t>(col)];
        if (row.cells[49].empty()) row.cells[49] = "7:2:N";
    }
    rows.push_back(std::move(row));
    MarkChanged();
}

void TTagGrid::Insert_row_at_cursor(int current) {
    if (current < 1 || current > static_cast<int>(rows.size())) current = static_cast<int>(rows.size()) + 1;
    TTagRow row;
    if (current >= 2) {
        const auto& above = rows[static_cast<std::size_t>(current - 2)].cells;
        row.cells[2] = above[2];
        row.cells[4] = above[4];
    }
    rows.insert(rows.begin() + (current - 1), std::move(row));
    MarkChanged();
}

void TTagGrid::Delete_tag_row(int current) {
    if (rows.empty() || current < 1 || current > static_cast<int>(rows.size())) return;
    rows.erase(rows.begin() + (current - 1));
    MarkChanged();
}

void TTagGrid::Move_row(int from, int to) {
    const int n = static_cast<int>(rows.size());
    if (from < 1 || from > n || to < 1 || to > n || from == to) return;
    TTagRow row = std::move(rows[static_cast<std::size_t>(from - 1)]);
    rows.erase(rows.begin() + (from - 1));
    rows.insert(rows.begin() + (to - 1), std::move(row));
    MarkChanged();
}

TSaveOutcome TTagGrid::StoreRows() {
    TSaveOutcome out;
    core::TStore& st = core::Store();

    // Final names first, so that inverse and command tags can name them too.
    std::vector<std::string> finals(rows.size());
    std::unordered_map<std::string, std::string> finalOf;  // typed name -> stored name
    std::int32_t kept = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string& typed = rows[r].cells[1];
        if (typed.empty()) continue;
        if (kept == kMaxRows) {
            ++out.dropped;
            continue;
        }
        ++kept;
        finals[r] = Fix_state_suffix(Translit(typed, false));
        finalOf.emplace(typed, finals[r]);
    }
    auto finalName = [&](const std::string& typed) {
        const auto it = finalOf.find(typed);
        return it == finalOf.end() ? typed : it->second;
    };

    std::lock_guard lock(core::ProjectEditLock());
    st.Total = 0;
    st.Map1_count = st.TS_map_count = st.TIT_map_count = 0;
    st.Map1.assign(5, core::TMBConnections{});
    st.TS_map.assign(5, core::TMBConnections{});
    st.TIT_map.assign(5, core::TMBConnections{});

    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (finals[r].empty()) continue;
        auto& c = rows[r].cells;
        const std::int32_t n = ++st.Total;
        Tx2& t = st.Tags[n];
        rows[r].hidden.To(t);
        c[0] = c[1] = finals[r];
        if (!c[12].empty()) c[12] = finalName(c[12]);
        if (!c[50].empty()) c[50] = finalName(c[50]);

        t.MB_NomerReg = -1;
        t.MB_TypeReg = -1;
        t.x1 = 0;
        t.y1 = 0;
        t.perem = finals[r];
        t.slot = SourceKind(c[2], rows[r].hidden.slot);
        t.Path = c[3];
        t.AppName = c[4];
        t.TopicName = c[5];
        t.Rus_name = core::CutStrFromIndex(core::StripQuotesStarsBackticks(Replace_parentheses(c[7])), 150);
        t.ItemName = c[14];
        t.Script = c[20];
        t.diskr_perem = c[15] == kDiskrAnalog[1];
        t.analog_perem = c[15] == kDiskrAnalog[2];
        t.Upravlenie = c[16] == kUpravlenie[1] ? 1 : c[16] == kUpravlenie[2] ? 2 : 0;
        t.Arch_Ghurnal = IsYes(c[17]);
        t.Arch_Interval = IsYes(c[18]);
        t.Arch_Izmen = IsYes(c[19]);
        t.LoLoLevel = rtl::StrToFloatDef(c[21], 0);
        t.LoLevel = rtl::StrToFloatDef(c[22], 0);
        t.HiLevel = rtl::StrToFloatDef(c[23], 0);
        t.HiHiLevel = rtl::StrToFloatDef(c[24], 0);
        t.importance = std::max(0, IndexOf(kImportance, c[25]));
        t.Napravl_retrans_IEC_or_ModBus = std::max(0, IndexOf(kRetransTypes, c[26]));
        t.iec61850_logic_dev = Translit(c[27], true);
        t.iec61850_logic_node = Translit(c[28], true);
        t.iec61850_data = Translit(c[29], true);
        t.iec61850_logic_node_w = Translit(c[30], true);
        t.iec61850_data_w = Translit(c[31], true);
        t.mqtt_pub = c[32];
        t.mqtt_topic_pub = c[33];
        t.mqtt_payload_true = c[34];
        t.mqtt_payload_false = c[35];
        t.archiv_to_bd = IsYes(c[44]);
        t.archiv_to_bd_TS = IsYes(c[51]);
        t.archiv_to_bd_on_changing = IsYes(c[45]);
        // A tag archived to the database always has a group.
        if ((t.archiv_to_bd || t.archiv_to_bd_TS || t.archiv_to_bd_on_changing) && c[36].empty())
            c[36] = "Без группы";
        t.Obj_Rus_Name = c[36];
        t.unit_of_measure = c[37];
        t.Apertura = rtl::StrToFloatDef(c[38], 0);
        t.Addr_TU_for_iec101sl = rtl::StrToIntDef(c[10], 0);
        t.Kvitir0 = IsYes(c[39]);
        t.Kvitir1 = IsYes(c[40]);
        t.Text0 = c[41];
        t.Text1 = c[42];
        t.Pod_Group = c[43];
        std::int32_t debounce = rtl::StrToIntDef(c[46], 0);
        if (t.analog_perem) {
            if (debounce >= 1 && debounce <= 19) debounce = 20;
            if (debounce < 0) debounce = 0;
        }
        t.drebezg.Second = debounce;
        t.drebezg.permiss_Count_of_operation = rtl::StrToIntDef(c[47], 0);
        t.name_in_group = Translit(c[48], false);
        t.format_v = c[49];
        t.Tag_for_TU = c[50];
        t.Arhivir_not_often = rtl::StrToFloatDef(c[52], 0);

        const std::int32_t address = rtl::StrToIntDef(c[9], 0);
        const bool modbusOnly = t.Napravl_retrans_IEC_or_ModBus == 2;
        if (c[8] == kSlaveTypes[0] && address > 0) {
            core::TMBConnections& m = AppendMapRow(st.TS_map, st.TS_map_count);
            m.Nomer_Reg = address;
            m.ADDR_TU_IEC104 = rtl::StrToIntDef(c[10], 0);
            const int type = IndexOf(kTsInfoTypes, c[11]);
            if (type >= 0) m.Type_Inf_TS = t.IEC_Type_TS = type + 1;
            m.Name_Perem_Invers = c[12];
            m.Name_Perem = finals[r];
            m.Not_USE_104 = modbusOnly;
            t.x1 = st.TS_map_count;
            t.y1 = 1;
            t.MB_NomerReg = address;
            t.MB_TypeReg = 1;
        } else if (c[8] == kSlaveTypes[1]) {
            core::TMBConnections& m = AppendMapRow(st.TIT_map, st.TIT_map_count);
            m.Nomer_Reg = address;
            m.ADDR_TU_IEC104 = rtl::StrToIntDef(c[10], 0);
            const int type = IndexOf(kType4xxx, c[13]);
            if (type >= 0) m.Type4xxx = t.MB_Type4xxxx = type;
            m.Name_Perem = finals[r];
            m.Not_USE_104 = modbusOnly;
            t.x1 = st.TIT_map_count;
            t.y1 = 4;
            t.MB_NomerReg = address;
            t.MB_TypeReg = 4;
        } else if (c[8] == kSlaveTypes[2]) {
            core::TMBConnections& m = AppendMapRow(st.Map1, st.Map1_count);
            m.Nomer_Reg = address;
            m.Name_Perem = finals[r];
            t.x1 = st.Map1_count;
            t.y1 = 0;
            t.MB_NomerReg = address;
            t.MB_TypeReg = 0;
        }
    }
    out.tags = st.Total;

    // Each loaded plug-in gives its configuration text to the project.
    for (std::int32_t n = 1; n <= links::kPluginSlots; ++n)
        if (links::PluginSlots().Dll_plugins[n].is_init)
            core::ProjectSettings().Plugin_conf_str[static_cast<std::size_t>(n)] = links::GetPluginConfig(n);
    return out;
}

TSaveOutcome TTagGrid::Save_project(TConfState& state, TConfDialogs& dialogs, bool askRestart, bool utf8) {
    if (state.Ask_before_replace &&
        dialogs.Ask("Файл проекта был прочитан не полностью. Заменить его сохраняемым проектом?", false) !=
            TAnswer::Yes)
        return {};
    TSaveOutcome out = StoreRows();
    try {
        out.written = core::Write_project_file(utf8 ? 1 : 0);
        if (!out.written) dialogs.Error("Проект не сохранён: уже идёт другое сохранение");
    } catch (const std::exception& e) {
        dialogs.Error(std::string("Ошибка ") + e.what());
    }
    if (out.dropped > 0)
        dialogs.Error("Сохранено " + std::to_string(out.tags) +
                      " тегов; строки сверх этого числа не сохранены: " + std::to_string(out.dropped));
    if (!out.written) return out;
    state.Ask_before_replace = false;
    state.MarkSaved();
    if (askRestart && !state.Linux_target &&
        dialogs.Ask(
            " Перезапустить службу?\n Для этого конфигуратор должен быть запущен от имени администратора!",
            false) == TAnswer::Yes) {
        // The script is installation material; its absence is said here, /bin/sh would only
        // print it where nobody reads.
        const std::filesystem::path script = state.home / "Restart.sh";
        std::error_code ec;
        if (std::filesystem::is_regular_file(script, ec))
            dialogs.StartDetached(script.string());
        else
            dialogs.Error("Не найден файл " + script.string());
    }
    return out;
}

std::vector<std::string> TTagGrid::TitleRow() const {
    return std::vector<std::string>(std::begin(kColumnTitles), std::end(kColumnTitles));
}

std::string TTagGrid::CsvText(std::vector<std::string>* badCells) const {
    std::string text;
    auto line = [&](int r, const auto& cells) {
        for (int col = 0; col < kGridColumns; ++col) {
            const std::string& cell = cells[static_cast<std::size_t>(col)];
            if (badCells && cell.find_first_of(";\r\n") != std::string::npos)
                badCells->push_back(std::to_string(r) + ":" + std::to_string(col));
            text += cell;
            text += ';';
        }
        text += "\r\n";
    };
    line(0, TitleRow());
    for (std::size_t r = 0; r < rows.size(); ++r) line(static_cast<int>(r + 1), rows[r].cells);
    if (rtl::AnsiIsUtf8()) return text;
    std::string ansi = rtl::Utf8ToAnsi(text);
    if (rtl::AnsiToUtf8(ansi) == text) return ansi;
    return "\xEF\xBB\xBF" + text;  // the code page cannot hold every text
}

void TTagGrid::Save_table_to_csv(TConfDialogs& dialogs) const {
    std::string name = dialogs.SaveFileName("*.csv", "");
    if (name.empty()) return;
    if (name.find(".csv") == std::string::npos) name += ".csv";
    std::vector<std::string> bad;
    const std::string text = CsvText(&bad);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        dialogs.Error("Ошибка записи файла " + name);
        return;
    }
    if (!bad.empty()) {
        std::string list;
        for (const std::string& b : bad) list += (list.empty() ? "" : ", ") + b;
        dialogs.Error("Ячейки (строка:колонка) с \";\" или переводом строки не прочитаются обратно: " + list);
    }
    dialogs.Inform("Сохранено в " + name);
}

std::string Csv_field(const std::string& line, int n) {
    std::size_t pos = line.find_first_not_of(' ');
    if (pos == std::string::npos) pos = line.size();
    for (int i = 1; i < n; ++i) {
        const std::size_t semi = line.find(';', pos);
        if (semi == std::string::npos) return "0";
        pos = line.find_first_not_of(' ', semi + 1);
        if (pos == std::string::npos) pos = line.size();
    }
    if (pos >= line.size() && n > 1 && line.rfind(';') == line.size() - 1) {
        // the line ends with the separator before field n: no such field
        return "0";
    }
    const std::size_t end = line.find(';', pos);
    return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace tarvik::conf
