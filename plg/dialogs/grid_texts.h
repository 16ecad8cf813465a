// Texts of the dialogs' tag grids that widgets and stored devices share: the CSV field rule and
// the two OPC UA kinds.
#pragma once

#include <string>

namespace tarvik::plg {

// Field k (1-based) of a line split at ";", leading blanks removed; "0" when the line has fewer.
std::string GetCsvField(const std::string& line, int k);

inline constexpr const char* kOpcUaDiscrete = "Дискретн";
inline constexpr const char* kOpcUaAnalog = "Аналог.";

}  // namespace tarvik::plg
