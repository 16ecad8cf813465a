#include "scripting/library/catalogue.h"

namespace tarvik::scripting::library {

const char* LibTypeName(TLibType type) {
    switch (type) {
        case TLibType::String: return "String";
        case TLibType::Integer: return "Integer";
        case TLibType::Float: return "Float";
        case TLibType::Boolean: return "Boolean";
        case TLibType::None: break;
    }
    return "";
}

const std::vector<TLibFunction>& Catalogue() {
    static const std::vector<TLibFunction> rows = [] {
        std::vector<TLibFunction> r;
        AddTagRows(r);
        AddFileRows(r);
        AddSerialRows(r);
        AddSocketRows(r);
        AddFtpRows(r);
        AddMessageRows(r);
        AddDbRows(r);
        return r;
    }();
    return rows;
}

std::vector<const TLibFunction*> CatalogueFor(TLibEngine engine) {
    std::vector<const TLibFunction*> out;
    for (const TLibFunction& f : Catalogue())
        if (f.engines & engine) out.push_back(&f);
    return out;
}

const TLibFunction* FindLibFunction(const std::string& name) {
    for (const TLibFunction& f : Catalogue())
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace tarvik::scripting::library
