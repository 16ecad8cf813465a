#include "scripting/dws/tag_variables.h"

#include <unordered_set>

#include "core/store/store.h"
#include "core/store/subj_tx.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "scripting/library/catalogue.h"
#include "scripting/pascal/eval/code.h"
#include "scripting/pascal/lexer/token.h"

namespace tarvik::scripting::dws {
namespace {

const std::unordered_set<std::string>& ScriptWords() {
    static const std::unordered_set<std::string> words = [] {
        std::unordered_set<std::string> w;
        for (const pascal::THostFunction& f : pascal::StandardRoutines()) w.insert(rtl::AnsiUpperCase(f.name));
        for (const library::TLibFunction* f : library::CatalogueFor(library::kEngineDws))
            w.insert(rtl::AnsiUpperCase(f->name));
        for (const pascal::THostClass* c : pascal::StandardClasses()) w.insert(rtl::AnsiUpperCase(c->name));
        // Built-in types, constants and exception classes, and the array routines.
        for (const char* name :
             {"INTEGER", "INT64", "CARDINAL", "LONGINT", "SMALLINT", "SHORTINT", "BYTE", "WORD", "FLOAT", "DOUBLE",
              "SINGLE", "REAL", "EXTENDED", "TDATETIME", "BOOLEAN", "STRING", "ANSISTRING", "WIDESTRING",
              "UNICODESTRING", "MAXINT", "TRUE", "FALSE", "NIL", "RESULT", "EXCEPTION", "ECONVERTERROR",
              "EDIVBYZERO", "ESTACKOVERFLOW", "EOUTOFMEMORY", "ERANGEERROR", "EACCESSVIOLATION", "HIGH", "LOW",
              "SETLENGTH", "ASSIGNED", "LENGTH", "RFREPLACEALL", "RFIGNORECASE", "TREPLACEFLAGS", "SYSTEM"})
            w.insert(name);
        return w;
    }();
    return words;
}

std::string LowerAscii(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

bool IsScriptWord(std::string_view name) {
    if (pascal::KeywordOf(LowerAscii(name)) != pascal::TTok::Ident) return true;
    return ScriptWords().count(rtl::AnsiUpperCase(name)) > 0;
}

void TTagVariables::Build(const std::function<void(const std::string&)>& note) {
    byName_.clear();
    const core::TStore& store = core::Store();
    byName_.reserve(static_cast<std::size_t>(store.Total > 0 ? store.Total : 0));
    for (std::int32_t n = 1; n <= store.Total && n <= core::kMaxTags; ++n) {
        const std::string name = store.Tags[n].perem.Get();
        if (name.empty()) continue;
        if (IsScriptWord(name)) {
            if (note)
                note("Тег " + name + " (№ " + rtl::IntToStr(n) +
                     ") назван как слово или функция скриптов и не является переменной скриптов DWScript");
            continue;
        }
        const auto [it, added] = byName_.emplace(rtl::AnsiUpperCase(name), n);
        if (!added && note)
            note("Тег " + name + " (№ " + rtl::IntToStr(n) + ") отличается от тега " +
                 store.Tags[it->second].perem.Get() + " (№ " + rtl::IntToStr(it->second) +
                 ") только регистром букв; переменная скриптов DWScript - тег № " + rtl::IntToStr(it->second));
    }
}

std::optional<pascal::THostVariable> TTagVariables::Resolve(std::string_view name) const {
    const auto it = byName_.find(rtl::AnsiUpperCase(name));
    if (it == byName_.end()) return std::nullopt;
    auto subj = std::make_shared<core::TSubjTX>();
    subj->F_id = it->second;
    pascal::THostVariable v;
    v.name = std::string(name);
    v.type = pascal::TType::Float;
    v.read = [subj](pascal::TRunContext&) {
        core::TScriptValue value;
        subj->DoReadVar(nullptr, value);
        if (const auto* d = std::get_if<double>(&value)) return pascal::TValue::Float(*d);
        if (const auto* i = std::get_if<std::int64_t>(&value)) return pascal::TValue::Float(static_cast<double>(*i));
        return pascal::TValue::Float(0);
    };
    v.write = [subj](pascal::TRunContext&, const pascal::TValue& value) {
        const double d = value.type == pascal::TType::Integer ? static_cast<double>(value.integer) : value.real;
        subj->DoWriteVar(nullptr, core::TScriptValue(d));
    };
    return v;
}

}  // namespace tarvik::scripting::dws
