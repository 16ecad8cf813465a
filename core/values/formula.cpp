/*
 * Turns a formula text into a tree and calculates the tree for a value of x. Parse cuts the text
 * at its weakest operator, then tries brackets, function words, fixed words and last a tag name,
 * whose value text may itself be a formula. Tag values and date words are read while parsing and
 * stay fixed in the tree; x and the random numbers are supplied at each evaluation. A result that
 * does not exist travels upward as NaN and becomes kFormulaNoValue in Calc_formula, while
 * overflows and invalid operations raise EFormulaError, which passes to the caller.
 */
#include "core/values/formula.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/store/records.h"
#include "core/values/source_path.h"
#include "core/values/value_consumers.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

using Op = TFormulaOp;

// Tried in this order; the first that occurs at top level wins, at its rightmost position.
constexpr std::array<std::pair<std::string_view, Op>, 18> kOperators{{
    {"<>", Op::NotEqual},
    {"<=", Op::LessEqual},
    {">=", Op::GreaterEqual},
    {">", Op::Greater},
    {"<", Op::Less},
    {"=", Op::Equal},
    {"+", Op::Add},
    {"-", Op::Sub},
    {"eor", Op::Eor},
    {"or", Op::Or},
    {"*", Op::Mul},
    {"/", Op::Div},
    {"and", Op::And},
    {"mod", Op::Mod},
    {"div", Op::IntDiv},
    {"^", Op::Power},
    {"shl", Op::Shl},
    {"shr", Op::Shr},
}};

// Compared with the start of the text in this order; the rest of the text is the argument.
constexpr std::array<std::pair<std::string_view, Op>, 33> kFunctions{{
    {"not", Op::Not},         {"sinc", Op::Sinc},       {"sinh", Op::Sinh},       {"cosh", Op::Cosh},
    {"tanh", Op::Tanh},       {"coth", Op::Coth},       {"sin", Op::Sin},         {"cos", Op::Cos},
    {"tan", Op::Tan},         {"cot", Op::Cot},         {"sqrt", Op::Sqrt},       {"sqr", Op::Sqr},
    {"arcsinh", Op::ArcSinh}, {"arccosh", Op::ArcCosh}, {"arctanh", Op::ArcTanh}, {"arccoth", Op::ArcCoth},
    {"arcsin", Op::ArcSin},   {"arccos", Op::ArcCos},   {"arctan", Op::ArcTan},   {"arccot", Op::ArcCot},
    {"heavy", Op::Heavy},     {"sgn", Op::Sgn},         {"frac", Op::Frac},       {"exp", Op::Exp},
    {"abs", Op::Abs},         {"trunc", Op::Trunc},     {"ln", Op::Ln},           {"odd", Op::Odd},
    {"pred", Op::Pred},       {"succ", Op::Succ},       {"round", Op::Round},     {"int", Op::Int},
    {"fac", Op::Fac},
}};

// The mark for "no result", used for a failed parse as well as for operations such as x/0. It must
// not go through Chk, which would turn it into an exception.
constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();

// State of one parse: the tag names whose values are being parsed (to stop cycles), the work
// done and the failure mark.
struct TParse {
    std::vector<std::string> tag_chain;
    std::size_t work = 0;
    bool failed = false;
};

// Only the constant is set, so this relies on a new node starting as Op::Const, for which Apply
// returns the left operand.
std::unique_ptr<TFormulaNode> Leaf(double value) {
    auto node = std::make_unique<TFormulaNode>();
    node->left_c = value;
    return node;
}

std::unique_ptr<TFormulaNode> Node(Op op) {
    auto node = std::make_unique<TFormulaNode>();
    node->op = op;
    return node;
}

bool ReadNumber(std::string_view text, double& value) {
    const char c = text.empty() ? '\0' : text[0];
    // Only a text that begins like a number is offered to the conversion; words and tag names are
    // turned away at once.
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.')) return false;
    return rtl::TryStrToFloat(text, value);
}

