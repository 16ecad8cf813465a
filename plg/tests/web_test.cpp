// The general plug-in's web pages: the document paths it serves, escaping, and the pages of
// plghost polling the meter simulator, read with curl and rendered by headless Chromium.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/rtl/textfile.h"
#include "plg/frame/frame.h"
#include "plg/tests/poll_fixture.h"
#include "plg/web/anyplug_pages.h"
#include "tests/peers/free_port.h"
#include "tests/peers/merc200_sim.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"

namespace tarvik::plg {
namespace {

namespace fs = std::filesystem;
using web::TWebReply;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The standard output of a shell command (bounded by curl's own time limits).
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(PlgWebPaths, OnlyPlainNamesInsideTheFolderAreServed) {
    struct TCase {
        std::string document;
        bool safe;
    };
    const std::vector<TCase> cases = {
        {"/css/style.css", true}, {"/index-7.html", true}, {"/a/b/c.png", true},     {"/", false},
        {"/../main.gpr", false},  {"/css/../../x", false},  {"/./x.css", false},     {"//etc/passwd", false},
        {"/c:/x.css", false},     {"/css\\x.css", false},   {"/css/", false},        {"x.css", false},
        {"/" + std::string(web::kMaxDocumentLength, 'a') + ".css", false}};
    for (const TCase& c : cases) {
        std::string relative;
        EXPECT_EQ(web::SafeDocumentPath(c.document, relative), c.safe) << c.document.substr(0, 40);
    }
}

TEST(PlgWebPaths, RouterAnswersFilesOfTheHostFolderAndEscapesTheDocument) {
    const fs::path folder = fs::temp_directory_path() / ("tarvik_plg_web_router_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "web" / "css");
    std::ofstream(folder / "web" / "css" / "style.css") << "body{}";
    std::ofstream(folder / "web" / "notes.txt") << "x";
    const std::string host = folder.string() + "/";
    TPlgModule& m = PlgModule();
    m.Reset();
    m.initialised = true;
    m.SetBasePath(host + "log_anyplug/ree.exe");
    ASSERT_TRUE(m.LoadConfigFromJson(
        R"({"devices":[{"Driver_Name":"ping","Params":[{"Name":"Name_dev","Comment":"Имя <потока>","Value":"p&\"1\""}],"tags":[]}]})"));

    const TWebReply css = ServeWebPage("GET", "/css/style.css", "", host);
    EXPECT_EQ(css.kind, TWebReply::TKind::File);
    EXPECT_EQ(css.content, host + "web/css/style.css");
    EXPECT_EQ(css.content_type, "text/css");
    for (const char* missing : {"/css/none.css", "/notes.txt", "/../web/css/style.css", "/main.gpr"})
        EXPECT_EQ(ServeWebPage("GET", missing, "", host).kind, TWebReply::TKind::None) << missing;
    const TWebReply cnf = ServeWebPage("GET", "/cnf.ini", "", host);
    EXPECT_EQ(cnf.kind, TWebReply::TKind::Settings);
    EXPECT_EQ(cnf.content, host + "cnf.ini");

    const TWebReply config = ServeWebPage("GET", "/config.php", "", host);
    EXPECT_EQ(config.kind, TWebReply::TKind::Page);
    EXPECT_NE(config.content.find("<td>Имя &lt;потока&gt;</td><td>p&amp;&quot;1&quot;</td>"), std::string::npos);
    EXPECT_NE(config.content.find("<title>Конфигурация ОРС-сервера.</title>"), std::string::npos);
    EXPECT_NE(config.content.find("<a class=\"current\" href=\"config.php\">Конфигурация</a>"), std::string::npos);
    // A page view leaves the base path (and so the logs' folder) where the host put it.
    EXPECT_EQ(m.BasePath(), host + "log_anyplug/ree.exe");
    m.Reset();
    fs::remove_all(folder);
}

// ---------------------------------------------------------------- plghost with the pages on

class PlgWebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tarvik_plg_web_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy(PLG_WEB_SITE_DIR, folder_ / "web", fs::copy_options::recursive);
    }
    void TearDown() override {
        plghost_.reset();
        if (!HasFailure()) fs::remove_all(folder_);
    }
    void WriteCnf(int port, const std::string& password) {
        std::ofstream(folder_ / "cnf.ini") << "[UseWebServer]\nUseWebServer=1\n[Port_WebServ]\nPort_WebServ=" << port
                                           << "\n[pwd]\npwd=" << password << "\n";
    }
    void StartPlghost(const std::string& config, const std::string& seconds) {
        std::ofstream(folder_ / "conf.json", std::ios::binary) << config;
        plghost_ = std::make_unique<peers::TPeerProcess>(
            PLGHOST_PATH, std::vector<std::string>{PLG_ANYPLUG_PATH, "--config", (folder_ / "conf.json").string(),
                                                   "--folder", folder_.string(), "--poll", seconds});
    }
    std::string Url(const std::string& document) const {
        return "http://127.0.0.1:" + std::to_string(port_) + document;
    }
    // The page's text in UTF-8, as a reader sees it.
    std::string Page(const std::string& document) {
        return Shell("curl -s -m 20 '" + Url(document) + "' | iconv -f cp1251 -t utf-8");
    }
    // The status code and headers of a request (extra: curl options).
    std::string Head(const std::string& extra, const std::string& document) {
        return Shell("curl -s -m 20 -o /dev/null -D - " + extra + " '" + Url(document) + "'");
    }

    fs::path folder_;
    int port_ = 0;
    std::unique_ptr<peers::TPeerProcess> plghost_;
};

std::vector<std::string> RowsOf(const std::string& page, const std::string& device) {
    std::vector<std::string> rows;
    for (std::size_t at = 0; (at = page.find("<tr class=", at)) != std::string::npos; ++at) {
        const std::string row = page.substr(at, page.find("</tr>", at) - at);
        if (device.empty() || row.find("<td>" + device + "</td>") != std::string::npos) rows.push_back(row);
    }
    return rows;
}

// Without a query the values page stops before row 1320 and offers the rest behind a link; a
// device named in the query is cut the same way; "p_ti=all" lists every row.
TEST(PlgWebPaths, ValuesPageListsRowsUpTo1319UnlessAllAreAsked) {
    TPlgModule& m = PlgModule();
    m.Reset();
    m.initialised = true;
    std::string tags;
    for (int i = 1; i <= 1321; ++i)
        tags += std::string(i > 1 ? "," : "") + R"({"Name":"t)" + std::to_string(i) + R"(","OID":"1.3.)" +
                std::to_string(i) + "\"}";
    ASSERT_TRUE(m.LoadConfigFromJson(R"({"devices":[{"Driver_Name":"SNMP","Params":[{"Name":"Name_dev","Value":"S1"}],"tags":[)" +
                                     tags + "]}]}"));
    ASSERT_EQ(m.BuildTagTable(), 1321);
    struct TCase {
        std::string query;
        std::size_t rows;
        bool link;
    };
    for (const TCase& c : {TCase{"", 1319, true}, TCase{"p_ti=S1", 1319, false}, TCase{"p_ti=all", 1321, false}}) {
        const std::string page = ServeWebPage("GET", "/titek.php", c.query, "/nonexistent/").content;
        EXPECT_EQ(RowsOf(page, "S1").size(), c.rows) << c.query;
        EXPECT_EQ(page.find("<a class=\"button\" href=\"titek.php?p_ti=all\">Показать все данные</a>") != std::string::npos,
                  c.link)
            << c.query;
    }
    m.Reset();
}

