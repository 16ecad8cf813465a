/*
 * Turns the functions, classes and globals of a host library into completion entries and keeps
 * them in one process-wide list. A rebuild fills a local vector first and holds the mutex only to
 * move it in, so a reader on another thread copies either the old list or the new one whole.
 */
#include "scripting/ps/ps_catalogue.h"

#include <mutex>

namespace tarvik::scripting::ps {
namespace {

std::mutex gMutex;
std::vector<Tarr_of_func_vars> gCatalogue;

Tarr_of_func_vars FunctionEntry(const pascal::THostFunction& f) {
    Tarr_of_func_vars e;
    e.name = f.name;
    e.type_t = 0;
    std::string params;
    bool complete = true;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const pascal::THostParam& p = f.params[i];
        if (p.name.empty() || p.typeName.empty()) complete = false;
        if (i < e.param_func.size()) {
            Tparam_func& slot = e.param_func[i];
            slot.name_param = p.name;
            slot.name_type = p.typeName;
            slot.PSParameterMode = p.isVar ? TPSParameterMode::pmInOut : TPSParameterMode::pmIn;
        }
        if (i > 0) params += "; ";
        params += (p.isVar ? "var " : "") + p.name + ": " + p.typeName;
    }
    // One parameter without a name or a type name sets the count to 0, though its slots and text
    // are still filled. Otherwise the count stops at the 21 slots, while result_string goes on to
    // list every parameter.
    e.param_func_count = complete ? static_cast<std::int32_t>(std::min(f.params.size(), e.param_func.size())) : 0;
    e.result_string = f.name + " (" + params + ")";
    // A procedure gets no result part: "Sleep_s (msecs: integer)" ends at the bracket.
    if (f.result != pascal::TType::Void) e.result_string += ":" + f.resultTypeName;
    return e;
}

Tarr_of_func_vars NameEntry(const std::string& name) {
    Tarr_of_func_vars e;
    e.name = name;
    e.type_t = 1;
    e.result_string = name;
    return e;
}

}  // namespace

void RebuildPascalScriptCatalogue(const pascal::THostLibrary& lib) {
    std::vector<Tarr_of_func_vars> catalogue;
    catalogue.reserve(lib.Functions().size() + lib.Classes().size() + lib.Globals().size());
    for (const pascal::THostFunction& f : lib.Functions()) catalogue.push_back(FunctionEntry(f));
    for (const auto& cls : lib.Classes()) catalogue.push_back(NameEntry(cls->name));
    for (const pascal::THostGlobal& g : lib.Globals()) catalogue.push_back(NameEntry(g.name));
    std::lock_guard lock(gMutex);
    gCatalogue = std::move(catalogue);
}

std::vector<Tarr_of_func_vars> PascalScriptCatalogue() {
    std::lock_guard lock(gMutex);
    return gCatalogue;
}

}  // namespace tarvik::scripting::ps
