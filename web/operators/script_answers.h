// Documents answered by user scripts: a name that no other document bears goes to the scripts
// whose start mode is 4 (JSON answer) and whose JSON name is "<name>.json". The web server does
// not know the script engines: they answer through TWebScriptHosts, which the server's program
// installs.
#pragma once

#include <string>
#include <string_view>

#include "web/operators/tag_documents.h"

namespace tarvik::web {

// The script engines as the web server asks them. Each adds the lines of its scripts with that
// JSON name, in index order, on the calling connection thread; a script that did not compile
// adds Web_bad_script_line. Each run has the engines' run limit.
class TWebScriptHosts {
  public:
    virtual ~TWebScriptHosts() = default;
    virtual void AnswerPascalScript(const std::string& jsonName, std::string_view query, TLines& lines) = 0;
    virtual void AnswerDws(const std::string& jsonName, std::string_view query, TLines& lines) = 0;
    virtual void AnswerLua(const std::string& jsonName, std::string_view query, TLines& lines) = 0;
};

// Installed before the web server starts and kept until it has stopped; null: no script answers.
void Set_web_script_hosts(TWebScriptHosts* hosts);

// "Скрипт <name> <comment>  содержит ошибку ".
std::string Web_bad_script_line(const std::string& name, const std::string& comment);

// The lines of the scripts named "<name>.json": Pascal Script, then DWScript, then Lua. The query
// reaches them as it came (the raw text after "?"); every line is UTF-8, bytes that are not
// becoming U+FFFD. No lines: no script answers that name.
void Web_user_script_json(const std::string& name, std::string_view query, TLines& lines);

}  // namespace tarvik::web
