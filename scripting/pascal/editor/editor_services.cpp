#include "scripting/pascal/editor/editor_services.h"

#include <algorithm>
#include <set>

#include "platform/rtl/text.h"
#include "scripting/pascal/eval/host.h"

namespace tarvik::pascal {
namespace {

bool IdentChar(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           (c >= 0x0400 && c <= 0x052F);
}

// Line `line` (from 1) of a UTF-8 text, in UTF-16; empty past the last line.
std::u16string LineOf(std::string_view text, int line) {
    std::size_t from = 0;
    for (int n = 1; n < line; ++n) {
        const std::size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) return {};
        from = nl + 1;
    }
    std::size_t end = text.find('\n', from);
    if (end == std::string_view::npos) end = text.size();
    std::string_view s = text.substr(from, end - from);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return rtl::Utf8ToUtf16(s);
}

std::string Caption(const TSymbolInfo& s) {
    switch (s.kind) {
        case TSymbolKind::Function:
        case TSymbolKind::Procedure:
        case TSymbolKind::Method:
        case TSymbolKind::Constructor:
        case TSymbolKind::Destructor:
        case TSymbolKind::Special: {
            std::string text = s.name + "(";
            for (std::size_t i = 0; i < s.params.size(); ++i) text += (i > 0 ? "; " : "") + s.params[i];
            text += ")";
            if (!s.typeName.empty()) text += " : " + s.typeName;
            return text;
        }
        default:
            return s.typeName.empty() ? s.name : s.name + " : " + s.typeName;
    }
}

bool StartsWithNoCase(const std::string& name, const std::string& prefix) {
    if (prefix.empty()) return true;
    return rtl::AnsiUpperCase(name).rfind(rtl::AnsiUpperCase(prefix), 0) == 0;
}

void AddMember(std::vector<TSuggestion>& out, std::string name, std::vector<std::string> params, std::string type,
               TSymbolKind kind) {
    TSymbolInfo info;
    info.name = std::move(name);
    info.params = std::move(params);
    info.typeName = std::move(type);
    info.kind = kind;
    out.push_back({Caption(info), info.name, kind});
}

std::vector<std::string> ParamTexts(const THostFunction& f) {
    std::vector<std::string> out;
    for (const THostParam& p : f.params) out.push_back(HostParamText(p));
    return out;
}

// The members of an object of `cls`, its ancestors' too, and of every object.
void ClassMembers(const THostClass* cls, std::vector<TSuggestion>& out) {
    for (const THostClass* c = cls; c != nullptr; c = c->parent) {
        for (const THostProperty& p : c->properties)
            AddMember(out, p.name, {}, p.cls != nullptr ? p.cls->name : TypeName(p.type), TSymbolKind::Property);
        for (const THostFunction& m : c->methods)
            AddMember(out, m.name, ParamTexts(m), HostResultText(m), TSymbolKind::Method);
    }
    AddMember(out, "Free", {}, {}, TSymbolKind::Destructor);
    AddMember(out, "ClassName", {}, "String", TSymbolKind::Method);
}

}  // namespace

std::string CaptionRest(const TSuggestion& s) {
    if (s.caption.size() >= s.code.size() && rtl::AnsiSameText(s.caption.substr(0, s.code.size()), s.code))
        return s.caption.substr(s.code.size());
    return s.caption;
}

std::shared_ptr<const TEditorProgram> TEditorProgram::Compile(std::string_view text, TDialect dialect,
                                                              const THostLibrary& library) {
    auto p = std::make_shared<TEditorProgram>();
    p->result_ = pascal::Compile(text, dialect, library, &p->dict_);
    return p;
}

const TSymbolInfo* TEditorProgram::SymbolAt(int line, int col) const {
    const TPos at{line, col};
    // The last use that starts at or before the column.
    auto it = std::upper_bound(dict_.uses.begin(), dict_.uses.end(), at,
                               [](TPos p, const TSymbolUse& u) { return p < u.pos; });
    while (it != dict_.uses.begin()) {
        --it;
        if (it->pos.line != line) return nullptr;
        if (col < it->pos.col + it->length) return &dict_.symbols[static_cast<std::size_t>(it->symbol)];
        return nullptr;
    }
    return nullptr;
}

