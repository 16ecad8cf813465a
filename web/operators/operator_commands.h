// Operator commands and settings requests of the operators' web server: commands to tags (day
// journal line, events row, command path), the change of one tag setting, the save of the
// project file and the two network settings files. The router calls them only for a user with
// the request's right.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tarvik::web {

// The decoded name=value list of a request (query and form body).
using TWebParams = std::multimap<std::string, std::string>;

// Importance of the events row of an operator command.
constexpr std::int32_t kCommandImportance = 100;

// The value of "<key>=" in the raw query (at its start or after a "&"), up to the next "&";
// `def` when the key is absent; empty when the "=" ends the text. Nothing is decoded.
std::string Web_query_param(std::string_view query, std::string_view key, std::string_view def);

// "/control.php": the raw body is the tag name, "&" and the value. The journal gets a line for
// the values "1" and "0", an archived tag an events row with operator `user`; then the value
// goes through the command path. A body without "&" or starting with it does nothing. A journal
// that cannot be written throws and the command is not sent; an events row that cannot be made
// is dropped and the command is sent.
void Web_control_command(const std::string& body, std::int32_t user);
// "/recontrol.php": the raw body is a tag name; a tag whose value text is "1" gets "0" and one
// whose value text is "0" gets "1", recorded as a command; any other tag or value: nothing.
void Web_toggle_command(const std::string& body, std::int32_t user);

// "/newparam.php": one setting of one tag from the raw query ("id", "perem", "Column",
// "newValue"; "%22" read as a double quote) and the decoded parameters. False (refused) for a
// query under three characters, an id outside the tags, a name that is not the tag's (neither
// raw nor decoded), or an empty column; true otherwise, also for a column that names no
// setting. The change is made
// where the alarm update runs (the main loop, when it runs), under the project edit lock, the
// tag's lock and its value mutex; a new alarm slot is added under the alarm slots' lock.
bool Web_new_param(std::string_view query, const TWebParams& params);

// "/save_config.php": the project file main.gpr from the store (atomic write). Throws when it
// cannot be written.
void Web_save_config();

// "/save_ip.php" and "/save_ip_r.php": the ifupdown and the dhcpcd file (paths from
// platform.ini) from the parameters "ip", "mask" and "gw", each a dotted IPv4 address. Throws,
// with nothing written, when the parameters are missing or not addresses or the file cannot be
// written.
void Web_save_interfaces(const TWebParams& params);
void Web_save_dhcpcd(const TWebParams& params);

}  // namespace tarvik::web
