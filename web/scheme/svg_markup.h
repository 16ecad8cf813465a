// Reading the SVG lines of a mimic scheme: the elements that carry an id, their attributes and
// the value templates "{{...}}". A scheme is drawn by the configurator's editor with one element
// per line, but nothing here relies on that: each rule works on the element that carries its id.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::web {

// The opening tag of an element that carries an id attribute.
struct TSvgElement {
    std::string id;           // value of the id attribute
    std::size_t start = 0;    // index of the "<" of the opening tag
    std::size_t end = 0;      // index of the ">" that closes it
    bool complete = false;    // the opening tag closes on this line
    std::string name;         // element name ("rect", "g", ...)

    std::size_t Length() const { return end - start + 1; }
};

// Every element of the line whose opening tag carries an attribute named exactly id, in line order.
std::vector<TSvgElement> FindIdElements(std::string_view line);

// Index of the value of the attribute named exactly `name` (name="...) in `tag`, npos when none.
std::size_t FindAttrValue(std::string_view tag, std::string_view name);

// Where a rule inserts into an opening tag: before its "/>" or before its ">".
std::size_t InsertionPoint(std::string_view tag);

// Index of the CSS property "opacity:" in `tag` (fill-opacity and the like do not count), npos
// when none.
std::size_t FindOpacity(std::string_view tag);

// A value template: its "}}" at `close`.
struct TSvgTemplate {
    std::size_t close = 0;
    std::string inner;  // the text between (a copy: the line changes while templates are rewritten)
};
std::vector<TSvgTemplate> FindTemplates(std::string_view line);

// The tag name that a template or expression names after "val." at `from` on: the longest run of
// name characters, cut back at its dots until `isTag` accepts it; empty when it never does.
template <class IsTag>
std::string NameAfterVal(std::string_view text, std::size_t from, IsTag isTag);

// True for the characters a tag name may hold inside an expression (letters, digits, "_",
// every non-ASCII character; "." when withDot).
bool IsNameChar(char c, bool withDot);

// True for the white space that separates the attributes of a tag (blank, tab, CR, LF).
bool IsXmlBlank(char c);

// --- implementation of the template above
template <class IsTag>
std::string NameAfterVal(std::string_view text, std::size_t from, IsTag isTag) {
    std::size_t end = from;
    while (end < text.size() && IsNameChar(text[end], true)) ++end;
    while (end > from) {
        const std::string name(text.substr(from, end - from));
        if (isTag(name)) return name;
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos) break;
        end = from + dot;
    }
    return {};
}

}  // namespace tarvik::web