TEST_F(PlgWebServerTest, PlghostServesValuesConfigurationFilesAndSettingsBehindThePassword) {
    peers::TMerc200Sim sim;
    peers::TMerc200Meter meter;
    meter.u_v = 231.5;
    meter.i_a = 4.25;
    sim.AddMeter(170, meter);
    const int simPort = sim.StartTcp();
    const int deadPort = peers::FreeLoopbackPort();  // nobody listens: the second meter stays bad
    port_ = peers::FreeLoopbackPort();
    WriteCnf(port_, "secret");
    std::ofstream(folder_ / "config_server.cfg") << "server settings";
    std::ofstream(folder_ / "main.gpr") << "project";
    StartPlghost(Config({MeterDevice("Mercury_200", "M170", 170, TcpPort(simPort), {9, 10}),
                         MeterDevice("Mercury_200", "M171", 171, TcpPort(deadPort), {9})}),
                 "120");

    // Every tag, the meter's values once it answered, the silent meter's "Нет данных".
    std::string page;
    ASSERT_TRUE(peers::WaitUntil([&] {
        page = Page("/titek.php");
        const auto rows = RowsOf(page, "M170");
        return rows.size() == 2 && rows[0].find("Нет данных") == std::string::npos &&
               rows[1].find("Нет данных") == std::string::npos;
    })) << page;
    EXPECT_NE(page.find("<title>Текущие данные. Web-интерфейс ОРС-сервера.</title>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"all\" selected>Все</option>"), std::string::npos);
    EXPECT_EQ(RowsOf(page, "").size(), 3u);
    EXPECT_NE(RowsOf(page, "M170")[0].find("<td>231.500</td>"), std::string::npos) << page;
    ASSERT_EQ(RowsOf(page, "M171").size(), 1u);
    EXPECT_NE(RowsOf(page, "M171")[0].find("<td>Нет данных</td>"), std::string::npos);
    EXPECT_NE(RowsOf(page, "")[0].find("<tr class=\"even\"><td>1</td>"), std::string::npos);
    const std::string raw = Shell("curl -s -m 20 '" + Url("/titek.php") + "'");
    EXPECT_NE(raw.find("\xd2\xe5\xea\xf3\xf9\xe8\xe5"), std::string::npos);  // "Текущие" in Windows-1251
    EXPECT_NE(Head("", "/titek.php").find("Content-Type: text/html; charset=windows-1251"), std::string::npos);

    // One device, its value cells empty on the signals page.
    const std::string one = Page("/tstek.php?p_ti=M171");
    ASSERT_EQ(RowsOf(one, "").size(), 1u) << one;
    EXPECT_TRUE(RowsOf(one, "")[0].ends_with("<td></td>")) << one;
    EXPECT_NE(one.find("<option value=\"M171\" selected>M171</option>"), std::string::npos);
    EXPECT_NE(Page("/config.php").find("<h4>Устройство № 2. Тип Mercury_200</h4>"), std::string::npos);

    // Static files; anything else, a query of nonsense, a long path or a way out of the folder: 404.
    EXPECT_EQ(Shell("curl -s -m 20 '" + Url("/css/style.css") + "'"), ReadAll(folder_ / "web" / "css" / "style.css"));
    EXPECT_NE(Page("/index-7.html").find("О программе"), std::string::npos);
    for (const std::string& missing : {std::string("/css/none.css"), std::string("/nothing.php?p_ti=%ff%00"),
                                       "/" + std::string(3000, 'a') + ".css", std::string("/..%2fmain.gpr")})
        EXPECT_TRUE(Head("", missing).starts_with("HTTP/1.1 404")) << missing.substr(0, 40);
    EXPECT_TRUE(Head("--path-as-is", "/../main.gpr").starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(Head("--path-as-is -u x:secret", "/../main.gpr").starts_with("HTTP/1.1 404"));

    // Settings files: the login first, then the file; test.cfg never.
    const std::string refused = Head("", "/cnf.ini");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401")) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"TarvikVezur. Enter your password \""), std::string::npos);
    EXPECT_TRUE(Head("-u x:wrong", "/cnf.ini").starts_with("HTTP/1.1 401"));
    EXPECT_EQ(Shell("curl -s -m 20 -u anyone:secret '" + Url("/cnf.ini") + "'"), ReadAll(folder_ / "cnf.ini"));
    EXPECT_EQ(Shell("curl -s -m 20 -u anyone:secret '" + Url("/config_server.cfg") + "'"), "server settings");
    std::ofstream(folder_ / "test.cfg") << "never sent";
    EXPECT_TRUE(Head("-u x:secret", "/test.cfg").starts_with("HTTP/1.1 404"));

    // Uploads: only the two settings files, only with the password.
    EXPECT_TRUE(Head("--data-binary new -X POST", "/config_server.cfg").starts_with("HTTP/1.1 401"));
    EXPECT_EQ(ReadAll(folder_ / "config_server.cfg"), "server settings");
    EXPECT_TRUE(Head("-u x:secret --data-binary posted -X POST", "/test.cfg").starts_with("HTTP/1.1 404"));
    EXPECT_EQ(ReadAll(folder_ / "test.cfg"), "never sent");
    EXPECT_TRUE(Head("-u x:secret --data-binary gone -X POST", "/main.gpr").starts_with("HTTP/1.1 404"));
    EXPECT_TRUE(Head("-u x:secret --data-binary gone -X POST --path-as-is", "/../x.cfg").starts_with("HTTP/1.1 404"));
    EXPECT_EQ(ReadAll(folder_ / "main.gpr"), "project");
    EXPECT_FALSE(fs::exists(folder_.parent_path() / "x.cfg"));
    EXPECT_TRUE(Head("-u x:secret --data-binary stored -X POST", "/config_server.cfg").starts_with("HTTP/1.1 200"));
    EXPECT_EQ(ReadAll(folder_ / "config_server.cfg"), "stored");

    // What a new user sees in a browser.
    const fs::path shot = fs::path(TARVIK_SCREENSHOT_DIR) / "plg_web_titek.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    Shell("timeout 90 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir=" +
          (folder_ / "chromium").string() + " --window-size=1024,600 --screenshot=" + shot.string() + " '" +
          Url("/titek.php") + "' 2>/dev/null");
    EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 10000) << shot;
}

