// Focused cases of the builder: each element is bound to exactly its tag, a line is scanned for
// every tag it names, the edge cases of the alarm block, range colours and group pages, and an
// unwritable svg_tmp.
#include <fstream>

#include "core/service/tag_groups.h"
#include "web/operators/scheme_pages.h"
#include "web/scheme/scheme_builder.h"
#include "web/scheme/svg_rewriters.h"
#include "web/scheme/tests/scheme_fixture.h"

namespace tarvik::web::test {
namespace {

// Pins down the exact SVG text and tag lists the page builder produces from small hand-written
// schemes. Most tests add tags, schemes or group pages to core::Store(), run Build_scheme_pages()
// and read the finished scheme back, either as a copy from Web_scheme or straight from the store.
// BuildOne does that round for a single scheme. The alarm block, link and popup tests call the
// line rewriters directly and need no store records. Schemes, pages and tags are numbered from 1,
// while the lines in SVG count from 0.
class SvgRulesTest : public SchemeTest {
  protected:
    // Builds a project of one scheme with these lines; the scheme as the web server reads it.
    static core::TList_schemes BuildOne(std::vector<std::string> lines) {
        // Scheme() appends after Scheme_count but the result is read as scheme 1, so a test
        // calling this twice must first reset the scheme list, or it gets its first scheme back.
        Scheme("s", std::move(lines));
        Build_scheme_pages();
        const auto s = Web_scheme(1, true);
        // ASSERT_TRUE only works in void functions, so a missing scheme is recorded as a failure
        // here and an empty scheme is returned.
        EXPECT_TRUE(s);
        return s ? *s : core::TList_schemes();
    }
};

TEST_F(SvgRulesTest, TemplatesAndIdsBindExactlyTheirTag) {
    // A decoy: "1" is the tail of T1 and also the value of x in the first line, yet it must be
    // neither bound nor listed in tx_a.
    Tag("1").format_v = "3:0:N";
    Tag("T1").format_v = "5:1:N";
    // P is controllable, so if the id were matched by prefix, or data-id were taken for id, the
    // second line would gain a click handler.
    Tag("P").Upravlenie = 2;
    Tag("P1");
    const core::TList_schemes s = BuildOne({
        R"~(<text id="label" x="1">{{val.T1}}</text>)~",
        R"~(<rect id="P1" data-id="P" x="0"/>)~",
    });
    EXPECT_EQ(s.SVG[0], R"~(<text id="label" x="1">{{val.T1 | numb:5:1:""}}</text>)~");
    EXPECT_EQ(s.SVG[1], R"~(<rect id="P1" data-id="P" x="0"/>)~");  // P1 is not controllable; P is not named
    EXPECT_EQ(Names(s.tx_a), (std::vector<std::string>{"T1", "P1"}));
}

TEST_F(SvgRulesTest, ALineIsScannedForEveryTagItNames) {
    core::Tx2& k = Tag("K");  // earlier in tag order than T
    k.diskr_perem = true;
    Tag("T").format_v = "4:0:N";
    // The first line names K by its id and T by its template, so the scan has to go on after K has
    // already rewritten the line. The second holds both states of K in nested elements.
    const core::TList_schemes s = BuildOne({
        R"~(<text id="K_on" style="opacity: 1;">{{val.T}}</text>)~",
        R"~(<g id="K_on" style="opacity: 1;"><rect id="K_off" style="opacity: 1;"/></g>)~",
    });
    EXPECT_EQ(s.SVG[0], R"~(<text id="K_on" style="opacity:{{val.K | format_on}};" title="K">{{val.T | numb:4:0:""}}</text>)~");
    // Each element takes the state of its own id.
    EXPECT_EQ(s.SVG[1], R"~(<g id="K_on" style="opacity:{{val.K | format_on}};" title="K"><rect id="K_off" style="opacity:{{val.K | format_off}};" title="K"/></g>)~");
    // K is named by three elements but is listed once.
    EXPECT_EQ(Names(s.tx_a), (std::vector<std::string>{"K", "T"}));
}

TEST_F(SvgRulesTest, StateAndControlRules) {
    core::Tx2& k = Tag("K");
    k.diskr_perem = true;
    k.Kvitir0 = true;
    k.Upravlenie = 1;
    // The colon checks the cleaning of names: "Ввод: 1" has to come out as "Ввод_ 1" in both the
    // onclick argument and the title.
    k.Rus_name = "Ввод: 1";
    // S has no Rus_name, so its tag name stands in for it in the handler and the title.
    Tag("S").Upravlenie = 2;
    struct Case {
        const char* in;
        const char* out;
    };
    // Only Kvitir0 is set, so the blink appears on K_off and not on K_on. Its two values are the
    // off opacity times the kvt factor and the plain off opacity: with a factor of 1 they are
    // equal and nothing blinks, with 0 the element pulses between hidden and its normal state.
    const Case cases[] = {
        // No style: the state goes into a style of its own.
        {R"~(<rect id="K_on" x="0"/>)~",
         R"~(<rect id="K_on" x="0" style=" cursor:pointer; opacity: {{val.K | format_on}};"  onclick="tmcontrol('K','Ввод_ 1', 1)" title="Управление Ввод_ 1"/>)~"},
        // A style without opacity gets no state template, only the cursor.
        {R"~(<rect id="K_on" style="fill: red;"/>)~",
         R"~(<rect id="K_on" style=" cursor:pointer; fill: red;" onclick="tmcontrol('K','Ввод_ 1', 1)" title="Управление Ввод_ 1"/>)~"},
        // fill-opacity is not the opacity; the blink of the off state closes the element.
        {R"~(<rect id="K_off" style="fill-opacity: 0.5; opacity: 1;"/>)~",
         R"~(<rect id="K_off" style=" cursor:pointer; fill-opacity: 0.5; opacity: 1;" onclick="tmcontrol('K','Ввод_ 1', 1)" title="Управление Ввод_ 1">  <animate dur="0.8s" begin="0" values="{{(val.kvit.K | kvt)*(val.K | format_off)}} ; {{val.K | format_off}}" keyTimes="0; 1"  attributeName="opacity" repeatCount="indefinite"/> </rect>)~"},
        // An opening tag takes the animation as its first child.
        {R"~(<g id="K_off" style="opacity: 1;"><rect/></g>)~",
         R"~(<g id="K_off" style=" cursor:pointer; opacity: 1;" onclick="tmcontrol('K','Ввод_ 1', 1)" title="Управление Ввод_ 1">  <animate dur="0.8s" begin="0" values="{{(val.kvit.K | kvt)*(val.K | format_off)}} ; {{val.K | format_off}}" keyTimes="0; 1"  attributeName="opacity" repeatCount="indefinite"/> <rect/></g>)~"},
        // Set point without a style.
        {R"~(<rect id="S" x="0"/>)~", R"~(<rect id="S" x="0" style="cursor:pointer;" onclick="tmcontrolti('S','S', 2)" title="Управление S"/>)~"},
        // An element that does not close on its line is only listed.
        {R"~(<rect id="S" x="0")~", R"~(<rect id="S" x="0")~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // Back to the unused slot 0 alone, so that the next scheme becomes number 1 again. The
        // tags K and S stay for all cases.
        core::Store().Schemes.assign(1, {});
        core::Store().Scheme_count = 0;
        const core::TList_schemes s = BuildOne({c.in});
        EXPECT_EQ(s.SVG[0], c.out);
    }
}

TEST_F(SvgRulesTest, HeaderWidthGivesWayOnlyBeforeViewBox) {
    // The first header keeps its width because it stands after viewBox, but it still uses up the
    // single header rewrite. That is why the second keeps its width too, although there it stands
    // before viewBox.
    const core::TList_schemes s = BuildOne({
        R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10">)~",
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" viewBox="0 0 10 10">)~",
    });
    EXPECT_EQ(s.SVG[0], R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10">)~");
    EXPECT_EQ(s.SVG[1], R"~(<svg xmlns="http://www.w3.org/2000/svg" width="10" viewBox="0 0 10 10">)~");  // once only
}

TEST_F(SvgRulesTest, AlarmBlockTransforms) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Follows the opening foreignObject tag in each case: the one rect turns into the whole block,
    // with the grid's div inside and the closing tag at the end.
    const std::string grid =
        R"~(<div style="overflow: auto; height: 100%; font: 10px;"><div id="grid_for_alarms" style="width: 100%; height: 100%;"></div></div></foreignObject>)~";
    // Position and size are scaled, then the position is shifted: x = -10 * 2 + 100 = 80, y = 4 *
    // 0.5 + 50 = 52, width = 20.5 * 2 = 41, height = 8 * 0.5 = 4. The transform becomes the
    // identity, since otherwise it would be applied a second time.
    const Case cases[] = {
        {R"~(<rect id="alarms_foreignobject" x="-10" y="4" width="20.5" height="8" transform="translate(100 50) scale(2 0.5)"/>)~",
         R"~(<foreignObject  x="80" y="52" width="41" height="4" transform="translate(0 0) scale(1 1)">)~"},
        // Comma separated values count as missing: scale 1, translate 0.
        {R"~(<rect id="alarms_foreignobject" x="-10" y="4" width="20" height="8" transform="translate(100,50) scale(2,3)"/>)~",
         R"~(<foreignObject  x="-10" y="4" width="20" height="8" transform="translate(0 0) scale(1 1)">)~"},
        // Without scale the numbers stay; a missing attribute is left missing.
        {R"~(<rect id="alarms_foreignobject" x="5" width="20" transform="translate(100 50)"/>)~",
         R"~(<foreignObject  x="5" width="20" transform="translate(100 50)">)~"},
        {R"~(<rect id="alarms_foreignobject" width="20" transform="scale(2 2)"/>)~",
         R"~(<foreignObject  width="40" transform="scale(1 1)">)~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Svg_alarms_foreign_object(c.in), c.out + grid);
    }
}

TEST_F(SvgRulesTest, LinkAndPopupTitlesStayInsideTheirAttribute) {
    // A bare quote would end the title attribute early. The link title turns it into an entity,
    // whereas the popup title below replaces it with "_".
    EXPECT_EQ(Svg_add_scheme_link("a.html", "ПС \"Север\" <1>", R"~(<rect id="a.html"/>)~"),
              R"~(<rect id="a.html" onclick="javascript:window.location='a.html'" title="Переход на схему ПС &quot;Север&quot; &lt;1&gt;"/>)~");
    EXPECT_EQ(Svg_add_popup_handler("a.html", "ПС \"Север\"", R"~(<g id="POPUP_a.html">)~"),
              R"~(<g id="POPUP_a.html" onclick="javascript:w2popup.load({ url: 'a.html', showMax: true , onClose   : function (event) { console.log('close'); }})" title="Открыть в новом окне ПС _Север_" style="cursor:pointer;" >)~");
}

TEST_F(SvgRulesTest, RangeColourEdges) {
    Tag("L");
    // The last group has no line after it, so a range group at the very end of a scheme is covered
    // as well.
    const core::TList_schemes s = BuildOne({
        R"~(<g id="range_out_L">)~",
        R"~(<rect style="fill: red"/>)~",
        R"~(<g id="range_out_Lx">)~",
        R"~(<rect style="fill: red;"/>)~",
        R"~(<g id="range_out_L">)~",
    });
    EXPECT_EQ(s.SVG[1], R"~(<rect style="fill: red"/>)~");   // no ";" after the colour
    EXPECT_EQ(s.SVG[3], R"~(<rect style="fill: red;"/>)~");  // Lx is no tag
    // One entry for each group that names L, so repeats stay, unlike in tx_a.
    EXPECT_EQ(Names(s.tx_range_out), (std::vector<std::string>{"L", "L"}));
    EXPECT_FALSE(s.Is_need_kvitir_t);
}

TEST_F(SvgRulesTest, GroupNamesReplaceOnlyExactMembers) {
    // "stat" is a prefix of "state": a replacement by prefix would turn gr.state_on into A1
    // followed by "e_on".
    Member("A1", "Объект", "Узел", "stat");
    Member("B1", "Объект", "Узел", "state");
    core::Build_tag_groups();
    // Show_by_group is set at once through the returned reference, which a later Scheme() call may
    // invalidate. In the line, gr.STAT checks that case is ignored and gr.stat2 that an unknown
    // member is left as it is.
    Scheme("t", {R"~(<rect id="gr.state_on" x="0"/><rect id="gr.STAT" x="1"/><text>{{gr.stat}} {{gr.stat2}}</text>)~"})
        .Show_by_group = true;
    GroupPage("ok.html", "t", "Объект", "Узел");
    GroupPage("none.html", "t", "Объект", "Нет такого");
    Build_scheme_pages();

    const core::TStore& st = core::Store();
    // The template plus the one scheme generated for ok.html. The page with the unknown sub-group
    // adds none and keeps link 0.
    ASSERT_EQ(st.Scheme_count, 2);
    EXPECT_EQ(st.User_schemes[1].Link_to_sheme_svg, 2);
    EXPECT_EQ(st.User_schemes[2].Link_to_sheme_svg, 0);
    EXPECT_EQ(st.Schemes[2].SVG[0],
              R"~(<rect id="B1_on" x="0" style="opacity: {{val.B1 | format_on}};"  title="B1"/><rect id="A1" x="1"/><text>{{val.A1}} {{gr.stat2}}</text>)~");
    EXPECT_EQ(Names(st.Schemes[2].tx_a), (std::vector<std::string>{"A1", "B1"}));
}

TEST_F(SvgRulesTest, ExpressionsBindExactlyTheirTags) {
    Tag("1");
    Tag("T1");
    Tag("Насос.Q");
    core::TList_schemes& sh = Scheme("s", {});
    // Entry 0 is a blank, as the entries count from 1. T1 occurs twice in the first expression but
    // is listed once, and the 1 in toFixed(1) must not bind tag "1".
    sh.change_gr_prim = {{}, {"a", "x", "attr", "", "data.val.T1.toFixed(1) + val['Насос.Q'] + interval.T1", 1},
                         {"b", "y", "other", "", "data.val.1", 1}};
    sh.Kol_change_gr_prim = 2;
    Build_scheme_pages();
    const core::TList_schemes& s = core::Store().Schemes[1];
    // Tag "1" comes last because only the second entry names it.
    EXPECT_EQ(Names(s.tx_a), (std::vector<std::string>{"T1", "Насос.Q", "1"}));
    EXPECT_EQ(s.jquery_set_attrs.size(), 1u);  // "other" adds no line but its tags count
}

TEST_F(SvgRulesTest, UnwritableSvgTmpIsLoggedAndEverySchemeIsPrepared) {
    // A plain file where the folder should be makes each write below it fail, whatever the user's
    // rights. The temporary stream closes it before the build starts.
    std::ofstream(home_ / "svg_tmp") << "not a folder";
    Tag("T");
    Scheme("a", {R"~(<text id="T">{{val.T}}</text>)~"});
    Scheme("b", {R"~(<text id="T">{{val.T}}</text>)~"});
    Build_scheme_pages();
    for (std::int32_t n = 1; n <= 2; ++n) {
        const auto s = Web_scheme(n, true);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->is_prepare);
        EXPECT_EQ(s->Kol_tx_a, 1);
    }
    const std::vector<std::string> log = LogLines();
    // One line per scheme, in scheme order: the failure of "a" does not keep "b" from being built.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("Ошибка записи файла svg_tmp/a.svg2"), std::string::npos) << log[0];
    EXPECT_NE(log[1].find("Ошибка записи файла svg_tmp/b.svg2"), std::string::npos) << log[1];
}

TEST_F(SvgRulesTest, ASchemeNameThatLeavesSvgTmpIsNotWritten) {
    Scheme("../escape", {"<svg/>"});
    Scheme("ok", {"<svg/>"});
    Build_scheme_pages();
    // Where svg_tmp/../escape.svg2 would have ended up.
    EXPECT_FALSE(std::filesystem::exists(home_ / "escape.svg2"));
    EXPECT_TRUE(std::filesystem::exists(SvgFile("ok")));
    EXPECT_TRUE(core::Store().Schemes[1].is_prepare);
    ASSERT_EQ(LogLines().size(), 1u);
}

}  // namespace
}  // namespace tarvik::web::test
