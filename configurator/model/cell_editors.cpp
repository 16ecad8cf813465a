#include "configurator/model/cell_editors.h"

#include <algorithm>
#include <mutex>

#include "configurator/model/conf_state.h"
#include "configurator/model/opc_pick.h"
#include "configurator/model/tag_grid.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/plugin_host/plugin_host.h"
#include "modbus/model.h"

namespace tarvik::conf {
namespace {

template <class T, class Fn>
void ForUsed(const std::vector<T>& table, std::int32_t count, Fn fn) {
    const std::int32_t n = std::min<std::int32_t>(count, static_cast<std::int32_t>(table.size()) - 1);
    for (std::int32_t i = 1; i <= n; ++i) fn(table[static_cast<std::size_t>(i)]);
}

std::vector<std::string> MqttBrokers() {
    const core::TProjectSettings& ps = core::ProjectSettings();
    std::vector<std::string> items;
    ForUsed(ps.Mqtt_brokers, ps.Mqtt_broker_count,
            [&](const core::Tmqtt_poll& b) { items.push_back(b.Name); });
    return items;
}

std::vector<std::string> ModbusDevices() {
    const modbus::TModbusTables& mb = modbus::MB();
    std::vector<std::string> items;
    ForUsed(mb.ModBus_dev, mb.Kol_ModBus_dev, [&](const modbus::TModBus_dev& d) { items.push_back(d.Name); });
    return items;
}

std::vector<std::string> ModbusTags(const std::string& device) {
    std::vector<std::string> items = {"Alarm"};
    const modbus::TModbusTables& mb = modbus::MB();
    ForUsed(mb.ModBus_dev, mb.Kol_ModBus_dev, [&](const modbus::TModBus_dev& d) {
        if (d.Name != device) return;
        ForUsed(d.Group_of_REG, d.Kol_Groups_REG_MB, [&](const modbus::TREG_MB& g) {
            const std::int32_t n = std::min(g.Kol_TagS, modbus::kMaxTagsInGroup);
            for (std::int32_t k = 1; k <= n; ++k) items.push_back(g.TagS[k].Name_Tag);
        });
    });
    return items;
}

}  // namespace

TCellEditor CellEditorKind(const TTagGrid& grid, int row, int col) {
    if (col == 0) return TCellEditor::Fixed;
    const std::string& source = grid.Cell(row, 2);
    const bool plugin = links::IsPluginName(source);
    switch (col) {
        case 2:
            return TCellEditor::Combo;
        case 3:
            return source == "OPC UA" ? TCellEditor::Browse : TCellEditor::Text;
        case 4:
            return source == "OPC" || source == "OPC UA" || source == "ModBus" || source == "mqtt" || plugin
                       ? TCellEditor::Combo
                       : TCellEditor::Text;
        case 5:
            if (source == "OPC" || source == "OPC UA") return TCellEditor::Browse;
            return source == "ModBus" || plugin ? TCellEditor::Combo : TCellEditor::Text;
        case 6:
            return source == "OPC" || source == "OPC UA" ? TCellEditor::Browse : TCellEditor::Text;
        case 8:
        case 11:
        case 12:
        case 13:
        case 15:
        case 16:
        case 20:
        case 25:
        case 26:
        case 50:
        case 32:
            return TCellEditor::Combo;
        default:
            return IsYesNoColumn(col) ? TCellEditor::Combo : TCellEditor::Text;
    }
}

std::vector<std::string> CellEditorItems(const TTagGrid& grid, int row, int col) {
    if (CellEditorKind(grid, row, col) != TCellEditor::Combo) return {};
    if (IsYesNoColumn(col)) return kYesNo;
    const std::string& source = grid.Cell(row, 2);
    switch (col) {
        case 2:
            return ConfState().Sources;
        case 4: {
            if (source == "OPC") return Opc_da_server_items(grid.Cell(row, 3));
            if (source == "OPC UA") {
                const core::TProjectSettings& ps = core::ProjectSettings();
                std::vector<std::string> items;
                ForUsed(ps.OpcUa_clients, ps.OpcUa_client_count,
                        [&](const core::TOPCUA_clienst_drivers& c) { items.push_back(c.Name); });
                return items;
            }
            if (source == "ModBus") return ModbusDevices();
            if (source == "mqtt") return MqttBrokers();
            return links::PluginDeviceNames(links::GetPluginNumberByName(source));
        }
        case 5:
            if (source == "ModBus") return ModbusTags(grid.Cell(row, 4));
            return links::PluginTagNames(links::GetPluginNumberByName(source), grid.Cell(row, 4));
        case 8:
            return kSlaveTypes;
        case 11:
            return kTsInfoTypes;
        case 13:
            return kType4xxx;
        case 15:
            return kDiskrAnalog;
        case 16:
            return kUpravlenie;
        case 25:
            return kImportance;
        case 26:
            return kRetransTypes;
        case 32:
            return MqttBrokers();
        case 12:
        case 50: {
            std::vector<std::string> items;
            for (int r = 1; r < grid.RowCount(); ++r) items.push_back(grid.Cell(r, 1));
            return items;
        }
        case 20: {
            // Scripts run on a change of a tag's value: DWScript, then Lua.
            const core::TStore& st = core::Store();
            std::lock_guard lock(core::ProjectEditLock());
            std::vector<std::string> items;
            ForUsed(st.Dws_scripts, st.Dws_script_count, [&](const core::TUser_scripts& s) {
                if (s.Sposob_zapusk == 1) items.push_back(s.Name_s);
            });
            ForUsed(st.Lua_scripts, st.Lua_script_count, [&](const core::TLUA_scripts& s) {
                if (s.Sposob_zapusk == 1) items.push_back(s.Name_s);
            });
            return items;
        }
        default:
            return {};
    }
}

std::int32_t Find_OPC_UA_server_index(const std::string& name) {
    const core::TProjectSettings& ps = core::ProjectSettings();
    const std::int32_t n =
        std::min<std::int32_t>(ps.OpcUa_client_count, static_cast<std::int32_t>(ps.OpcUa_clients.size()) - 1);
    for (std::int32_t i = 1; i <= n; ++i)
        if (ps.OpcUa_clients[static_cast<std::size_t>(i)].Name == name) return i;
    return 0;
}

}  // namespace tarvik::conf
