// The log switches page, the life page, the watchdog document and the test hooks.
#include <array>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/base/folder_path.h"
#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/service/server_ini.h"
#include "core/service/services.h"
#include "core/store/store.h"
#include "core/values/command_path.h"
#include "core/values/lock_watchdog.h"
#include "modbus/model.h"
#include "platform/home.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"
#include "web/diagnostic/diag_pages.h"
#include "web/operators/tag_functions.h"

namespace tarvik::web {
namespace {

constexpr const char* kSpacer = "    <p>  </p>";
constexpr int kPluginSlots = 5;

// One switch of log.php with a fixed key.
struct TLogSwitch {
    const char* key;
    bool (*shown)();
    bool (*get)();
    void (*set)(bool);
    const char* off_offer;  // the label while it is on
    const char* on_offer;   // the label while it is off
};

const core::TServices& S() {
    return core::Services();
}

const std::array<TLogSwitch, 6> kSwitches{{
    {"save_obmen_101", [] { return core::Store().IEC101_slave_count > 0; },
     [] { return S().iec101->ExchangeLog(); }, [](bool on) { S().iec101->SetExchangeLog(on); },
     "Отключить лог МЭК-101 slave", "Включить лог МЭК-101 slave"},
    {"save_obmen_v_file_mm_slave_1", [] { return core::ProjectSettings().MB_TCP1_enabled; },
     [] { return S().modbus_slave->ExchangeLog(); }, [](bool on) { S().modbus_slave->SetExchangeLog(on); },
     "Отключить лог Modbus-TCP slave", "Включить лог Modbus-TCP slave"},
    {"save_obmen_opc_ua_cli", [] { return core::ProjectSettings().OpcUa_client_count > 0; },
     [] { return S().links->Diagnostics().opc_ua_log; }, [](bool on) { S().links->SetOpcUaClientLog(on); },
     "Отключить лог OPC UA клиент", "Включить лог OPC UA клиент"},
    {"read_OPCUA_prinudit", [] { return core::ProjectSettings().OpcUa_client_count > 0; },
     [] { return S().links->Diagnostics().opc_ua_forced_read; },
     [](bool on) { S().links->SetOpcUaForcedRead(on); }, "Отключить Принудительное чтение OPC UA клиентом",
     "Включить Принудительное чтение OPC UA клиентом"},
    // The poll threads read the Modbus master's switch; the core's copy follows it.
    {"Save_Obmen_v_File", [] { return modbus::MB().Kol_ModBus_dev > 0; },
     [] { return modbus::MB().Save_Obmen_v_File.load(); },
     [](bool on) {
         modbus::MB().Save_Obmen_v_File = on;
         core::Save_Obmen_v_File = on;
     },
     "Отключить Лог ModBus-Master", "Включить Лог ModBus-Master"},
    {"write_to_tags", [] { return true; }, [] { return core::Write_log_enabled.load(); },
     [](bool on) { core::Write_log_enabled = on; }, "Отключить Лог записи в тэги",
     "Включить Лог записи в тэги"},
}};

const TLogSwitch& Switch(const char* key) {
    for (const TLogSwitch& s : kSwitches)
        if (std::string_view(s.key) == key) return s;
    throw std::logic_error(key);
}

std::string Button(const std::string& key, bool on, const std::string& offOffer, const std::string& onOffer) {
    return "    <a href=\"log.php?" + key + (on ? "=0" : "=1") + "\" class=\"button\">" +
           HtmlText(on ? offOffer : onOffer) + "</a>";
}

void SwitchButton(const char* key, TLines& lines) {
    const TLogSwitch& s = Switch(key);
    if (s.shown()) lines.push_back(Button(s.key, s.get(), s.off_offer, s.on_offer));
}

std::string PluginKey(int slot) {
    return "save_plg" + rtl::IntToStr(slot);
}

void SwitchPluginLog(const core::TPluginSlotDiag& slot, bool on) {
    if (!on) {
        S().links->SetPluginLog(slot.slot, false, {});
        return;
    }
    if (!core::Is_plain_file_name(slot.Name)) return;  // it names a folder beside the program
    const std::filesystem::path folder = plat::HomeDir() / ("log_" + slot.Name);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    S().links->SetPluginLog(slot.slot, true, folder.string() + "/");
}

void ReleaseTagLock(core::Tx2& tag) {
    // Whoever holds it: the holder's own release then does nothing.
    tag.section_tx.ForceReleaseIfOlderThan(-std::numeric_limits<rtl::TDateTime>::infinity());
}

core::Tx2* TagByName(const std::string& name) {
    const std::int32_t n = core::FindTagNomer(name);
    return n > 0 ? core::Store().TagAt(n) : nullptr;
}

}  // namespace

bool Log_switch_request(const std::string& query) {
    for (const TLogSwitch& s : kSwitches)
        if (query == std::string(s.key) + "=1" || query == std::string(s.key) + "=0") return true;
    for (int slot = 1; slot <= kPluginSlots; ++slot)
        if (query == PluginKey(slot) + "=1" || query == PluginKey(slot) + "=0") return true;
    return query == "read_plg_man=1";
}

void Web_log_switches_page(const std::string& query, TLines& lines) {
    const core::TLinksDiag links = S().links->Diagnostics();
    for (const TLogSwitch& s : kSwitches) {
        if (query == std::string(s.key) + "=1") s.set(true);
        if (query == std::string(s.key) + "=0") s.set(false);
    }
    for (const core::TPluginSlotDiag& slot : links.plugins) {
        if (query == PluginKey(slot.slot) + "=1") SwitchPluginLog(slot, true);
        if (query == PluginKey(slot.slot) + "=0") SwitchPluginLog(slot, false);
    }
    if (query == "read_plg_man=1") S().links->ReadPluginsManually();

    FrameA(lines);
    SwitchButton("save_obmen_101", lines);
    lines.push_back(kSpacer);
    SwitchButton("save_obmen_v_file_mm_slave_1", lines);
    lines.push_back(kSpacer);
    SwitchButton("save_obmen_opc_ua_cli", lines);
    SwitchButton("read_OPCUA_prinudit", lines);
    lines.push_back(kSpacer);
    lines.push_back("    <p>Драйверы  </p>");
    for (const core::TPluginSlotDiag& slot : S().links->Diagnostics().plugins)
        lines.push_back(Button(PluginKey(slot.slot), slot.save_plg_start, "Отключить лог " + slot.Name,
                               "Включить лог " + slot.Name));
    lines.push_back(
        "    <a href=\"log.php?read_plg_man=1\" class=\"button\">Вручную считать данные с плагинов</a>");
    lines.push_back(kSpacer);
    SwitchButton("Save_Obmen_v_File", lines);
    lines.push_back(kSpacer);
    SwitchButton("write_to_tags", lines);
    lines.push_back(kSpacer);

    lines.push_back("    <p>Время таймера: " + rtl::DateTimeToStr(core::Timer1_stamp.load()) + " шаг " +
                    rtl::IntToStr(core::Timer1_step.load()) + "</p>");
    // The date-time and the counter of this line are status cells that the server leaves at zero.
    lines.push_back("    <p>Время таймера: " + rtl::DateTimeToStr(0) +
                    " i 0 104= " + HtmlText(S().iec104->Iec104CommandStep()) + "</p>");
    lines.push_back(core::Shell().Timer1_running ? "    <p>Таймер запущен</p>"
                                                 : "    <p>Таймер не работает</p>");
}

void Web_life_page(TLines& lines) {
    FrameB(lines);
    const core::TScriptDiag scripts = S().scripts->Diagnostics();
    lines.push_back(
        "  <p>  script_thread_main_lifebit =  " + rtl::IntToStr(scripts.script_thread_main_lifebit) + "</p>");
    lines.push_back("  <p>  CurrentNumScript_thread_main =  " +
                    rtl::IntToStr(scripts.CurrentNumScript_thread_main) + "</p>");
    lines.push_back("  <p>  main_tarvik_lifebit =  " + rtl::IntToStr(core::Shell().Main_life_counter.load()) +
                    "</p>");
    const core::TStore& store = core::Store();
    for (std::int32_t n = 1; n <= store.Total; ++n) {
        const core::Tx2& tag = store.Tags[n];
        if (tag.section_tx_is_entered())
            lines.push_back("  <p>  " + rtl::IntToStr(n) + "  " + HtmlText(tag.perem.Get()) +
                            " is locked</p>");
    }
    for (std::int32_t i = 1;
         i <= store.Connector_count && i < static_cast<std::int32_t>(store.Connectors.size()); ++i) {
        const core::TDatabase_connections& c = store.Connectors[i];
        if (c.section_t_is_entered())
            lines.push_back("  <p>  " + rtl::IntToStr(i) + " section_t " + HtmlText(c.Name_c) +
                            " is locked</p>");
        if (c.section_t_for_SQLScrpts_list_is_entered())
            lines.push_back("  <p>  " + rtl::IntToStr(i) + " SQLScrpts_list " + HtmlText(c.Name_c) +
                            " is locked</p>");
    }
    const core::TLinksDiag links = S().links->Diagnostics();
    // The MQTT read threads: the same lines for each broker, headed by its name; the lines of an
    // idle thread when no broker is configured.
    std::vector<core::TMqttBrokerDiag> brokers = links.mqtt_brokers;
    const bool none = brokers.empty();
    if (none) brokers.emplace_back();
    for (const core::TMqttBrokerDiag& b : brokers) {
        if (!none) lines.push_back("  <p>  MQTT " + HtmlText(b.Name) + "</p>");
        lines.push_back("  <p>  mqtt_lifebit =  " + rtl::IntToStr(b.mqtt_lifebit) + "</p>");
        lines.push_back(b.connected ? "  <p>  MQTT_FisConnected =  true</p>" : "  <p>  MQTT_FisConnected =  false</p>");
        lines.push_back("  <p>  Last_time_Try_connect_mqtt =  " + rtl::DateTimeToStr(b.last_try_connect) + "</p>");
        lines.push_back("  <p>  Last_time_connect_mqtt =  " + rtl::DateTimeToStr(b.last_connect) + "</p>");
        lines.push_back("  <p>  mqtt_last_step =  " + rtl::IntToStr(b.last_step) + "</p>");
        if (!none && (b.buffered > 0 || b.dropped > 0))
            lines.push_back("  <p>  mqtt_publish_buffer =  " + rtl::IntToStr(b.buffered) + "  dropped =  " +
                            rtl::IntToStr(b.dropped) + "</p>");
    }
}

void Web_watchdog_json(const std::string& query, TLines& lines) {
    const core::TLinksDiag links = S().links->Diagnostics();
    std::string clients;
    for (std::size_t i = 0; i < links.opc_ua_watch_dogs.size(); ++i)
        clients += (i > 0 ? ", \"" : "\"") + rtl::IntToStr(links.opc_ua_watch_dogs[i]) + "\"";
    std::string plugins;
    for (std::size_t i = 0; i < links.plugins.size(); ++i)
        plugins += (i > 0 ? ",\"" : "\"") + rtl::IntToStr(links.plugins[i].WatchDog) + "\"";
    const core::Tx2* tag = TagByName(query);
    lines.push_back("{");
    lines.push_back("\"opc_ua_clients\":[" + clients + "],");
    lines.push_back("\"plugins\":[" + plugins + "],");
    lines.push_back("\"tag\":" + JsonText(tag ? tag->GetText() : std::string(), TJsonChars::kAscii));
    lines.push_back("}");
}

void Web_test_exception() {
    try {
        throw std::runtime_error("Тестовое исключение");
    } catch (const std::exception& e) {
        core::LogToFile3(std::string("test exception  ") + e.what(), "log_service.txt");
    }
}

void Web_enter_tag_lock(const std::string& query) {
    core::Tx2* tag = TagByName(query);
    if (!tag) return;
    // Held after the request as if its holder hung, until sbros_sect.php or the lock watchdog
    // frees it; a lease the watchdog would free is taken over, so the request never waits longer.
    tag->section_tx.Acquire(core::kLockWatchdogAge);
}

void Web_leave_tag_lock(const std::string& query) {
    if (core::Tx2* tag = TagByName(query)) ReleaseTagLock(*tag);
}

void Web_leave_all_tag_locks() {
    core::TStore& store = core::Store();
    for (std::int32_t n = 1; n <= store.Total; ++n)
        if (store.Tags[n].section_tx_is_entered()) ReleaseTagLock(store.Tags[n]);
}

void Web_simulate_plugin_hang() {
    S().links->SimulatePluginHang();
}

}  // namespace tarvik::web
