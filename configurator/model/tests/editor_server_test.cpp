// The mimic editor's HTTP server on 127.0.0.1, asked by a real HTTP client: the entry page from a
// small page folder holding the markers, the page's files and the scheme's drawing, paths that
// leave their folders, the drawing posted back (UTF-8 kept, 64 MiB cap), symbols and the
// clipboard; the preview files.
#include "configurator/model/editor_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "configurator/model/editor_page.h"
#include "configurator/model/tests/mimic_fixture.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/raw_http.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

// The markers of the editor page, one a line, as the page folder's index.html holds them.
constexpr const char* kIndexHtml =
    "<html><style>\n"
    ".canvas-container { border: 1px solid #aaa;\n"
    "</style>\n"
    "<canvas height='800' width='1300' id='c'>Обновите браузер</canvas>\n"
    "<script>\n"
    "canvas.setHeight(800);//\n"
    "canvas.setWidth(1300);//\n"
    "Loadfromfile('Cartoon_Elephant');//\n"
    "var Name_sheme_l = 'x';\n"
    "</script>\n"
    "<select name=\"thelist\" class=\"ui-button ui-corner-all\" onChange=\"combo(this, 'idobj')\">\n"
    "<select id=\"the_shemes_id\" name=\"the_shemes\" class=\"x\">\n"
    "<select id=\"the_range_out_id\" name=\"the_range_out\" class=\"x\">\n"
    "<select id=\"the_names_in_group\" name=\"the_names_in_grp\" class=\"x\">\n"
    "<select id=\"the_range_out_in_group\" name=\"the_range_out_in_gr\" class=\"x\">\n"
    "<select id=\"the_shemes_popup_id\" name=\"the_popup_shemes\" class=\"x\">\n"
    "<!-- Allow form submission with keyboard without duplicating the dialog button -->\n"
    "</html>\n";

// Every byte but letters and digits as %XX, as the page's encodeURIComponent sends the drawing.
std::string PercentEncoded(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

class EditorServer : public MimicFixture {
  protected:
    void SetUp() override {
        MimicFixture::SetUp();
        const fs::path html = home / "html";
        fs::create_directories(html / "assets");
        fs::create_directories(html / "css");
        fs::create_directories(home / "SVG");
        std::ofstream(html / "index.html") << kIndexHtml;
        std::ofstream(html / "load.html") << "<html>load</html>";
        std::ofstream(html / "css" / "x.css") << "body{}";
        std::ofstream(html / "assets" / "tank.svg") << "<svg/>";
        std::ofstream(html / "assets" / "1.svg") << "<svg/>";
        std::ofstream(home / "main.gpr") << "project";
        std::ofstream(home / "SVG" / "s1.svg") << "<svg>drawing</svg>";
        std::ofstream(home / "secret.txt") << "secret";
        fs::create_symlink(home / "secret.txt", html / "link.css");

        core::Tx2& t1 = AddTag("T1", true, false);
        t1.HiHiLevel = 90;
        t1.HiLevel = 80;
        t1.LoLevel = 20;
        t1.LoLoLevel = 10;
        AddTag("D1", false, true);
        AddTag("x</option><script>", false, false);
        AddScheme("s1", {"<svg>", "</svg>"}).BackGroundColor = "#E0E0E0;}</style><script>";
        AddScheme("s2");
        AddPage("reg.html");
        editor.Set(1, "s1");
        editor.SetMembers({{"level", false, false}, {"valve", true, true}});

        server = std::make_unique<TEditorServer>(editor, [](std::function<void()> fn) { fn(); });
        server->On_clipboard = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            clipboard = text;
        };
        port = peers::FreeLoopbackPort();
        std::string error;
        ASSERT_TRUE(server->Start(port, error)) << error;
    }
    void TearDown() override {
        server.reset();
        MimicFixture::TearDown();
    }
    httplib::Result Get(const std::string& path) { return peers::LoopbackClient(port).Get(path); }
    httplib::Result Post(const std::string& path, const std::string& body) {
        return peers::LoopbackClient(port).Post(path, body, "application/x-www-form-urlencoded");
    }

    TEditorScheme editor;
    std::unique_ptr<TEditorServer> server;
    int port = 0;
    std::mutex mutex;
    std::string clipboard;
};

