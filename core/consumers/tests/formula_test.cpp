// Formula evaluator: operator ranks, functions, words, tag names, faults, and the bounds on tag
// values that name other tags.
#include "core/values/formula.h"

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/consumers/tests/alarms_events_fixture.h"
#include "core/values/source_path.h"

namespace tarvik::core::test {
namespace {

class FormulaTest : public AlarmsEventsTest {
  protected:
    // Adds a tag and sets its current text in one step. The text is what a formula sees: it can be
    // a number such as "12,5" or the name of another tag, which is then followed.
    Tx2& Tag(const std::string& name, const std::string& text) {
        Tx2& t = AddTag(name, kSlotInternal);
        SetTagValue(t, text);
        return t;
    }
};

// One row of a table test: the formula, the value its variable x takes, and the result. Rows
// without x in the formula carry a 0 there that plays no part.
struct TCase {
    const char* formula;
    double x;
    double expected;
};

// The table fixes choices that are easy to change by accident. Equal operators group from the
// left, also for powers: 2^3^2 is (2^3)^2 = 64, not 512. Halves round to the even neighbour, so
// 2.5 gives 2 and 3.5 gives 4. A remainder keeps the sign of the left operand, so -7 mod 3 is -1.
// A true comparison is 1, while not 0 is -1 because not works on bits.
TEST_F(FormulaTest, EvaluatesTheExamplesAndEdgeCases) {
    Tag("Pump1", "12,5");
    Tag("Bad", "???");
    Tag("Motor", "5");
    Tag("Mot", "9");  // "Motor" splits at "or": Mot or (nothing) = 9 or 0
    const double kNo = kFormulaNoValue;
    const TCase cases[] = {
        {"x*2+1", 3, 7},
        {"(x+1)*2", 3, 8},
        {"x/4", 10, 2.5},
        {"8-2-1", 0, 5},
        {"2^3^2", 0, 64},
        {"-x", 5, -5},
        {"2*-3", 0, -3},
        {"x>5", 6, 1},
        {"x>5", 5, 0},
        {"x<>0", 3, 1},
        {"x<>0", -0.5, 1},
        {"x<>0", 0, 0},
        {"x<=5", 5, 1},
        {"x>=5", 4, 0},
        {"x=5", 5, 1},
        {"x<5", 5, 0},
        {"7 mod 3", 0, 1},
        {"-7 mod 3", 0, -1},
        {"7 div 2", 0, 3},
        {"6 and 3", 0, 2},
        {"6 or 3", 0, 7},
        {"6 eor 3", 0, 5},
        {"1 shl 4", 0, 16},
        {"12 shr 2", 0, 3},
        {"not 0", 0, -1},
        {"sqr(3)", 0, 9},
        {"sqrt(16)", 0, 4},
        {"round(2.5)", 0, 2},
        {"round(3.5)", 0, 4},
        {"fac(5)", 0, 120},
        {"fac(0)", 0, 1},
        {"heavy(0)", 0, 0},
        {"heavy(2)", 0, 1},
        {"sgn(-3)", 0, -1},
        {"abs(-2)", 0, 2},
        {"frac(-2.5)", 0, -0.5},
        {"trunc(-2.7)", 0, -2},
        {"int(2.7)", 0, 2},
        {"odd(3)", 0, 1},
        {"pred(3)", 0, 2},
        {"succ(3)", 0, 4},
        {"exp(0)", 0, 1},
        {"ln(1)", 0, 0},
        {"sinc(0)", 0, 1},
        {"cosh(0)", 0, 1},
        {"arcsin(1)", 0, std::numbers::pi / 2},
        {"arctan(1)", 0, std::numbers::pi / 4},
        {"sin x", 0, 0},
        {"sinA", 0, 0},      // sin of the unknown name A
        {"interval", 0, 0},  // int of the unknown name erval
        {"(-2)^3", 0, -8},
        {"(-2)^2", 0, 4},
        {"0^5", 0, 0},
        {"2^0.5", 0, std::sqrt(2.0)},
        {"pi", 0, std::numbers::pi},
        {"e", 0, std::numbers::e},
        {"x+y+z", 4, 4},
        {"", 1, 0},
        {"   ", 1, 0},
        {"abc", 1, 0},
        {"year", 0, 2024},
        {"month", 0, 3},
        {"day+hour+min+sec+msec", 0, 1 + 10 + 15 + 30 + 7},
        {"Pump 1", 0, 12.5},  // blanks vanish: the tag Pump1, whose text 12,5 reads as 12.5
        {"Bad+1", 0, 1},      // "???" is NULL, which is 0
        {"Motor", 0, 9},
        {"x*1e-3", 5, -3},  // splits at the exponent's minus: x*1e - 3
        {"1e-3", 0, 0.001},
        {"x/0", 5, kNo},  // no value: the change handler's "???"
        {"(-8)^(1/3)", 0, kNo},
        {"fac(-1)", 0, kNo},
        {"x/0>5", 5, kNo},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.formula);
        // The no-value marker goes through the same comparison as ordinary results, which works
        // because it is a plain number and not a NaN.
        EXPECT_NEAR(Calc_formula(c.formula, c.x), c.expected, 1e-12);
    }
}

// Expected values come from the C++ math library or from an identity where that has no such
// function: arccoth(2) is checked as atanh(1/2). The arccot rows fix its range as 0 to pi, so
// arccot(-1) is 3*pi/4 and not -pi/4.
TEST_F(FormulaTest, FunctionsGiveTheirResults) {
    const double pi = std::numbers::pi;
    const TCase cases[] = {
        {"sin(x)", 1, std::sin(1.0)},
        {"sin(pi/2)", 0, 1},
        {"cos(x)", 2, std::cos(2.0)},
        {"cos(pi)", 0, -1},
        {"tan(x)", 1, std::tan(1.0)},
        {"tan(-0.5)", 0, std::tan(-0.5)},
        {"cot(x)", 1, 1 / std::tan(1.0)},
        {"sinh(x)", 1, std::sinh(1.0)},
        {"sinh(-2)", 0, std::sinh(-2.0)},
        {"tanh(x)", 1, std::tanh(1.0)},
        {"coth(x)", 1, 1 / std::tanh(1.0)},
        {"arcsinh(x)", 1, std::asinh(1.0)},
        {"arcsinh(-2)", 0, std::asinh(-2.0)},
        {"arccosh(x)", 2, std::acosh(2.0)},
        {"arccosh(1)", 0, 0},
        {"arctanh(x)", 0.5, std::atanh(0.5)},
        {"arctanh(-0.5)", 0, std::atanh(-0.5)},
        {"arccoth(x)", 2, std::atanh(0.5)},
        {"arccoth(-3)", 0, std::atanh(-1.0 / 3)},
        {"arccos(x)", 0.5, pi / 3},
        {"arccos(0)", 0, pi / 2},
        {"arccos(1)", 0, 0},
        {"arccot(x)", 1, pi / 4},
        {"arccot(0)", 0, pi / 2},
        {"arccot(-1)", 0, 3 * pi / 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_NEAR(Calc_formula(c.formula, c.x), c.expected, 1e-12);
    }
}

// Operator words, function names, words and variables are matched with their case: an upper-case
// one is no operator or function but part of an unknown name, which counts as 0.
TEST_F(FormulaTest, NamesInOtherCaseAreUnknownNames) {
    // In lower case cos(0) would give 1, sqrt(16) 4 and 7 mod 3 1, so a 0 here shows that the word
    // was not recognised. In the last row the unknown name adds 0 to x and leaves 5.
    const TCase cases[] = {
        {"Sin(0)", 0, 0},  {"Cos(0)", 0, 0}, {"SQRT(16)", 0, 0}, {"7 MOD 3", 0, 0},
        {"6 AND 3", 0, 0}, {"X", 5, 0},      {"PI", 0, 0},       {"x+Cos(0)", 5, 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(Calc_formula(c.formula, c.x), c.expected);
    }
}

TEST_F(FormulaTest, RandomNumbersStayInTheirRange) {
    for (int i = 0; i < 200; ++i) {
        const double r = Calc_formula("rnd", 0);
        EXPECT_GE(r, 0);
        EXPECT_LT(r, 1);
        const double n = Calc_formula("rnd(10)", 0);
        // A number equal to its own truncation is whole, so rnd(10) can yield just the ten
        // integers 0 to 9.
        EXPECT_EQ(n, std::trunc(n));
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 9);
    }
}

// These faults throw, unlike x/0 or fac(-1) in the first table, which return the no-value marker;
// a caller has to handle both outcomes. Several rows are overflows: 200! and 1e300*1e300 exceed
// the largest double, and 1e300 fits no 64-bit integer.
TEST_F(FormulaTest, ArithmeticFaultsRaise) {
    for (const char* f : {"ln(0)", "ln(-1)", "sqrt(-1)", "cot(0)", "coth(0)", "arcsin(-1)", "arcsin(2)",
                          "arctanh(1)", "fac(200)", "7 mod 0", "7 div 0", "trunc(1e300)", "exp(1000)",
                          "sinh(1000)", "1e300*1e300", "1 shl 1e300"}) {
        SCOPED_TRACE(f);
        EXPECT_THROW(Calc_formula(f, 0), EFormulaError);
    }
}

// The three checks follow the failure through the layers: parsing marks the tree as failed,
// evaluating that tree gives NaN, and Calc_formula turns this into kFormulaNoValue.
TEST_F(FormulaTest, ASelfReferencingTagHasNoValue) {
    Tag("A", "A+1");
    EXPECT_TRUE(Parse_formula("A*2").failed);
    EXPECT_TRUE(std::isnan(Calc_formula_tree(Parse_formula("A*2"), 1)));
    EXPECT_EQ(Calc_formula("A*2", 1), kFormulaNoValue);
}

TEST_F(FormulaTest, ATwoTagCycleHasNoValue) {
    Tag("A", "B");
    Tag("B", "A*2");
    // The cycle is entered once at A and once at B, so detection may not depend on which tag comes
    // first.
    EXPECT_EQ(Calc_formula("A+1", 1), kFormulaNoValue);
    EXPECT_EQ(Calc_formula("x+B", 1), kFormulaNoValue);
}

TEST_F(FormulaTest, TagValuesNamingOtherTagsAreFollowedToTheirBound) {
    Tag("C", "D*2 + D");
    Tag("D", "3");
    // C stands for 3*2 + 3 = 9, and the formula adds 1.
    EXPECT_EQ(Calc_formula("C+1", 0), 10);
    // A chain one level longer than the bound has no value; one within it has.
    for (int i = 0; i <= kMaxFormulaTagDepth; ++i)
        Tag("L" + std::to_string(i), i == kMaxFormulaTagDepth ? "1" : "L" + std::to_string(i + 1) + "+1");
    // The last tag holds 1 and every tag before it adds 1, so L1, at the head of
    // kMaxFormulaTagDepth tags, comes to exactly that number. L0 puts one more tag in front and
    // passes the bound.
    EXPECT_EQ(Calc_formula("L1", 0), kMaxFormulaTagDepth);
    EXPECT_EQ(Calc_formula("L0", 0), kFormulaNoValue);
}

// The split of a text, found in one pass, is the one that trying each operator in rank order,
// every position from the right, finds: on examples and on random texts of operator characters,
// parentheses and letters of the operator words.
TEST(FormulaSplitTest, FindsWhatTryingEachOperatorInRankOrderFinds) {
    // The operator that binds loosest stands first, because the first one found splits the text.
    // Longer signs precede the shorter ones they contain: with ">" ahead of "<>", a<>b would split
    // inside the sign. For the same reason "eor" precedes "or".
    constexpr std::string_view kRanked[] = {"<>", "<=", ">=", ">",   "<",   "=",   "+", "-",   "eor",
                                            "or", "*",  "/",  "and", "mod", "div", "^", "shl", "shr"};
    const auto reference =
        [&](std::string_view text) -> std::optional<std::pair<std::string_view, std::size_t>> {
        for (const std::string_view op : kRanked) {
            // Starts at the last position where the operator still fits and runs down to 0; for
            // a<>b and "<>" that is 2. A text shorter than the operator starts the count at 0, so
            // the body is skipped and the unsigned subtraction cannot wrap.
            for (std::size_t p = text.size() >= op.size() ? text.size() - op.size() + 1 : 0; p-- > 0;) {
                int balance = 0;
                // Counts the parentheses to the right of p; a split needs them balanced. Just that
                // side matters: "a)=b" splits at the equals sign, whereas "a=(b" does not, as one
                // parenthesis stays open behind it.
                for (const char c : text.substr(p + 1)) balance += c == '(' ? 1 : c == ')' ? -1 : 0;
                if (balance == 0 && text.substr(p, op.size()) == op) return std::pair{op, p};
            }
        }
        return std::nullopt;
    };
    const auto check = [&](const std::string& text) {
        SCOPED_TRACE(text);
        const auto want = reference(text);
        const auto got = Formula_split(text);
        // A failed ASSERT leaves this lambda and not the test, so the remaining texts are still
        // checked.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (!got) return;
        EXPECT_EQ(got->pos, want->second);
        EXPECT_EQ(text.substr(got->pos, got->length), want->first);
    };
    for (const char* text : {"a<>b<c", "x*(1+2)", "(a+b)", "8-2-1", "2^3^2", "a<=b>=c", "Motor", "(x)or(y)",
                             "x>(y<z)", "shlshr", "a=(b", "a)=b", ""})
        check(text);
    // The fixed seed makes every run try the same texts, so a failure can be repeated.
    std::mt19937 random(18);
    const std::string alphabet = "<>=+-*/^()eorandmivshl1x";
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 15. The alphabet holds the letters of the operator words, so
        // words, overlaps and unbalanced parentheses turn up by chance.
        std::string text(random() % 16, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        check(text);
    }
}

// Moderate length and nesting must still compute, while extreme input must come back with the
// no-value marker instead of exhausting the stack. Both shapes are tried, since nested parentheses
// and a long run of operators each make the expression deep.
TEST_F(FormulaTest, LongAndDeepTextsAreBounded) {
    std::string sum = "1";
    for (int i = 0; i < 100; ++i) sum += "+1";
    EXPECT_EQ(Calc_formula(sum, 0), 101);
    EXPECT_EQ(Calc_formula(std::string(100, '(') + "x" + std::string(100, ')'), 4), 4);
    EXPECT_EQ(Calc_formula(std::string(100000, '(') + "x" + std::string(100000, ')'), 4), kFormulaNoValue);
    std::string huge = "x";
    for (int i = 0; i < 5000; ++i) huge += "-1";
    EXPECT_EQ(Calc_formula(huge, 0), kFormulaNoValue);
}

// Unlike the tests above, this one goes through the source path, where a value arriving for a tag
// is run through that tag's Formula as x.
TEST_F(FormulaTest, TheChangeHandlerTurnsACycleIntoBadQuality) {
    Tag("A", "B");
    Tag("B", "A");
    Tx2& t = AddTag("T", kSlotInternal);
    t.Formula = "x+A";
    // T is the third tag added, hence number 3. Its formula has no value because A and B name each
    // other, so the incoming text stays as it is and the quality turns bad although 192 came in.
    SetNewValueToPeremNomer("T", 3, "5", 0, 0, 192, rtl::Now(), rtl::Now());
    const TTagValue v = t.GetValue();
    EXPECT_EQ(v.Text, "5");
    EXPECT_EQ(v.Quality, kQualityBad);

    Tx2& u = AddTag("U", kSlotInternal);
    // B2 does not exist yet when the formula is assigned; it is found when the value arrives. The
    // result is 3*2 + 0.25 = 6.25, with the comma in the tag's text read as a decimal point.
    u.Formula = "x*2+B2";
    Tag("B2", "0,25");
    SetNewValueToPeremNomer("U", 4, "3", 0, 0, 192, rtl::Now(), rtl::Now());
    EXPECT_EQ(u.GetValue().Text, "6.25");
}

}  // namespace
}  // namespace tarvik::core::test
