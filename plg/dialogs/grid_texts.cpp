#include "plg/dialogs/grid_texts.h"

#include <vector>

#include "platform/rtl/text.h"

namespace tarvik::plg {

std::string GetCsvField(const std::string& line, int k) {
    const std::vector<std::string> fields = rtl::SplitString(line, ';');
    if (k < 1 || static_cast<std::size_t>(k) > fields.size()) return "0";
    const std::string& field = fields[static_cast<std::size_t>(k) - 1];
    const auto first = field.find_first_not_of(' ');
    return first == std::string::npos ? "" : field.substr(first);
}

}  // namespace tarvik::plg
