// The lines of the main window's list boxes, from the project's tables (positions from 1 are
// list index + 1).
#pragma once

#include <string>
#include <vector>

namespace tarvik::conf {

enum class TScriptKind { Dws, Lua, PsRo };

// The schemes as "name | comment"; then, when pages exist, an empty line, the heading
// "Пользовательские html-страницы" and the pages.
std::vector<std::string> SchemeListLines();
// Scripts of a kind: the name, or name + " | " + comment.
std::vector<std::string> ScriptListLines(TScriptKind kind);
// The text of the script at list position `position` (from 1); "" outside the list.
std::string ScriptText(TScriptKind kind, int position);
// The database connectors (name, then " | " and the comment when there is one) and the users of
// the web client (login).
std::vector<std::string> ConnectorListLines();
std::vector<std::string> UserListLines();

}  // namespace tarvik::conf
