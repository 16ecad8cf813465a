// The bodies of the diagnostic pages, the watchdog document and the test hooks. Each page
// builder appends its body lines; the router puts the head and footer around them. Queries are
// the decoded query string, used whole.
#pragma once

#include <string>

#include "web/diagnostic/diag_html.h"

namespace tarvik::web {

// Current measurements (signals false) or signals (true), filtered by "p_ti=<group>".
void Web_current_values_page(bool signals, const std::string& query, TLines& lines);
// The event journal and the archive report of the day that "p_year=", "p_mounth=" and
// "p_day=" choose (today by default). An impossible date throws.
void Web_journal_page(const std::string& query, TLines& lines);
void Web_archive_report_page(const std::string& query, TLines& lines);
// The current alarms.
void Web_alarms_page(TLines& lines);

// Connections of the IEC 104 station and of the Modbus TCP slave, the listeners for devices in
// TCP client mode; the Modbus devices page has no body.
void Web_iec104_clients_page(TLines& lines);
void Web_modbus_slave_clients_page(TLines& lines);
void Web_modbus_listeners_page(TLines& lines);
inline void Web_modbus_devices_page(TLines&) {}

// Whether the query switches something on log.php (it then needs the password).
bool Log_switch_request(const std::string& query);
// Applies the switch the query names, then shows every switch and the timer status lines.
void Web_log_switches_page(const std::string& query, TLines& lines);
// Life counters of the loops and threads, and the locks held.
void Web_life_page(TLines& lines);
// The watchdog document (JSON, ASCII only): OPC UA client and plug-in counters and the value
// of the tag that the query names.
void Web_watchdog_json(const std::string& query, TLines& lines);

// Test hooks. The tag is named by the whole query.
void Web_test_exception();
void Web_enter_tag_lock(const std::string& query);
void Web_leave_tag_lock(const std::string& query);
void Web_leave_all_tag_locks();
void Web_simulate_plugin_hang();

}  // namespace tarvik::web
