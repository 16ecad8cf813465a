// Runs of compiled scripts through the library: budgets, faults as exceptions, the host call
// interface and the checks with their message bound.
#include "scripting/pascal/eval/run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarvik::pascal {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<const TProgramCode> Build(const std::string& text, const THostLibrary& library = {},
                                          TDialect dialect = TDialect::Dws) {
    TCompileResult r = Compile(text, dialect, library);
    std::string messages;
    for (const TMessage& m : r.messages.Sorted()) messages += FormatMessage(m) + "\n";
    EXPECT_NE(r.program, nullptr) << messages;
    return r.program;
}

std::string Messages(const std::string& text, const THostLibrary& library = {}) {
    const TCompileResult r = Compile(text, TDialect::Dws, library);
    std::string out;
    for (const TMessage& m : r.messages.Sorted()) out += FormatMessage(m) + "\n";
    EXPECT_EQ(r.program == nullptr, r.messages.HasErrors());
    return out;
}

TRunResult RunText(const std::string& text, TRunOptions options = {}, const THostLibrary& library = {}) {
    auto program = Build(text, library);
    if (program == nullptr) {
        TRunResult none;
        none.end = TRunEnd::Error;
        none.message = "no program";
        return none;
    }
    return pascal::Run(*program, std::move(options));
}

// ---- budgets

TEST(Budget, EndlessLoopInsideAHandlerEndsAtTheDeadline) {
    const auto start = std::chrono::steady_clock::now();
    TRunOptions options;
    options.WithTimeLimit(100);
    const TRunResult r = RunText(
        "try\n  while True do ;\nexcept\n  PrintLn('caught');\nend;\nPrintLn('after');", std::move(options));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.end, TRunEnd::Deadline);
    EXPECT_EQ(r.message, "Script stopped at 2:3: time limit of 100 ms reached");
    EXPECT_EQ(r.output, "");  // neither the handler nor the rest ran
    EXPECT_GE(elapsed, 100ms);
    EXPECT_LT(elapsed, 2s);  // stopped, with room for a loaded machine
}

// A turn that copies a megabyte is held against the budget at once, not after a thousand turns:
// the token is cancelled in the first turn, and the run stops within a few.
TEST(Budget, LoopsThatCopyLongStringsStopWithinAFewTurns) {
    for (const char* loop : {"while True do begin t := s + 'x'; Turns := Turns + 1; end;",
                             "repeat t := s; Turns := Turns + 1; until False;",
                             "while s <> '' do begin if s = t then Exit; Turns := Turns + 1; end;"}) {
        TCancelToken cancel;
        std::int64_t turns = 0;
        THostLibrary library;
        library.AddVariable({"Turns", TType::Integer, [&turns](TRunContext&) { return TValue::Int(turns); },
                             [&](TRunContext&, const TValue& v) {
                                 turns = v.integer;
                                 cancel.Cancel();
                             }});
        TRunOptions options;
        options.cancel = &cancel;
        const TRunResult r = RunText(std::string("var s := 'abcdefgh';\nvar t: String;\nvar i: Integer;\n"
                                                 "for i := 1 to 17 do s := s + s;\n") +
                                         loop,
                                     std::move(options), library);
        EXPECT_EQ(r.end, TRunEnd::Cancelled) << loop << r.message;
        EXPECT_GE(turns, 1) << loop;
        EXPECT_LE(turns, 8) << loop;
    }
}

// One call that no budget check can interrupt must not take length x length: Pos on a megabyte of
// 'a' against half of it followed by a 'b' (hours at 32 MiB with a plain search).
TEST(Budget, PosTakesLinearTime) {
    TRunOptions options;
    options.WithTimeLimit(3000);
    const TRunResult r = RunText(
        "var a := 'a';\nvar i: Integer;\nfor i := 1 to 20 do a := a + a;\n"
        "var half := Copy(a, 1, Length(a) div 2);\n"
        "PrintLn(Pos(half + 'b', a)); PrintLn(Pos(half, 'б' + a)); PrintLn(Pos('вг', 'абвгд'));\n"
        "PrintLn(Pos('', 'abc')); PrintLn(Pos('abcd', 'abc'));",
        std::move(options));
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "0\n2\n3\n0\n0\n");
}

