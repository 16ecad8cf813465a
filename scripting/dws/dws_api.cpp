#include "scripting/dws/dws_api.h"

namespace tarvik::scripting::dws {
namespace {

pascal::TType ToPascal(library::TLibType type) {
    switch (type) {
        case library::TLibType::String: return pascal::TType::String;
        case library::TLibType::Integer: return pascal::TType::Integer;
        case library::TLibType::Float: return pascal::TType::Float;
        case library::TLibType::Boolean: return pascal::TType::Boolean;
        case library::TLibType::None: break;
    }
    return pascal::TType::Void;
}

library::TLibValue FromPascal(library::TLibType type, const pascal::TValue& v) {
    switch (type) {
        case library::TLibType::String: return library::TLibValue::Str(v.text);
        case library::TLibType::Integer: return library::TLibValue::Int(v.integer);
        case library::TLibType::Float:
            return library::TLibValue::Float(v.type == pascal::TType::Integer ? static_cast<double>(v.integer) : v.real);
        case library::TLibType::Boolean: return library::TLibValue::Bool(v.boolean());
        case library::TLibType::None: break;
    }
    return {};
}

void ToPascal(const library::TLibValue& from, pascal::TValue& to) {
    switch (from.type) {
        case library::TLibType::String: to = pascal::TValue::Str(from.text); break;
        case library::TLibType::Integer: to = pascal::TValue::Int(from.integer); break;
        case library::TLibType::Float: to = pascal::TValue::Float(from.real); break;
        case library::TLibType::Boolean: to = pascal::TValue::Bool(from.boolean); break;
        case library::TLibType::None: break;
    }
}

}  // namespace

pascal::THostFunction DwsHostFunction(const library::TLibFunction& row) {
    pascal::THostFunction f;
    f.name = row.name;
    f.result = ToPascal(row.result);
    f.resultTypeName = library::LibTypeName(row.result);
    for (const library::TLibParam& p : row.params)
        f.params.push_back({p.name, ToPascal(p.type), p.isVar, nullptr, library::LibTypeName(p.type)});
    f.call = [&row](pascal::THostCall& c) {
        std::vector<library::TLibValue> args;
        args.reserve(row.params.size());
        for (std::size_t i = 0; i < row.params.size() && i < c.args.size(); ++i)
            args.push_back(FromPascal(row.params[i].type, c.args[i]));
        library::TLibCall call{args, {}, c.run.MaxStringBytes()};
        call.result.type = row.result;
        row.handler(call);
        for (std::size_t i = 0; i < row.params.size() && i < c.args.size(); ++i)
            if (row.params[i].isVar) ToPascal(args[i], c.args[i]);
        if (row.result != library::TLibType::None) {
            call.result.type = row.result;
            ToPascal(call.result, c.result);
        }
    };
    return f;
}

void RegisterDwsScriptApi(pascal::THostLibrary& lib) {
    for (const library::TLibFunction* row : library::CatalogueFor(library::kEngineDws)) lib.AddFunction(DwsHostFunction(*row));
}

}  // namespace tarvik::scripting::dws
