// The project's mimic schemes and user html pages as the configurator edits them: the property
// records the two dialogs show, adding, editing and deleting at a mimic list position, the page
// presets, the group member list of group templates and the SVG import of a scheme.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::conf {

class TConfDialogs;

// One row of the scheme dialog's rule grid (columns 1 to 5 and 7).
struct TRuleRow {
    std::string id, prop, attr_css, reshetka, eval_d;
    std::string dec_hex;  // "Десятичное" or "Шестнадцатеричное"
};

constexpr const char* kDecimal = "Десятичное";
constexpr const char* kHexadecimal = "Шестнадцатеричное";

// What the scheme dialog shows and gives back.
struct TSchemeProps {
    std::string name;
    std::string comment;
    std::int32_t x = 0, y = 0;  // 0 to 9000 pixels
    std::string background = "#FFFFFF";
    bool show_by_group = false;
    bool hide_link = false;
    std::vector<TRuleRow> rules;  // at least one row
};

// What the page dialog shows and gives back.
struct TPageProps {
    int preset = 0;  // index into kPagePresets, the page's Type_of
    std::string file_name;
    std::string rus_name;
    bool hide_link = false;
    bool common_sheme = false;
    std::string name_common_sheme;
    std::string name_group, name_podgroup, text_of_group;
};

struct TPagePreset {
    const char* caption;
    const char* file_name;  // "" for the user's own page: the fields stay as they are
    const char* rus_name;
};
extern const std::array<TPagePreset, 11> kPagePresets;

// The two property dialogs: false when the engineer cancelled.
class TMimicDialogs {
  public:
    virtual ~TMimicDialogs() = default;
    virtual bool EditScheme(TSchemeProps& props) = 0;
    virtual bool EditPage(TPageProps& props) = 0;
};

// What a mimic list position (from 1) stands for.
struct TMimicItem {
    enum TKind { None, Scheme, Page } kind = None;
    std::int32_t index = 0;  // scheme or page number from 1
};
TMimicItem ListItemAt(int position);

// The rule rows of scheme n (at least one, the first empty when the scheme has no rules).
std::vector<TRuleRow> SchemeRuleRows(std::int32_t n);

// Add_Scheme: asks the properties (defaults: "name_<count+1>", the screen less 30 by less 220,
// white) and appends the scheme after its empty SVG file was written to the scheme folder. A
// name that another scheme has, or an unwritable folder, is said and nothing is added. True
// when a scheme was added.
bool Add_Scheme(TMimicDialogs& mimic, TConfDialogs& dialogs);
// Add_Html_Page: the same for a page ("page<random>.html", preset 0).
bool Add_Html_Page(TMimicDialogs& mimic, TConfDialogs& dialogs, std::int32_t random0to499);
// Edits the scheme or page at a list position; other positions do nothing. True when changed.
bool Edit_Scheme_Or_Page(int position, TMimicDialogs& mimic, TConfDialogs& dialogs);
// Deletes the scheme or page at a list position after the question; files stay.
bool Delete_Scheme_Or_Page(int position, TConfDialogs& dialogs);

// The empty SVG 1.1 document a new scheme starts with (one line).
extern const char* const kEmptySvg;

// The names of the schemes that serve several groups (the page dialog's template list).
std::vector<std::string> CommonSchemeNames();

// One name of the group templates: the kind of the first tag that carries it.
struct TNames_in_group_arr {
    std::string name_in_group;
    bool type_diskr = false;  // that tag is not analogue
    bool undef_1 = false;     // neither analogue nor discrete
};
// Build_group_member_list: each distinct name in group of the tags once, in tag order.
std::vector<TNames_in_group_arr> Build_group_member_list();

// Load_scheme_from_SVG_file: loads a chosen SVG file (UTF-8) into scheme `position`. Without a
// scheme at the position it says "Выделите схему"; a file that is not UTF-8 or cannot be read is
// refused with a message. True when the scheme's text was replaced.
bool Load_scheme_from_SVG_file(int position, TConfDialogs& dialogs);

}  // namespace tarvik::conf
