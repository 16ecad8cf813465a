// The diagnostic router called directly: the routing table, the login of the protected
// requests, the path rules, and the content of every page.
#include "web/diagnostic/diag_router.h"
#include "web/operators/web_login.h"

#include <sys/stat.h>

#include <httplib.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base/service_state.h"
#include "core/base/start_stop_flags.h"
#include "core/project/project_file.h"
#include "core/service/diag_reply.h"
#include "core/service/server_ini.h"
#include "core/values/command_path.h"
#include "web/diagnostic/diag_auth.h"
#include "web/diagnostic/tests/diag_fixture.h"
#include "web/operators/web_main.h"
#include "web/tests/golden.h"

namespace tarvik::web::test {
namespace {

namespace fs = std::filesystem;

class DiagRouterTest : public DiagTest {
  protected:
    DiagRouterTest() {
        LoginThrottle().Clear();  // failed logins of earlier tests count for nothing
        WriteFile("main.gpr", "project bytes");
        WriteFile("Modbus.cfg", "devices");
        WriteFile("test.cfg", "probe");
        WriteFile("web/css/site.css", "body{}");
        WriteFile("web/js/app.js", rtl::Utf8ToAnsi("var s = \"Пуск\";"));
        WriteFile("web/img/pic.png", "PNG");
        WriteFile("web/img/pic.bmp", "BM");
        WriteFile("web/index-7.html", rtl::Utf8ToAnsi("<p>О программе</p>"));  // the system code page
        fs::create_symlink(home_ / "main.gpr", home_ / "web/css/link.css");
    }
};

TEST_F(DiagRouterTest, EveryDocumentIsRoutedByTheTable) {
    const std::string pw = Basic("", kPassword);
    struct Case {
        const char* method;
        const char* document;
        const char* query;
        bool password;
        int status;
        const char* type;    // as sent
        const char* marker;  // a piece of the answer ("" when empty)
    };
    const char* html = "text/html; charset=windows-1251";
    const char* bytes = "application/octet-stream";
    const Case cases[] = {
        {"GET", "/", "", false, 200, html,
         "<title>Текущие измерения. Web-интерфейс VEZUR-системы TarvikVezur.</title>"},
        {"GET", "/titek.php", "", false, 200, html, "<FORM ACTION=titek.php METHOD=GET>"},
        {"POST", "/titek.php", "", false, 200, html, "<FORM ACTION=titek.php METHOD=GET>"},
        {"GET", "/tstek.php", "", false, 200, html, "<title>Текущие сигналы. "},
        {"GET", "/reg.php", "", false, 200, html, "<title>Журнал событий. "},
        {"GET", "/alarm.php", "", false, 200, html, "<title>Текущие аварии. "},
        {"GET", "/cli.php", "", false, 200, html, "<title>Клиенты МЭК-104.</title>"},
        {"GET", "/mb.php", "", false, 200, html, "<title>Клиенты Modbus.</title>"},
        {"GET", "/mbd.php", "", false, 200, html, "<body id=\"page2\">"},
        {"GET", "/mbcli.php", "", false, 200, html, "    kol_mb_serv =  0"},
        {"GET", "/log.php", "", false, 200, html, "Включить Лог записи в тэги"},
        {"GET", "/log.php", "write_to_tags=1&x=2", false, 200, html, "Включить Лог записи в тэги"},
        {"GET", "/log.php", "write_to_tags=1", false, 401, html, ""},
        {"GET", "/log.php", "write_to_tags=1", true, 200, html, "Отключить Лог записи в тэги"},
        {"GET", "/life.php", "", false, 200, html, "main_tarvik_lifebit"},
        {"GET", "/arch.php", "", false, 200, html, "<title>Архив измерений. "},
        {"GET", "/wd.php", "", false, 200, html, "\"tag\":\"\""},
        {"GET", "/any/wd.php", "", false, 200, html, "\"plugins\":[],"},
        {"GET", "/index-7.html", "", false, 200, html, "<p>О программе</p>"},
        // Test hooks: the password, then an empty answer.
        {"GET", "/except.php", "", false, 401, html, ""},
        {"GET", "/except.php", "", true, 404, html, ""},
        {"GET", "/crit_sect.php", "T1", false, 401, html, ""},
        {"GET", "/sbros_sect.php", "T1", false, 401, html, ""},
        {"GET", "/sbros_sect_all.php", "", false, 401, html, ""},
        {"GET", "/zavis_plugin.php", "", false, 401, html, ""},
        {"GET", "/zavis_plugin.php", "", true, 404, html, ""},
        // The configurator's project exchange.
        {"GET", "/main.gpr", "", false, 401, html, ""},
        {"GET", "/main.gpr", "", true, 200, bytes, "project bytes"},
        {"GET", "/Modbus.cfg", "", true, 200, bytes, "devices"},
        {"GET", "/test.cfg", "", true, 200, bytes, "probe"},
        {"GET", "/MODBUS.CFG", "", true, 200, bytes, "devices"},
        {"GET", "/sub/../main.gpr", "", false, 401, html, ""},
        {"POST", "/test.cfg", "", false, 401, html, ""},
        // Static files of "web".
        {"GET", "/css/site.css", "", false, 200, "text/css; charset=utf-8", "body{}"},
        {"GET", "/js/app.js", "", false, 200, "application/x-javascript; charset=utf-8", "var s = \"Пуск\";"},
        {"GET", "/img/pic.png", "", false, 200, "image/png", "pic.png"},
        {"GET", "/img/pic.bmp", "", false, 404, "", ""},
        {"GET", "/css/missing.css", "", false, 404, "", ""},
        {"GET", "/web/main.gpr", "", true, 404, "", ""},
        // Paths that leave the home folder or the folder "web".
        {"GET", "/../main.gpr", "", true, 404, html, ""},
        {"GET", "/main.gpr/../../main.gpr", "", true, 404, html, ""},
        {"GET", "/main.gpr/../x.css", "", true, 404, "", ""},
        {"GET", "/..\\main.gpr", "", true, 404, html, ""},
        {"GET", "/css/..\\..\\..\\main.gpr", "", true, 404, html, ""},
        {"GET", "/img/../../../etc/passwd", "", true, 404, html, ""},
        {"GET", "/css/link.css", "", true, 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.document + "?" + c.query +
                     (c.password ? " (password)" : ""));
        const core::TDiagAnswer answer = Ask(c.document, c.query, c.password ? pw : "", c.method);
        const core::TDiagReply reply = core::Make_diag_reply(answer);
        EXPECT_EQ(reply.status, c.status);
        if (reply.status != 404) {
            EXPECT_EQ(reply.content_type, c.type);
        }
        if (*c.marker) {
            EXPECT_NE(answer.content.find(c.marker), std::string::npos) << answer.content;
        } else if (reply.status != 200) {
            EXPECT_EQ(answer.content, "");
        }
        EXPECT_EQ(reply.authenticate.empty(), reply.status != 401);
    }
    // A NUL in the path ("%00" decoded) is no file name.
    EXPECT_EQ(Ask(std::string("/main.gpr\0.css", 14), "", pw).content, "");
}

// A project file is sent only when it is a regular file within the project files' bound: a FIFO,
// a link to an endless device or a file beyond the bound is not found, at once.
TEST_F(DiagRouterTest, ProjectFilesThatAreNoFilesOrTooLargeAreNotSent) {
    const std::string pw = Basic("", kPassword);
    fs::remove(home_ / "test.cfg");
    ASSERT_EQ(::mkfifo((home_ / "test.cfg").c_str(), 0644), 0);
    fs::remove(home_ / "Modbus.cfg");
    fs::create_symlink("/dev/zero", home_ / "Modbus.cfg");
    fs::resize_file(home_ / "main.gpr", core::kMaxProjectFileBytes + 1);  // sparse: no disk used
    for (const char* document : {"/test.cfg", "/Modbus.cfg", "/main.gpr"}) {
        SCOPED_TRACE(document);
        const core::TDiagAnswer answer = Ask(document, "", pw);
        EXPECT_EQ(answer.content, "");
        EXPECT_EQ(core::Make_diag_reply(answer).status, 404);
    }
    fs::resize_file(home_ / "main.gpr", 5);
    EXPECT_EQ(Ask("/main.gpr", "", pw).content, "proje");
}

TEST_F(DiagRouterTest, PagesHaveTheHeadAndFooterWithTheCurrentNavigationItem) {
    for (const char* doc : {"/", "/titek.php"}) {
        const auto lines = PageLines(Ask(doc));
        ASSERT_GT(lines.size(), 40u);
        EXPECT_EQ(lines[0], "<!DOCTYPE html>");
        EXPECT_EQ(lines[1], "<html lang=\"ru\">");
        EXPECT_EQ(lines[4], "  <meta charset=\"Windows-1251\">");
        EXPECT_EQ(lines.back(), "</html>");
        const auto answer = Ask(doc);
        EXPECT_TRUE(Has(answer, "<li class=\"current\"><a href=\"titek.php\">Измерения</a></li>"));
        EXPECT_TRUE(Has(answer, "<li><a href=\"tstek.php\">Текущие сигналы</a></li>"));
        EXPECT_EQ(answer.cache_control, "no-cache");
    }
    const auto mb = Ask("/mb.php");
    EXPECT_TRUE(Has(mb, "<li class=\"current\"><a href=\"mb.php\">ModBus</a></li>"));
    EXPECT_TRUE(Has(mb, "<li><a href=\"titek.php\">Измерения</a></li>"));
    // A page without a title of its own; its body is empty between the head and the footer.
    const auto lines = PageLines(Ask("/mbd.php"));
    EXPECT_EQ(lines[3], "  <meta charset=\"Windows-1251\">");
    const auto content = std::find(lines.begin(), lines.end(), "  <section id=\"content\">");
    ASSERT_NE(content, lines.end());
    EXPECT_EQ(*(content + 1), "</div>");
}

TEST_F(DiagRouterTest, ProtectedRequestsNeedAnEmptyUserNameAndTheProjectPassword) {
    struct Case {
        std::string authorization;
        std::string peer;
        std::string password;  // of the project
        bool in;
    };
    const Case cases[] = {
        {Basic("", kPassword), "127.0.0.1", kPassword, true},
        {Basic("", kPassword), "10.1.2.3", kPassword, true},
        {Basic("admin", kPassword), "127.0.0.1", kPassword, false},
        {Basic("", "Пароль-2"), "127.0.0.1", kPassword, false},
        {Basic("", "Пароль-"), "127.0.0.1", kPassword, false},
        {Basic("", ""), "127.0.0.1", kPassword, false},
        {"", "127.0.0.1", kPassword, false},
        {"Bearer abc", "127.0.0.1", kPassword, false},
        {"Basic !!!", "127.0.0.1", kPassword, false},
        {"basic " + Basic("", kPassword).substr(6), "127.0.0.1", kPassword, true},
        // Without a project password only this machine gets in.
        {"", "127.0.0.1", "", true},
        {"", "::1", "", true},
        {"", "10.1.2.3", "", false},
        {Basic("", ""), "10.1.2.3", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authorization + " from " + c.peer + " project password '" + c.password + "'");
        core::ProjectSettings().Config_upload_password = c.password;
        const auto answer = Ask("/main.gpr", "", c.authorization, "GET", "", c.peer);
        EXPECT_EQ(answer.status == 401, !c.in);
        EXPECT_EQ(answer.content == "project bytes", c.in);
    }
}

// A wrong upload password is a failed login: logged with the client address, and after five
// within a minute the address is refused even with the right password for a while. A refusal
// before a body is read ends the request, so it counts like a refused request.
TEST_F(DiagRouterTest, WrongPasswordsAreLoggedAndSlowedPerClientAddress) {
    core::ProjectSettings().Config_upload_password = kPassword;
    core::TDiagRequest head;
    head.document = "/main.gpr";
    head.authorization = Basic("", "guess");
    head.remote_addr = "10.0.0.7";
    for (int i = 0; i < kLoginFailuresAllowed; ++i) {
        if (i % 2)
            EXPECT_EQ(Web_classic_body_refusal(head), 401);
        else
            EXPECT_EQ(Ask("/main.gpr", "", Basic("", "guess"), "GET", "", "10.0.0.7").status, 401);
    }
    EXPECT_EQ(Ask("/main.gpr", "", Basic("", kPassword), "GET", "", "10.0.0.7").status, 401) << "must wait";
    EXPECT_EQ(Ask("/main.gpr", "", Basic("", kPassword), "GET", "", "10.0.0.8").content, "project bytes")
        << "other addresses go on";
    const std::string log = rtl::AnsiToUtf8(ReadFile("log_login.txt"));
    EXPECT_NE(log.find("Неудачный вход на диагностический сервер: пользователь \"\", адрес 10.0.0.7"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Предыдущая строка повторена ещё 4 раз"), std::string::npos) << log;
    EXPECT_NE(log.find("Вход с адреса 10.0.0.7 отложен на 1 с"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
}

TEST_F(DiagRouterTest, SecretsCompareWholeAndEqualOnly) {
    EXPECT_TRUE(SameSecret("abc", "abc"));
    EXPECT_FALSE(SameSecret("abd", "abc"));
    EXPECT_FALSE(SameSecret("ab", "abc"));
    EXPECT_FALSE(SameSecret("abcabc", "abc"));
    EXPECT_FALSE(SameSecret("", "abc"));
    EXPECT_FALSE(SameSecret("a", ""));
    EXPECT_TRUE(SameSecret("", ""));
}

TEST_F(DiagRouterTest, AnUploadIsStoredWholeAndPrivateOrNotAtAll) {
    const std::string pw = Basic("", kPassword);
    auto answer = Ask("/main.gpr", "", pw, "POST", "new project\r\n");
    EXPECT_EQ(core::Make_diag_reply(answer).status, 200);
    EXPECT_EQ(ReadFile("main.gpr"), "new project\r\n");
    struct stat st {};
    ASSERT_EQ(::stat((home_ / "main.gpr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A GET after the POST gives what was stored.
    EXPECT_EQ(Ask("/main.gpr", "", pw).content, "new project\r\n");

    // An empty body stores nothing.
    answer = Ask("/Modbus.cfg", "", pw, "POST", "");
    EXPECT_EQ(core::Make_diag_reply(answer).status, 400);
    EXPECT_EQ(ReadFile("Modbus.cfg"), "devices");
    // Without the password nothing is stored.
    answer = Ask("/Modbus.cfg", "", Basic("", "wrong"), "POST", "evil");
    EXPECT_EQ(core::Make_diag_reply(answer).status, 401);
    EXPECT_EQ(ReadFile("Modbus.cfg"), "devices");
    // A target that cannot be replaced: 500, the target as it was, no temporary file left.
    fs::remove(home_ / "test.cfg");
    fs::create_directories(home_ / "test.cfg" / "inside");
    answer = Ask("/test.cfg", "", pw, "POST", "probe");
    EXPECT_EQ(core::Make_diag_reply(answer).status, 500);
    EXPECT_TRUE(fs::is_directory(home_ / "test.cfg" / "inside"));
    for (const auto& entry : fs::directory_iterator(home_))
        EXPECT_TRUE(entry.path().filename().string().find("test.cfg") == std::string::npos ||
                    entry.path().filename() == "test.cfg")
            << entry.path();
    // The log tells what was stored from where, never a password.
    const auto log = Lines("log_service.txt");
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log[0].find("Записан файл main.gpr (13 байт) с адреса 127.0.0.1"), std::string::npos);
    for (const auto& line : log) EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
}

TEST_F(DiagRouterTest, ValuePagesListTheirKindFilteredByGroupWithEscapedTexts) {
    Group("Pump", "Насосная <1>");
    Group("Boil", "Котельная");
    Tag("P1", "12.3456", false, "Pump", "Давление <b>");
    Tag("S1", "1", true, "Pump", "Сигнал");
    core::Tx2& t2 = Tag("P2", "7,891", false, "Boil", "Температура");
    t2.MB_NomerReg = 40001;
    t2.Obj_Rus_Name = "Котельная";
    Tag("S2", "0", true, "Boil", "Авария & норма");

    const auto all = Ask("/titek.php");
    EXPECT_TRUE(Has(all, "<OPTION selected value = all>Все"));
    EXPECT_TRUE(Has(all, "<OPTION value = Pump>Насосная &lt;1&gt;"));
    EXPECT_TRUE(
        Has(all,
            "<tr class=\"even\" ><td>1</td><td>Pump</td><td>P1</td><td>Давление &lt;b&gt;</td><td>12.34</td>"
            "<td>12.3456</td><td>192</td><td> - </td><td>01-03-2024 10:15:30.007</td>"
            "<td>01-03-2024 10:15:30.007</td><td>30-12-1899 00:00:00.000</td><td>0</td><td>0</td></tr>"));
    EXPECT_TRUE(
        Has(all,
            "<tr class=\"odd\" ><td>2</td><td>Котельная</td><td>P2</td><td>Температура</td><td>7,89</td>"
            "<td>0</td><td>192</td><td>40001</td>"));
    EXPECT_FALSE(Has(all, "<td>S1</td>"));
    EXPECT_EQ(Ask("/titek.php", "p_ti=all").content, all.content);
    EXPECT_EQ(Ask("/").content.substr(all.content.find("<body")),
              all.content.substr(all.content.find("<body")));

    const auto boil = Ask("/titek.php", "p_ti=Boil");
    EXPECT_TRUE(Has(boil, "<OPTION value = all>Все"));
    EXPECT_TRUE(Has(boil, "<OPTION selected value = Boil>Котельная"));
    EXPECT_TRUE(Has(boil, "<tr class=\"even\" ><td>1</td><td>Котельная</td><td>P2</td>"));
    EXPECT_FALSE(Has(boil, "<td>P1</td>"));

    const auto signals = Ask("/tstek.php");
    EXPECT_TRUE(Has(signals, "<th>Имя Сигнала</th>"));
    EXPECT_TRUE(
        Has(signals, "<tr class=\"even\" ><td>1</td><td>Pump</td><td>S1</td><td>Сигнал</td><td>1</td>"));
    EXPECT_TRUE(
        Has(signals, "<tr class=\"odd\" ><td>2</td><td>Boil</td><td>S2</td><td>Авария &amp; норма</td>"));
    EXPECT_FALSE(Has(signals, "<td>P1</td>"));
}

TEST_F(DiagRouterTest, JournalOfTheChosenDayWithEscapedLines) {
    fs::create_directories(home_ / "history/2024/03/01");
    rtl::WriteTextLines(home_ / "history/2024/03/01/reg.txt",
                        {"10:00:00 Насос <script>alert(1)</script>", "10:00:01 Стоп & пуск"});
    const auto today = Ask("/reg.php");
    EXPECT_TRUE(Has(today, "<OPTION selected value = 2024>2024"));
    EXPECT_TRUE(Has(today, "<OPTION selected value = 3>март"));
    EXPECT_TRUE(Has(today, "<OPTION selected value = 1>1"));
    EXPECT_TRUE(Has(today, "<h9>Журнал за 01-03-2024</h9>"));
    EXPECT_TRUE(Has(
        today,
        "<tr class=\"odd\" ><td>1</td><td>10:00:00 Насос &lt;script&gt;alert(1)&lt;/script&gt;</td></tr>"));
    EXPECT_TRUE(Has(today, "<tr class=\"even\" ><td>2</td><td>10:00:01 Стоп &amp; пуск</td></tr>"));
    EXPECT_FALSE(Has(today, "<script>alert"));
    EXPECT_EQ(Ask("/reg.php", "p_year=2024&p_mounth=3&p_day=1").content, today.content);

    const auto other = Ask("/reg.php", "p_year=2024&p_mounth=2&p_day=29");
    EXPECT_TRUE(Has(other, "</h2>Нет файла " + (home_ / "history/2024/02/29/reg.txt").string() + "</h2>"));
    EXPECT_TRUE(Has(other, "<OPTION selected value = 2>февраль"));
    // Invalid numbers take today's part; an impossible date fails the page.
    EXPECT_TRUE(Has(Ask("/reg.php", "p_year=x&p_mounth=3&p_day=1"), "<h9>Журнал за 01-03-2024</h9>"));
    EXPECT_THROW(Ask("/reg.php", "p_year=2023&p_mounth=2&p_day=29"), std::exception);
}

TEST_F(DiagRouterTest, ArchiveReportShowsNumbersWithTwoDecimals) {
    fs::create_directories(home_ / "history/2024/03/01");
    rtl::WriteTextLines(home_ / "history/2024/03/01/archiv.csv", {"\"Время\";'P1 <x>';\"P2\";"});
    const auto titlesOnly = Ask("/arch.php");
    EXPECT_TRUE(Has(titlesOnly, "<h9>Отчет за 01-03-2024</h9>\r\n<table>\r\n</table>"));

    rtl::WriteTextLines(home_ / "history/2024/03/01/archiv.csv",
                        {"\"Время\";'P1 <x>';\"P2\";", "10:00:00;1.5;abc;", "10:01:00;2;-3.14159;tail"});
    const auto report = Ask("/arch.php", "p_year=2024&p_mounth=3&p_day=1");
    EXPECT_TRUE(Has(report, "<tr><th>№</th><th>Время</th><th>P1 &lt;x&gt;</th><th>P2</th></tr>"));
    EXPECT_TRUE(Has(report, "<tr class=\"even\" ><td>1</td><td>10:00:00</td><td>1.50</td><td>abc</td></tr>"));
    EXPECT_TRUE(
        Has(report, "<tr class=\"odd\" ><td>2</td><td>10:01:00</td><td>2.00</td><td>-3.14</td></tr>"));
    EXPECT_FALSE(Has(report, "tail"));
    EXPECT_TRUE(Has(Ask("/arch.php", "p_day=2"), "Нет файла "));
}

TEST_F(DiagRouterTest, TheOperatorsServerGetsTheClassicPagesOfThisRouter) {
    fs::create_directories(home_ / "history/2024/03/01");
    rtl::WriteTextLines(home_ / "history/2024/03/01/archiv.csv", {"\"Время\";\"P1\";", "10:00:00;1.5;"});
    TWebMain operators;
    const TWebDiagnostic diagnostic(operators);
    for (const auto& [document, query] : std::vector<std::pair<std::string, std::string>>{
             {"/alarm.php", ""}, {"/cli.php", ""}, {"/arch.php", "p_day=1"}, {"/arch.php", "p_day=%31"}}) {
        SCOPED_TRACE(document + "?" + query);
        httplib::Request request;
        request.method = "GET";
        request.path = document;
        request.target = document + (query.empty() ? "" : "?" + query);
        request.remote_addr = "127.0.0.1";  // no users: the loopback address logs in
        httplib::Response response;
        operators.Web_main_request(request, response);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, Ask(document, query).content);
    }
}

TEST_F(DiagRouterTest, AlarmsPageListsTheCurrentAlarmLinesInListOrder) {
    auto& s = core::Store();
    s.Alarm_outs1.assign(4, {});
    s.Alarm_out_count = 2;
    s.Alarm_outs1[1].Date = rtl::EncodeDateTime(2024, 3, 1, 9, 5, 7, 0);
    s.Alarm_outs1[1].Priority = 3;
    s.Alarm_outs1[1].Message_alarm = "Давление <P1> выше нормы";
    s.Alarm_outs1[2].Date = rtl::EncodeDateTime(2023, 12, 31, 23, 59, 58, 0);
    s.Alarm_outs1[2].Priority = 1;
    s.Alarm_outs1[2].Message_alarm = "Насос & задвижка";
    s.Alarm_outs1[3].Message_alarm = "beyond the count";  // not listed
    // Whole page as the server sends it: Windows-1251, CR LF lines.
    const core::TDiagReply reply = core::Make_diag_reply(Ask("/alarm.php"));
    EXPECT_EQ(reply.content_type, "text/html; charset=windows-1251");
    test::ExpectGolden(TARVIK_DIAG_GOLDEN, "alarm_page.html", reply.text);

    s.Alarm_out_count = 0;
    EXPECT_TRUE(Has(Ask("/alarm.php"), "<th>Сообщение</th></tr>\r\n</table>"));
}

TEST_F(DiagRouterTest, SlavePagesShowTheStationAndConnectionsTheServicesGive) {
    // No station: the first table's header only.
    auto cli = Ask("/cli.php");
    EXPECT_TRUE(Has(cli, "<th>прим.</th></tr>\r\n</div>"));

    iec104_.diag.exists = true;
    core::TIec104ClientDiag a;
    a.has_socket = true;
    a.RemoteAddress = "10.0.0.7";
    a.RemotePort = 50123;
    a.socket_connected = true;
    a.isConnect = true;
    a.flag = "(1Ah)";
    a.has_channel = true;
    a.str_To_write = "<w>";
    a.Read_str = "r";
    a.channel_Is_Connect = true;
    iec104_.diag.clients = {a, core::TIec104ClientDiag{}};
    iec104_.diag.arm_clients = {"ARM1: 10.0.0.7", "", "a: b"};
    cli = Ask("/cli.php");
    EXPECT_TRUE(Has(cli,
                    "<tr class=\"odd\" ><td>0</td><td>10.0.0.7</td><td>50123</td><td>Есть</td><td>Есть</td>"
                    "<td>(1Ah)</td><td>Есть</td><td>Assigned_&lt;w&gt; _ r Connect</td></tr>"));
    EXPECT_TRUE(Has(cli,
                    "<tr class=\"even\" ><td>1</td><td>nil</td><td>nil</td><td>nil</td><td>Нет</td><td></td>"
                    "<td>Нет</td><td>-</td></tr>"));
    EXPECT_TRUE(Has(cli, "<tr class=\"even\" ><td>1</td><td>ARM1: 10.0.0.7</td></tr>\r\n</table>"));

    mb_slave_.connections = {
        {"10.0.0.9", 502, rtl::EncodeDateTime(2024, 3, 1, 10, 0, 0, 0), "01 03 <>", true, false},
        {"ClientMB1", 0, 0, "", true, true}};
    const auto mb = Ask("/mb.php");
    EXPECT_TRUE(Has(mb, "<p>Порт 1</p>"));
    EXPECT_TRUE(Has(mb,
                    "<tr class=\"even\" ><td>1</td><td>10.0.0.9</td><td>502</td><td>01.03.2024 10:00:00</td>"
                    "<td>01 03 &lt;&gt;</td><td>-</td><td></td><td>OK</td><td>Entered</td></tr>"));
    EXPECT_FALSE(Has(mb, "ClientMB1"));
}

TEST_F(DiagRouterTest, LogSwitchesChangeOneSwitchAndShowEveryStateAndTheTimers) {
    core::Store().IEC101_slave_count = 1;
    core::ProjectSettings().MB_TCP1_enabled = true;
    core::ProjectSettings().OpcUa_client_count = 1;
    modbus::MB().Kol_ModBus_dev = 1;
    links_.diag.plugins = {{2, "Меркурий", false, 5}};
    core::Timer1_stamp = rtl::EncodeDateTime(2024, 3, 1, 10, 15, 29, 0);
    core::Timer1_step = 4;
    core::Shell().Timer1_running = true;

    const std::string pw = Basic("", kPassword);
    const std::pair<const char*, std::function<bool()>> switches[] = {
        {"save_obmen_101", [&] { return iec101_.log; }},
        {"save_obmen_v_file_mm_slave_1", [&] { return mb_slave_.log; }},
        {"save_obmen_opc_ua_cli", [&] { return links_.diag.opc_ua_log; }},
        {"read_OPCUA_prinudit", [&] { return links_.diag.opc_ua_forced_read; }},
        {"Save_Obmen_v_File", [] { return modbus::MB().Save_Obmen_v_File && core::Save_Obmen_v_File; }},
        {"write_to_tags", [] { return core::Write_log_enabled.load(); }},
    };
    for (const auto& [key, state] : switches) {
        SCOPED_TRACE(key);
        const std::string k = key;
        EXPECT_FALSE(state());
        EXPECT_TRUE(
            Has(Ask("/log.php", k + "=1&x=2", pw), "<a href=\"log.php?" + k + "=1\" class=\"button\">"));
        EXPECT_FALSE(state());
        const auto on = Ask("/log.php", k + "=1", pw);
        EXPECT_TRUE(state());
        EXPECT_TRUE(Has(on, "    <a href=\"log.php?" + k + "=0\" class=\"button\">Отключить"));
        Ask("/log.php", k + "=0", pw);
        EXPECT_FALSE(state());
    }

    const auto plugin = Ask("/log.php", "save_plg2=1", pw);
    EXPECT_TRUE(
        Has(plugin,
            "    <p>Драйверы  </p>\r\n"
            "    <a href=\"log.php?save_plg2=0\" class=\"button\">Отключить лог Меркурий</a>\r\n"
            "    <a href=\"log.php?read_plg_man=1\" class=\"button\">Вручную считать данные с плагинов</a>"));
    EXPECT_TRUE(fs::is_directory(home_ / "log_Меркурий"));
    Ask("/log.php", "save_plg2=0", pw);
    Ask("/log.php", "save_plg3=1", pw);  // no plug-in in slot 3
    Ask("/log.php", "read_plg_man=1", pw);
    EXPECT_EQ(links_.calls,
              (std::vector<std::string>{"plugin_log 2 on " + (home_ / "log_Меркурий").string() + "/",
                                        "plugin_log 2 off ", "read_plugins"}));

    const auto lines = PageLines(Ask("/log.php"));
    const auto timer =
        std::find(lines.begin(), lines.end(), "    <p>Время таймера: 01.03.2024 10:15:29 шаг 4</p>");
    ASSERT_NE(timer, lines.end());
    EXPECT_EQ(*(timer + 1), "    <p>Время таймера: 30.12.1899 i 0 104= 12</p>");
    EXPECT_EQ(*(timer + 2), "    <p>Таймер запущен</p>");

    // Nothing configured: only the command log and the manual read are offered.
    core::Store().IEC101_slave_count = 0;
    core::ProjectSettings().MB_TCP1_enabled = false;
    core::ProjectSettings().OpcUa_client_count = 0;
    modbus::MB().Kol_ModBus_dev = 0;
    links_.diag.plugins.clear();
    core::Shell().Timer1_running = false;
    const auto bare = Ask("/log.php");
    EXPECT_FALSE(Has(bare, "МЭК-101"));
    EXPECT_FALSE(Has(bare, "Modbus-TCP"));
    EXPECT_FALSE(Has(bare, "OPC UA"));
    EXPECT_FALSE(Has(bare, "ModBus-Master"));
    EXPECT_TRUE(Has(bare, "Включить Лог записи в тэги"));
    EXPECT_TRUE(Has(bare, "    <p>Таймер не работает</p>"));
}

TEST_F(DiagRouterTest, WatchdogDocumentIsJsonWithTheTagValue) {
    const auto empty = PageLines(Ask("/wd.php"));
    EXPECT_EQ(empty, (std::vector<std::string>{"{", "\"opc_ua_clients\":[],", "\"plugins\":[],",
                                               "\"tag\":\"\"", "}"}));
    EXPECT_EQ(Ask("/wd.php").cache_control, "no-cache");

    links_.diag.opc_ua_watch_dogs = {12, 7};
    links_.diag.plugins = {{1, "a", false, 3}, {4, "b", false, 9}};
    Tag("T1", "Знач \"1\" \\ <b>\t");
    const auto answer = Ask("/wd.php", "T1");
    EXPECT_TRUE(Has(answer, "\"opc_ua_clients\":[\"12\", \"7\"],"));
    EXPECT_TRUE(Has(answer, "\"plugins\":[\"3\",\"9\"],"));
    // ASCII only, so it reads the same in any code page.
    for (const char c : answer.content) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    const auto doc = nlohmann::json::parse(core::Make_diag_reply(answer).text);
    EXPECT_EQ(doc["tag"], "Знач \"1\" \\ <b>\t");
    EXPECT_EQ(doc["opc_ua_clients"], nlohmann::json({"12", "7"}));
    EXPECT_EQ(doc["plugins"], nlohmann::json({"3", "9"}));
}

TEST_F(DiagRouterTest, LockHooksTakeAndReleaseTheTagLockAndTheLifePageShowsIt) {
    const std::string pw = Basic("", kPassword);
    core::Tx2& t1 = Tag("T1", "1");
    core::Tx2& t2 = Tag("Насос", "2");
    Ask("/crit_sect.php", "T1");  // no password: nothing happens
    EXPECT_FALSE(t1.section_tx_is_entered());

    Ask("/crit_sect.php", "T1", pw);
    Ask("/crit_sect.php", "%D0%9D%D0%B0%D1%81%D0%BE%D1%81", pw);
    Ask("/crit_sect.php", "nobody", pw);
    EXPECT_TRUE(t1.section_tx_is_entered());
    EXPECT_TRUE(t2.section_tx_is_entered());
    const auto life = Ask("/life.php");
    EXPECT_TRUE(Has(life, "  <p>  1  T1 is locked</p>\r\n  <p>  2  Насос is locked</p>"));
    EXPECT_TRUE(Has(
        life, "  <p>  script_thread_main_lifebit =  77</p>\r\n  <p>  CurrentNumScript_thread_main =  3</p>"));
    EXPECT_TRUE(Has(life, "  <p>  MQTT_FisConnected =  false</p>"));
    EXPECT_TRUE(Has(Ask("/titek.php"), "<td>Захвачена</td>"));

    // Each MQTT broker shows its own read thread.
    core::TMqttBrokerDiag plant;
    plant.Name = "plant";
    plant.mqtt_lifebit = 41;
    plant.connected = true;
    plant.last_step = 50;
    core::TMqttBrokerDiag yard;
    yard.Name = "Двор";
    yard.mqtt_lifebit = 9;
    yard.last_step = 20;
    yard.buffered = 3;
    yard.dropped = 2;
    links_.diag.mqtt_brokers = {plant, yard};
    const auto brokers = Ask("/life.php");
    EXPECT_TRUE(Has(brokers, "  <p>  MQTT plant</p>\r\n  <p>  mqtt_lifebit =  41</p>\r\n"
                             "  <p>  MQTT_FisConnected =  true</p>"));
    EXPECT_TRUE(Has(brokers, "  <p>  mqtt_last_step =  50</p>\r\n  <p>  MQTT Двор</p>\r\n"
                             "  <p>  mqtt_lifebit =  9</p>\r\n  <p>  MQTT_FisConnected =  false</p>"));
    EXPECT_TRUE(Has(brokers, "  <p>  mqtt_last_step =  20</p>\r\n  <p>  mqtt_publish_buffer =  3  dropped =  2</p>"));

    Ask("/sbros_sect.php", "T1");  // no password: nothing happens
    EXPECT_TRUE(t1.section_tx_is_entered());
    Ask("/sbros_sect.php", "T1", pw);
    EXPECT_FALSE(t1.section_tx_is_entered());
    EXPECT_TRUE(t2.section_tx_is_entered());
    // A name sent in windows-1251, as forms of pages served in that code page send it.
    Ask("/sbros_sect.php", "%CD%E0%F1%EE%F1", pw);
    EXPECT_FALSE(t2.section_tx_is_entered());
    Ask("/crit_sect.php", "%CD%E0%F1%EE%F1", pw);
    EXPECT_TRUE(t2.section_tx_is_entered());
    Ask("/sbros_sect_all.php", "", pw);
    EXPECT_FALSE(t2.section_tx_is_entered());
    EXPECT_FALSE(Has(Ask("/life.php"), "is locked"));
}

TEST_F(DiagRouterTest, OtherHooksLogTheTestExceptionAndHangThePlugins) {
    Ask("/except.php", "", Basic("", kPassword));
    const auto log = Lines("log_service.txt");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(" test exception  Тестовое исключение"), std::string::npos);
    Ask("/zavis_plugin.php");
    Ask("/zavis_plugin.php", "", Basic("", kPassword));
    EXPECT_EQ(links_.calls, std::vector<std::string>{"hang"});
}

}  // namespace
}  // namespace tarvik::web::test
