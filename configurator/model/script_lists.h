// The script lists of the main window: an entry's fields for its editor dialog and back, adding,
// deleting, and the DWScript list's ".scripts" files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "configurator/model/conf_lists.h"

namespace tarvik::conf {

// What an editor dialog shows and returns.
struct TScriptFields {
    std::string Name;
    std::string Comment;
    std::vector<std::string> Text;
    std::int32_t Sposob_zapusk = 0;
    std::string Name_json;
    bool Do_not_include_variables = false;  // DWScript only
};

inline constexpr const char* kSelectScriptText = "Выделите скрипт в списке слева";

std::int32_t ScriptCount(TScriptKind kind);
// The entry at list position `index` (from 1); false outside 1..count.
bool ScriptFieldsAt(TScriptKind kind, int index, TScriptFields& fields);
// The dialog's preset for a new entry: "scpipt" (or "ScpiptLUA") and the count; for Pascal Script
// the template whose first line is "Program test" + count + a number from 0 to 998 + ";".
TScriptFields NewScriptFields(TScriptKind kind, const std::function<int()>& random0to998);
// Stores a dialog's OK into the entry at `index` (0: a new entry after the last). The name is
// transliterated; Enable_s becomes 1. False when `index` is outside 1..count.
bool StoreScriptFields(TScriptKind kind, int index, const TScriptFields& fields);
// Removes the entry; the following ones move up whole and the table keeps its length.
bool DeleteScriptEntry(TScriptKind kind, int index);

// A ".scripts" file: the count, then six lines per DWScript entry (name, comment, text as comma
// text, Enable_s, Sposob_zapusk, Name_json), CR LF, in the ANSI code page, or UTF-8 with a BOM
// when the code page cannot hold a text. False with the reason in `error`.
bool SaveDwsScriptList(const std::filesystem::path& path, std::string& error);
// Reads the file whole and checks it before it replaces the DWScript list, so a short or damaged
// file changes nothing. Entries up to the previous count keep their exclusion flag.
bool LoadDwsScriptList(const std::filesystem::path& path, std::string& error);

}  // namespace tarvik::conf