TEST(Budget, StopSkipsFinallyPartsAndEndlessRecursionIsCheckedAtCalls) {
    TRunOptions options;
    options.WithTimeLimit(50);
    TRunResult r = RunText("try\n  repeat until False;\nfinally\n  PrintLn('finally');\nend;", options);
    EXPECT_EQ(r.end, TRunEnd::Deadline);
    EXPECT_EQ(r.output, "");
    // Calls that never loop: the check at each call stops them too.
    options.WithTimeLimit(50);
    options.limits.maxDepth = 1 << 30;
    r = RunText("procedure P(N: Integer); begin if N > 0 then begin P(N - 1); P(N - 1); end; end;\nP(40);",
                options);
    EXPECT_EQ(r.end, TRunEnd::Deadline);
}

TEST(Budget, SlowHostFunctionsAreCheckedAtEachCall) {
    THostLibrary library;
    library.AddFunction({"Nap", {}, TType::Void, [](THostCall&) { std::this_thread::sleep_for(20ms); }});
    const auto start = std::chrono::steady_clock::now();
    TRunOptions options;
    options.WithTimeLimit(100);
    const TRunResult r = RunText("while True do\n  Nap;", std::move(options), library);
    EXPECT_EQ(r.end, TRunEnd::Deadline);
    EXPECT_EQ(r.message, "Script stopped at 2:3: time limit of 100 ms reached");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(Budget, CancelTokenStopsARunFromAnotherThread) {
    auto program = Build("var i := 0;\nwhile i >= 0 do i := (i + 1) mod 1000;");
    TCancelToken token;
    TRunOptions options;
    options.cancel = &token;
    std::thread canceller([&token] {
        std::this_thread::sleep_for(20ms);
        token.Cancel();
    });
    const TRunResult r = pascal::Run(*program, options);
    canceller.join();
    EXPECT_EQ(r.end, TRunEnd::Cancelled);
    EXPECT_EQ(r.message, "Script stopped at 2:1: cancelled");
}

// ---- faults are script exceptions: caught by handlers, or ending the run with their position

TEST(Faults, BecomeExceptionsWithPositions) {
    TRunOptions small;
    small.limits.maxStringBytes = 1000;
    small.limits.maxOutputBytes = 100;
    const struct {
        const char* text;
        TRunOptions options;
        const char* message;
        const char* caught;  // E.ClassName + ': ' + E.Message when wrapped in a handler ("": the
                             // output is full, the handler prints nothing)
    } cases[] = {
        {"var z := 0;\nPrintLn(5 div z);",
         {},
         "Runtime error 2:11: Division by zero",
         "EDivByZero: Division by zero"},
        {"var z := 0;\nPrintLn(5 mod z);",
         {},
         "Runtime error 2:11: Division by zero",
         "EDivByZero: Division by zero"},
        {"var z := 0.0;\nPrintLn(1 / z);",
         {},
         "Runtime error 2:11: Division by zero",
         "EDivByZero: Division by zero"},
        {"PrintLn(StrToInt('x1'));",
         {},
         "Runtime error 1:17: 'x1' is not a valid integer value",
         "EConvertError: 'x1' is not a valid integer value"},
        {"PrintLn(StrToFloat('1,5'));",
         {},
         "Runtime error 1:19: '1,5' is not a valid floating point value",
         "EConvertError: '1,5' is not a valid floating point value"},
        {"var s := 'ab';\nwhile True do s := s + s;", small,
         "Runtime error 2:15: String longer than 1000 bytes", "EOutOfMemory: String longer than 1000 bytes"},
        {"var s := 'ab';\nwhile True do s := 'x' + s;", small,
         "Runtime error 2:24: String longer than 1000 bytes", "EOutOfMemory: String longer than 1000 bytes"},
        {"while True do Print('0123456789');", small, "Runtime error 1:20: Output larger than 100 bytes", ""},
        {"raise EConvertError.Create('mine');", {}, "Runtime error 1:1: mine", "EConvertError: mine"},
        // Bad input to the standard routines.
        {"PrintLn(EncodeDate(2024, 2, 30));",
         {},
         "Runtime error 1:19: Invalid argument to date encode: 2024, 2, 30",
         "EConvertError: Invalid argument to date encode: 2024, 2, 30"},
        {"PrintLn(EncodeTime(12, 60, 0, 0));",
         {},
         "Runtime error 1:19: Invalid argument to time encode: 12, 60, 0, 0",
         "EConvertError: Invalid argument to time encode: 12, 60, 0, 0"},
        {"PrintLn(StrToDate('31.02.2024'));",
         {},
         "Runtime error 1:18: '31.02.2024' is not a valid date",
         "EConvertError: '31.02.2024' is not a valid date"},
        {"PrintLn(DateToStr(1e300));",
         {},
         "Runtime error 1:18: Invalid date-time value 1E300",
         "EConvertError: Invalid date-time value 1E300"},
        {"PrintLn(Format('%d and %d', [1]));",
         {},
         "Runtime error 1:15: Format '%d and %d' invalid or incompatible with argument list",
         "EConvertError: Format '%d and %d' invalid or incompatible with argument list"},
        {"PrintLn(Format('%d', ['x']));",
         {},
         "Runtime error 1:15: Format '%d' invalid or incompatible with argument list",
         "EConvertError: Format '%d' invalid or incompatible with argument list"},
        {"PrintLn(Format('%5', [1]));",
         {},
         "Runtime error 1:15: Format '%5' invalid or incompatible with argument list",
         "EConvertError: Format '%5' invalid or incompatible with argument list"},
        {"var s := 'aaaaaaaaaa';\ns := s + s + s + s + s + s + s + s + s + s;\nPrintLn(StringReplace(s, 'a', s));",
         small, "Runtime error 3:22: String longer than 1000 bytes", "EOutOfMemory: String longer than 1000 bytes"},
        {"PrintLn(Format('%999999d', [1]));", small, "Runtime error 1:15: String longer than 1000 bytes",
         "EOutOfMemory: String longer than 1000 bytes"},
        {"PrintLn(Chr(-1));", {}, "Runtime error 1:12: Chr(-1): no character has this code",
         "ERangeError: Chr(-1): no character has this code"},
        {"PrintLn(Ord('ab'));", {}, "Runtime error 1:12: Ord needs one character, got 'ab'",
         "ERangeError: Ord needs one character, got 'ab'"},
        // Arrays and strings: indexes and lengths.
        {"var a: array of Integer;\nSetLength(a, -1);", {},
         "Runtime error 2:10: SetLength with a negative length (-1)",
         "ERangeError: SetLength with a negative length (-1)"},
        {"var a: array of Integer;\nSetLength(a, 2);\na[2] := 1;", {},
         "Runtime error 3:2: Index 2 out of range (0..1)", "ERangeError: Index 2 out of range (0..1)"},
        {"var a: array of Integer;\nPrintLn(a[0]);", {},
         "Runtime error 2:10: Index 0 out of range (empty array)",
         "ERangeError: Index 0 out of range (empty array)"},
        {"var a: array[1..3] of String;\nvar i := 0;\na[i] := 'x';", {},
         "Runtime error 3:2: Index 0 out of range (1..3)", "ERangeError: Index 0 out of range (1..3)"},
        {"var s := 'abc';\nPrintLn(s[99]);", {}, "Runtime error 2:10: Index 99 out of range (1..3)",
         "ERangeError: Index 99 out of range (1..3)"},
        {"var s := '';\ns[1] := 'x';", {}, "Runtime error 2:1: Index 1 out of range (empty string)",
         "ERangeError: Index 1 out of range (empty string)"},
        {"var a: array of array of Integer;\nSetLength(a, 1000000000000);", {},
         "Runtime error 2:10: SetLength(1000000000000): array too large",
         "EOutOfMemory: SetLength(1000000000000): array too large"},
        {"var a: array[1..100] of Integer;\na[1] := 1;", small,
         "Runtime error 2:2: array[1..100] of Integer too large: 100 parts",
         "EOutOfMemory: array[1..100] of Integer too large: 100 parts"},
        {"var s: String;\nSetLength(s, 1000000);", small, "Runtime error 2:10: String longer than 1000 bytes",
         "EOutOfMemory: String longer than 1000 bytes"},
    };
    for (const auto& c : cases) {
        TRunResult r = RunText(c.text, c.options);
        EXPECT_EQ(r.end, TRunEnd::Error) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_EQ("Runtime error " + std::to_string(r.pos.line) + ":" + std::to_string(r.pos.col) + ": " +
                      r.errorText,
                  r.message);
        if (*c.caught) {
            EXPECT_EQ(r.errorClass + ": " + r.errorText, c.caught);
        }
        EXPECT_FALSE(r.errorKind.empty()) << c.text;
        const std::string handler = *c.caught ? "PrintLn(E.ClassName + ': ' + E.Message)" : "";
        const std::string wrapped =
            std::string("try\n") + c.text + "\nexcept\n  on E: Exception do " + handler + ";\nend;";
        r = RunText(wrapped, c.options);
        EXPECT_EQ(r.end, TRunEnd::Done) << wrapped << r.message;
        if (*c.caught) {
            EXPECT_NE(r.output.find(std::string(c.caught) + "\n"), std::string::npos) << wrapped << r.output;
        }
    }
}

TEST(Faults, RecursionBoundIsAnExceptionAtAnyDepthSetting) {
    const char* text =
        "var Depth := 0;\n"
        "procedure Down; begin Depth := Depth + 1; Down; end;\n"
        "try Down; except on E: EStackOverflow do PrintLn(E.Message); end;\n"
        "PrintLn(Depth > 100);\n"
        "Down;";
    for (const int depth : {200, 1024, 1 << 30}) {  // the last one: the native stack bound acts
        TRunOptions options;
        options.limits.maxDepth = depth;
        const TRunResult r = RunText(text, options);
        EXPECT_EQ(r.end, TRunEnd::Error);
        EXPECT_EQ(r.message.rfind("Runtime error 2:43: Stack overflow", 0), 0u) << r.message;
        EXPECT_NE(r.output.find("Stack overflow: more than"), std::string::npos);
        EXPECT_NE(r.output.find("True\n"), std::string::npos);
    }
    // Deep but bounded recursion is fine.
    const TRunResult r = RunText(
        "function Sum(N: Integer): Integer; begin if N = 0 then Exit(0); Result := N + Sum(N - 1); end;\n"
        "PrintLn(Sum(150));");
    EXPECT_EQ(r.output, "11325\n");
}

// ---- the host call interface

struct TCounterHost {
    THostLibrary library;
    std::vector<std::string> resolved;
    double tag = 10;  // one "tag" behind a read and a write handler
    std::vector<double> writes;

    TCounterHost() {
        library.AddFunction(
            {"Scale", {{"X", TType::Float}, {"By", TType::Integer}}, TType::Float, [](THostCall& c) {
                 c.result.real = c.args[0].real * static_cast<double>(c.args[1].integer);
             }});
        library.AddFunction(
            {"Scale", {{"S", TType::String}, {"By", TType::Integer}}, TType::String, [](THostCall& c) {
                 for (std::int64_t k = 0; k < c.args[1].integer; ++k) c.result.text += c.args[0].text;
             }});
        library.AddFunction({"Bump",
                             {{"N", TType::Integer, true}, {"S", TType::String, true}},
                             TType::Boolean,
                             [](THostCall& c) {
                                 c.args[0].integer += 100;
                                 c.args[1].text += "+";
                                 c.result.integer = 1;
                             }});
        library.AddFunction({"Fail", {{"Why", TType::String}}, TType::Void, [](THostCall& c) {
                                 throw TScriptError("host says " + c.args[0].text);
                             }});
        // A host function may redefine a standard one.
        library.AddFunction({"IntToStr", {{"V", TType::Integer}}, TType::String, [](THostCall& c) {
                                 c.result.text = "#" + std::to_string(c.args[0].integer);
                             }});
        library.AddVariable(
            {"Mode", TType::String, [](TRunContext&) { return TValue::Str("auto"); }, nullptr});
        library.AddVariable({"Broken", TType::Integer,
                             [](TRunContext&) -> TValue { throw std::runtime_error("cannot read"); },
                             [](TRunContext&, const TValue&) { throw TScriptError("cannot write"); }});
        library.SetResolver([this](std::string_view name) -> std::optional<THostVariable> {
            resolved.emplace_back(name);
            if (name.substr(0, 2) != "T_") return std::nullopt;
            return THostVariable{std::string(name), TType::Float,
                                 [this](TRunContext&) { return TValue::Int(static_cast<std::int64_t>(tag)); },
                                 [this](TRunContext&, const TValue& v) {
                                     tag = v.real;
                                     writes.push_back(v.real);
                                 }};
        });
    }
};

TEST(Host, FunctionsVariablesAndTheResolver) {
    TCounterHost host;
    auto program = Build(
        "var n := 1;\nvar s := 'a';\n"
        "PrintLn(Scale(2, 3)); PrintLn(Scale(1.5, 2)); PrintLn(Scale('ab', 3));\n"
        "if Bump(n, s) then PrintLn(IntToStr(n) + s);\n"
        "T_level := T_level + 0.5; t_LEVEL := T_Level * 2;\n"
        "PrintLn(Mode + ' ' + FloatToStr(T_level));\n"
        "try Fail('no'); except on E: Exception do PrintLn(E.Message); end;\n"
        "try PrintLn(Broken); except on E: Exception do PrintLn(E.Message); end;\n"
        "try Broken := 1; except on E: Exception do PrintLn(E.Message); end;\n"
        "Fail('twice');",
        host.library);
    ASSERT_NE(program, nullptr);
    // Names the script declares or the library knows never reach the resolver; each other name
    // reaches it once per compile, whatever its case.
    EXPECT_EQ(host.resolved, std::vector<std::string>{"T_level"});
    const TRunResult r = pascal::Run(*program, {});
    // The read handler answers an Integer for the Float variable: it is converted.
    EXPECT_EQ(r.output, "6\n3\nababab\n#101a+\nauto 20\nhost says no\ncannot read\ncannot write\n");
    EXPECT_EQ(r.message, "Runtime error 10:5: host says twice");
    EXPECT_EQ(host.writes, (std::vector<double>{10.5, 20}));
}

// The program keeps copies of the host functions and variables it uses: the library may go away
// before the program runs (shown by AddressSanitizer when it does not).
TEST(Host, ProgramsOutliveTheirLibrary) {
    double stored = 0;
    std::shared_ptr<const TProgramCode> program;
    {
        auto library = std::make_unique<THostLibrary>();
        library->AddVariable({"Level", TType::Float, [](TRunContext&) { return TValue::Float(1.5); },
                              [&stored](TRunContext&, const TValue& v) { stored = v.real; }});
        library->AddFunction({"Twice", {THostParam{"X", TType::Integer}}, TType::Integer,
                              [](THostCall& c) { c.result.integer = 2 * c.args[0].integer; }});
        program = Build("Level := Level + Twice(2);\nPrintLn(Level);", *library);
    }
    ASSERT_NE(program, nullptr);
    const TRunResult r = pascal::Run(*program, {});
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    EXPECT_EQ(r.output, "1.5\n");
    EXPECT_EQ(stored, 5.5);
}

TEST(Host, ChecksOfHostNames) {
    TCounterHost host;
    EXPECT_EQ(
        Messages("Mode := 'x';\nBump(1, 'a');\nvar f := 1.5;\nvar s := '';\nBump(f, s);\nUnknownTag := 1;",
                 host.library),
        "Error 1:1: Variable 'Mode' is read-only\n"
        "Error 2:5: Argument 1 of 'Bump' must be a variable of the script (var parameter)\n"
        "Error 5:5: Argument 1 of 'Bump': Integer expected but Float found\n"
        "Error 6:1: Unknown name 'UnknownTag'\n");
    // An unknown name reaches the resolver once, however often the script names it.
    host.resolved.clear();
    EXPECT_EQ(Messages("var n: Integer;\nInc(Nope);\nn := Nope;", host.library),
              "Error 2:5: Unknown name 'Nope'\nError 3:6: Unknown name 'Nope'\n");
    EXPECT_EQ(host.resolved, std::vector<std::string>{"Nope"});
    EXPECT_EQ(Messages("PrintLn(Scale(True, 1));", host.library),
              "Error 1:14: No overload of 'Scale' takes (Boolean, Integer)\n");
}

// ---- checks

TEST(Checks, ScopesOverloadsAndResults) {
    EXPECT_EQ(Messages("function F(A: Integer): Integer; overload; begin Result := A; end;\n"
                       "function F(A: Integer): Integer; overload; begin Result := A; end;\n"
                       "procedure G; begin end;\nprocedure G(X: Integer); begin end;\n"
                       "function H: Integer; begin H := 1; Exit('x'); end;\n"
                       "procedure P; var L: Integer; procedure Q; begin L := 1; end; begin L := 2; Q; end;\n"
                       "break;\nExit(1);\nraise;\nvar x: array of Integer;\n"
                       "function D(A: Float; B: Integer): Float; overload; begin Result := A; end;\n"
                       "function D(A: Integer; B: Float): Float; overload; begin Result := B; end;\n"
                       "PrintLn(D(1, 2));\n"),
              "Error 2:10: Routine 'F' with these parameters is already declared at 1:10\n"
              "Error 4:11: Name 'G' is already declared at 3:11 (add 'overload' to both to overload it)\n"
              "Error 5:41: Incompatible types: Integer expected but String found\n"
              "Error 7:1: 'break' outside a loop\n"
              "Error 8:1: 'exit' with a value is allowed only in a function\n"
              "Error 9:1: 'raise' without an exception is allowed only in an exception handler\n"
              "Hint 10:5: Variable 'x' declared but never used\n"
              "Error 13:10: Ambiguous call of 'D': more than one overload fits\n");
}

TEST(Checks, NestedRoutinesUseTheFramesAroundThem) {
    // A nested routine reads and writes the locals, parameters (var ones too) and result of the
    // routines around it, through any number of levels; under recursion each call sees the frame
    // of the activation it was called from.
    struct TCase {
        const char* what;
        TDialect dialect;
        const char* text;
        const char* output;
    };
    const TCase cases[] = {
        {"read", TDialect::Dws,
         "function F(N: Integer; S: String): String;\n"
         "var K: Float;\n"
         "  function G: String; begin Result := S + IntToStr(N) + FloatToStr(K); end;\n"
         "begin K := 0.5; Result := G; end;\n"
         "PrintLn(F(7, 'x'));",
         "x70.5\n"},
        {"write", TDialect::Dws,
         "function F: Integer;\n"
         "var K: Integer; S: String; X: Float; B: Boolean;\n"
         "  procedure Set1;\n"
         "  begin K := 40; K := K + 1; K += 1; S := S + 'b'; S += 'c'; X := 1.5; X := X + 1; B := True;\n"
         "    Result := 10; end;\n"
         "begin S := 'a'; X := 0; B := False; Set1;\n"
         "  PrintLn(IntToStr(K) + ' ' + S + ' ' + FloatToStr(X)); PrintLn(B); Result := Result + 1; end;\n"
         "PrintLn(F);",
         "42 abc 2.5\nTrue\n11\n"},
        {"frames of more than eight slots (on the heap)", TDialect::Dws,
         "function F(A, B, C, D, E, G, H, I, J: Integer): Integer;\n"
         "  function Inner(P, Q, R, S, T, U, V, W, X: Integer): Integer; begin Result := A + J + P + X; end;\n"
         "begin Result := Inner(1, 2, 3, 4, 5, 6, 7, 8, 9) * 2; end;\n"
         "PrintLn(F(10, 0, 0, 0, 0, 0, 0, 0, 90));",
         "220\n"},
        {"two levels", TDialect::Dws,
         "function Outer(N: Integer): Integer;\n"
         "var K: Integer;\n"
         "  function Mid(M: Integer): Integer;\n"
         "  var L: Integer;\n"
         "    procedure Deep; begin for K := 1 to 3 do L := L + K * M; Outer := N * 100; end;\n"
         "    function Deeper: Integer; begin Deep; Result := L; end;\n"
         "  begin L := 0; Result := Deeper + K; end;\n"
         "begin K := 0; PrintLn(Mid(2)); Result := Result + K; end;\n"
         "PrintLn(Outer(5));",
         "15\n503\n"},
        {"recursion", TDialect::Dws,
         "function Sum(N: Integer; Tag: String): Integer;\n"
         "var Mine: Integer;\n"
         "  procedure Show; begin PrintLn(Tag + ' ' + IntToStr(N) + ' ' + IntToStr(Mine)); end;\n"
         "  procedure Add(X: Integer); begin Mine := Mine + X; if X > 0 then Add(X - 1); end;\n"
         "begin\n"
         "  Mine := 0; Add(N); Show;\n"
         "  if N > 0 then Mine := Mine + Sum(N - 1, Tag + '*');\n"
         "  Show; Result := Mine;\n"
         "end;\n"
         "PrintLn(Sum(3, '#'));",
         "# 3 6\n#* 2 3\n#** 1 1\n#*** 0 0\n#*** 0 0\n#** 1 1\n#* 2 4\n# 3 10\n10\n"},
        {"var param of the outer routine", TDialect::Ps,
         "program P;\n"
         "var A, B: Integer; T: string;\n"
         "procedure Work(var X, Y: Integer; var S: string);\n"
         "  procedure Put(var V: Integer; W: Integer); begin V := W; end;\n"
         "  procedure Swap; var Z: Integer; begin Z := X; X := Y; Y := Z; S := S + '!'; end;\n"
         "  procedure Through; begin Put(X, X + 100); Inc(Y); Swap; end;\n"
         "begin Put(Y, 7); Through; end;\n"
         "begin\n"
         "  A := 1; B := 2; T := 'x'; Work(A, B, T);\n"
         "  PrintLn(IntToStr(A) + ' ' + IntToStr(B) + ' ' + T);\n"
         "end.",
         "8 101 x!\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = Build(c.text, {}, c.dialect);
        if (program == nullptr) continue;
        const TRunResult r = pascal::Run(*program, {});
        EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
        EXPECT_EQ(r.output, c.output);
    }
}

TEST(Checks, PsKnowsTheSystemUnitOnly) {
    const TCompileResult r = Compile("program P;\nuses System, Classes;\nbegin\nend.", TDialect::Ps, {});
    ASSERT_EQ(r.messages.Sorted().size(), 1u);
    EXPECT_EQ(FormatMessage(r.messages.Sorted()[0]), "Error 2:14: Unit 'Classes' not found");
    EXPECT_NE(Compile("program P;\nuses system;\nbegin\nend.", TDialect::Ps, {}).program, nullptr);
    // A host with a handler of its own decides; each unit named is asked about once.
    std::vector<std::string> asked;
    THostLibrary library;
    library.SetUsesHandler([&asked](std::string_view unit) {
        asked.emplace_back(unit);
        return unit == "Foo";
    });
    const TCompileResult own = Compile("program P;\nuses Foo, Bar;\nbegin\nend.", TDialect::Ps, library);
    ASSERT_EQ(own.messages.Sorted().size(), 1u);
    EXPECT_EQ(FormatMessage(own.messages.Sorted()[0]), "Error 2:11: Unit 'Bar' not found");
    EXPECT_EQ(asked, (std::vector<std::string>{"Foo", "Bar"}));
}

// Many characters outside the code page: five hints name them, one counts the rest, and the
// message list keeps room for the errors of the text.
TEST(Checks, PsTextsPassThroughTheCodePage) {
    const TCompileResult r =
        Compile("begin\n  PrintLn('✓✓ ✗✗ ☺☺ 日本');\n  x := 1;\nend.", TDialect::Ps, {});
    std::string messages;
    for (const TMessage& m : r.messages.Sorted()) messages += FormatMessage(m) + "\n";
    EXPECT_EQ(messages,
              "Hint 2:12: Character '✓' (U+2713) is not in the code page CP1251; replaced by '?'\n"
              "Hint 2:13: Character '✓' (U+2713) is not in the code page CP1251; replaced by '?'\n"
              "Hint 2:15: Character '✗' (U+2717) is not in the code page CP1251; replaced by '?'\n"
              "Hint 2:16: Character '✗' (U+2717) is not in the code page CP1251; replaced by '?'\n"
              "Hint 2:18: Character '☺' (U+263A) is not in the code page CP1251; replaced by '?'\n"
              "Error 3:3: Unknown name 'x'\n"
              "Hint 4:5: 3 more characters not in the code page CP1251 replaced by '?'\n");
    const auto program = Build("begin\n  PrintLn('Я ✓');\nend.", {}, TDialect::Ps);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(pascal::Run(*program, {}).output, "Я ?\n");
}

// The exchange of the ps host's web requests: globals set before a run and read after it by
// name, the host's declared ones and the script's own, also after a failed run; the routine an
// error was raised in.
TEST(Host, GlobalsByNameAroundARunAndTheRoutineOfAnError) {
    THostLibrary library;
    library.AddGlobal({"InPutUserString", TType::String});
    library.AddGlobal({"OutPutUserString", TType::String});
    const auto program = Build(
        "program P;\n"
        "var Count: Integer; Level: Double;\n"
        "procedure Check(N: Integer);\nbegin\n  if N > 2 then raise Exception.Create('too many');\nend;\n"
        "function Twice(N: Integer): Integer;\nbegin\n  Check(N);\n  Result := 2 * N;\nend;\n"
        "begin\n"
        "  OutPutUserString := 'got ' + InPutUserString;\n"
        "  Level := Level * 2;\n"
        "  Count := Twice(Count + 1);\n"
        "end.",
        library, TDialect::Ps);
    ASSERT_NE(program, nullptr);
    TRunOptions options;
    options.globals = {{"inputuserstring", TValue::Str("a=1&b=Привет")},
                       {"Level", TValue::Int(3)},
                       {"Count", TValue::Str("wrong type: passed over")},
                       {"Nothing", TValue::Int(1)}};
    options.readGlobals = {"OutPutUserString", "Count", "Level", "Nothing"};
    TRunResult r = pascal::Run(*program, options);
    EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
    ASSERT_EQ(r.globals.size(), 4u);
    EXPECT_EQ(r.globals[0].second.text, "got a=1&b=Привет");
    EXPECT_EQ(r.globals[1].second.integer, 2);
    EXPECT_EQ(r.globals[2].second.real, 6.0);
    EXPECT_EQ(r.globals[3].second.type, TType::Void);
    EXPECT_EQ(r.routine, 0);

    // Each run starts from its own globals; a failed run still gives them, and names the routine.
    options.globals = {{"Count", TValue::Int(5)}};
    r = pascal::Run(*program, options);
    EXPECT_EQ(r.end, TRunEnd::Error);
    EXPECT_EQ(r.message, "Runtime error 5:17: too many");
    EXPECT_EQ(r.routine, 1);
    EXPECT_EQ(r.routineName, "Check");
    EXPECT_EQ(r.errorClass, "Exception");
    EXPECT_EQ(r.errorKind, "Exception");
    EXPECT_EQ(r.globals[0].second.text, "got ");
    EXPECT_EQ(r.globals[1].second.integer, 5);

    // A script may not declare a global of the host's name again.
    EXPECT_EQ(Compile("var OutPutUserString: String;", TDialect::Dws, library).program, nullptr);
}

TEST(Checks, TheOnlyHintIsAnUnusedVariable) {
    // Parameters, results, loop variables and handler variables are never reported; a variable
    // that is only assigned counts as used.
    EXPECT_EQ(Messages("var a, b: Integer;\nvar c := 5;\n"
                       "function F(P: Integer): Integer; var L, M: String; begin L := ''; end;\n"
                       "for var i := 1 to 2 do ;\n"
                       "try except on E: Exception do ; end;\nb := 1;"),
              "Hint 1:5: Variable 'a' declared but never used\n"
              "Hint 2:5: Variable 'c' declared but never used\n"
              "Hint 3:41: Variable 'M' declared but never used\n");
}

TEST(Checks, AThousandTypeErrorsStopAtTheMessageBound) {
    std::string text = "var s: String;\n";
    for (int k = 0; k < 1000; ++k) text += "s := " + std::to_string(k) + ";\n";
    const TCompileResult r = Compile(text, TDialect::Dws, {});
    EXPECT_EQ(r.program, nullptr);
    const std::vector<TMessage> messages = r.messages.Sorted();
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMaxMessages));
    EXPECT_EQ(FormatMessage(messages.back()),
              "Error 21:6: Incompatible types: String expected but Integer found");
}

