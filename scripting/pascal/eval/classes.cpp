// The classes every script has: TObject, TComponent (owner and name), TStrings and TStringList.
#include <algorithm>
#include <new>

#include "platform/rtl/text.h"
#include "scripting/pascal/eval/code.h"

namespace tarvik::pascal {

namespace {

using P = THostParam;
constexpr TType I = TType::Integer;
constexpr TType B = TType::Boolean;
constexpr TType S = TType::String;

class TComponentObject : public THostObject {
  public:
    using THostObject::THostObject;
    std::string name;
};

class TStringListObject : public THostObject {
  public:
    using THostObject::THostObject;
    std::vector<std::string> items;
    bool sorted = false;

  protected:
    void Release() override { items.clear(); }
};

TStringListObject& List(THostCall& c) {
    return *static_cast<TStringListObject*>(c.self);
}

std::size_t ListIndex(const TStringListObject& list, std::int64_t index, bool end = false) {
    const auto size = static_cast<std::int64_t>(list.items.size());
    if (index < 0 || index > size || (index == size && !end))
        throw TRangeError("List index out of bounds (" + std::to_string(index) + ")");
    return static_cast<std::size_t>(index);
}

bool LessText(const std::string& a, const std::string& b) {
    return rtl::AnsiLowerCase(a) < rtl::AnsiLowerCase(b);
}

// Adds a line where it belongs: at the end, or in order in a sorted list. The list stays within
// the bound of a string in total.
std::int64_t AddLine(THostCall& c, std::string line) {
    TStringListObject& list = List(c);
    // Each line takes at least a string's room: the bound of a string bounds a list as well.
    if (list.items.size() >= c.run.MaxStringBytes() / sizeof(std::string)) throw std::bad_alloc();
    std::size_t at = list.items.size();
    if (list.sorted)
        at = static_cast<std::size_t>(std::upper_bound(list.items.begin(), list.items.end(), line, LessText) -
                                      list.items.begin());
    list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return static_cast<std::int64_t>(at);
}

// "Name=Value" lines: the name is what comes before the first "=" (a line without one has none).
std::int64_t IndexOfName(const TStringListObject& list, const std::string& name) {
    for (std::size_t k = 0; k < list.items.size(); ++k) {
        const std::size_t eq = list.items[k].find('=');
        if (eq != std::string::npos && rtl::AnsiSameText(list.items[k].substr(0, eq), name))
            return static_cast<std::int64_t>(k);
    }
    return -1;
}

// Values[Name] := Value: replaces the value of the name's line, adds "Name=Value" when there is
// none, and deletes the line when the value is empty.
void SetValue(THostCall& c, const std::string& name, const std::string& value) {
    TStringListObject& list = List(c);
    const std::int64_t at = IndexOfName(list, name);
    if (at >= 0) list.items.erase(list.items.begin() + at);
    if (value.empty()) return;
    std::string line = name + "=" + value;
    if (at >= 0 && !list.sorted)
        list.items.insert(list.items.begin() + at, std::move(line));
    else
        AddLine(c, std::move(line));
}

std::string JoinText(const TStringListObject& list, std::size_t bound) {
    std::string text;
    for (const std::string& line : list.items) {
        if (text.size() + line.size() + 1 > bound) throw TStringTooLong(bound);
        text += line;
        text += '\n';
    }
    return text;
}

// Lines split at "\n", "\r\n" or "\r"; a last line break ends the last line.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '\n' && text[k] != '\r') continue;
        lines.emplace_back(text.substr(start, k - start));
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') ++k;
        start = k + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// CommaText: items separated by commas; an item with a blank, comma or quote, or an empty one, in
// double quotes with its quotes doubled.
std::string CommaText(const TStringListObject& list, std::size_t bound) {
    std::string text;
    for (const std::string& item : list.items) {
        if (!text.empty()) text += ',';
        const bool quote = item.empty() || item.find_first_of(" ,\"") != std::string::npos;
        if (!quote) {
            text += item;
        } else {
            text += '"';
            for (char ch : item) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            text += '"';
        }
        if (text.size() > bound) throw TStringTooLong(bound);
    }
    return text;
}

std::vector<std::string> SplitCommaText(std::string_view text) {
    std::vector<std::string> items;
    std::size_t k = 0;
    auto blank = [&] { return k < text.size() && static_cast<unsigned char>(text[k]) <= ' '; };
    while (blank()) ++k;
    while (k < text.size()) {
        std::string item;
        if (text[k] == '"') {
            ++k;
            while (k < text.size()) {
                if (text[k] == '"' && k + 1 < text.size() && text[k + 1] == '"') {
                    item += '"';
                    k += 2;
                } else if (text[k] == '"') {
                    ++k;
                    break;
                } else {
                    item += text[k++];
                }
            }
        } else {
            while (k < text.size() && text[k] != ',' && !blank()) item += text[k++];
        }
        items.push_back(std::move(item));
        while (blank()) ++k;
        if (k < text.size() && text[k] == ',') {
            ++k;
            while (blank()) ++k;
            if (k == text.size()) items.emplace_back();
        }
    }
    return items;
}

std::vector<const THostClass*> MakeClasses() {
    static THostClass object;
    object.name = "TObject";
    object.create = [](TRunContext&) { return TBoxRef(new THostObject(&object)); };

    static THostClass component;
    component.name = "TComponent";
    component.parent = &object;
    component.createTakesOwner = true;
    component.create = [](TRunContext&) { return TBoxRef(new TComponentObject(&component)); };
    component.properties.push_back(
        {"Name", S, nullptr, false,
         [](THostCall& c) { c.result.text = static_cast<TComponentObject*>(c.self)->name; },
         [](THostCall& c, const TValue& v) { static_cast<TComponentObject*>(c.self)->name = v.text; }});
    component.properties.push_back({"Owner", TType::Object, &component, false,
                                    [](THostCall& c) { c.result.object = TBoxRef(c.self->Owner()); }, nullptr});

    static THostClass strings;
    strings.name = "TStrings";
    strings.parent = &object;
    strings.defaultProperty = "Strings";
    strings.properties.push_back(
        {"Strings", S, nullptr, true,
         [](THostCall& c) { c.result.text = List(c).items[ListIndex(List(c), c.args[0].integer)]; },
         [](THostCall& c, const TValue& v) {
             if (List(c).sorted) throw TScriptError("Operation not allowed on a sorted list");
             List(c).items[ListIndex(List(c), c.args[0].integer)] = v.text;
         }});
    strings.properties.push_back(
        {"Count", I, nullptr, false,
         [](THostCall& c) { c.result.integer = static_cast<std::int64_t>(List(c).items.size()); }, nullptr});
    strings.properties.push_back({"Text", S, nullptr, false,
                                  [](THostCall& c) { c.result.text = JoinText(List(c), c.run.MaxStringBytes()); },
                                  [](THostCall& c, const TValue& v) {
                                      List(c).items.clear();
                                      for (std::string& line : SplitLines(v.text)) AddLine(c, std::move(line));
                                  }});
    strings.properties.push_back({"CommaText", S, nullptr, false,
                                  [](THostCall& c) { c.result.text = CommaText(List(c), c.run.MaxStringBytes()); },
                                  [](THostCall& c, const TValue& v) {
                                      List(c).items.clear();
                                      for (std::string& item : SplitCommaText(v.text)) AddLine(c, std::move(item));
                                  }});
    strings.properties.push_back({"Names", S, nullptr, true,
                                  [](THostCall& c) {
                                      const std::string& line = List(c).items[ListIndex(List(c), c.args[0].integer)];
                                      const std::size_t eq = line.find('=');
                                      c.result.text = eq == std::string::npos ? std::string() : line.substr(0, eq);
                                  },
                                  nullptr});
    strings.properties.push_back({"ValueFromIndex", S, nullptr, true,
                                  [](THostCall& c) {
                                      const std::string& line = List(c).items[ListIndex(List(c), c.args[0].integer)];
                                      const std::size_t eq = line.find('=');
                                      c.result.text = eq == std::string::npos ? std::string() : line.substr(eq + 1);
                                  },
                                  nullptr});
    strings.properties.push_back({"Values", S, nullptr, true,
                                  [](THostCall& c) {
                                      const std::int64_t at = IndexOfName(List(c), c.args[0].text);
                                      if (at < 0) return;
                                      const std::string& line = List(c).items[static_cast<std::size_t>(at)];
                                      c.result.text = line.substr(line.find('=') + 1);
                                  },
                                  [](THostCall& c, const TValue& v) { SetValue(c, c.args[0].text, v.text); }, S});
    strings.methods.push_back({"IndexOfName", {P{"Name", S}}, I,
                               [](THostCall& c) { c.result.integer = IndexOfName(List(c), c.args[0].text); }});
    strings.methods.push_back({"Add", {P{"S", S}}, I, [](THostCall& c) { c.result.integer = AddLine(c, c.args[0].text); }});
    strings.methods.push_back({"Delete", {P{"Index", I}}, TType::Void, [](THostCall& c) {
                                   TStringListObject& list = List(c);
                                   list.items.erase(list.items.begin() +
                                                    static_cast<std::ptrdiff_t>(ListIndex(list, c.args[0].integer)));
                               }});
    strings.methods.push_back({"Insert", {P{"Index", I}, P{"S", S}}, TType::Void, [](THostCall& c) {
                                   TStringListObject& list = List(c);
                                   if (list.sorted) throw TScriptError("Operation not allowed on a sorted list");
                                   list.items.insert(list.items.begin() + static_cast<std::ptrdiff_t>(
                                                                              ListIndex(list, c.args[0].integer, true)),
                                                     c.args[1].text);
                               }});
    strings.methods.push_back({"IndexOf", {P{"S", S}}, I, [](THostCall& c) {
                                   const std::vector<std::string>& items = List(c).items;
                                   c.result.integer = -1;
                                   for (std::size_t k = 0; k < items.size(); ++k)
                                       if (rtl::AnsiSameText(items[k], c.args[0].text)) {
                                           c.result.integer = static_cast<std::int64_t>(k);
                                           break;
                                       }
                               }});
    strings.methods.push_back({"Clear", {}, TType::Void, [](THostCall& c) { List(c).items.clear(); }});
    strings.methods.push_back({"Sort", {}, TType::Void, [](THostCall& c) {
                                   std::stable_sort(List(c).items.begin(), List(c).items.end(), LessText);
                               }});

    static THostClass stringList;
    stringList.name = "TStringList";
    stringList.parent = &strings;
    stringList.defaultProperty = "Strings";
    stringList.create = [](TRunContext&) { return TBoxRef(new TStringListObject(&stringList)); };
    stringList.properties.push_back({"Sorted", B, nullptr, false,
                                     [](THostCall& c) { c.result.integer = List(c).sorted ? 1 : 0; },
                                     [](THostCall& c, const TValue& v) {
                                         TStringListObject& list = List(c);
                                         list.sorted = v.integer != 0;
                                         if (list.sorted)
                                             std::stable_sort(list.items.begin(), list.items.end(), LessText);
                                     }});
    return {&object, &component, &strings, &stringList};
}

}  // namespace

const std::vector<const THostClass*>& StandardClasses() {
    static const std::vector<const THostClass*> classes = MakeClasses();
    return classes;
}

TBoxRef NewStringList() {
    return TBoxRef(new TStringListObject(StandardClasses()[3]));
}

std::vector<std::string>* StringListLines(THostObject* object) {
    if (object == nullptr || !object->Class()->InheritsFrom(StandardClasses()[2])) return nullptr;
    return &static_cast<TStringListObject*>(object)->items;
}

}  // namespace tarvik::pascal