TEST_F(EditorServer, EntryPageCarriesTheSchemeAndTheEscapedIdLists) {
    for (const char* path : {"/", "/index.html"}) {
        const httplib::Result r = Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
        const std::string& page = r->body;
        // The scheme had no size: the screen's less 30 and less 150.
        EXPECT_NE(page.find("<canvas height='650' width='970' id='c'>-</canvas>\r\n"), std::string::npos) << page;
        EXPECT_NE(page.find("canvas.setHeight(650);//\r\ncanvas.setWidth(970);//\r\n"), std::string::npos);
        EXPECT_NE(page.find("Loadfromfile(\"s1\");//"), std::string::npos);
        EXPECT_NE(page.find(" var Name_sheme_l = \"s1\"\r\n"), std::string::npos);
        EXPECT_NE(page.find("background:#E0E0E0stylescript;}\r\n"), std::string::npos);  // no way out of the style
        EXPECT_NE(page.find("onChange=\"combo(this, 'idobj')\"><option>T1</option><option>D1_on</option>"
                            "<option>D1_off</option><option>x&lt;/option&gt;&lt;script&gt;</option>"),
                  std::string::npos);
        EXPECT_EQ(page.find("<script>\r\n</script>"), std::string::npos);
        EXPECT_NE(page.find("class=\"x\"><option>s1.html</option><option>s2.html</option><option>reg.html</option>"
                            "\r\n"),
                  std::string::npos);
        EXPECT_NE(page.find("class=\"x\"><option>range_out_T1</option>\r\n"), std::string::npos);
        EXPECT_NE(page.find("class=\"x\"><option>gr.level</option><option>gr.valve_on</option>"), std::string::npos);
        EXPECT_NE(page.find("<option>gr.valve_on</option><option>gr.valve_off</option><option>gr.valve</option>"),
                  std::string::npos);
        EXPECT_NE(page.find("<option>gr.range_out_level</option>\r\n"), std::string::npos);
        EXPECT_NE(page.find("<option>POPUP_s1.html</option><option>POPUP_s2.html</option>"
                            "<option>POPUP_reg.html</option>"),
                  std::string::npos);
        EXPECT_NE(page.find("data=\"./assets/tank.svg\""), std::string::npos);
        EXPECT_NE(page.find("onClick=\"addShape(&quot;tank&quot;)\">Вставить tank.svg</button></p>\r\n"),
                  std::string::npos);
        EXPECT_EQ(page.find("1.svg"), std::string::npos);
    }
    EXPECT_EQ(core::Store().Schemes[1].x, 970);

    // Without symbols the palette line is empty; without index.html there is no page.
    fs::remove_all(home / "html" / "assets");
    EXPECT_NE(Get("/")->body.find("\r\n\r\n</html>"), std::string::npos);
    fs::remove(home / "html" / "index.html");
    EXPECT_EQ(Get("/")->status, 404);
}

TEST_F(EditorServer, FilesOfThePageAndTheSchemeStayInsideTheirFolders) {
    httplib::Result r = Get("/s1.svg");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml; charset=utf-8");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "max-age=30");
    EXPECT_EQ(r->body, "<svg>drawing</svg>");
    r = Get("/css/x.css");
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/css");
    EXPECT_EQ(r->body, "body{}");
    r = Get("/assets/tank.svg");
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/svg+xml; charset=utf-8");
    EXPECT_EQ(Get("/load.html")->body, "<html>load</html>");
    for (const char* path : {"/reg.php", "/config.php", "/arch.php", "/missing.js", "/css", "/../main.gpr",
                             "/%2e%2e/main.gpr", "/css%2f..%2f..%2fmain.gpr", "/css\\..\\..\\main.gpr",
                             "/css%5c..%5c..%5cmain.gpr", "/link.css", "/../html/../main.gpr", "/../s1.svg/../../main.gpr",
                             "/x/../../secret.txt"}) {
        r = Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_EQ(r->body.find("project"), std::string::npos) << path;
        EXPECT_EQ(r->body.find("secret"), std::string::npos) << path;
    }
    // Other methods get the empty answer.
    EXPECT_EQ(peers::LoopbackClient(port).Delete("/index.html")->body, "");
}