TEST(Checks, UpdatesInPlaceKeepTheOperatorRules) {
    THostLibrary library;
    library.AddVariable({"Tag", TType::Float, [](TRunContext&) { return TValue::Float(1.5); },
                         [](TRunContext& run, const TValue& v) { run.Write(ValueToText(v) + "\n"); }});
    const TRunResult r = RunText(
        "var i := 5;\nvar f := 0.5;\nvar s := 'a';\n"
        "i := i + 2; i := i - 10; i += 1; i -= -1; f := f + i; f := f - 1.25; f += 2; f -= i; f *= 2;\n"
        "s := s + 'b'; s += 'c'; s := s + s;\n"
        "procedure P(var R: Integer; var T: String); begin R := R + 100; T := T + '!'; T += '?'; end;\n"
        "P(i, s);\nTag := Tag + 1; Tag += 2; Tag -= 0.5;\n"
        "PrintLn(IntToStr(i) + ' ' + FloatToStr(f) + ' ' + s);",
        {}, library);
    EXPECT_EQ(r.output, "2.5\n3.5\n1\n99 2.5 abcabc!?\n");
    EXPECT_EQ(Messages("var i := 1;\nvar s := '';\ni := i + 0.5;\ni += 'x';\ns := s + 1;\ns -= 'a';"),
              "Error 3:8: Incompatible types: Integer expected but Float found\n"
              "Error 4:1: Operator '+' cannot be applied to Integer and String\n"
              "Error 5:8: Operator '+' cannot be applied to String and Integer\n"
              "Error 6:1: Operator '-' cannot be applied to String and String\n");
}

