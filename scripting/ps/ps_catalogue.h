// The code-completion catalogue of Pascal Script: every function, type and variable that a
// compile declared, with the text the configurator's editor shows. Rebuilt by every compile; it
// keeps the state of the last one.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scripting/pascal/eval/host.h"

namespace tarvik::scripting::ps {

enum class TPSParameterMode : std::uint8_t { pmIn, pmOut, pmInOut };

struct Tparam_func {
    std::string name_param;
    std::string name_type;
    std::int32_t type_t = 0;
    TPSParameterMode PSParameterMode = TPSParameterMode::pmIn;
};

struct Tarr_of_func_vars {
    std::string name;
    std::int32_t type_t = 0;  // 0 a function or procedure, 1 a type or a variable
    std::array<Tparam_func, 21> param_func{};
    std::int32_t param_func_count = 0;
    std::string result_string;
};

// Rebuilds the catalogue from what the library declares: functions, then types (its classes),
// then variables.
void RebuildPascalScriptCatalogue(const pascal::THostLibrary& lib);
// A copy of the catalogue as the last compile left it.
std::vector<Tarr_of_func_vars> PascalScriptCatalogue();

}  // namespace tarvik::scripting::ps