int Paren(char c) {
    return c == '(' ? 1 : c == ')' ? -1 : 0;
}

// The operators that begin with each character, in rank order.
struct TOperatorsByFirst {
    // Four places per character are enough as long as no more operators share a first character;
    // "<" has the most, with three. A fifth would index past the row and stop the build, since the
    // table is computed at compile time.
    std::array<std::array<std::uint8_t, 4>, 256> index{};  // indices into kOperators
    std::array<std::uint8_t, 256> count{};
};

constexpr TOperatorsByFirst MakeOperatorsByFirst() {
    TOperatorsByFirst t;
    for (std::size_t i = 0; i < kOperators.size(); ++i) {
        const auto c = static_cast<unsigned char>(kOperators[i].first[0]);
        // Filling in table order keeps each row ascending, for example 0, 1, 4 for "<"; the early
        // break in Formula_split depends on it.
        t.index[c][t.count[c]++] = static_cast<std::uint8_t>(i);
    }
    return t;
}

constexpr TOperatorsByFirst kOperatorsByFirst = MakeOperatorsByFirst();

}  // namespace

// Finds the operation that is applied last. In "2+3*4" the "*" is met first, then "+" replaces it
// because it stands earlier in the table, giving 2 + (3*4). Taking the rightmost of equal
// operators groups to the left: "8-3-2" is cut at the second "-" and gives 3. Gives nothing when
// no operator stands outside brackets.
std::optional<TFormulaSplit> Formula_split(std::string_view text) {
    // One pass from the right. The first occurrence met of an operator is its rightmost, so an
    // operator found replaces the one kept only when it ranks lower; each position compares only
    // the operators that begin with its character.
    const std::size_t n = text.size();
    std::size_t best = kOperators.size(), bestPos = 0;
    int balance = 0;  // of text[p + 1, n): the text after the operator's first character
    // The scan ends early once "<>" is found, as nothing ranks before it.
    for (std::size_t p = n; p-- > 0 && best > 0;) {
        const auto c = static_cast<unsigned char>(text[p]);
        if (balance == 0) {
            for (std::uint8_t k = 0; k < kOperatorsByFirst.count[c]; ++k) {
                const std::size_t i = kOperatorsByFirst.index[c][k];
                if (i >= best) break;
                // Scanning leftward first meets the tail of a longer operator: in "a<=b" the "="
                // is kept, then "<=" one place further left outranks it. "eor" replaces its own
                // "or" in the same way.
                if (text.compare(p, kOperators[i].first.size(), kOperators[i].first) == 0) {
                    best = i;
                    bestPos = p;
                    break;
                }
            }
        }
        // Updated after the comparison, so a bracket counts only for the characters to its left.
        // In "(a+b)*c" the balance is -1 at the "+", which is therefore passed over.
        balance += Paren(text[p]);
    }
    if (best == kOperators.size()) return std::nullopt;
    return TFormulaSplit{kOperators[best].second, bestPos, kOperators[best].first.size()};
}

namespace {

std::string WithoutBlanks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (c != ' ') out += c;
    return out;
}

// Any word not listed gives the milliseconds, so IsDateWord must have accepted the word first.
// Each call reads the clock anew, so "hour" and "min" in one formula may come from slightly
// different moments.
double DateWord(std::string_view word) {
    int year, month, day, hour, min, sec, msec;
    rtl::DecodeDateTime(rtl::Now(), year, month, day, hour, min, sec, msec);
    if (word == "year") return year;
    if (word == "month") return month;
    if (word == "day") return day;
    if (word == "hour") return hour;
    if (word == "min") return min;
    if (word == "sec") return sec;
    return msec;
}

bool IsDateWord(std::string_view w) {
    return w == "year" || w == "month" || w == "day" || w == "hour" || w == "min" || w == "sec" ||
           w == "msec";
}

std::unique_ptr<TFormulaNode> Parse(TParse& p, std::string_view text, int depth);

