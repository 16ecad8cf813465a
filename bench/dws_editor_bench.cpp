// The DWScript editor's services on a script of 5,000 lines: the suggestions at a caret (inside a
// routine, after a partly typed name) and the parameter hint there, side by side in one run with
// a full compile of the same text with the DWScript set-up. Goal: the suggestions cost at most
// one compile.
#include <benchmark/benchmark.h>

#include <string>

#include "scripting/dws/dws_api.h"
#include "scripting/pascal/editor/editor_services.h"

namespace {

using namespace tarvik::pascal;

// 500 routines of 10 lines: locals, calls of the library and of each other.
std::string Script() {
    std::string text;
    for (int i = 0; i < 500; ++i) {
        const std::string n = std::to_string(i);
        text += "function Scale" + n + "(const Value: Float; Factor: Float): Float;\n"
                "begin\n"
                "  var k := Value * Factor;\n"
                "  var s := FloatToStr(k) + IntToStr(" + n + ");\n"
                "  if Length(s) > 3 then\n"
                "    k := k + " + n + ";\n"
                "  Result := k + Length(Copy(s, 1, 2));\n"
                "end;\n"
                "var g" + n + " := Scale" + n + "(1, 2);\n"
                "PrintLn(FloatToStr(g" + n + "));\n";
    }
    return text;
}

const std::string& Text() {
    static const std::string text = Script();
    return text;
}

const THostLibrary& Library() {
    static const THostLibrary library = [] {
        THostLibrary lib;
        tarvik::scripting::dws::RegisterDwsScriptApi(lib);
        return lib;
    }();
    return library;
}

void BM_FullCompile(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Compile(Text(), TDialect::Dws, Library()));
    state.SetLabel("5000 lines");
}
BENCHMARK(BM_FullCompile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompileWithDictionary(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TEditorProgram::Compile(Text(), TDialect::Dws, Library()));
    state.SetLabel("5000 lines, what the checker does");
}
BENCHMARK(BM_CompileWithDictionary)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuggestionsAtCaret(benchmark::State& state) {
    const auto program = TEditorProgram::Compile(Text(), TDialect::Dws, Library());
    // Line 2503 is "  var k := ..." of routine 250; the caret after "  var k := Va".
    const std::string text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(program->Suggestions(text, 2503, 14));
    state.SetLabel(std::to_string(program->Suggestions(text, 2503, 14).size()) + " suggestions");
}
BENCHMARK(BM_SuggestionsAtCaret)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuggestionsAllNames(benchmark::State& state) {
    const auto program = TEditorProgram::Compile(Text(), TDialect::Dws, Library());
    const std::string text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(program->Suggestions(text, 2503, 3));
    state.SetLabel(std::to_string(program->Suggestions(text, 2503, 3).size()) + " suggestions, nothing typed");
}
BENCHMARK(BM_SuggestionsAllNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParameterHint(benchmark::State& state) {
    const auto program = TEditorProgram::Compile(Text(), TDialect::Dws, Library());
    const std::string text = Text();
    // Line 2507 "  Result := k + Length(Copy(s, 1, 2));": the caret after "Copy(s, ".
    for (auto _ : state) benchmark::DoNotOptimize(program->ParameterHint(text, 2507, 32));
}
BENCHMARK(BM_ParameterHint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
