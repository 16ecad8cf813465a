// Formula evaluation as the change handler does it (parse, evaluate, free) for a typical formula
// with two tag names, and the evaluation of a tree parsed once.
#include <benchmark/benchmark.h>

#include "core/store/store.h"
#include "core/values/formula.h"

namespace {

using namespace tarvik::core;

constexpr char kFormula[] = "(Pump1 + Pump2) * 0.5 + x / 10";

void Setup() {
    TStore& store = Store();
    if (store.Total > 0) return;
    for (const auto& [name, text] : {std::pair{"Pump1", "12,5"}, std::pair{"Pump2", "7.25"}}) {
        Tx2& tag = store.Tags[++store.Total];
        tag.perem = name;
        TTagValue value;
        value.Text = text;
        value.Quality = 192;
        tag.SetValue(value);
    }
}

void BM_ParseAndEvaluate(benchmark::State& state) {
    Setup();
    double x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Calc_formula(kFormula, x += 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndEvaluate)->ThreadRange(1, 4)->UseRealTime();

void BM_EvaluateParsedTree(benchmark::State& state) {
    Setup();
    const TFormulaTree tree = Parse_formula(kFormula);
    double x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(Calc_formula_tree(tree, x += 1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateParsedTree)->UseRealTime();

}  // namespace