// One operand of a node: a number is kept as the constant, an empty text is 0, anything else
// becomes the child.
void Side(TParse& p, std::string_view text, int depth, std::unique_ptr<TFormulaNode>& child,
          double& constant) {
    constant = 0;
    // This makes a leading sign work: "-x" is cut at position 0 and is calculated as 0 - x.
    if (text.empty()) return;
    double v;
    if (ReadNumber(text, v)) {
        constant = v;
        return;
    }
    child = Parse(p, text, depth + 1);
}

// Gives a real node instead of null, so callers can go on building. The failure mark makes the
// calls that follow return at once and the finished tree count as having no value.
std::unique_ptr<TFormulaNode> Fail(TParse& p) {
    p.failed = true;
    return Leaf(0);
}

// A tag name: its value text (with "," read as ".") is a number or an expression of its own.
std::unique_ptr<TFormulaNode> TagOperand(TParse& p, std::string_view text, int depth) {
    std::string name(text);
    // A tag whose value text leads back to itself would recurse without end. If A holds "A+1", the
    // second A is found in the chain and the parse fails. Only tags still being parsed are in the
    // chain, so "A+A" with a plain value is fine.
    if (std::find(p.tag_chain.begin(), p.tag_chain.end(), name) != p.tag_chain.end()) return Fail(p);
    if (static_cast<int>(p.tag_chain.size()) >= kMaxFormulaTagDepth) return Fail(p);
    TFind_Val found;
    FindValByName(name, found);
    std::string value = std::move(found.value);
    // The value "3,5" is thus read as 3.5.
    std::replace(value.begin(), value.end(), ',', '.');
    if (value.empty()) return Leaf(0);
    double v;
    if (ReadNumber(value, v)) return Leaf(v);
    p.tag_chain.push_back(std::move(name));
    auto node = Parse(p, value, depth + 1);
    p.tag_chain.pop_back();
    return node;
}

std::unique_ptr<TFormulaNode> Parse(TParse& p, std::string_view text, int depth) {
    if (p.failed) return Leaf(0);
    if (depth > kMaxFormulaDepth) return Fail(p);
    std::string own;
    for (;;) {
        // Every pass is charged with the length of its text plus one. This limits the total over
        // all operands and tag values, and also nested brackets, which are peeled in this loop
        // without adding depth.
        p.work += text.size() + 1;
        if (p.work > kMaxFormulaWork) return Fail(p);
        if (text.find(' ') != std::string_view::npos) {
            // The text, and the pieces cut from it below, then point into this local string, which
            // must live until the children are parsed. Blanks are all gone after the first pass,
            // so the string is not replaced while a view into it is in use.
            own = WithoutBlanks(text);
            text = own;
        }
        if (text.empty()) return Leaf(0);
        double v;
        // Must come before the split, otherwise "-5" would be cut at its sign into an operation.
        if (ReadNumber(text, v)) return Leaf(v);
        if (const std::optional<TFormulaSplit> split = Formula_split(text)) {
            auto node = Node(split->op);
            Side(p, text.substr(0, split->pos), depth, node->left, node->left_c);
            Side(p, text.substr(split->pos + split->length), depth, node->right, node->right_c);
            return node;
        }
        if (text[0] != '(') break;
        // With no operator outside the brackets, the first and last characters are dropped and the
        // rest is tried again: "(1+2)" becomes "1+2". A single "(" or an empty pair gives 0.
        text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
    }
    // The first matching word wins, so longer words must stand before their beginnings: "sinh"
    // before "sin", "sqrt" before "sqr". No bracket is required after the word: "sin(x)" hands
    // over "(x)", and "sinx" hands over "x".
    for (const auto& [word, op] : kFunctions) {
        if (word[0] != text[0] || !text.starts_with(word)) continue;
        auto node = Node(op);
        Side(p, text.substr(word.size()), depth, node->left, node->left_c);
        return node;
    }
    // The word alone is a real from 0 up to but not including 1; with an argument, as in "rnd10",
    // it is an integer from 0 to 9. Both are drawn at evaluation, so a tree used twice may give
    // different numbers.
    if (text == "rnd") return Node(Op::Random);
    if (IsDateWord(text)) return Leaf(DateWord(text));
    if (text.starts_with("rnd")) {
        auto node = Node(Op::RandomInt);
        Side(p, text.substr(3), depth, node->left, node->left_c);
        return node;
    }
    if (text == "x") return Node(Op::VarX);
    if (text == "y") return Node(Op::VarY);
    if (text == "z") return Node(Op::VarZ);
    if (text == "pi") return Leaf(std::numbers::pi);
    if (text == "e") return Leaf(std::numbers::e);
    // Tag names come last, so a tag whose name equals one of the words above is not reached. The
    // comparisons are case sensitive.
    return TagOperand(p, text, depth);
}

