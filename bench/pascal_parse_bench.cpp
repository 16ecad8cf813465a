// The Pascal front end: texts of the size a project holds, parsed whole as the hosts will parse
// each script at start; bytes per second of the dws and ps dialects, and of the dump.
#include <benchmark/benchmark.h>

#include <string>

#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/tree/dump.h"

namespace {

using namespace tarvik::pascal;

// `copies` functions, and `copies` loops over tags that call them.
std::string Routines(int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) {
        const std::string n = std::to_string(i);
        text += "function Scale" + n +
                "(const Value: Float; Factor: Float): Float;\n"
                "begin\n  Result := Value * Factor + " +
                n + ";\nend;\n";
    }
    return text;
}

std::string Loops(int copies) {
    std::string text;
    for (int i = 0; i < copies; ++i) {
        const std::string n = std::to_string(i);
        text += "for k := 1 to GetTagsCountInGroup(" + n +
                ") do\nbegin\n"
                "  if (GetQualityOfTagByNumber(k) = 192) and (k mod 2 = 0) then\n"
                "    SetNewValue('Tag_" +
                n + "', Scale" + n +
                "(GetValueFloatOfTagByNumber(k), 1.5))\n"
                "  else\n    PrintLn('bad: ' + GetNameTagByNumberEN(k) + #13#10);\nend;\n";
    }
    return text;
}

std::string DwsScript(int copies) {
    return "var k: Integer;\n" + Routines(copies) + Loops(copies);
}

void BM_ParseDws(benchmark::State& state) {
    const std::string text = DwsScript(static_cast<int>(state.range(0)));
    if (Parse(text, TDialect::Dws).messages.HasErrors()) state.SkipWithError("the script has errors");
    for (auto _ : state) benchmark::DoNotOptimize(Parse(text, TDialect::Dws));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDws)->Arg(10)->Arg(1000);

void BM_ParsePs(benchmark::State& state) {
    const int copies = static_cast<int>(state.range(0));
    const std::string text =
        "program Bench;\nvar k: Integer;\n" + Routines(copies) + "begin\n" + Loops(copies) + "end.\n";
    if (Parse(text, TDialect::Ps).messages.HasErrors()) state.SkipWithError("the script has errors");
    for (auto _ : state) benchmark::DoNotOptimize(Parse(text, TDialect::Ps));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParsePs)->Arg(10)->Arg(1000);

void BM_DumpTree(benchmark::State& state) {
    const TParseResult parsed = Parse(DwsScript(100), TDialect::Dws);
    for (auto _ : state) benchmark::DoNotOptimize(DumpTree(*parsed.tree.program));
}
BENCHMARK(BM_DumpTree);

}  // namespace