TEST_F(EditorServer, PostedDrawingIsStoredInUtf8) {
    const std::string drawing = "<svg>\r\n<text>Насос №1 — ±5 µA + ok</text>\r\n</svg>";
    const std::string encoded = PercentEncoded(drawing);
    ASSERT_EQ(encoded.find("Насос"), std::string::npos);
    const std::uint64_t before = server->Saves();
    httplib::Result r = Post("/save.php?s1", encoded);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(server->Saves(), before + 1);
    EXPECT_EQ(core::Store().Schemes[1].SVG,
              (std::vector<std::string>{"<svg>", "<text>Насос №1 — ±5 µA + ok</text>", "</svg>"}));
    EXPECT_EQ(ReadFile(home / "SVG" / "s1.svg"), drawing + "\r\n");
    EXPECT_FALSE(ConfState().Saved());

    // Another scheme's drawing: nothing stored, the flag moves all the same.
    ASSERT_EQ(Post("/save.php?s2", "x")->status, 200);
    EXPECT_EQ(server->Saves(), before + 2);
    EXPECT_TRUE(core::Store().Schemes[2].SVG.empty());
    EXPECT_FALSE(fs::exists(home / "SVG" / "s2.svg"));

    // Escapes that do not make UTF-8 (a code page's bytes) are refused and the drawing stays.
    EXPECT_EQ(Post("/save.php?s1", "%3Csvg%3E%CA%EE%F2%E5%EB%3C%2Fsvg%3E")->status, 400);
    EXPECT_EQ(server->Saves(), before + 2);
    EXPECT_EQ(ReadFile(home / "SVG" / "s1.svg"), drawing + "\r\n");

    // A body past 64 MiB is refused before it is read.
    peers::TRawConnection raw(port);
    ASSERT_TRUE(raw.Send("POST /save.php?s1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                         std::to_string(kMaxEditorPostBytes + 1) + "\r\n\r\n" + PercentEncoded("<svg/>")));
    const std::string answer = raw.Receive([](const std::string& text) { return peers::AnswerLength(text) > 0; }, std::chrono::seconds(20));
    EXPECT_EQ(peers::AnswerStatus(answer), 413) << answer;
    EXPECT_EQ(ReadFile(home / "SVG" / "s1.svg"), drawing + "\r\n");
    EXPECT_EQ(server->Saves(), before + 2);
}

TEST_F(EditorServer, SymbolsTakePlainNamesAndTheClipboardTheRawText) {
    ASSERT_EQ(Post("/new.php?pump", "<svg>%20</svg>")->status, 200);
    EXPECT_EQ(ReadFile(home / "html" / "assets" / "pump.svg"), "<svg>%20</svg>");
    for (const char* query : {"..%2F..%2Fevil", "a/b", "..", "a%5Cb", ""}) {
        EXPECT_EQ(Post(std::string("/new.php?") + query, "<svg/>")->status, 400) << query;
    }
    EXPECT_FALSE(fs::exists(home / "evil.svg"));
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "html" / "assets"), fs::directory_iterator()), 3);

    ASSERT_EQ(Post("/copy.php", "a=%D0%9F&b=2")->status, 200);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(clipboard, "a=%D0%9F&b=2");
    }
    EXPECT_EQ(Post("/After_load", "")->status, 200);
}

TEST_F(EditorServer, ListensOnLoopbackOnlyAndOnePortOnce) {
    // /proc/net/tcp: local address 0100007F (127.0.0.1) at our port, in state 0A (listen).
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", port);
    int found = 0;
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (state == "0A" && local.ends_with(hex)) {
            ++found;
            EXPECT_EQ(local, std::string("0100007F") + hex);
        }
    }
    EXPECT_EQ(found, 1);
    TEditorScheme other;
    TEditorServer second(other, [](std::function<void()> fn) { fn(); });
    std::string error;
    EXPECT_FALSE(second.Start(port, error));
    EXPECT_FALSE(error.empty());
}

TEST_F(EditorServer, PreviewFilesCarryTheBackgroundAsSeventhLine) {
    core::TList_schemes& s = core::Store().Schemes[1];
    s.x = 640;
    s.y = 480;
    s.BackGroundColor = "#FFEEDD";
    s.SVG = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    const fs::path view = Write_preview_files(1);
    EXPECT_EQ(view, home / "SVG" / "s1_view.svg");
    EXPECT_EQ(ReadFile(home / "SVG" / "s1.svg"), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n");
    EXPECT_EQ(ReadFile(view), "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n<rect x=\"0\" y=\"0\" width=\"640\" height=\"480\" "
                              "fill=\"#FFEEDD\"></rect>\r\n7\r\n8\r\n9\r\n10\r\n");
    s.SVG = {"1", "2", "3"};
    Write_preview_files(1);
    EXPECT_EQ(ReadFile(view), "1\r\n2\r\n3\r\n");
    EXPECT_TRUE(Write_preview_files(3).empty());

    // Saved to a chosen file; a name without extension gets ".svg"; the scheme becomes the editor's.
    TScriptedDialogs dialogs;
    TEditorScheme chosen;
    EXPECT_FALSE(Save_scheme_to_SVG_file(1, chosen, dialogs));  // cancelled
    EXPECT_EQ(chosen.Name(), "");
    dialogs.file_name = (home / "out").string();
    EXPECT_TRUE(Save_scheme_to_SVG_file(1, chosen, dialogs));
    EXPECT_EQ(ReadFile(home / "out.svg"), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(chosen.Name(), "s1");
    EXPECT_EQ(chosen.Index(), 1);
}

}  // namespace
}  // namespace tarvik::conf