bool TEditorProgram::InScope(const TSymbolInfo& s, TPos at) const {
    for (int r = s.scope; r >= 0;) {
        const TRoutineRange& range = dict_.routines[static_cast<std::size_t>(r)];
        if (at < range.from || !(at < range.to)) return false;
        r = range.parent;
    }
    return true;
}

const TSymbolInfo* TEditorProgram::Find(std::string_view name, TPos at) const {
    const TSymbolInfo* best = nullptr;
    int bestDepth = -2;
    for (const TSymbolInfo& s : dict_.symbols) {
        if (s.pos.line == 0 || !rtl::AnsiSameText(s.name, name) || !InScope(s, at)) continue;
        int depth = -1;
        for (int r = s.scope; r >= 0; r = dict_.routines[static_cast<std::size_t>(r)].parent) ++depth;
        if (depth > bestDepth) best = &s, bestDepth = depth;
    }
    if (best != nullptr) return best;
    for (int i : dict_.builtins)
        if (rtl::AnsiSameText(dict_.symbols[static_cast<std::size_t>(i)].name, name))
            return &dict_.symbols[static_cast<std::size_t>(i)];
    for (const TSymbolInfo& s : dict_.symbols)  // the host's variables the script used (the tags)
        if (s.pos.line == 0 && s.kind == TSymbolKind::Variable && rtl::AnsiSameText(s.name, name)) return &s;
    return nullptr;
}

std::vector<TSuggestion> TEditorProgram::Suggestions(std::string_view text, int line, int col) const {
    std::vector<TSuggestion> out;
    const std::u16string s = LineOf(text, line);
    int end = std::clamp(col - 1, 0, static_cast<int>(s.size()));  // characters before the caret
    int start = end;
    while (start > 0 && IdentChar(s[static_cast<std::size_t>(start - 1)])) --start;
    const std::string typed = rtl::Utf16ToUtf8(s.substr(static_cast<std::size_t>(start), end - start));
    const TPos at{line, start + 1};

    if (start > 0 && s[static_cast<std::size_t>(start - 1)] == u'.') {
        int objEnd = start - 1;
        while (objEnd > 0 && s[static_cast<std::size_t>(objEnd - 1)] == u' ') --objEnd;
        int objStart = objEnd;
        while (objStart > 0 && IdentChar(s[static_cast<std::size_t>(objStart - 1)])) --objStart;
        if (objStart == objEnd) return out;
        const std::string name = rtl::Utf16ToUtf8(s.substr(static_cast<std::size_t>(objStart), objEnd - objStart));
        const TSymbolInfo* obj = SymbolAt(line, objStart + 1);
        if (obj == nullptr || !rtl::AnsiSameText(obj->name, name)) obj = Find(name, at);
        if (obj == nullptr) return out;
        if (obj->kind == TSymbolKind::Class && obj->cls != nullptr) {
            AddMember(out, "Create", obj->cls->createTakesOwner ? std::vector<std::string>{"AOwner: TComponent"}
                                                                 : std::vector<std::string>{},
                      obj->cls->name, TSymbolKind::Constructor);
        } else if (obj->kind == TSymbolKind::Class) {  // an exception class
            AddMember(out, "Create", {"Msg: String"}, obj->name, TSymbolKind::Constructor);
        } else if (obj->cls != nullptr) {
            ClassMembers(obj->cls, out);
        } else if (obj->typeName == "Exception") {
            AddMember(out, "Message", {}, "String", TSymbolKind::Property);
            AddMember(out, "ClassName", {}, "String", TSymbolKind::Method);
        } else {
            for (const std::string& f : obj->fields) {
                const std::size_t colon = f.find(':');
                AddMember(out, f.substr(0, colon), {}, colon == std::string::npos ? "" : f.substr(colon + 2),
                          TSymbolKind::Variable);
            }
        }
    } else {
        for (const TSymbolInfo& sym : dict_.symbols) {
            const bool own = sym.pos.line > 0 && InScope(sym, at);
            const bool host = sym.pos.line == 0 && sym.scope < 0;  // builtins, host variables
            if ((own || host) && sym.kind != TSymbolKind::Unknown) out.push_back({Caption(sym), sym.name, sym.kind});
        }
    }
    std::vector<TSuggestion> kept;
    std::set<std::string> seen;
    for (TSuggestion& sug : out)
        if (StartsWithNoCase(sug.code, typed) && seen.insert(rtl::AnsiUpperCase(sug.caption)).second)
            kept.push_back(std::move(sug));
    std::stable_sort(kept.begin(), kept.end(), [](const TSuggestion& a, const TSuggestion& b) {
        return rtl::AnsiUpperCase(a.caption) < rtl::AnsiUpperCase(b.caption);
    });
    return kept;
}