TEST_F(PlgWebServerTest, PortOutsideTheTcpRangeOrTakenIsLogged) {
    // A listener of the test holds the second port, so the pages' server cannot bind it.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_TRUE(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(taken, 1) == 0 &&
                ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len) == 0);
    const int takenPort = ntohs(addr.sin_port);
    for (const auto& [port, logged] : {std::pair<int, std::string>{70000, "Web Serv Error port 70000 is outside 1..65535"},
                                       std::pair<int, std::string>{takenPort, "Web Serv Error "}}) {
        fs::remove(folder_ / "log_ded4.txt");
        WriteCnf(port, "");
        StartPlghost(Config({}), "1");
        for (std::string line; !(line = plghost_->ReadLine(30000)).empty();) {
        }
        plghost_->Stop(15, 10000);
        const std::string log = ReadAll(folder_ / "log_ded4.txt");
        EXPECT_NE(log.find(logged), std::string::npos) << port << ": " << log;
    }
    ::close(taken);
}

TEST_F(PlgWebServerTest, EmptyPasswordRefusesEverySettingsFile) {
    port_ = peers::FreeLoopbackPort();
    WriteCnf(port_, "");
    StartPlghost(Config({}), "60");
    ASSERT_TRUE(peers::WaitUntil([&] { return Head("", "/reg.php").starts_with("HTTP/1.1 200"); }));
    EXPECT_TRUE(Head("-u x:", "/cnf.ini").starts_with("HTTP/1.1 401"));
    EXPECT_TRUE(Head("-u x: --data-binary a -X POST", "/cnf.ini").starts_with("HTTP/1.1 401"));
}

}  // namespace
}  // namespace tarvik::plg
