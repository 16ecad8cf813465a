// What Pascal Script scripts are offered: the script functions by their declaration texts (the
// library's handlers where the library has the function), the database classes, DataSetToStringJson,
// the exchange variables InPutUserString and OutPutUserString, and the rule of "uses".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "scripting/pascal/eval/host.h"

namespace tarvik::scripting::ps {

// The declaration texts of the script functions, in their order.
const std::vector<std::string>& PascalScriptDeclarations();
// Declares the functions, the classes, DataSetToStringJson and the two exchange variables, and
// sets PascalScriptOnUses as the library's uses handler. PrintLn's lines go to the run's output
// only with printToOutput (the configurator's test runs); in the server they go nowhere.
void DeclarePascalScriptApi(pascal::THostLibrary& lib, bool printToOutput = false);
// A script may name no unit in "uses" but System.
bool PascalScriptOnUses(std::string_view unit);

}  // namespace tarvik::scripting::ps
