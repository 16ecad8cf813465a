// The formula evaluator: a tag's formula is parsed into a binary tree of operations by splitting
// the text at its operator of lowest rank, then evaluated with the tag's value as x. Numbers,
// x, y, z, pi, e, date and time words, random numbers, tag names, binary operators and
// one-argument functions. Parsing never fails; what it cannot understand counts as 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tarvik::core {

class TFormulaEngine;

enum class TFormulaOp : std::uint8_t {
    Const,  // the left side as it is
    // binary operators
    NotEqual,
    LessEqual,
    GreaterEqual,
    Greater,
    Less,
    Equal,
    Add,
    Sub,
    Eor,
    Or,
    Mul,
    Div,
    And,
    Mod,
    IntDiv,
    Power,
    Shl,
    Shr,
    // one-argument functions (left side)
    Not,
    Sinc,
    Sinh,
    Cosh,
    Tanh,
    Coth,
    Sin,
    Cos,
    Tan,
    Cot,
    Sqrt,
    Sqr,
    ArcSinh,
    ArcCosh,
    ArcTanh,
    ArcCoth,
    ArcSin,
    ArcCos,
    ArcTan,
    ArcCot,
    Heavy,
    Sgn,
    Frac,
    Exp,
    Abs,
    Trunc,
    Ln,
    Odd,
    Pred,
    Succ,
    Round,
    Int,
    Fac,
    RandomInt,
    // words
    Random,
    VarX,
    VarY,
    VarZ,
};

// One node: a side whose operand is a number keeps it as its constant and has no child; an
// empty side is the constant 0; any other side is a child.
struct TFormulaNode {
    std::unique_ptr<TFormulaNode> left;
    std::unique_ptr<TFormulaNode> right;
    double left_c = 0;
    double right_c = 0;
    TFormulaOp op = TFormulaOp::Const;
};

// A parsed formula. `failed`: the text names tags in a cycle, or nests deeper than the evaluator
// follows; such a formula has no value.
struct TFormulaTree {
    std::unique_ptr<TFormulaNode> root;
    bool failed = false;
};

// Bounds of one parse: tag values that name other tags are followed this many levels deep, a
// text nests at most kMaxFormulaDepth operands, and a parse examines at most kMaxFormulaWork
// characters (each operand and each pair of parentheses removed counts its length). Past a
// bound the formula has no value.
constexpr int kMaxFormulaTagDepth = 8;
constexpr int kMaxFormulaDepth = 256;
constexpr std::size_t kMaxFormulaWork = 1000000;

// An arithmetic fault of the evaluation (logarithm of 0, overflow, integer division by 0 ...).
class EFormulaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where a text splits into the two operands of a binary operator: of the operators that stand at
// top level (the text after the operator's first character holds as many "(" as ")"), the
// first in rank order ("<>", "<=", ">=", ">", "<", "=", "+", "-", "eor", "or", "*", "/", "and",
// "mod", "div", "^", "shl", "shr"), at its rightmost position. nullopt when none stands there.
struct TFormulaSplit {
    TFormulaOp op;
    std::size_t pos;     // of the operator's first character
    std::size_t length;  // of the operator's text
};
std::optional<TFormulaSplit> Formula_split(std::string_view text);

// Tag names are looked up with FindValByName on the calling thread.
TFormulaTree Parse_formula(std::string_view text);
// The value with x given and y = z = 0; NaN when the formula has no value (a failed parse,
// "/" by 0, a power of a negative base with a broken exponent, the factorial of a negative
// number). Throws EFormulaError on an arithmetic fault.
double Calc_formula_tree(const TFormulaTree& tree, double x);
// Frees the children of the root and their children.
void Free_formula_tree(TFormulaNode* root);

// Parse, evaluate and free: the change handler's formula step. A formula with no value gives
// kFormulaNoValue (value_consumers.h).
double Calc_formula(std::string_view formula, double x);

// The evaluator that the change handler uses unless another is set.
TFormulaEngine& Formula_engine();

}  // namespace tarvik::core