// --- Evaluation

struct TVars {
    double x = 0;
    double y = 0;
    double z = 0;
};

[[noreturn]] void Raise(const char* message) {
    throw EFormulaError(message);
}

constexpr char kOverflow[] = "Floating point overflow";
constexpr char kInvalid[] = "Invalid floating point operation";
constexpr char kZeroDivide[] = "Floating point division by zero";
constexpr char kIntZeroDivide[] = "Division by zero";
constexpr char kIntOverflow[] = "Integer overflow";

// An intermediate result: infinity is an overflow, NaN an invalid operation.
double Chk(double v) {
    if (std::isinf(v)) Raise(kOverflow);
    if (std::isnan(v)) Raise(kInvalid);
    return v;
}

double FDiv(double a, double b) {
    // A zero divisor raises here, within functions such as "tan" or "coth", while the operator "/"
    // in Apply gives no value instead.
    if (b == 0) Raise(kZeroDivide);
    return Chk(a / b);
}

double FLn(double v) {
    if (v == 0) Raise(kZeroDivide);
    if (v < 0) Raise(kInvalid);
    return std::log(v);
}

double FSqrt(double v) {
    if (v < 0) Raise(kInvalid);
    return std::sqrt(v);
}

double FExp(double v) {
    return Chk(std::exp(v));
}

double FSinh(double v) {
    return (FExp(v) - FExp(-v)) / 2;
}

double FCosh(double v) {
    return (FExp(v) + FExp(-v)) / 2;
}

double FArcSin(double v) {
    // At 1 the root below is 0 and the division would raise, so the result is given directly.
    // Beyond the range from -1 to 1 the root's argument is negative and FSqrt raises.
    if (v == 1) return std::numbers::pi / 2;
    return std::atan(FDiv(v, FSqrt(1 - Chk(v * v))));
}

// The 64-bit integer part toward zero; a value outside the 64-bit range is a fault.
std::int64_t ITrunc(double v) {
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    const double t = std::trunc(v);
    // The upper limit itself is excluded because 2^63 does not fit, while -2^63 does. The negated
    // form also catches NaN, for which both comparisons are false.
    if (!(t >= -kLimit && t < kLimit)) Raise(kInvalid);
    return static_cast<std::int64_t>(t);
}

double Factorial(double v) {
    const std::int64_t n = ITrunc(v);
    // From 0 up to 1 the result is 1. A negative argument has no value, -0.5 included, although
    // its integer part is 0.
    if (n < 1) return v >= 0 ? 1 : kNoValue;
    double r = 1;
    // Chk ends the loop at 171, where the product leaves the range of a double, so a huge argument
    // does not run for long.
    for (std::int64_t i = 2; i <= n; ++i) r = Chk(r * static_cast<double>(i));
    return r;
}

// Works through logarithms, so a base of 0 is answered before log is reached. A negative base has
// a value only with a whole exponent: for (-2)^3 the size is exp(3*ln 2), about 8, and the odd
// exponent makes it -8.
double Power(double l, double r) {
    if (l == 0) return 0;
    if (l > 0) return FExp(Chk(r * std::log(l)));
    if (r != std::trunc(r)) return kNoValue;
    const double v = FExp(Chk(r * std::log(-l)));
    return ITrunc(r) % 2 != 0 ? -v : v;
}

