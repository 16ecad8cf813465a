// The rewriters of one element of a mimic scheme: each takes the element's opening tag ("<" to
// its ">", as TSvgElement finds it) and returns the text that replaces it, with the data-binding
// templates, click handlers and titles the web client needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvik::web {

// What the rules read of a tag.
struct TSvgTag {
    std::string perem;
    std::string Rus_name;
    std::string format_v;
    std::string unit_of_measure;
    std::int32_t Upravlenie = 0;  // 1 and 2 make the element clickable
    bool diskr_perem = false;
    bool Kvitir0 = false;
    bool Kvitir1 = false;
};

// " | numb:<format with its N replaced by the quoted unit>", or "" when the tag has no format.
std::string Svg_number_format(const TSvgTag& tag);

// The element <tag>_on (off false) or <tag>_off (off true): state template or blink animation,
// and the control handler or title. `blinks` is set when the animation went in.
std::string Svg_state_rule(const TSvgTag& tag, bool off, std::string_view element, const std::string& name,
                           bool& blinks);

// The element <tag> of a controllable tag: set-point handler and pointer cursor. Unchanged for
// other tags.
std::string Svg_direct_rule(const TSvgTag& tag, std::string_view element);

// Link to a scheme or user page (url) with the title "Переход на схему <title>".
std::string Svg_add_scheme_link(std::string_view url, std::string_view title, std::string_view element);

// Pop-up window with the page at url.
std::string Svg_add_popup_handler(std::string_view url, std::string_view title, std::string_view element);

// The alarm list placeholder `<rect id="alarms_foreignobject" .../>` becomes a foreignObject
// holding the grid that the page fills, positioned in the scheme's own coordinates.
std::string Svg_alarms_foreign_object(std::string_view element);
inline constexpr std::string_view kAlarmPlaceholder = "<rect id=\"alarms_foreignobject\"";

}  // namespace tarvik::web
