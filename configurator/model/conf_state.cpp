#include "configurator/model/conf_state.h"

#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/plugin_host/plugin_host.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"
#include "platform/home.h"

namespace tarvik::conf {

const char* const kBaseSources[5] = {"OPC", "Константа", "ModBus", "OPC UA", "mqtt"};

TConfState& ConfState() {
    static TConfState state;
    return state;
}

std::string ReloadProject() {
    TConfState& st = ConfState();
    st.Read_result = core::Read_project_file();
    // A damaged or cut-off file opens with what was read; saving it would drop the rest, so the
    // first save asks first.
    st.Ask_before_replace = false;
    const core::TProjectReadResult& r = st.Read_result;
    if (!r.found || (!r.error && r.eof_row == 0)) return {};
    st.Ask_before_replace = true;
    const std::string where = r.error ? "в строке " + std::to_string(r.line) + " (" + r.message + ")"
                                      : "в разделе " + std::to_string(r.eof_row) + ": файл закончился";
    return "Файл проекта повреждён, чтение остановлено " + where +
           ". Открыто то, что прочитано; перед первым сохранением конфигуратор спросит, заменить ли файл.";
}

std::string StartConfigurator(const std::filesystem::path& home) {
    TConfState& st = ConfState();
    st = TConfState{};
    st.home = home;
    plat::SetHomeDir(home);
    std::error_code ec;
    st.Linux_target = std::filesystem::exists(home / "forlinux.txt", ec);
    st.Show_ps_ro = std::filesystem::exists(home / "ro.txt", ec);
    st.Page_folder = home / "html";
    st.Scheme_folder = home / "SVG";

    links::SetPluginNames();
    core::Project_writer_role = core::TProjectWriterRole::Configurator;
    core::Project_utf8 = st.Linux_target;
    core::Project_file_name = (home / "main.gpr").string();
    // The OPC UA server port of a project that has no file yet; a project file gives its own.
    core::ProjectSettings().OpcUa_port = kDefaultOpcUaPort;
    const std::string damage = ReloadProject();

    // The Modbus devices of the data-source editors.
    if (std::filesystem::exists(home / "Modbus.cfg", ec)) modbus::Load_Modbus_cfg(home / "Modbus.cfg");

    for (const char* s : kBaseSources) st.Sources.emplace_back(s);
    for (std::int32_t n = 1; n <= links::kPluginSlots; ++n) {
        links::LoadPlugin(n);
        const links::TDll_plugins& slot = links::PluginSlots().Dll_plugins[n];
        st.Sources.push_back(slot.is_init ? slot.Name : std::string("error"));
    }
    return damage;
}

void StopConfigurator() {
    links::ReleasePlugins();
    core::Store().Reset();
    core::ProjectSettings().Reset();
    modbus::MB().Reset();
    core::Project_utf8 = false;
    ConfState() = TConfState{};
}

}  // namespace tarvik::conf
