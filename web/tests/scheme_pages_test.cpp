// Mimic pages: which scheme a page shows, the users' page refusals, start page and user pages,
// the page head and its encoding of tag names and values, the SVG from memory or from svg_tmp,
// and the scheme and permission documents with their golden shapes.
#include "web/operators/scheme_pages.h"

#include "core/consumers/alarms.h"
#include "web/tests/scheme_documents_fixture.h"

namespace tarvik::web::test {
namespace {

// The `{{val.T1}}` text occurs in this drawing and not in the other ones set up by Project, so
// finding it in a page shows that scheme 1 was drawn.
const std::vector<std::string> kMainSvg{"<svg xmlns=\"http://www.w3.org/2000/svg\" width=100% >",
                                        "<text>{{val.T1}}</text>", "</svg>"};
// The `K1_on` rectangle plays the same part for scheme 2. The tests look for it to tell whether
// pump was drawn, so neither marker may be added to another drawing.
const std::vector<std::string> kPumpSvg{"<?xml version=\"1.0\"?>", "<!-- pump -->",
                                        "<svg xmlns=\"http://www.w3.org/2000/svg\">", "<rect id=\"K1_on\"/>",
                                        "</svg>"};

// Tests build their state in the store and then check the text that comes back. They count on an
// empty store at the start, because scheme, tag and user numbers are written into the expectations
// as plain figures.
class SchemePagesTest : public SchemeDocumentsTest {
  protected:
    // Schemes main and pump, the scheme the builder generated for the group page, a journal page
    // and the group page.
    void Project() {
        // The order of these three calls fixes the numbers: main becomes 1, pump 2 and grp_page 3.
        // Expectations such as `2.json`, `Schemes[2]` and the link below depend on it, so a new
        // scheme belongs after them.
        Scheme("main", "Главная схема", kMainSvg);
        Scheme("pump", "Насосная", kPumpSvg);
        Scheme("grp_page", "Группа насосов", {"<svg>", "</svg>"}).DonNtShowLink = true;
        // No comment is given here, yet the root page test expects this page's button to read
        // "Журнал".
        UserPage("journal.html").Type_of = 1;
        auto& group = UserPage("grp_page.html", "Группа насосов");
        group.common_sheme = true;
        // Must stay the number of the grp_page scheme added above; grp_page.html is resolved
        // through this link.
        group.Link_to_sheme_svg = 3;
        group.DonNtShowLink = true;
    }
    static std::string Page(const std::string& document, std::int32_t user) {
        return Web_page(document, user).body;
    }
    static bool Has(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }
    static int Count(const std::string& text, const std::string& part) {
        int n = 0;
        // The search resumes one character after the start of the last match, so overlapping
        // matches count too: "aa" is found twice in "aaa".
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }
    // Text is written as Ansi unless the caller says otherwise. The svg_tmp test relies on that
    // default, while the user page files are passed as Utf8.
    void WriteFile(const std::string& rel, const std::vector<std::string>& lines,
                   rtl::TextEncoding encoding = rtl::TextEncoding::Ansi) {
        std::filesystem::create_directories((home_ / rel).parent_path());
        // A failed ASSERT leaves this helper and not the calling test, which then goes on without
        // its file.
        ASSERT_TRUE(rtl::WriteTextLines(home_ / rel, lines, encoding));
    }
};

TEST_F(SchemePagesTest, FindSchemeNumber) {
    EXPECT_EQ(Web_find_scheme_number("index.html"), 0);  // no scheme
    Project();
    UserPage("grp_old.html").common_sheme = true;  // a group page the builder did not generate
    auto& alias = UserPage("alias.html");
    alias.common_sheme = true;
    // No scheme is called alias, so the expected 2 can come from this link alone.
    alias.Link_to_sheme_svg = 2;
    // The first three names stand for the start page and give scheme 1. The lookup takes a bare
    // page name: a leading slash ("/pump.html") or a missing extension ("pump") gives 0, as does a
    // user page that has no scheme behind it.
    struct Case {
        const char* name;
        std::int32_t n;
    } cases[] = {
        {"index.html", 1},
        {"/", 1},
        {"\\", 1},
        {"pump.html", 2},
        {"grp_page.html", 3},
        {"journal.html", 0},
        {"grp_old.html", 0},
        {"alias.html", 2},
        {"none.html", 0},
        {"/pump.html", 0},
        {"pump", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Web_find_scheme_number(c.name), c.n) << c.name;
}

TEST_F(SchemePagesTest, PageAllowedByTheUsersRefusals) {
    Project();
    const std::int32_t op = User("op", "Иванов", true, {"pump.html", "journal.html"});
    const std::int32_t all = User("all", "Петров", true);
    // A leading slash or backslash makes no difference to the refusal. A name that is neither
    // scheme nor user page is refused for op and for user 0 alike, although no list names it. User
    // 9 is beyond the two users added here and may see pump, as user 0 may.
    struct Case {
        const char* page;
        std::int32_t user;
        bool allowed;
    } cases[] = {
        {"pump.html", op, false},    {"/pump.html", op, false},  {"\\pump.html", op, false},
        {"journal.html", op, false}, {"main.html", op, true},    {"main", op, true},
        {"unknown.html", op, false}, {"unknown.html", 0, false}, {"pump.html", all, true},
        {"pump.html", 0, true},      {"pump.html", 9, true},     {"/", op, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Web_page_allowed(c.page, c.user), c.allowed) << c.page << " " << c.user;
}

TEST_F(SchemePagesTest, ARefusedSchemeShowsTheHeadOnlyAndHasNoButton) {
    Project();
    const std::int32_t op = User("op", "Иванов", true, {"pump.html"});
    for (const char* doc : {"/pump.html", "/main.html", "/grp_page.html"}) {
        const TWebAnswer answer = Web_page(doc, op);
        EXPECT_EQ(answer.content_type, "text/html");
        EXPECT_EQ(answer.cache, "no-cache");
        EXPECT_FALSE(Has(answer.body, "<rect id=\"K1_on\"/>")) << doc;
        // The button is looked for on the refused page and on the two permitted ones, since the
        // refusal has to hide the link wherever op goes.
        EXPECT_FALSE(Has(answer.body, "window.location='pump.html'")) << doc;
    }
    const std::string pump = Page("/pump.html", op);
    // The head's last paragraph is followed directly by the closing lines, so no drawing and no
    // message stands between them.
    EXPECT_TRUE(pump.ends_with("</p>\r\n</body>\r\n</html>\r\n"));
    EXPECT_TRUE(Has(pump, "$http.get('0.json')"));  // the start name's document
    // The other pages show their schemes.
    EXPECT_TRUE(Has(Page("/main.html", op), "<text>{{val.T1}}</text>"));
    // This page reaches its drawing through the link to scheme 3; the match also shows that lines
    // are joined by CR LF.
    EXPECT_TRUE(Has(Page("/grp_page.html", op), "<svg>\r\n</svg>"));
    TLines permissions;
    Web_user_permission_json(op, permissions);
    EXPECT_TRUE(
        Has(Text(permissions), ",{\"name\":\"pump.html\", \"comment\":\"Насосная\", \"permission\":0}"));
}

TEST_F(SchemePagesTest, RootShowsTheFirstSchemeWithoutAStartPage) {
    Project();
    // The refusal names main.html, while the documents below are asked for as "/" and
    // "/index.html". The names differ, so scheme 1 is still shown.
    const std::int32_t op = User("op", "Иванов", true, {"main.html"});
    for (const char* doc : {"/", "/index.html"}) {
        const std::string page = Page(doc, op);
        EXPECT_TRUE(Has(page, "<text>{{val.T1}}</text>")) << doc;
        EXPECT_TRUE(Has(page, "onClick=\"javascript:window.location='index.html'\">Главная</button>")) << doc;
        EXPECT_FALSE(Has(page, "window.location='main.html'")) << doc;  // buttons start at scheme 2
        EXPECT_TRUE(Has(page, "window.location='pump.html'\">Насосная</button>")) << doc;
        EXPECT_FALSE(Has(page, "window.location='grp_page.html'")) << doc;  // no link wanted
        EXPECT_TRUE(Has(page, "window.location='journal.html'\">Журнал</button>")) << doc;
    }
    // Refused by the list when named as itself.
    EXPECT_FALSE(Has(Page("/main.html", op), "<text>{{val.T1}}</text>"));
}

TEST_F(SchemePagesTest, StartPageShowsItsScheme) {
    Project();
    core::ProjectSettings().Web_start_page = "pump.html";
    const std::int32_t op = User("op", "Иванов", true);
    for (const char* doc : {"/", "/index.html"}) {
        const std::string page = Page(doc, op);
        EXPECT_TRUE(Has(page, "<rect id=\"K1_on\"/>")) << doc;
        EXPECT_TRUE(Has(page, "$http.get('2.json')")) << doc;
        // The closing tag is part of the searched text, so the button "Главная схема" expected on
        // the next line does not match here.
        EXPECT_FALSE(Has(page, ">Главная</button>")) << doc;
        EXPECT_TRUE(Has(page, "window.location='main.html'\">Главная схема</button>")) << doc;
    }
    // A refused scheme page shows the start page's scheme instead.
    core::Store().Users[op].Sheme_permission = {"main.html"};
    // With a start page set, refusing main gives the drawing and data request of scheme 2. Without
    // one, as in the refusal test above, just the head remained.
    const std::string main = Page("/main.html", op);
    EXPECT_TRUE(Has(main, "<rect id=\"K1_on\"/>"));
    EXPECT_TRUE(Has(main, "$http.get('2.json')"));
    EXPECT_FALSE(Has(main, "{{val.T1}}"));
}

TEST_F(SchemePagesTest, UnknownPagesAndUserPages) {
    // No scheme and no user page: not found.
    EXPECT_TRUE(Page("/", 0).empty());

    // User pages are read from web_main, and this must be in place before "/" is requested below.
    WriteFile("web_main/journal.html", {"<html>журнал</html>"}, rtl::TextEncoding::Utf8);
    WriteFile("secret.html", {"secret"}, rtl::TextEncoding::Utf8);
    UserPage("journal.html").Type_of = 1;
    // The name is registered and the file exists one level above web_main, so the empty answer
    // expected below is due neither to an unknown page nor to a missing file.
    UserPage("../secret.html");
    UserPage("missing.html");
    // Without schemes "/" is the first user page.
    EXPECT_EQ(Page("/", 0), "<html>журнал</html>\r\n");
    // The file was written as a single line and comes back with a CR LF end.
    EXPECT_EQ(Page("/journal.html", 0), "<html>журнал</html>\r\n");
    EXPECT_TRUE(Page("/missing.html", 0).empty());
    EXPECT_TRUE(Page("/../secret.html", 0).empty());

    // A refused user page: the head and the start name's body, no close lines.
    const std::int32_t op = User("op", "Иванов", false, {"journal.html"});
    // The store still has no scheme at this point. Project is called later because its schemes
    // would take over "/" from the first user page.
    const std::string refused = Page("/journal.html", op);
    EXPECT_TRUE(refused.starts_with("<!DOCTYPE html>\r\n"));
    EXPECT_TRUE(
        refused.ends_with("</p>\r\n<p>Нет прав для просмотра схемы. <a href=\"index.html\">Вернуться на "
                          "главную</a></p>\r\n"));

    // An .html page that is neither scheme nor user page.
    Project();
    // A name unknown to the store gets the refusal text, whereas the registered missing.html above
    // gave an empty body.
    const std::string unknown = Page("/nothing.html", op);
    EXPECT_TRUE(Has(unknown, "<p>Нет прав для просмотра схемы."));
    EXPECT_TRUE(Has(unknown, "$http.get('0.json')"));
    EXPECT_FALSE(Has(unknown, "</html>"));
}

TEST_F(SchemePagesTest, BodyFromMemoryOrFromTheSvg2File) {
    // Without SVG lines the scheme counts as not prepared, so its body has to come from the file.
    // The reference is used again after another scheme is added, which is valid because the
    // fixture reserved room for 16.
    auto& pump = Scheme("pump", "Насосная");  // not prepared yet
    Scheme("empty");
    WriteFile("svg_tmp/pump.svg2",
              {"<?xml version=\"1.0\"?>", "<!-- Насосная -->", "<svg>", "<text>Насос</text>", "</svg>"});
    TLines lines;
    Web_scheme_page_body("/pump.html", lines);
    // The two lines before `<svg>` are dropped: five lines in the file, three in the body.
    EXPECT_EQ(lines, (TLines{"<svg>", "<text>Насос</text>", "</svg>"}));

    lines.clear();
    Web_scheme_page_body("/empty.html", lines);  // no file
    EXPECT_TRUE(lines.empty());
    const std::string page = Page("/empty.html", 0);
    // An empty body still gives a complete page, with head and closing lines.
    EXPECT_TRUE(page.ends_with("</p>\r\n</body>\r\n</html>\r\n"));

    // The svg2 file still exists, but once the scheme is prepared the lines in memory are used
    // instead.
    pump.SVG = {"<svg a>", "<g/>", "<g/>", "</svg>"};
    pump.is_prepare = true;
    lines.clear();
    Web_scheme_page_body("/pump.html", lines);
    EXPECT_EQ(lines, pump.SVG);
    pump.SVG = {"<?xml?>", "<svg>", "</svg>"};  // three lines: nothing dropped
    lines.clear();
    // The slash is optional here, unlike in Web_find_scheme_number.
    Web_scheme_page_body("pump.html", lines);
    EXPECT_EQ(lines, pump.SVG);

    lines.clear();
    Web_scheme_page_body("/none.html", lines);
    EXPECT_EQ(
        lines,
        (TLines{"<p>Нет прав для просмотра схемы. <a href=\"index.html\">Вернуться на главную</a></p>"}));
    // The caption is the scheme's comment, or its name when the comment is empty, or an empty text
    // when there is no such scheme.
    EXPECT_EQ(Web_scheme_caption("/pump.html"), "Насосная");
    EXPECT_EQ(Web_scheme_caption("/empty.html"), "empty");
    EXPECT_EQ(Web_scheme_caption("/none.html"), "");
}

TEST_F(SchemePagesTest, SchemePageEqualsItsGoldenPage) {
    core::ProjectSettings().History_alarm_classes[1].enabled = true;
    core::ProjectSettings().History_alarms_any = true;
    Project();
    auto& pump = core::Store().Schemes[2];
    pump.BackGroundColor = "#C0C0C0";
    pump.Is_need_kvitir_t = true;
    pump.Is_alarm_foreignObject = true;
    pump.jquery_set_attrs = {"$( \"#r1\" ).attr({ fill: decimalToHex(val.T1,6)});"};
    Tag("T1", "12.3456");
    // Gives `tx_a` = {0, 1} and a count of 1: entry 0 is a filler, and the tag numbers start at
    // index 1. T1 is tag 1 as the first one added.
    Tags(pump.tx_a, pump.Kol_tx_a, {1});
    const std::int32_t op = User("op", "Иванов", true);
    // The body is split at CR LF because the golden file has LF ends. This covers the order of the
    // whole page, which the substring checks elsewhere cannot.
    ExpectGolden("scheme_page.html", CrLfLines(Web_page("/pump.html", op).body));
}

TEST_F(SchemePagesTest, HeadFollowsTheUsersRights) {
    Project();
    // The false withholds the right to control. The checks below expect no_tu.js, two controls
    // carrying the no-rights title, and no `nameti` field.
    const std::int32_t viewer = User("view", "Смотритель", false);
    const std::string page = Page("/pump.html", viewer);
    EXPECT_TRUE(Has(page, " <script src=\"./js/no_tu.js\"></script>"));
    EXPECT_EQ(Count(page, "title=\"Нет прав на управление\""), 2);
    EXPECT_FALSE(Has(page, "id=\"nameti\""));
    EXPECT_TRUE(Has(page, "<title>TarvikVEZUR Насосная Работает view Смотритель</title>"));
    EXPECT_TRUE(Has(page, "onClick=\"Log_out()\">X</button>"));
    EXPECT_TRUE(Has(page, "   var   Use_Popup_Alarms = false;"));
    EXPECT_FALSE(Has(page, "toastr"));
    EXPECT_FALSE(Has(page, "Квитировать"));

    const std::string anonymous = Page("/pump.html", 0);  // no users: every right
    EXPECT_TRUE(Has(anonymous, " <script src=\"./js/vezur.js\"></script>"));
    EXPECT_TRUE(Has(anonymous, " <input type=\"text\" name=\"nameti\""));
    // Without a user the title ends after the scheme caption; for the viewer it went on with the
    // state and the user's name and comment.
    EXPECT_TRUE(Has(anonymous, "<title>TarvikVEZUR Насосная</title>"));
    EXPECT_FALSE(Has(anonymous, "Log_out()"));
}

TEST_F(SchemePagesTest, NoTagNameOrValueRunsAsScriptOrMarkup) {
    const std::string evilName = "x</script><script>alert(1)</script>";
    // The end tag is in capitals because HTML tag names ignore case. The three bytes are U+2028 in
    // UTF-8, a line separator that older JavaScript does not accept inside a string literal.
    const std::string evilValue = "</SCRIPT><img src=x onerror=alert(2)>\xE2\x80\xA8&";
    Scheme("main");
    auto& sh = Scheme("pump'\"<b>", "<b>Насос</b>", {"<svg>", "</svg>"});
    sh.BackGroundColor = "red;}</style><script>alert(3)</script>";
    sh.jquery_set_attrs = {"$( \"#a\" ).attr({ title: \"</script>\"});"};
    Tag(evilName, evilValue);
    auto& k1 = Tag("K1", "1", true);
    k1.Kvitir1 = true;
    k1.Need_kvitir = true;
    Tags(sh.tx_a, sh.Kol_tx_a, {1, 2});
    const std::int32_t op = User("<i>op</i>", "'\"&", true);
    const std::string page = Page("/pump'\"<b>.html", op);

    // Only the page's own script elements and markup.
    EXPECT_EQ(Count(page, "</script>"), 5);
    EXPECT_EQ(Count(page, "</SCRIPT>"), 0);
    EXPECT_EQ(Count(page, "</style>"), 1);
    // The attribute line was given once and appears twice in the page, both times with `</`
    // written as `<\/`, which means the same in a JavaScript string but does not end the script
    // element.
    EXPECT_EQ(Count(page, R"(title: "<\/script>")"), 2);
    EXPECT_FALSE(Has(page, "<img"));
    EXPECT_FALSE(Has(page, "<b>"));
    EXPECT_FALSE(Has(page, "<i>"));
    EXPECT_TRUE(Has(page,
                    "<title>TarvikVEZUR &lt;b&gt;Насос&lt;/b&gt; Работает &lt;i&gt;op&lt;/i&gt; "
                    "&#39;&quot;&amp;</title>"));
    // Semicolon, braces, angle brackets and slash are removed from the colour, while letters,
    // digits and parentheses stay. The value therefore remains a single CSS declaration.
    EXPECT_TRUE(Has(page, "body {background: redstylescriptalert(3)script !important;}"));
    // The name is a JavaScript string inside an HTML attribute, so it is encoded twice, script
    // first: `'` becomes `\'` and then `\&#39;`. The reverse order would let the browser decode
    // the entity back to a bare quote that ends the string.
    EXPECT_TRUE(
        Has(page, "window.location='pump\\&#39;&quot;&lt;b&gt;.html'\">&lt;b&gt;Насос&lt;/b&gt;</button>"));

    // The initial values are JSON that gives back the exact name and value.
    const auto from = page.find("      var dataload =\r\n");
    const auto to = page.find("      ;\r\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // 22 is the length of the searched line: six spaces, the 14 characters of `var dataload =` and
    // CR LF. The two asserts above must come first, since this arithmetic is meaningless with
    // npos.
    const std::string json = page.substr(from + 22, to - from - 22);
    EXPECT_FALSE(Has(json, "<"));
    EXPECT_FALSE(Has(json, "\xE2\x80\xA8"));
    const auto doc = nlohmann::json::parse(json);
    // Parsing undoes the escapes, so the encoding may change how characters are written but not
    // the name or value the page works with.
    EXPECT_EQ(doc["val"][evilName], evilValue);
    EXPECT_EQ(doc["val"]["kvit"]["K1"], "1");
}

TEST_F(SchemePagesTest, SchemeDocumentEqualsItsGoldenShape) {
    auto& sh = Scheme("pump", "Насосная", {"<svg>", "</svg>"});
    // Brings the `alarms` part into the document. The schemes of the edge case test leave this
    // unset, and their documents have no such part.
    sh.Is_alarm_foreignObject = true;
    Tag("T1", "12.3456");
    Tag("F1", "7.25").is_format_v = true;
    auto& bad = Tag("F2", "3.5");
    bad.is_format_v = true;
    SetTagValue(bad, "3.5", core::kQualityBad);
    auto& k1 = Tag("K\"1", "1", true);
    k1.Kvitir1 = true;
    k1.Need_kvitir = true;
    Tag("K2", "0", true).Kvitir0 = true;
    auto& r1 = Tag("R1", "9");
    r1.UpdateValue([](core::Tx2& t) { t.color_of_out_or_range = "#F8D7DA"; });
    // Tags are numbered in the order added, T1 = 1 to R1 = 6. R1 is left out of this list, and 99
    // is a number without a tag.
    Tags(sh.tx_a, sh.Kol_tx_a, {1, 2, 3, 4, 5, 99});
    // R1 is given twice, and the document must still match its golden shape and parse.
    Tags(sh.tx_range_out, sh.Kol_tx_range_out, {6, 1, 6});
    core::THistory_Alarms alarm;
    alarm.importance = 1;
    core::Add_history_alarm(alarm);
    core::Add_history_alarm(alarm);
    TLines lines;
    ASSERT_TRUE(Web_scheme_values_json("1", lines));
    ExpectGolden("1.json", lines);
    const auto doc = nlohmann::json::parse(JoinLines(lines));
    // The value is cut to two decimals, not rounded: 12.3456 would round to 12.35.
    EXPECT_EQ(doc["val"]["T1"], "12.34");
    EXPECT_EQ(doc["val"]["F1"], "7.25");
    // Bad quality replaces the value by question marks, although the stored text is still 3.5.
    EXPECT_EQ(doc["val"]["F2"], "??");
    EXPECT_EQ(doc["val"]["kvit"]["K\"1"], "1");
    EXPECT_EQ(doc["val"]["kvit"]["K2"], "0");
    EXPECT_EQ(doc["val"]["rng"]["T1"], "#E0E0E0");
    EXPECT_EQ(doc["val"]["rng"]["R1"], "#F8D7DA");
    // The two alarms went into the history, which moves the id below to 2 but leaves the count of
    // current alarms at 0.
    EXPECT_EQ(doc["alarms"]["total"], 0);
    EXPECT_EQ(doc["current_alarm_id"]["id"], 2);
}

TEST_F(SchemePagesTest, SchemeDocumentEdgeCases) {
    TLines lines;
    // Number 0 is answered with a document although no scheme exists, unlike the names refused
    // below.
    ASSERT_TRUE(Web_scheme_values_json("0", lines));
    EXPECT_EQ(lines, (TLines{R"({"val":{"kvit":{},"rng":{}},"current_alarm_id":{"id":0}})"}));

    auto& one = Scheme("one", "", {"<svg>", "</svg>"});
    Scheme("later");  // not prepared: every tag of the store
    Tag("T1", "1.5");
    // The value is 1 but the acknowledgement is wanted for 0, so the `kvit` entry "0" expected
    // below shows that it follows the flag and not the value.
    Tag("K1", "1", true).Kvitir0 = true;
    Tags(one.tx_a, one.Kol_tx_a, {1});
    // With two schemes, 3 is just past the end. A refused name must also leave the lines
    // untouched.
    for (const char* name : {"3", "-1", "abc", ""}) {
        lines.clear();
        EXPECT_FALSE(Web_scheme_values_json(name, lines)) << name;
        EXPECT_TRUE(lines.empty()) << name;
    }
    lines.clear();
    ASSERT_TRUE(Web_scheme_values_json("1", lines));
    // K1 is not in this scheme's list, so `kvit` stays empty. The comma before it stands on a line
    // of its own.
    EXPECT_EQ(JoinLines(lines),
              "{\r\n    \"val\":{\r\n        \"T1\": \"1.5\"\r\n    ,\r\n    \"kvit\":{\r\n    },\r\n"
              "    \"rng\":{\r\n    }\r\n        }\r\n,\r\n        \"current_alarm_id\":{\"id\":0}\r\n}\r\n");
    lines.clear();
    ASSERT_TRUE(Web_scheme_values_json("2", lines));
    // When all tags are written, each value line ends with its comma, so the layout differs from
    // the one above.
    EXPECT_EQ(JoinLines(lines),
              "{\r\n    \"val\":{\r\n        \"T1\": \"1.5\",\r\n        \"K1\": \"1\",\r\n    \"kvit\":{\r\n"
              "        \"K1\": \"0\"\r\n    },\r\n    \"rng\":{\r\n    }\r\n        }\r\n,\r\n"
              "        \"current_alarm_id\":{\"id\":0}\r\n}\r\n");
    EXPECT_TRUE(IsJson(JoinLines(lines)));
}

TEST_F(SchemePagesTest, UserPermissionEqualsItsGoldenShape) {
    Project();
    UserPage("trend \"1\".html", "Тренды");
    // One scheme page and one user page are refused, so the golden file covers both kinds.
    const std::int32_t op = User("op", "Иванов И.И.", true, {"pump.html", "journal.html"});
    TLines lines;
    Web_user_permission_json(op, lines);
    ExpectGolden("user_permission.json", lines);
    EXPECT_TRUE(IsJson(JoinLines(lines)));
    lines.clear();
    Web_user_permission_json(0, lines);
    const auto doc = nlohmann::json::parse(JoinLines(lines));
    EXPECT_EQ(doc["current_user"], "");
    // Three schemes and three user pages; the group counts twice, as scheme grp_page and as page
    // grp_page.html.
    EXPECT_EQ(doc["permissions"].size(), 6u);
    for (const auto& p : doc["permissions"]) EXPECT_EQ(p["permission"], 1);
}

}  // namespace
}  // namespace tarvik::web::test
