// Host functions declared by their Pascal text, through the ps parser: the declaration becomes a
// forward routine of a one-line program, and its parameters and result are read off the tree.
#include <stdexcept>

#include "platform/rtl/text.h"
#include "scripting/pascal/eval/code.h"
#include "scripting/pascal/parser/parser.h"

namespace tarvik::pascal {

namespace {

struct TNamed {
    const char* name;
    TType type;
};

constexpr TNamed kTypes[] = {
    {"Integer", TType::Integer}, {"Int64", TType::Integer},      {"Cardinal", TType::Integer},
    {"LongInt", TType::Integer}, {"Byte", TType::Integer},       {"Word", TType::Integer},
    {"SmallInt", TType::Integer}, {"ShortInt", TType::Integer},  {"Double", TType::Float},
    {"Float", TType::Float},     {"Real", TType::Float},         {"Extended", TType::Float},
    {"Single", TType::Float},    {"TDateTime", TType::Float},    {"String", TType::String},
    {"AnsiString", TType::String}, {"WideString", TType::String}, {"UnicodeString", TType::String},
    {"Boolean", TType::Boolean},
};

// The type a declaration names: a scalar, or an object of a class the library has.
THostParam TypeOf(const THostLibrary& library, const TTypeNode* node, std::string_view declaration) {
    const auto* named = As<TNamedType>(node);
    if (named == nullptr)
        throw std::invalid_argument("Only named types can be declared: " + std::string(declaration));
    THostParam p;
    p.typeName = named->name.name;
    for (const TNamed& t : kTypes)
        if (rtl::AnsiSameText(t.name, named->name.name)) {
            p.type = t.type;
            return p;
        }
    for (const THostClass* cls : StandardClasses())
        if (rtl::AnsiSameText(cls->name, named->name.name)) {
            p.type = TType::Object;
            p.cls = cls;
            return p;
        }
    for (const auto& cls : library.Classes())
        if (rtl::AnsiSameText(cls->name, named->name.name)) {
            p.type = TType::Object;
            p.cls = cls.get();
            return p;
        }
    throw std::invalid_argument("Unknown type '" + named->name.name + "' in " + std::string(declaration));
}

}  // namespace

THostFunction DeclaredFunction(std::string_view declaration, const THostLibrary& library,
                               std::function<void(THostCall&)> call) {
    std::string text(rtl::Trim(declaration));
    while (!text.empty() && (text.back() == ';' || static_cast<unsigned char>(text.back()) <= ' ')) text.pop_back();
    const TParseResult parsed = Parse(text + "; forward;\nbegin\nend.\n", TDialect::Ps);
    const TProgram* program = parsed.tree.program;
    const TRoutine* routine =
        program != nullptr && program->items.size() == 1 ? As<TRoutine>(program->items.front()) : nullptr;
    if (parsed.messages.HasErrors() || routine == nullptr) {
        std::string why;
        for (const TMessage& m : parsed.messages.Sorted()) why += "; " + m.text;
        throw std::invalid_argument("Not a routine declaration: " + std::string(declaration) + why);
    }
    THostFunction f;
    f.name = routine->name.name;
    for (const TParam& prm : routine->params) {
        if (prm.defaultValue != nullptr)
            throw std::invalid_argument("Default values cannot be declared: " + std::string(declaration));
        THostParam p = TypeOf(library, prm.type, declaration);
        p.isVar = prm.mode == TParamMode::Var || prm.mode == TParamMode::Out;
        for (const TIdent& name : prm.names) {
            p.name = name.name;
            f.params.push_back(p);
        }
    }
    if (routine->isFunction) {
        const THostParam result = TypeOf(library, routine->result, declaration);
        if (result.type == TType::Object)
            throw std::invalid_argument("Object results cannot be declared: " + std::string(declaration));
        f.result = result.type;
        f.resultTypeName = result.typeName;
    }
    f.call = std::move(call);
    return f;
}

}  // namespace tarvik::pascal
