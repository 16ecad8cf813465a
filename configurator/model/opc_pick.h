// The OPC DA side of the tag table's "Обзор" and server list: the tag picker opcpick.so, loaded
// from the home folder only for the moment of a pick, and the OPC DA servers offered for a tag.
#pragma once

#include <string>
#include <vector>

namespace tarvik::conf {

class TConfDialogs;

// The picker's file in the home folder.
inline constexpr const char* kOpcPickFile = "opcpick.so";

// Shows the picker for the server's ProgID on `computer` ("" = this one) and answers the item ID
// picked, "" when none was or the library was not usable ("Не найден файл opcpick.dll" when it
// is missing, "Ошибка загрузки opcpick.dll" when it does not load or lacks its export). The
// text is copied before the library is unloaded.
std::string EditOpcConnectionViaDll(const std::string& progId, const std::string& computer, TConfDialogs& dialogs);

// The OPC DA servers for a tag on `computer`: the ProgIDs of the servers of OPC DA 2.0, 3.0 and
// 1.0 that the server list finds there, then the project's own OPC DA server names.
std::vector<std::string> Opc_da_server_items(const std::string& computer);

}  // namespace tarvik::conf
