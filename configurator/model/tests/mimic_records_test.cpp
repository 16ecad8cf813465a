// The mimic list's schemes and pages: add, edit and delete through scripted property dialogs,
// the rule rows, list positions, the group member list and the SVG import.
#include "configurator/model/mimic_records.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "configurator/model/conf_lists.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "core/store/store.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

// The property dialogs: each call records what it was shown and applies the next edit (none
// left: Cancel).
class TScriptedMimic final : public TMimicDialogs {
  public:
    std::deque<std::function<void(TSchemeProps&)>> schemes;
    std::deque<std::function<void(TPageProps&)>> pages;
    std::vector<TSchemeProps> shown_schemes;
    std::vector<TPageProps> shown_pages;
    bool EditScheme(TSchemeProps& p) override {
        shown_schemes.push_back(p);
        if (schemes.empty()) return false;
        schemes.front()(p);
        schemes.pop_front();
        return true;
    }
    bool EditPage(TPageProps& p) override {
        shown_pages.push_back(p);
        if (pages.empty()) return false;
        pages.front()(p);
        pages.pop_front();
        return true;
    }
};

using MimicRecords = MimicFixture;

const core::TList_schemes& Scheme(int n) {
    return core::Store().Schemes[static_cast<std::size_t>(n)];
}

TEST_F(MimicRecords, AddSchemeWritesItsFileFirstAndRefusesATakenName) {
    TScriptedMimic mimic;
    TScriptedDialogs dialogs;
    EXPECT_FALSE(Add_Scheme(mimic, dialogs));  // cancelled
    ASSERT_EQ(mimic.shown_schemes.size(), 1u);
    EXPECT_EQ(mimic.shown_schemes[0].name, "name_1");
    EXPECT_EQ(mimic.shown_schemes[0].x, 970);
    EXPECT_EQ(mimic.shown_schemes[0].y, 580);
    EXPECT_EQ(mimic.shown_schemes[0].background, "#FFFFFF");
    EXPECT_EQ(core::Store().Scheme_count, 0);

    mimic.schemes.push_back([](TSchemeProps& p) {
        p.name = "3 Цех";
        p.comment = "Цех";
        p.background = "";
        p.show_by_group = true;
    });
    ASSERT_TRUE(Add_Scheme(mimic, dialogs));
    ASSERT_EQ(core::Store().Scheme_count, 1);
    EXPECT_EQ(core::Store().Scheme_file_count, 1);
    EXPECT_EQ(Scheme(1).Name_sh, "n_Ceh");
    EXPECT_EQ(Scheme(1).BackGroundColor, "#FFFFFF");
    EXPECT_TRUE(Scheme(1).DonNtShowLink);  // forced by the group template
    EXPECT_EQ(Scheme(1).SVG, std::vector<std::string>{kEmptySvg});
    EXPECT_EQ(ReadFile(home / "SVG" / "n_Ceh.svg"), std::string(kEmptySvg) + "\r\n");
    EXPECT_FALSE(ConfState().Saved());

    // The same name again is refused; so is a scheme folder that cannot be written.
    mimic.schemes.push_back([](TSchemeProps& p) { p.name = "n Ceh"; });
    EXPECT_FALSE(Add_Scheme(mimic, dialogs));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], "Схема с именем n_Ceh уже есть");
    fs::remove_all(home / "SVG");
    std::ofstream(home / "SVG") << "a file where the folder should be";
    mimic.schemes.push_back([](TSchemeProps& p) { p.name = "other"; });
    EXPECT_FALSE(Add_Scheme(mimic, dialogs));
    EXPECT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(core::Store().Scheme_count, 1);
    EXPECT_EQ(dialogs.under_lock, 0);  // refusals are shown with the project free
}

TEST_F(MimicRecords, EditingASchemeRebuildsItsRulesFromTheFilledRows) {
    core::TList_schemes& s = AddScheme("pump", {"<svg>"});
    s.change_gr_prim = {{}, {"r1", "fill", "css", "#", "data.val.T1", 2}};
    s.Kol_change_gr_prim = 1;
    EXPECT_EQ(SchemeRuleRows(1).size(), 1u);
    EXPECT_EQ(SchemeRuleRows(1)[0].dec_hex, kHexadecimal);

    TScriptedMimic mimic;
    TScriptedDialogs dialogs;
    mimic.schemes.push_back([](TSchemeProps& p) {
        p.name = "a.b";
        p.rules = {
            {"r1", "fill", "CSS", "", "data.val.T1", kDecimal},             // "CSS" is no "css": attr
            {"r2", "stroke", "css", "#", "data.val.T2", kHexadecimal},      // kept as css, hex
            {"", "fill", "attr", "", "x", kDecimal},                        // no id: dropped
            {"r4", "fill", "attr", "", "", kDecimal},                       // no expression: dropped
        };
    });
    ASSERT_TRUE(Edit_Scheme_Or_Page(1, mimic, dialogs));
    EXPECT_EQ(mimic.shown_schemes[0].name, "pump");
    EXPECT_EQ(Scheme(1).Name_sh, "a_b");
    EXPECT_EQ(Scheme(1).SVG, std::vector<std::string>{"<svg>"});
    ASSERT_EQ(Scheme(1).Kol_change_gr_prim, 2);
    EXPECT_EQ(Scheme(1).change_gr_prim[1].attr_css, "attr");
    EXPECT_EQ(Scheme(1).change_gr_prim[1].dec_hex, 1);
    EXPECT_EQ(Scheme(1).change_gr_prim[2].attr_css, "css");
    EXPECT_EQ(Scheme(1).change_gr_prim[2].reshetka, "#");
    EXPECT_EQ(Scheme(1).change_gr_prim[2].dec_hex, 2);

    // Another scheme's name is refused on edit too, and nothing changes.
    AddScheme("other");
    mimic.schemes.push_back([](TSchemeProps& p) { p.name = "other"; });
    EXPECT_FALSE(Edit_Scheme_Or_Page(1, mimic, dialogs));
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Схема с именем other уже есть"});
    EXPECT_EQ(dialogs.under_lock, 0);
    EXPECT_EQ(Scheme(1).Name_sh, "a_b");
}

