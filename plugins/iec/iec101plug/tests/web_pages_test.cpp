// The web pages of the IEC 101 plug-in: the data pages with their row limit, texts before data and
// for a silent station, escaped names, the settings files, and the password that the exchange-log
// switch ("/savef.php", "/nosavef.php") and uploads ask on the plug-in's server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/codepage.h"
#include "plugins/iec/iec101plug/plugin_state.h"
#include "plugins/iec/iec101plug/web_pages.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::iec101plug {
namespace {

namespace fs = std::filesystem;
using plg::web::TWebReply;

// Station A is connected and has `tits` measurements and one TS; station B has a single
// measurement with everything at its defaults. The measurement page thus has tits + 1 rows in all
// and the TS page has one.
std::vector<TIec101PageStation> Stations(int tits) {
    TIec101PageStation a;
    a.Name = "КП <1> & Co";
    a.Connected = true;
    for (int i = 0; i < tits; ++i) {
        TIec101PageSignal s;
        s.Name = "U" + std::to_string(i);
        s.Tit = true;
        s.Asdu = 1;
        s.Obj = 100 + i;
        s.Value = 10.5;
        s.EngValue = 21;
        s.Quality = 0;
        a.Signals.push_back(s);
    }
    TIec101PageSignal ts;
    ts.Name = "Вкл<script>";
    ts.Obj = 7;
    ts.IntValue = 1;
    ts.Quality = 0;
    a.Signals.push_back(ts);
    TIec101PageStation b;
    b.Name = "B";
    TIec101PageSignal u;
    u.Name = "I";
    u.Tit = true;
    b.Signals.push_back(u);  // nothing received, and the station silent
    return {a, b};
}

// Any reply that is not a page comes back as empty text, which then counts as no rows. The folder
// is only a prefix here and need not exist.
std::string Page(const std::string& document, const std::string& query, const std::vector<TIec101PageStation>& st,
                 std::atomic<bool>& flag) {
    const TWebReply r = Iec101WebRoute(document, query, st, "/tmp/x/", flag);
    return r.kind == TWebReply::TKind::Page ? r.content : std::string();
}

// Only data rows carry a class; the heading row opens with a plain <tr> and is not counted.
int Rows(const std::string& page) {
    int n = 0;
    for (std::size_t at = 0; (at = page.find("<tr class=", at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(Iec101WebPages, DataPagesListRowsWithTheirTexts) {
    std::atomic<bool> flag{false};
    const auto st = Stations(3);
    const std::string ti = Page("/titek.php", "", st, flag);
    // The root address gives the measurement page down to the marked menu entry, so the two texts
    // are equal.
    EXPECT_EQ(ti, Page("/", "", st, flag));
    EXPECT_EQ(Rows(ti), 4);  // 3 TIT of A, 1 of B
    // After the two names come ASDU 1, object 100, the raw 10.5, quality 0 and the engineering
    // value 21.
    EXPECT_NE(ti.find("<td>КП &lt;1&gt; &amp; Co</td><td>U0</td><td>1</td><td>100</td><td>10.5</td><td>0</td><td>21</td>"),
              std::string::npos);
    // The row of station B: a quality still at its default gives the first text, the missing
    // connection replaces the engineering value by the second.
    EXPECT_NE(ti.find("<td>Не инициализир.</td><td>Нет соединения</td>"), std::string::npos);
    // The escaped form was found above; this makes sure that the raw name appears nowhere else
    // either, such as in the list of stations.
    EXPECT_EQ(ti.find("КП <1>"), std::string::npos);
    const std::string ts = Page("/tstek.php", "", st, flag);
    EXPECT_EQ(Rows(ts), 1);
    EXPECT_NE(ts.find("Вкл&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(ts.find("<script>"), std::string::npos);
    // A station chosen by p_ti= or p_ts=.
    EXPECT_EQ(Rows(Page("/titek.php", "p_ti=B", st, flag)), 1);
    // Either parameter name selects a station on either page.
    EXPECT_EQ(Rows(Page("/titek.php", "p_ts=B", st, flag)), 1);
    EXPECT_NE(Page("/config.php", "", st, flag).find("<td>Есть</td>"), std::string::npos);
}

TEST(Iec101WebPages, FiveHundredTitGive419RowsAndTheButtonAllOnRequest) {
    std::atomic<bool> flag{false};
    const auto st = Stations(500);
    const std::string first = Page("/titek.php", "", st, flag);
    // There are 501 measurements, 500 of A and one of B. Without a query the table ends after 419
    // of them, and the button leads to the rest.
    EXPECT_EQ(Rows(first), 419);
    EXPECT_NE(first.find("titek.php?p_ti=all\">Показать все данные"), std::string::npos);
    const std::string all = Page("/titek.php", "p_ti=all", st, flag);
    EXPECT_EQ(Rows(all), 501);
    EXPECT_EQ(all.find("Показать все данные"), std::string::npos);
}

TEST(Iec101WebPages, SettingsFilesSwitchesAndClimbingOut) {
    std::atomic<bool> flag{false};
    const auto st = Stations(1);
    // The route only names the path and reads nothing, so the files need not exist.
    for (const char* name : {"iec101.cfg", "cnf.ini", "iec101kp.cfg"}) {
        const TWebReply r = Iec101WebRoute(std::string("/") + name, "", st, "/tmp/x/", flag);
        EXPECT_EQ(r.kind, TWebReply::TKind::Settings) << name;
        EXPECT_EQ(r.content, std::string("/tmp/x/") + name);
        EXPECT_EQ(r.content_type, "application/octet-stream");
    }
    EXPECT_EQ(Iec101WebRoute("/web/../cnf.ini", "", st, "/tmp/x/", flag).kind, TWebReply::TKind::None);
    // The switch is set as a side effect and there is no page for it, so the reply is empty
    // although the request took effect. The password belongs to the server, which the next test
    // covers.
    EXPECT_EQ(Iec101WebRoute("/savef.php", "", st, "/tmp/x/", flag).kind, TWebReply::TKind::None);
    EXPECT_TRUE(flag.load());
    Iec101WebRoute("/nosavef.php", "", st, "/tmp/x/", flag);
    EXPECT_FALSE(flag.load());
}

// Works over real HTTP: the route alone knows nothing of the password, so what is asked of whom
// can be seen only through the server.
TEST(Iec101WebPages, TheServerAsksThePasswordForSavefAndStoresOnlyItsSettingsFiles) {
    const fs::path dir = fs::temp_directory_path() / ("tarvik_iec101web_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "iec101.cfg") << "KP,1,1,A,h\r\n";
    std::atomic<bool> flag{false};
    const std::string folder = dir.string() + "/";
    plg::web::TPlgWebServer server;
    std::string error;
    // Port 0 lets the system choose a free port, which Port() then tells. The site keeps a
    // reference to `flag`, so that is declared before the server and outlives it.
    ASSERT_TRUE(server.Start(0, Iec101WebSite([] { return Stations(2); }, [folder] { return folder; },
                                              [] { return std::string("secret"); }, flag),
                             error))
        << error;
    httplib::Client client = peers::LoopbackClient(server.Port());
    auto page = client.Get("/titek.php");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Pages are sent in Windows-1251, hence the conversion before searching.
    EXPECT_NE(rtl::ConvertEncoding(page->body, "CP1251", "UTF-8").find("U1"), std::string::npos);
    // Without the password: 401, and the switch stays off; the settings file is not sent.
    auto res = client.Get("/savef.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_FALSE(flag.load());
    res = client.Get("/iec101.cfg");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);

    // The user name is arbitrary; only the password is compared with the one the site supplies.
    client.set_basic_auth("any", "secret");
    res = client.Get("/savef.php");
    ASSERT_TRUE(res);
    EXPECT_TRUE(flag.load());
    // Switching the log off asks the password as well.
    httplib::Client anonymous = peers::LoopbackClient(server.Port());
    res = anonymous.Get("/nosavef.php");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(flag.load());
    res = client.Get("/nosavef.php");
    ASSERT_TRUE(res);
    EXPECT_FALSE(flag.load());
    client.Get("/savef.php");
    res = client.Get("/iec101.cfg");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "KP,1,1,A,h\r\n");
    // Uploads: the three settings files only, never another file of the folder.
    res = client.Post("/plg_iec101.so", "ELF", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200);
    // The status alone would not show whether something was written before the refusal.
    EXPECT_FALSE(fs::exists(dir / "plg_iec101.so"));
    res = client.Post("/iec101kp.cfg", "x", "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(fs::exists(dir / "iec101kp.cfg"));
    server.Stop();
    fs::remove_all(dir);
}

TEST(Iec101WebPages, APortAlreadyTakenIsLoggedAndThePlugInRunsWithoutPages) {
    const fs::path dir = fs::temp_directory_path() / ("tarvik_iec101busy_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::atomic<bool> flag{false};
    plg::web::TPlgWebServer holder;  // another server holds the port
    std::string error;
    // This server takes a free port first, and that number goes into cnf.ini below, so the plug-in
    // is sure to meet a port in use.
    ASSERT_TRUE(holder.Start(0, Iec101WebSite([] { return Stations(1); }, [] { return std::string(); },
                                              [] { return std::string(); }, flag),
                             error))
        << error;
    std::ofstream(dir / "cnf.ini") << "[UseWebServer]\r\nUseWebServer=1\r\n[Port_WebServ]\r\nPort_WebServ="
                                   << holder.Port() << "\r\n[Save_Obmen_v_File]\r\nSave_Obmen_v_File=1\r\n";
    TIec101Plugin plugin;
    plugin.HostFolder = plugin.Shared.Folder = dir.string() + "/";
    // Must return normally although the web server cannot start; the failure shows only in the log
    // and in a WebPort of 0.
    plugin.StartServices();
    EXPECT_EQ(plugin.WebPort(), 0);
    EXPECT_TRUE(plugin.Shared.ExchangeLog.load());  // the rest of cnf.ini still holds
    std::ifstream in(dir / "log_iec104.txt");
    std::string line;
    std::getline(in, line);
    // rfind with position 0 tests for a prefix: the line has to begin with this text.
    EXPECT_EQ(line.rfind("Web Serv Error ", 0), 0u) << line;
    EXPECT_GT(line.size(), std::string("Web Serv Error ").size()) << "the reason follows";
    holder.Stop();
    fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvik::iec101plug
