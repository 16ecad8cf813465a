#include "web/scheme/svg_rewriters.h"

#include "core/base/html_text.h"
#include "core/store/store_text.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"
#include "web/scheme/svg_markup.h"

namespace tarvik::web {
namespace {

constexpr std::string_view kCursor = " cursor:pointer; ";

// The click handler of a controllable tag: `fn`('<tag>','<title>', <Upravlenie>) and its title.
std::string ControlHandler(std::string_view fn, const TSvgTag& tag, const std::string& title) {
    return " onclick=\"" + std::string(fn) + "('" + core::JsTextInAttribute(tag.perem) + "','" + core::JsTextInAttribute(title) + "', " +
           rtl::IntToStr(tag.Upravlenie) + ")\" title=\"Управление " + core::HtmlText(title) + "\"";
}

bool Controllable(const TSvgTag& tag) { return tag.Upravlenie == 1 || tag.Upravlenie == 2; }

std::string TagTitle(const TSvgTag& tag) {
    return tag.Rus_name.empty() ? tag.perem : core::ReplaceBadCharsInName(tag.Rus_name, false);
}

// Puts the pointer cursor into the element's style, when it has one; true when it did.
bool AddCursorToStyle(std::string& element) {
    const std::size_t style = FindAttrValue(element, "style");
    if (style == std::string::npos) return false;
    element.insert(style, kCursor);
    return true;
}

// The click handler of a link or pop-up: before "/>" of a self-closing element, else right after
// the element's id, with the pointer cursor in its style (a style of its own when it has none).
std::string AddClickHandler(std::string_view element, const std::string& selfClosingText,
                            const std::string& openingText) {
    std::string s(element);
    if (s.size() >= 4 && s.ends_with("/>")) {
        s.insert(s.size() - 2, selfClosingText);
        AddCursorToStyle(s);
        return s;
    }
    if (const std::size_t id = FindAttrValue(s, "id"); id != std::string::npos) {
        if (const std::size_t quote = s.find('"', id); quote != std::string::npos) s.insert(quote + 1, openingText);
    }
    if (!AddCursorToStyle(s)) s.insert(InsertionPoint(s), " style=\"cursor:pointer;\" ");
    return s;
}

// Number of an attribute value; `def` when it is not a number.
double Number(std::string_view text, double def) {
    double v = 0;
    return rtl::TryStrToFloat(rtl::Trim(text), v) ? v : def;
}

// Replaces "<fn>(a b)" by "<fn>(<neutral>)" and gives a and b (each `def` when missing or not a
// number; both missing when they are not separated by a blank). False when there is no such call.
bool TakeTransform(std::string& s, std::string_view fn, std::string_view neutral, double def, double& a, double& b) {
    const std::string open = std::string(fn) + "(";
    const std::size_t p = s.find(open);
    if (p == std::string::npos) return false;
    const std::size_t close = s.find(')', p);
    if (close == std::string::npos) return false;
    const std::string inner = s.substr(p + open.size(), close - p - open.size());
    s.replace(p, close - p + 1, open + std::string(neutral) + ")");
    a = b = def;
    if (const std::size_t blank = inner.find(' '); blank != std::string::npos) {
        a = Number(std::string_view(inner).substr(0, blank), def);
        b = Number(std::string_view(inner).substr(blank + 1), def);
    }
    return true;
}

// Sets the attribute's value to f(old value); an attribute that is missing is left so.
template <class F>
void MapAttr(std::string& s, std::string_view name, F f) {
    const std::size_t v = FindAttrValue(s, name);
    if (v == std::string::npos) return;
    const std::size_t q = s.find('"', v);
    if (q == std::string::npos) return;
    s.replace(v, q - v, rtl::FloatToStr(f(Number(std::string_view(s).substr(v, q - v), 1))));
}

}  // namespace

std::string Svg_number_format(const TSvgTag& tag) {
    if (tag.format_v.empty()) return {};
    return " | numb:" + rtl::StringReplace(tag.format_v, "N", "\"" + tag.unit_of_measure + "\"", false);
}

std::string Svg_state_rule(const TSvgTag& tag, bool off, std::string_view element, const std::string& name,
                           bool& blinks) {
    const std::string filter = off ? " | format_off" : " | format_on";
    const std::string value = "{{val." + tag.perem + filter + "}}";
    std::string s(element);
    const std::size_t opacity = FindOpacity(s);
    blinks = opacity != std::string::npos && tag.diskr_perem && (off ? tag.Kvitir0 : tag.Kvitir1);

    if (opacity != std::string::npos && !blinks) {
        // The opacity value, up to the end of its declaration, becomes the state template.
        const std::size_t from = opacity + std::string_view("opacity:").size();
        std::size_t to = s.find_first_of(";\"", from + 1);
        if (to == std::string::npos || to > InsertionPoint(s)) to = InsertionPoint(s);
        s.replace(from, to - from, value);
    } else if (opacity == std::string::npos && FindAttrValue(s, "style") == std::string::npos) {
        s.insert(InsertionPoint(s), " style=\"opacity: " + value + ";\" ");
    }

    const std::string title = TagTitle(tag);
    if (Controllable(tag)) {
        s.insert(InsertionPoint(s), ControlHandler("tmcontrol", tag, title));
        AddCursorToStyle(s);
    } else {
        s.insert(InsertionPoint(s), " title=\"" + core::HtmlText(title) + "\"");
    }

    if (blinks) {
        const std::string animation = "  <animate dur=\"0.8s\" begin=\"0\" values=\"{{(val.kvit." + tag.perem +
                                      " | kvt)*(val." + tag.perem + filter + ")}} ; " + value +
                                      "\" keyTimes=\"0; 1\"  attributeName=\"opacity\" repeatCount=\"indefinite\"/> ";
        if (s.ends_with("/>")) {
            // A self-closing element becomes an opening tag, the animation and its closing tag.
            s.replace(s.size() - 2, 2, ">" + animation + "</" + name + ">");
        } else {
            s += animation;  // first child of the element
        }
    }
    return s;
}

std::string Svg_direct_rule(const TSvgTag& tag, std::string_view element) {
    std::string s(element);
    if (!Controllable(tag)) return s;
    if (!AddCursorToStyle(s)) s.insert(InsertionPoint(s), " style=\"cursor:pointer;\"");
    s.insert(InsertionPoint(s), ControlHandler("tmcontrolti", tag, TagTitle(tag)));
    return s;
}

std::string Svg_add_scheme_link(std::string_view url, std::string_view title, std::string_view element) {
    const std::string shown = core::HtmlText(title.empty() ? url : title);
    const std::string text =
        " onclick=\"javascript:window.location='" + core::JsTextInAttribute(url) + "'\" title=\"Переход на схему " + shown + "\"";
    return AddClickHandler(element, text, text);
}

std::string Svg_add_popup_handler(std::string_view url, std::string_view title, std::string_view element) {
    const std::string shown = core::HtmlText(title.empty() ? url : core::ReplaceBadCharsInName(title, false));
    const std::string u = core::JsTextInAttribute(url);
    return AddClickHandler(element,
                           " onclick=\"javascript:w2popup.load({ url: '" + u +
                               "', showMax: true, onClose   : function (event) { console.log('close'); } })\" "
                               "title=\"Открыть в новом окне  " + shown + "\"",
                           " onclick=\"javascript:w2popup.load({ url: '" + u +
                               "', showMax: true , onClose   : function (event) { console.log('close'); }})\" "
                               "title=\"Открыть в новом окне " + shown + "\"");
}

std::string Svg_alarms_foreign_object(std::string_view element) {
    if (!element.starts_with(kAlarmPlaceholder)) return std::string(element);
    std::string s = "<foreignObject " + std::string(element.substr(kAlarmPlaceholder.size()));
    if (const std::size_t close = s.find("/>"); close != std::string::npos) s.replace(close, 2, ">");

    // The block takes the scheme's own coordinates; its transform becomes neutral.
    double sx = 1, sy = 1;
    if (TakeTransform(s, "scale", "1 1", 1, sx, sy)) {
        double tx = 0, ty = 0;
        TakeTransform(s, "translate", "0 0", 0, tx, ty);
        MapAttr(s, "width", [&](double w) { return w * sx; });
        MapAttr(s, "height", [&](double h) { return h * sy; });
        MapAttr(s, "x", [&](double x) { return tx + sx * x; });
        MapAttr(s, "y", [&](double y) { return ty + sy * y; });
    }
    return s +
           "<div style=\"overflow: auto; height: 100%; font: 10px;\"><div id=\"grid_for_alarms\" "
           "style=\"width: 100%; height: 100%;\"></div></div></foreignObject>";
}

}  // namespace tarvik::web