double RandomReal() {
    // Each thread has its own generator, seeded at its first use, so evaluations in parallel need
    // no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

double RandomInt(std::int64_t n) {
    // The distribution below needs a range that is not empty.
    if (n <= 0) return 0;
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return static_cast<double>(std::uniform_int_distribution<std::int64_t>(0, n - 1)(generator));
}

double Bits(std::int64_t v) {
    return static_cast<double>(v);
}

double Apply(Op op, double l, double r, const TVars& vars) {
    // Passes a missing value on before any operation can treat it as a number; otherwise a
    // comparison with NaN would give an ordinary 0 or 1.
    if (std::isnan(l) || std::isnan(r)) return kNoValue;  // an operand without value
    constexpr double kHalfPi = std::numbers::pi / 2;
    switch (op) {
        case Op::Const:
            return l;
        case Op::NotEqual:
            return l != r ? 1 : 0;
        case Op::LessEqual:
            return l <= r ? 1 : 0;
        case Op::GreaterEqual:
            return l >= r ? 1 : 0;
        case Op::Greater:
            return l > r ? 1 : 0;
        case Op::Less:
            return l < r ? 1 : 0;
        case Op::Equal:
            return l == r ? 1 : 0;
        case Op::Add:
            return Chk(l + r);
        case Op::Sub:
            return Chk(l - r);
        case Op::Mul:
            return Chk(l * r);
        case Op::Div: {
            if (r == 0) return kNoValue;
            const double v = l / r;
            return std::isfinite(v) ? v : kNoValue;
        }
        case Op::Eor:
            return Bits(ITrunc(l) ^ ITrunc(r));
        case Op::Or:
            return Bits(ITrunc(l) | ITrunc(r));
        case Op::And:
            return Bits(ITrunc(l) & ITrunc(r));
        case Op::Mod:
        case Op::IntDiv: {
            const std::int64_t a = ITrunc(l);
            const std::int64_t b = ITrunc(r);
            if (b == 0) Raise(kIntZeroDivide);
            // Handled apart because the smallest 64-bit integer divided by -1 does not fit, and
            // C++ leaves both "/" and "%" undefined for it.
            if (b == -1) {
                if (op == Op::Mod) return 0;
                if (a == std::numeric_limits<std::int64_t>::min()) Raise(kIntOverflow);
                return Bits(-a);
            }
            return Bits(op == Op::Mod ? a % b : a / b);
        }
        case Op::Power:
            return Power(l, r);
        case Op::Shl:
            // The count is cut to 0 to 63, since C++ leaves larger shifts undefined: a shift by 65
            // moves one place. Shifting as unsigned also makes "shr" fill with zeros, so a
            // negative number does not keep its sign.
            return Bits(static_cast<std::int64_t>(static_cast<std::uint64_t>(ITrunc(l)) << (ITrunc(r) & 63)));
        case Op::Shr:
            return Bits(static_cast<std::int64_t>(static_cast<std::uint64_t>(ITrunc(l)) >> (ITrunc(r) & 63)));
        case Op::Not:
            return Bits(~ITrunc(l));
        case Op::Sinc:
            return l == 0 ? 1 : FDiv(std::sin(l), l);
        case Op::Sinh:
            return FSinh(l);
        case Op::Cosh:
            return FCosh(l);
        case Op::Tanh:
            return FDiv(FSinh(l), FCosh(l));
        case Op::Coth:
            return FDiv(FCosh(l), FSinh(l));
        case Op::Sin:
            return std::sin(l);
        case Op::Cos:
            return std::cos(l);
        case Op::Tan:
            return FDiv(std::sin(l), std::cos(l));
        case Op::Cot:
            return FDiv(std::cos(l), std::sin(l));
        case Op::Sqrt:
            return FSqrt(l);
        case Op::Sqr:
            return Chk(l * l);
        case Op::ArcSinh:
            return FLn(Chk(l + FSqrt(Chk(l * l) + 1)));
        case Op::ArcCosh:
            return FLn(l + FSqrt(Chk(l * l) - 1) * (l > 0 ? 1 : l < 0 ? -1 : 0));
        case Op::ArcTanh:
            return FLn(FDiv(1 + l, 1 - l)) / 2;
        case Op::ArcCoth:
            return FLn(FDiv(l + 1, l - 1)) / 2;
        case Op::ArcSin:
            return FArcSin(l);
        case Op::ArcCos:
            return kHalfPi - FArcSin(l);
        case Op::ArcTan:
            return std::atan(l);
        case Op::ArcCot:
            return kHalfPi - std::atan(l);
        case Op::Heavy:
            return l > 0 ? 1 : 0;
        case Op::Sgn:
            return l == 0 ? 0 : l / std::fabs(l);
        case Op::Frac:
            return l - std::trunc(l);
        case Op::Exp:
            return FExp(l);
        case Op::Abs:
            return std::fabs(l);
        case Op::Trunc:
            return Bits(ITrunc(l));
        case Op::Ln:
            return FLn(l);
        case Op::Odd:
            // Compared with 0 and not with 1, because the remainder of a negative odd number is
            // -1.
            return ITrunc(l) % 2 != 0 ? 1 : 0;
        case Op::Pred:
            return Bits(ITrunc(l)) - 1;
        case Op::Succ:
            return Bits(ITrunc(l)) + 1;
        case Op::Round:
            // In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5
            // gives 4.
            return Bits(ITrunc(std::nearbyint(l)));
        case Op::Int:
            return std::trunc(l);
        case Op::Fac:
            return Factorial(l);
        case Op::RandomInt:
            return RandomInt(ITrunc(l));
        case Op::Random:
            return RandomReal();
        case Op::VarX:
            return vars.x;
        case Op::VarY:
            return vars.y;
        case Op::VarZ:
            return vars.z;
    }
    return 0;
}

// Both sides are calculated before the operation is applied, so an error in either one raises even
// where the other side would already settle the result. A missing child stands for its constant.
double Eval(const TFormulaNode& node, const TVars& vars) {
    const double l = node.left ? Eval(*node.left, vars) : node.left_c;
    const double r = node.right ? Eval(*node.right, vars) : node.right_c;
    return Apply(node.op, l, r, vars);
}

class TFormulaEvaluator final : public TFormulaEngine {
  public:
    double Calc_formula(const std::string& formula, double x) override {
        // The qualified name is needed: inside the class, the plain name finds this member, which
        // would call itself.
        return core::Calc_formula(formula, x);
    }
};

}  // namespace

TFormulaTree Parse_formula(std::string_view text) {
    TParse p;
    TFormulaTree tree;
    tree.root = Parse(p, text, 0);
    tree.failed = p.failed;
    return tree;
}

double Calc_formula_tree(const TFormulaTree& tree, double x) {
    if (tree.failed || !tree.root) return kNoValue;
    // Only x is supplied; "y" and "z" are calculated as 0.
    TVars vars;
    vars.x = x;
    return Eval(*tree.root, vars);
}

// Releases the subtrees but not the root, which still belongs to the tree that holds it.
void Free_formula_tree(TFormulaNode* root) {
    if (!root) return;
    root->left.reset();
    root->right.reset();
}

double Calc_formula(std::string_view formula, double x) {
    TFormulaTree tree = Parse_formula(formula);
    // If this raises, the tree is released by its own destructor.
    const double r = Calc_formula_tree(tree, x);
    Free_formula_tree(tree.root.get());
    return std::isnan(r) ? kFormulaNoValue : r;
}

TFormulaEngine& Formula_engine() {
    static TFormulaEvaluator engine;
    return engine;
}

}  // namespace tarvik::core
