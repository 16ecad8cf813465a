#include "scripting/pascal/source/source.h"

namespace tarvik::pascal {

std::string_view DialectName(TDialect dialect) {
    return dialect == TDialect::Dws ? "dws" : "ps";
}

}  // namespace tarvik::pascal