TEST(Checks, IntegerToFloatWherePascalAllowsIt) {
    const TRunResult r = RunText(
        "var f: Float := 3;\nvar d: TDateTime := 2;\nf := f + 1;\nf := f / 2;\n"
        "function Half(X: Float): Float; begin Result := X / 2; end;\n"
        "PrintLn(Half(5)); PrintLn(f); PrintLn(d * 2); PrintLn(7 / 2); PrintLn(7 div 2);\n"
        "PrintLn(1 < 1.5); PrintLn(-5 mod 3); PrintLn((1 shl 40) or 3); PrintLn(not 0);");
    EXPECT_EQ(r.output, "2.5\n2\n4\n3.5\n3\nTrue\n-2\n1099511627779\n-1\n");
    EXPECT_EQ(
        Messages(
            "var i: Integer := 1.5;\nvar f: Float;\nvar x: Integer;\nprocedure P(var V: Float); begin end;\n"
            "P(x);\nx := f;\nPrintLn(x + f);"),
        "Hint 1:5: Variable 'i' declared but never used\n"
        "Error 1:19: Incompatible types: Integer expected but Float found\n"
        "Error 5:2: Argument 1 of 'P': Float expected but Integer found\n"
        "Error 6:6: Incompatible types: Integer expected but Float found\n");
}

}  // namespace
}  // namespace tarvik::pascal
