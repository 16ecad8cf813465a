// One compiled program run by eight threads at once: each run has its own globals, stack and
// output, so the results stay apart. Runs under ThreadSanitizer with the concurrency label.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scripting/pascal/eval/run.h"

namespace tarvik::pascal {
namespace {

TEST(Threads, EightRunsOfOneProgramKeepTheirResultsApart) {
    THostLibrary library;
    // A host variable shared by all runs; its handler keeps each run's value in the run's own
    // user data, as the tag handlers keep theirs in the store.
    library.AddVariable(
        {"Seen", TType::Integer,
         [](TRunContext& run) { return TValue::Int(*static_cast<std::int64_t*>(run.user)); },
         [](TRunContext& run, const TValue& v) { *static_cast<std::int64_t*>(run.user) = v.integer; }});
    const TCompileResult compiled = Compile(
        "var Base := StrToInt(ParamStr(0));\n"
        "var Total := 0;\n"
        "function Fib(N: Integer): Integer; begin if N < 2 then Exit(N); Result := Fib(N - 1) + Fib(N - 2); "
        "end;\n"
        "var Text := '';\n"
        "for var i := 1 to 20000 do\n"
        "begin\n"
        "  Total := Total + Base;\n"
        "  if i mod 5000 = 0 then Text := Text + IntToStr(Base);\n"
        "end;\n"
        "try\n"
        "  if Base mod 2 = 1 then raise Exception.Create('odd ' + IntToStr(Base));\n"
        "except\n"
        "  on E: Exception do Text := Text + E.Message;\n"
        "end;\n"
        "Seen := Total + Fib(15);\n"
        "type TR = record A: array[0..2] of Integer; end;\n"
        "const C: array[0..2] of Integer = (1, 2, 3);\n"
        "var R: TR; var L := TStringList.Create;\n"
        "R.A := C; R.A[1] := Base; L.Add(IntToStr(R.A[1] + C[2]));\n"
        "Print(Text + ' ' + IntToStr(Total) + ' ' + L[0]);",
        TDialect::Dws, library);
    ASSERT_NE(compiled.program, nullptr);
    constexpr int kThreads = 8;
    std::vector<TRunResult> results(kThreads);
    std::vector<std::int64_t> seen(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                TRunOptions options;
                options.params = {std::to_string(t + 1)};
                options.user = &seen[static_cast<std::size_t>(t)];
                options.WithTimeLimit(60000);
                results[static_cast<std::size_t>(t)] = pascal::Run(*compiled.program, options);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        const int base = t + 1;
        const std::string digits = std::to_string(base);
        std::string expected = digits + digits + digits + digits;
        if (base % 2 == 1) expected += "odd " + digits;
        expected += " " + std::to_string(base * 20000);
        expected += " " + std::to_string(base + 3);
        const TRunResult& r = results[static_cast<std::size_t>(t)];
        EXPECT_EQ(r.end, TRunEnd::Done) << r.message;
        EXPECT_EQ(r.output, expected);
        EXPECT_EQ(seen[static_cast<std::size_t>(t)], base * 20000 + 610);
    }
}

}  // namespace
}  // namespace tarvik::pascal
