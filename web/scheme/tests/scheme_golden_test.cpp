// The builder over a small project with a group template, a blinking acknowledgement element, a
// range colour, a link, a pop-up, a controllable set point, attribute/CSS rules and the alarm
// block: svg_tmp/*.svg2 must equal the golden files, and the published records, as the web server
// reads them, must match.
// TARVIK_UPDATE_GOLDEN=1 rewrites the golden files from the output (review them before keeping).
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/service/services.h"
#include "core/service/shell_calls.h"
#include "core/service/tag_groups.h"
#include "web/operators/scheme_pages.h"
#include "web/scheme/scheme_builder.h"
#include "web/scheme/tests/scheme_fixture.h"

namespace tarvik::web::test {
namespace {

std::string ReadBytes(const std::filesystem::path& path) {
    // Binary mode keeps the CR LF ends for the comparison. A file that cannot be opened reads as
    // an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The golden files are UTF-8 with LF ends; the builder writes the ANSI code page with CR LF.
std::string GoldenAsWritten(const std::string& utf8) {
    std::string out;
    std::size_t start = 0;
    // Only text that ends in LF is taken over: "a\nb" gives just "a" with CR LF. A golden file
    // saved without its last line end therefore fails the comparison.
    for (std::size_t p; (p = utf8.find('\n', start)) != std::string::npos; start = p + 1)
        out += rtl::Utf8ToAnsi(utf8.substr(start, p - start)) + "\r\n";
    return out;
}

// Goes the other way from GoldenAsWritten: code page first, then every CR is dropped, wherever it
// stands.
std::string WrittenAsGolden(const std::string& bytes) {
    std::string text = rtl::AnsiToUtf8(bytes);
    std::string out;
    for (const char c : text)
        if (c != '\r') out += c;
    return out;
}

// The web service of the server, as far as the page builder thread calls it.
struct TBuilderService : core::TWebService {
    // The web:: qualifier is needed: the bare name would find this member again and recurse
    // without end.
    void Build_scheme_pages() override { web::Build_scheme_pages(); }
};

class SchemeGoldenTest : public SchemeTest {
  protected:
    // The base constructor has already emptied the store, so records added here get the first
    // numbers. The tests rely on that: main is scheme 1, the pump template 2, and the generated
    // page becomes 3.
    SchemeGoldenTest() {
        core::Tx2& t1 = Tag("T1");
        t1.Rus_name = "Температура";
        // Svg_number_format puts the quoted unit in place of N, which gives numb:5:1:"°C" for this
        // tag.
        t1.format_v = "5:1:N";
        t1.unit_of_measure = "°C";
        core::Tx2& k1 = Tag("K1");
        k1.Rus_name = "Выключатель Q1";
        k1.diskr_perem = true;
        // Only Kvitir1 is set, so Svg_state_rule gives K1_on the blink animation, while K1_off
        // gets the state template in its opacity. One tag thus covers both branches.
        k1.Kvitir1 = true;
        k1.Upravlenie = 1;
        core::Tx2& s1 = Tag("S1");
        s1.Rus_name = "Уставка: давление";
        s1.Upravlenie = 2;
        Tag("L1").analog_perem = true;
        // T2 has no element of its own in main. Only the expression of the second rule names it,
        // yet it is expected in tx_a.
        Tag("T2");
        Pump("NS1_state", "Насос 1", "state", true);
        Pump("NS1_flow", "Насос 1", "flow", false);
        // The second pump shares the group but not the sub-group of pump1.html, so its tags must
        // not turn up in the lists of that page.
        Pump("NS2_state", "Насос 2", "state", true);
        Pump("NS2_flow", "Насос 2", "flow", false);

        // The alarm rectangle carries translate and scale to exercise the arithmetic of
        // Svg_alarms_foreign_object: width 400 * 1.5 = 600, height 200 * 2 = 400, x = 600 + 1.5 *
        // -200 = 300, y = 400 + 2 * -100 = 200.
        core::TList_schemes& main = Scheme("main", {
            R"~(<?xml version="1.0" encoding="UTF-8" standalone="no" ?>)~",
            R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" version="1.1" width="1200" height="700" viewBox="0 0 1200 700" xml:space="preserve">)~",
            R"~(<desc>Created with Fabric.js 1.7.22</desc>)~",
            R"~(<text id="T1" x="10" y="20" style="font-size: 14px; fill: rgb(0,0,0); opacity: 1;">{{val.T1}}</text>)~",
            R"~(<rect id="K1_on" x="-20" y="-10" rx="0" ry="0" width="40" height="20" style="stroke: none; fill: rgb(0,200,0); fill-rule: nonzero; opacity: 1;" transform="translate(100 50)"/>)~",
            R"~(<rect id="K1_off" x="-20" y="-10" rx="0" ry="0" width="40" height="20" style="stroke: none; fill: rgb(200,0,0); fill-rule: nonzero; opacity: 1;" transform="translate(100 50)"/>)~",
            R"~(<rect id="S1" x="-20" y="-10" width="40" height="20" style="fill: rgb(255,255,255); opacity: 1;" transform="translate(200 50)"/>)~",
            R"~(<g id="range_out_L1" transform="translate(300 50)">)~",
            R"~(<rect x="-20" y="-10" width="40" height="20" style="stroke: none; fill: rgb(224,224,224); opacity: 1;"/>)~",
            R"~(</g>)~",
            R"~(<g id="pump.html" transform="translate(400 50)">)~",
            R"~(<rect x="-20" y="-10" width="40" height="20" style="fill: rgb(0,0,255); opacity: 1;"/>)~",
            R"~(</g>)~",
            R"~(<circle id="POPUP_pump1.html" cx="0" cy="0" r="15" style="fill: rgb(255,255,0); opacity: 1;" transform="translate(500 50)"/>)~",
            R"~(<rect id="alarms_foreignobject" x="-200" y="-100" width="400" height="200" style="fill: rgb(240,240,240); opacity: 1;" transform="translate(600 400) scale(1.5 2)"/>)~",
            R"~(</svg>)~",
        });
        main.comment = "Главная схема";
        // The empty first entry fills slot 0; the rules themselves start at 1. One is of kind attr
        // and one of kind css, as the two kinds give different script lines.
        main.change_gr_prim = {{}, {"S1", "width", "attr", "", "data.val.S1*2", 1},
                               {"T1", "fill", "css", "#", "data.val.T2 > 50 ? 255 : 0", 2}};
        // Counts the rules without slot 0, so it is one less than the size of the vector.
        main.Kol_change_gr_prim = 2;

        // Names that begin with gr. stand for members of a group, not for tags. The template
        // itself therefore ends with an empty tag list, and NS1_state and NS1_flow appear only on
        // the page generated from it.
        core::TList_schemes& pump = Scheme("pump", {
            R"~(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="800" height="600" viewBox="0 0 800 600">)~",
            R"~(<text x="10" y="20" style="opacity: 1;">!The_name_of_Group! / !the_name_of_sub_group!: !Text_of_Group!</text>)~",
            R"~(<rect id="gr.state_on" x="0" y="0" width="40" height="20" style="fill: rgb(0,200,0); opacity: 1;"/>)~",
            R"~(<text id="gr.flow" x="10" y="60">{{gr.FLOW}}</text>)~",
            R"~(<g id="gr.range_out_flow" transform="translate(100 100)">)~",
            R"~(<rect x="0" y="0" width="40" height="20" style="fill: rgb(224,224,224); opacity: 1;"/>)~",
            R"~(</g>)~",
            R"~(<rect id="main.html" x="0" y="100" width="60" height="20" style="fill: rgb(0,0,255); opacity: 1;"/>)~",
            R"~(</svg>)~",
        });
        pump.comment = "Насос (шаблон)";
        pump.Show_by_group = true;
        pump.BackGroundColor = "#EEEEEE";

        core::TList_users_schemes& page = GroupPage("pump1.html", "pump", "Насосная", "Насос 1");
        page.comment = "Насос 1";
        page.text_of_group = "подача воды";
    }
    // Runs before the base destructor empties the store, and also when a test body ends early.
    ~SchemeGoldenTest() override { core::ResetServices(); }

    // A member of group "Насосная": a controllable state with acknowledgement, or a flow.
    static void Pump(const std::string& name, const std::string& sub, const std::string& inGroup, bool discrete) {
        core::Tx2& t = Member(name, "Насосная", sub, inGroup);
        t.diskr_perem = discrete;
        t.Kvitir1 = discrete;
        t.Upravlenie = discrete ? 1 : 0;
        if (!discrete) {
            t.format_v = "6:2:N";
            t.unit_of_measure = "м3/ч";
        }
    }

    // Starts the builder thread as the service start does and waits for it.
    static void RunBuilderThread() {
        // The service lives on this stack frame and the services hold a pointer to it. The thread
        // must be joined before that pointer is reset and the function returns.
        TBuilderService service;
        core::TServices services;
        services.web = &service;
        core::SetServices(services);
        core::Start_scheme_thread();
        core::Join_scheme_thread();
        core::ResetServices();
    }
};

TEST_F(SchemeGoldenTest, SvgFilesEqualTheGoldenFiles) {
    RunBuilderThread();
    // Any value switches the update on, even "0" or an empty one, since only the presence of the
    // variable is tested.
    const bool update = std::getenv("TARVIK_UPDATE_GOLDEN") != nullptr;
    for (const std::string name : {"main", "pump", "pump1"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path golden = std::filesystem::path(TARVIK_SCHEME_GOLDEN) / (name + ".svg2");
        const std::string written = ReadBytes(SvgFile(name));
        // The temporary stream is closed at the end of this statement, so the golden file is
        // complete when it is read back below. The comparison still runs in update mode and checks
        // that the text survives the conversion both ways.
        if (update) std::ofstream(golden, std::ios::binary) << WrittenAsGolden(written);
        // Stops the test at the first missing golden file; the names after it are not compared.
        ASSERT_TRUE(std::filesystem::exists(golden));
        EXPECT_EQ(written, GoldenAsWritten(ReadBytes(golden)));
    }
}

TEST_F(SchemeGoldenTest, PublishesTagListsFlagsScriptLinesAndTheGroupPage) {
    RunBuilderThread();
    // Read here without the lock, which works because the builder thread has already been joined.
    const core::TStore& s = core::Store();
    ASSERT_EQ(s.Scheme_count, 3);
    EXPECT_EQ(s.Scheme_file_count, 2);  // the generated page is never written to main.gpr
    EXPECT_EQ(s.User_schemes[1].Link_to_sheme_svg, 3);

    const auto main = Web_scheme(1, true);
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->is_prepare);
    EXPECT_TRUE(main->Is_need_kvitir_t);
    EXPECT_TRUE(main->Is_alarm_foreignObject);
    // Names leaves out the unused element 0, so four names match a count of 4 although the vector
    // holds five entries. L1 is missing because it occurs only in a range_out element.
    EXPECT_EQ(Names(main->tx_a), (std::vector<std::string>{"T1", "K1", "S1", "T2"}));
    EXPECT_EQ(main->Kol_tx_a, 4);
    EXPECT_EQ(Names(main->tx_range_out), (std::vector<std::string>{"L1"}));
    EXPECT_EQ(main->Kol_tx_range_out, 1);
    // Compared whole: unlike the rules it comes from, this list has no unused first entry.
    EXPECT_EQ(main->jquery_set_attrs,
              (std::vector<std::string>{R"~($( "#S1" ).attr({ width: data.val.S1*2});)~",
                                        R"~($( "#T1" ).css("fill", "#"+decimalToHex(data.val.T2 > 50 ? 255 : 0,6));)~"}));

    const auto group = Web_scheme(3, true);
    ASSERT_TRUE(group);
    EXPECT_EQ(group->Name_sh, "pump1");
    EXPECT_EQ(group->comment, "Насос 1");
    EXPECT_TRUE(group->DonNtShowLink);
    EXPECT_EQ(group->BackGroundColor, "#EEEEEE");
    EXPECT_TRUE(group->is_prepare);
    // NS1_flow is expected in both lists, because the template uses the flow member in a text as
    // well as in a range_out element.
    EXPECT_EQ(Names(group->tx_a), (std::vector<std::string>{"NS1_state", "NS1_flow"}));
    EXPECT_EQ(Names(group->tx_range_out), (std::vector<std::string>{"NS1_flow"}));

    const auto templ = Web_scheme(2, true);
    ASSERT_TRUE(templ);
    EXPECT_TRUE(templ->is_prepare);
    EXPECT_EQ(templ->Kol_tx_a, 0);
    // A number past the last scheme must give an empty result.
    EXPECT_FALSE(Web_scheme(4, true));
}

}  // namespace
}  // namespace tarvik::web::test
