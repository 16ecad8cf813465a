// The settings documents of the web client: the editable settings of every tag (config_main),
// the network settings files read back (ip_config, ip_config_r) and the periodic archives
// (retro_list).
#pragma once

#include <string>
#include <string_view>

#include "web/operators/tag_documents.h"

namespace tarvik::web {

// config_main: without the settings right the one-element "Нет прав" array; with it one object
// per tag. Every text is a JSON string (JsonText); a number that is not finite is null.
void Web_config_main_json(TLines& lines, bool settingsRight);

// ip_config (the ifupdown file) and ip_config_r (the dhcpcd file), as platform.ini's [network]
// names them. A file that cannot be read throws (the request ends with status 500).
void Web_ip_config_json(TLines& lines);
void Web_ip_config_r_json(TLines& lines);
// The first line holding `key`: what follows the key, up to ten leading blanks and one trailing
// blank removed. Empty when no line holds it.
std::string Web_conf_word_value(std::string_view key, const TLines& fileLines);
// The first line holding `key`: what follows its first "=", one trailing blank removed (empty
// without "=" or without such a line).
std::string Web_conf_equals_value(std::string_view key, const TLines& fileLines);
// "10.0.0.5/16" -> "10.0.0.5", "255.255.0.0"; prefix 24 when what follows "/" is not a number,
// an empty mask for a prefix outside 1..32; both empty without "/".
void Web_split_cidr(std::string_view text, std::string& address, std::string& mask);

// retro_list: the periodic archives on one line.
void Web_retro_list_json(TLines& lines);

}  // namespace tarvik::web