TEST_F(MimicRecords, ListPositionsPagesAndDeletion) {
    AddScheme("s1", {"one"});
    AddScheme("s2", {"two"}).comment = "Второй";
    TScriptedMimic mimic;
    TScriptedDialogs dialogs;
    mimic.pages.push_back([](TPageProps& p) {
        p.preset = 1;
        p.file_name = "Журнал.html";
        p.rus_name = "Журнал";
    });
    ASSERT_TRUE(Add_Html_Page(mimic, dialogs, 7));
    EXPECT_EQ(mimic.shown_pages[0].file_name, "page7.html");
    EXPECT_EQ(core::Store().User_schemes[1].Name_sh, "Gyrnal.html");
    EXPECT_EQ(core::Store().User_schemes[1].Type_of, 1);
    EXPECT_EQ(SchemeListLines(),
              (std::vector<std::string>{"s1", "s2 | Второй", "", "Пользовательские html-страницы",
                                        "Gyrnal.html | Журнал"}));
    const std::pair<int, TMimicItem::TKind> kinds[] = {{0, TMimicItem::None},   {1, TMimicItem::Scheme},
                                                      {2, TMimicItem::Scheme}, {3, TMimicItem::None},
                                                      {4, TMimicItem::None},   {5, TMimicItem::Page},
                                                      {6, TMimicItem::None}};
    for (const auto& [position, kind] : kinds) EXPECT_EQ(ListItemAt(position).kind, kind) << position;

    // A page of the same name is refused on add and on edit.
    mimic.pages.push_back([](TPageProps& p) { p.file_name = "Gyrnal.html"; });
    EXPECT_FALSE(Add_Html_Page(mimic, dialogs, 8));
    EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Страница с именем Gyrnal.html уже есть"});
    EXPECT_EQ(dialogs.under_lock, 0);

    dialogs.answers = {TAnswer::No, TAnswer::Yes};
    EXPECT_FALSE(Delete_Scheme_Or_Page(1, dialogs));
    EXPECT_TRUE(Delete_Scheme_Or_Page(1, dialogs));
    EXPECT_EQ(dialogs.asked, (std::vector<std::string>{"Удалить схему s1 ?", "Удалить схему s1 ?"}));
    ASSERT_EQ(core::Store().Scheme_count, 1);
    EXPECT_EQ(Scheme(1).Name_sh, "s2");
    EXPECT_EQ(Scheme(1).SVG, std::vector<std::string>{"two"});  // keeps its own lines
    dialogs.answers = {TAnswer::Yes};
    EXPECT_TRUE(Delete_Scheme_Or_Page(4, dialogs));
    EXPECT_EQ(dialogs.asked.back(), "Удалить html-страницу Gyrnal.html ?");
    EXPECT_EQ(core::Store().User_scheme_count, 0);
    EXPECT_EQ(SchemeListLines(), std::vector<std::string>{"s2 | Второй"});
}

TEST_F(MimicRecords, GroupMembersTakeTheKindOfTheirFirstTag) {
    AddTag("a1", true, false, "level");
    AddTag("a2", false, true, "level");
    AddTag("v1", false, true, "valve");
    AddTag("x1", false, false, "mode");
    AddTag("n1", true, false);
    const std::vector<TNames_in_group_arr> list = Build_group_member_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name_in_group, "level");
    EXPECT_FALSE(list[0].type_diskr);
    EXPECT_EQ(list[1].name_in_group, "valve");
    EXPECT_TRUE(list[1].type_diskr);
    EXPECT_FALSE(list[1].undef_1);
    EXPECT_TRUE(list[2].type_diskr);
    EXPECT_TRUE(list[2].undef_1);
}

TEST_F(MimicRecords, SvgImportTakesUtf8FilesOnly) {
    TScriptedDialogs dialogs;
    EXPECT_FALSE(Load_scheme_from_SVG_file(1, dialogs));
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Выделите схему"});

    AddScheme("s1");  // no lines yet
    dialogs.file_name = (home / "in.svg").string();
    std::ofstream(home / "in.svg", std::ios::binary) << "<svg>\r\n<text>Насос</text>\n</svg>";
    ASSERT_TRUE(Load_scheme_from_SVG_file(1, dialogs));
    EXPECT_EQ(Scheme(1).SVG, (std::vector<std::string>{"<svg>", "<text>Насос</text>", "</svg>"}));

    std::ofstream(home / "in.svg", std::ios::binary) << "<svg><text>\xCD\xE0\xF1\xEE\xF1</text></svg>";  // CP1251
    EXPECT_FALSE(Load_scheme_from_SVG_file(1, dialogs));
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("не в кодировке UTF-8"), std::string::npos);
    EXPECT_EQ(Scheme(1).SVG.size(), 3u);
}

}  // namespace
}  // namespace tarvik::conf
