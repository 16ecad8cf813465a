// The formula parser and evaluator on arbitrary texts, with tags whose values are numbers,
// expressions and a cycle. Arithmetic faults are reported by EFormulaError, which is no fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/store.h"
#include "core/values/formula.h"

namespace {

void AddTag(const char* name, const char* text) {
    tarvik::core::TStore& store = tarvik::core::Store();
    tarvik::core::Tx2& tag = store.Tags[++store.Total];
    tag.perem = name;
    tarvik::core::TTagValue value;
    value.Text = text;
    value.Quality = 192;
    tag.SetValue(value);
}

bool Setup() {
    AddTag("Pump1", "12,5");
    AddTag("A", "B+1");
    AddTag("B", "A*2");
    AddTag("C", "(x+Pump1)/2");
    AddTag("N", "???");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = Setup();
    (void)ready;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        tarvik::core::TFormulaTree tree = tarvik::core::Parse_formula(text);
        (void)tarvik::core::Calc_formula_tree(tree, 3.0);
        tarvik::core::Free_formula_tree(tree.root.get());
    } catch (const tarvik::core::EFormulaError&) {
    }
    return 0;
}
