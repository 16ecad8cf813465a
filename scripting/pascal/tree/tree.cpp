#include "scripting/pascal/tree/tree.h"

namespace tarvik::pascal {

const char* OpSpelling(TOp op) {
    switch (op) {
        case TOp::Add:
            return "+";
        case TOp::Sub:
            return "-";
        case TOp::Mul:
            return "*";
        case TOp::Divide:
            return "/";
        case TOp::Div:
            return "div";
        case TOp::Mod:
            return "mod";
        case TOp::And:
            return "and";
        case TOp::Or:
            return "or";
        case TOp::Xor:
            return "xor";
        case TOp::Shl:
            return "shl";
        case TOp::Shr:
            return "shr";
        case TOp::Eq:
            return "=";
        case TOp::Ne:
            return "<>";
        case TOp::Lt:
            return "<";
        case TOp::Gt:
            return ">";
        case TOp::Le:
            return "<=";
        case TOp::Ge:
            return ">=";
        case TOp::In:
            return "in";
        case TOp::Is:
            return "is";
        case TOp::As:
            return "as";
        case TOp::Not:
            return "not";
        case TOp::Neg:
            return "-";
        case TOp::Plus:
            return "+";
    }
    return "?";
}

}  // namespace tarvik::pascal
