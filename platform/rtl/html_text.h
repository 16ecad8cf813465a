// Texts placed into HTML and SVG markup: the one escaping that every page and document uses.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::rtl {

// Text in markup or in a quoted attribute value: "&", "<", ">", '"' and "'" as character
// references.
std::string HtmlText(std::string_view text);

// Text inside a single-quoted JavaScript string that stands in an HTML attribute (an onclick
// handler): "\" and "'" escaped for the string, control characters left out, then escaped for the
// attribute.
std::string JsTextInAttribute(std::string_view text);

}  // namespace tarvik::rtl
