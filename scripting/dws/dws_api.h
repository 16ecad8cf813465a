// The script function library as the DWScript host offers it: every row of the catalogue that
// names the DWScript engine becomes a host function of the interpreter, with the catalogue's
// parameter names, types, var flags and result.
#pragma once

#include "scripting/library/catalogue.h"
#include "scripting/pascal/eval/host.h"

namespace tarvik::scripting::dws {

// The host function of one catalogue row: arguments and result cross as TLibValue; var
// parameters are written back; a failure of the handler becomes an exception of the script.
pascal::THostFunction DwsHostFunction(const library::TLibFunction& row);
// Declares the DWScript rows of the catalogue on the library.
void RegisterDwsScriptApi(pascal::THostLibrary& lib);

}  // namespace tarvik::scripting::dws