std::vector<TCandidate> TEditorProgram::Candidates(const TSymbolInfo& symbol) const {
    std::vector<TCandidate> out;
    if (symbol.kind == TSymbolKind::Method && symbol.cls != nullptr) {
        for (const THostClass* c = symbol.cls; c != nullptr; c = c->parent)
            for (const THostFunction& m : c->methods)
                if (rtl::AnsiSameText(m.name, symbol.name)) out.push_back({c->name + "." + m.name, ParamTexts(m)});
        return out;
    }
    if (symbol.kind != TSymbolKind::Function && symbol.kind != TSymbolKind::Procedure &&
        symbol.kind != TSymbolKind::Special)
        return out;
    for (const TSymbolInfo& s : dict_.symbols)
        if ((s.kind == TSymbolKind::Function || s.kind == TSymbolKind::Procedure || s.kind == TSymbolKind::Special) &&
            rtl::AnsiSameText(s.name, symbol.name))
            out.push_back({s.name, s.params});
    return out;
}

TParameterHint TEditorProgram::ParameterHint(std::string_view text, int line, int col) const {
    TParameterHint hint;
    const std::u16string s = LineOf(text, line);
    int i = std::min(col - 1, static_cast<int>(s.size())) - 1;  // the character before the caret
    int commas = 0;
    while (i >= 0) {
        const char16_t c = s[static_cast<std::size_t>(i)];
        if (c == u')') {  // skip to the matching "(", nested brackets counted
            int depth = 1;
            while (--i >= 0 && depth > 0) {
                if (s[static_cast<std::size_t>(i)] == u')') ++depth;
                if (s[static_cast<std::size_t>(i)] == u'(') --depth;
            }
            if (depth > 0) return hint;  // unbalanced: nothing left of it on this line
            continue;
        }
        if (c == u',') {
            ++commas;
        } else if (c == u'(') {
            int j = i - 1;
            while (j >= 0 && !IdentChar(s[static_cast<std::size_t>(j)])) --j;
            while (j >= 0 && IdentChar(s[static_cast<std::size_t>(j)])) --j;
            int identEnd = j + 1;
            while (identEnd < i && IdentChar(s[static_cast<std::size_t>(identEnd)])) ++identEnd;
            const std::string name = rtl::Utf16ToUtf8(s.substr(static_cast<std::size_t>(j + 1), identEnd - j - 1));
            const TSymbolInfo* sym = name.empty() ? nullptr : SymbolAt(line, j + 2);
            // The text may have changed since the compile: the name must be the one written here.
            if (!name.empty() && (sym == nullptr || !rtl::AnsiSameText(sym->name, name))) sym = Find(name, {line, j + 2});
            std::vector<std::string> lines;
            if (sym != nullptr) {
                for (const TCandidate& cand : Candidates(*sym)) {
                    std::string params;
                    if (static_cast<int>(cand.params.size()) > commas) {
                        for (std::size_t k = 0; k < cand.params.size(); ++k)
                            params += (k > 0 ? "," : "") + ("\"" + cand.params[k] + ";\"");
                    } else if (!cand.params.empty() || commas > 0) {
                        continue;
                    }
                    if (std::find(lines.begin(), lines.end(), params) == lines.end()) lines.push_back(params);
                }
            }
            const auto empty = std::find(lines.begin(), lines.end(), std::string());
            if (empty != lines.end()) {
                lines.erase(empty);
                lines.insert(lines.begin(), "\"<no parameters required>\"");
            }
            if (!lines.empty()) {
                hint.lines = std::move(lines);
                hint.highlight = commas;
                hint.bracket = {line, i + 1};
                return hint;
            }
            commas = 0;  // the commas counted belong to that bracket, not to a call further left
        }
        --i;
    }
    return hint;
}

}  // namespace tarvik::pascal
