// The users page, the connector dialog, the project exchange and the main menu offscreen, driven
// through their widgets: a saved user logs in to the operators' server of tarviksrv, the
// connector dialog connects to SQLite, PostgreSQL and MariaDB and runs a SELECT, the exchange
// reads and writes the project of a running tarviksrv; screenshots into build/screenshots/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <map>

#include "configurator/model/db_connectors.h"
#include "configurator/ui/connector_dialog.h"
#include "configurator/ui/exchange_dialog.h"
#include "configurator/ui/mb_window.h"
#include "configurator/ui/settings_commands.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/loopback_http.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds lookups by object name and command name to the window fixture, plus a writer for a small
// project on disk. The tests act through the same actions and child widgets a user would reach, so
// a renamed object shows up as a failure that carries its name.
class ConfPagesGuiTest : public ConfGuiTest {
  protected:
    // Uses EXPECT because gtest's ASSERT macros do not compile in a function that returns a value.
    // A missing widget is therefore reported, but the null pointer still goes back to the caller.
    template <class W>
    W* Find(const char* name) const {
        W* w = window->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Runs the command synchronously, so scripted answers, file names and ExecDialog hooks have to
    // be in place before the call. A failed ASSERT here leaves Trigger but not the calling test,
    // which carries on with its next line.
    void Trigger(const char* name) {
        QAction* a = window->Command(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr) << name;
        // QAction::trigger does nothing on a disabled action, so without this check a disabled
        // command would be noticed only through its missing effects.
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }
    // The project's schemes "Котельная" and "Насосная", with the web servers on free ports.
    void WriteProject(int mainPort, int diagPort) {
        core::TStore& st = core::Store();
        // Schemes are counted from 1: three elements hold two schemes, and element 0 stays a blank
        // filler.
        st.Schemes.assign(3, core::TList_schemes{});
        st.Schemes[1].Name_sh = "Kotelnaya";
        st.Schemes[2].Name_sh = "Nasosnaya";
        st.Scheme_count = st.Scheme_file_count = 2;
        core::ProjectSettings().Main_web_enabled = true;
        core::ProjectSettings().Main_web_port = mainPort;
        core::ProjectSettings().Diag_web_enabled = true;
        core::ProjectSettings().Diag_web_port = diagPort;
        // The exchange test has to give this same password to read the project from the server.
        core::ProjectSettings().Config_upload_password = "upload-1";
        // The pre-increment puts the first tag at index 1 when Total starts at 0, matching the
        // schemes' numbering from 1.
        core::Tx2& t = st.Tags[++st.Total];
        t.perem = "T1";
        t.analog_perem = true;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        // The store and the settings are process-wide, so they are emptied once the file is
        // written. What a test finds in them after Open then comes from main.gpr and not from the
        // assignments above.
        core::Store().Reset();
        core::ProjectSettings().Reset();
    }
};

// Checks the commands' captions and states, then takes a picture with an open menu, and last runs
// address generation and a CSV save and load on a grid filled directly in memory.
TEST_F(ConfPagesGuiTest, MenusCarryTheirCaptionsAndTheTableCommandsWork) {
    Open();
    InstallModbusWindow(*window);
    InstallSettingsDialogs(*window);
    InstallProjectExchange(*window, nullptr);
    // Every item of the main menu and the pop-up menus with its caption.
    const std::map<std::string, std::string> captions = {
        {"N2", "Сохранить"},
        {"UTF81", "Сохранить в кодировке UTF8"},
        {"N18", "Считать конфигурацию из устройства"},
        {"N19", "Записать конфигурацию в устройство"},
        {"N3", "Выход"},
        {"N27", "Добавить переменную"},
        {"N28", "Редактировать переменную"},
        {"N5", "Добавить строку в таблицу"},
        {"N16", "Добавить строку где курсор"},
        {"N6", "Удалить строку из таблицы"},
        {"N45", "Настройки проекта"},
        {"N607805104Modbusslave1", "Настройки МЭК 60870-5-104 и Modbus slave"},
        {"N607805101slave1", "Настройки МЭК 60870-5-101 slave"},
        {"N61850MMSSlave1", "Настройки МЭК 61850 MMS Slave"},
        {"OPCUA1", "Настройки OPC UA сервера (выдача данных)"},
        {"Modbus1", "Настройка протокола Modbus  (приём данных)"},
        {"N17", "OPC UA серверы (приём данных)"},
        {"MQTT1", "Настройка MQTT-брокеров"},
        {"Web1", "Настройка Web-сервера"},
        {"N6087051041", "Драйвер МЭК 60870-5-104"},
        {"N2302342361", "Драйвер Меркурий 230, 234, 236"},
        {"N20", "Драйвер СЭТ-4ТМ, ПСЧ-3ТМ, ПСЧ-4ТМ"},
        {"N21", "Драйвер Меркурий 200, Милур 307, ping, SNMP"},
        {"N_iec_101", "Драйвер МЭК 60870-5-101"},
        {"N10", "Прием от ОРС-серверов/передача данных"},
        {"N11", "Редактор мнемосхем"},
        {"N12", "Скрипты Pascal"},
        {"Lua1", "Скрипты Lua"},
        {"N13", "Связь с базами данных из скриптов"},
        {"N14", "Управление правами пользователей"},
        {"PascalScriptRemObject1", "PascalScript RO"},
        {"csv1", "Сохранить таблицу в csv-файл"},
        {"csv2", "Загрузить таблицу из csv-файла"},
        {"N29", "Быстрый старт (doc)"},
        {"doc1", "Общее руководство (doc)"},
        {"N22", "Руководство по драйверам устройств (doc)"},
        {"N15", "О программе"},
        {"N24", "Добавить строку"},
        {"N25", "Удалить строку"},
        {"N26", "Редактировать переменную"},
        {"SVG1", "Добавить мнемосхему SVG"},
        {"N33", "Редактировать схему"},
        {"N32", "Изменить настройки мнемосхемы"},
        {"html1", "Добавить собственную html-страниц"},
        {"N30", "Удалить"},
        {"N31", "Сохранить"},
        {"SVG2", "Сохранить схему в SVG файл "},
        {"SVG3", "Загрузить схему из SVG файла"},
        {"N34", "Добавить скрипт"},
        {"N35", "Изменить скрипт"},
        {"N36", "Удалить скрипт"},
        {"N37", "Сохранить"},
        {"N38", "Добавить связь с БД"},
        {"N39", "Изменить  связь с БД"},
        {"N40", "Удалить  связь с БД"},
        {"N41", "Сохранить"},
        {"N42", "Добавить пользователя"},
        {"N43", "Удалить  пользователя"},
        {"N44", "Сохранить"},
    };
    // The texts are compared exactly, so the doubled and trailing blanks in the table above count.
    // The null check is an ASSERT because the next line dereferences the action.
    for (const auto& [name, caption] : captions) {
        QAction* a = window->Command(QString::fromStdString(name));
        ASSERT_NE(a, nullptr) << name;
        EXPECT_EQ(a->text().toStdString(), caption) << name;
    }
    for (const auto& [name, title] : std::map<std::string, std::string>{{"N1", "Файл"},
                                                                         {"N4", "Правка"},
                                                                         {"N7", "Настройки"},
                                                                         {"N9", "Перейти на вкладку"},
                                                                         {"N23", "Сервис"},
                                                                         {"N8", "Помощь"}})
        EXPECT_EQ(Find<QMenu>(name.c_str())->title().toStdString(), title) << name;
    // Both commands exist and passed the caption check above, but they are hidden from the menu.
    EXPECT_FALSE(window->Command("N18")->isVisible());
    EXPECT_FALSE(window->Command("N19")->isVisible());
    for (const char* name : {"csv2", "ToolButton2", "ToolButton38", "N13", "N14", "N38", "N39", "N40", "N42", "N43",
                             "N44", "ToolButton44", "ToolButton45", "N15"})
        EXPECT_TRUE(window->Command(name)->isEnabled()) << name;

    // "Настройки" open over the window.
    QMenu* settings = Find<QMenu>("N7");
    // The menu bar gives the item's rectangle in its own coordinates. Its bottom left corner,
    // mapped to the screen, is where the menu would drop down.
    const QRect item = window->menuBar()->actionGeometry(settings->menuAction());
    // popup() returns at once, unlike exec(), which would block the test in the menu's own event
    // loop.
    settings->popup(window->menuBar()->mapToGlobal(item.bottomLeft()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings));
    // An open menu is a top-level window of its own, so grabbing the main window leaves it out. It
    // is grabbed separately and painted into this image below.
    QImage shot = window->grab().toImage();
    {
        // The menu's screen position is mapped back into window coordinates to land where it is
        // seen. The inner block ends the painter before the image is saved.
        QPainter painter(&shot);
        painter.drawPixmap(window->mapFromGlobal(settings->pos()), settings->grab());
    }
    settings->hide();
    std::filesystem::create_directories(TARVIK_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(QString::fromStdString((fs::path(TARVIK_SCREENSHOT_DIR) / "conf_menu_settings.png").string())));

    // Address generation and the CSV round trip through the commands.
    window->Grid().rows.resize(3);
    // Row 0 gets a group while the other two keep theirs empty, so the command below has a row
    // whose group it must fill in.
    window->Grid().rows[0].cells[36] = "G";
    // Answers the question the command asks. It must be queued before the trigger, since the
    // command runs to its end inside it.
    dialogs.answers = {TAnswer::Yes};
    Trigger("ToolButton38");
    // Model rows count from 0, so index 1 is the second row and its generated address is 2. Its
    // empty group cell has become "Без группы".
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(1, 9), Qt::DisplayRole).toString().toStdString(), "2");
    EXPECT_EQ(window->Grid().rows[1].cells[36], "Без группы");
    // This is a copy of the rows, not a reference, so it keeps the saved state while the grid is
    // changed and reloaded.
    const auto before = window->Grid().rows;
    // The one scripted file name serves both commands: csv1 writes this file and csv2 reads it
    // back.
    dialogs.file_name = (home / "table.csv").string();
    Trigger("csv1");
    // Spoils the first row after the save. If the load did nothing, the comparison below would
    // fail at row 0 instead of passing on untouched data.
    window->Grid().rows[0].cells.fill("x");
    Trigger("csv2");
    // The sizes must agree before the loop, which indexes both tables with the same row number.
    ASSERT_EQ(window->Grid().rows.size(), before.size());
    for (std::size_t r = 0; r < before.size(); ++r) EXPECT_EQ(window->Grid().rows[r].cells, before[r].cells) << r;
}

// Follows one user through the whole path: entered in the form, saved into the project, read from
// the same home folder by a separate server process, and checked over HTTP. The project has to be
// on disk before Open, and the user saved before the server starts.
TEST_F(ConfPagesGuiTest, ASavedUserLogsInToTheOperatorsServerWithoutTheUncheckedScheme) {
    const int mainPort = peers::FreeLoopbackPort(), diagPort = peers::FreeLoopbackPort();
    WriteProject(mainPort, diagPort);
    Open();
    window->ShowPage(TMainWindow::kPageUsers);
    Trigger("ToolButton22");
    Find<QLineEdit>("Ed_login")->setText("oper");
    Find<QLineEdit>("Ed_comment")->setText(QString::fromUtf8("Оператор смены"));
    Find<QLineEdit>("MaskEdit_pwd1")->setText("s3cret");
    Find<QLineEdit>("MaskEdit_pwd2")->setText("s3cret");
    Find<QCheckBox>("CB_kvitir")->setChecked(true);
    auto* schemes = Find<QListWidget>("CheckListBox_user_sh");
    ASSERT_EQ(schemes->count(), 2);
    // List items count from 0, so item 1 is the second scheme, "Nasosnaya". "Kotelnaya" keeps its
    // check mark.
    schemes->item(1)->setCheckState(Qt::Unchecked);
    // Applies the form to the user list, where the login then appears. The project file is written
    // later, by ToolButton25.
    Find<QPushButton>("BitBtn2")->click();
    EXPECT_EQ(window->List(TMainWindow::kPageUsers)->item(0)->text().toStdString(), "oper");
    Screenshot("conf_users_page.png");
    Trigger("ToolButton25");  // the restart question answered No
    ASSERT_TRUE(ConfState().Saved());
    // The list holds the schemes that are refused, not those that are allowed: the unchecked
    // "Nasosnaya" is in it and the checked "Kotelnaya" is not.
    EXPECT_EQ(core::Store().Users[1].Sheme_permission, std::vector<std::string>{"Nasosnaya"});

    e2e::TDaemon server(TARVIKSRV_PATH, home);
    ASSERT_TRUE(server.WaitFullStart());
    httplib::Client client = peers::LoopbackClient(mainPort);
    client.set_basic_auth("oper", "s3cret");
    std::string permissions;
    // The first request of a login only opens the session.
    ASSERT_TRUE(peers::WaitUntil(
        [&] {
            // The result is empty while the server does not answer, so it is tested before its
            // status is read. The body is kept inside the wait so that the checks below look at
            // the very response that succeeded.
            const auto r = client.Get("/user_permission.json");
            if (r && r->status == 200) permissions = r->body;
            return r && r->status == 200;
        },
        30s, 200ms));
    EXPECT_NE(permissions.find("\"current_user\":\"oper\""), std::string::npos) << permissions;
    EXPECT_NE(permissions.find("{\"name\":\"Kotelnaya.html\", \"comment\":\"\", \"permission\":1}"),
              std::string::npos)
        << permissions;
    EXPECT_NE(permissions.find("{\"name\":\"Nasosnaya.html\", \"comment\":\"\", \"permission\":0}"),
              std::string::npos)
        << permissions;
    const auto allowed = client.Get("/Kotelnaya.html");
    const auto refused = client.Get("/Nasosnaya.html");
    // Both results must hold a response before the lines below dereference them.
    ASSERT_TRUE(allowed && refused);
    // The scheme list of the user's pages leaves the refused scheme out; its page is answered with
    // the start page's body instead of its own.
    EXPECT_EQ(allowed->status, 200);
    EXPECT_NE(allowed->body.find("Kotelnaya"), std::string::npos);
    EXPECT_EQ(allowed->body.find("Nasosnaya"), std::string::npos);
    EXPECT_EQ(refused->status, 200);
    // The folder already exists, because the screenshot of the users page above created it. An
    // ofstream would not create it.
    std::ofstream(fs::path(TARVIK_SCREENSHOT_DIR) / "conf_user_permission.json") << permissions;
    // A second client keeps the wrong password apart from the session the first one has already
    // opened.
    httplib::Client stranger = peers::LoopbackClient(mainPort);
    stranger.set_basic_auth("oper", "wrong");
    EXPECT_EQ(stranger.Get("/user_permission.json")->status, 401);
}

// Adds one connector per driver through the real dialog: connect, run a query, disconnect, save.
// Afterwards it checks that the saved connector's text on the page hides the password.
TEST_F(ConfPagesGuiTest, TheConnectorDialogConnectsAndQueries) {
    peers::TPgServer pg("pg-secret");
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    Open();
    window->ShowPage(TMainWindow::kPageDatabase);
    auto* tab = window->findChild<TConnectorsTab*>();
    ASSERT_NE(tab, nullptr);
    struct Case {
        const char* driver;
        std::string server, database, user, password;
        int port;
    };
    // SQLite needs just a database name, so its other fields stay empty and port 0 becomes an
    // empty cell. PostgreSQL is the one case with a password, which the masking checks rely on.
    const Case cases[] = {
        {"SQLite", "", "lite.db", "", "", 0},
        {"PG", pg.Host(), pg.Database(), pg.User(), "pg-secret", pg.Port()},
        {"MySQL", maria.Host(), maria.Database(), maria.User(), "", maria.Port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        // Stands in for the modal dialog: the widgets are driven directly while Trigger runs, and
        // the returned value tells the tab whether the dialog was accepted. The lambda returns
        // bool, so it uses EXPECT with if guards where a test body would use ASSERT.
        tab->ExecDialog = [&](TAdd_database_frm& dlg) {
            dlg.findChild<QLineEdit*>("Ed_name_connector")->setText(QString::fromUtf8("Связь ") + c.driver);
            dlg.findChild<QComboBox*>("cbServerID")->setCurrentText(c.driver);
            auto* grid = dlg.findChild<QTableWidget*>("sgParams");
            // The values sit in column 1, with rows 0 to 4 holding server, database, user,
            // password and port.
            grid->item(0, 1)->setText(QString::fromStdString(c.server));
            grid->item(1, 1)->setText(QString::fromStdString(c.database));
            grid->item(2, 1)->setText(QString::fromStdString(c.user));
            grid->item(3, 1)->setText(QString::fromStdString(c.password));
            grid->item(4, 1)->setText(c.port ? QString::number(c.port) : QString());
            // Drops messages of the earlier cases, so that the count of one below belongs to this
            // connection alone.
            dialogs.shown.clear();
            dlg.findChild<QPushButton*>("Button_connect")->click();
            EXPECT_TRUE(dialogs.errors.empty()) << (dialogs.errors.empty() ? "" : dialogs.errors.back());
            EXPECT_EQ(dialogs.shown.size(), 1u);
            if (!dialogs.shown.empty()) {
                EXPECT_TRUE(dialogs.shown[0].starts_with("Успешное соединение с базой данных")) << dialogs.shown[0];
                // Searching for an empty string succeeds at position 0, so the check would fail
                // for SQLite and MariaDB, which have no password here.
                if (!c.password.empty()) {
                    EXPECT_EQ(dialogs.shown[0].find(c.password), std::string::npos);
                }
            }
            // The Cyrillic literals check that text survives the way to the server and back. With
            // ORDER BY n the second row is 2 and "два", which is the cell read below.
            dlg.findChild<QPlainTextEdit*>("Memo_SQL_Script")
                ->setPlainText("SELECT 1 AS n, 'один' AS t UNION ALL SELECT 2, 'два' ORDER BY n");
            dlg.findChild<QPushButton*>("Button_run_sql")->click();
            auto* result = dlg.findChild<QTableWidget*>("DBGrid1");
            EXPECT_EQ(result->rowCount(), 2);
            if (result->rowCount() == 2) {
                EXPECT_EQ(result->item(1, 1)->text().toStdString(), "два");
            }
            if (std::string(c.driver) == "PG") {
                dlg.show();
                EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
                auto* tabs = dlg.findChild<QTabWidget*>("PageControl1");
                Screenshot(&dlg, "conf_connector_params.png");  // the password cell masked
                tabs->setCurrentIndex(1);
                Screenshot(&dlg, "conf_connector_query.png");
                tabs->setCurrentIndex(0);
                dlg.hide();
            }
            dlg.findChild<QPushButton*>("Button_disconnect")->click();
            dlg.findChild<QPushButton*>("Button_save")->click();
            return dlg.result() == QDialog::Accepted;
        };
        Trigger("ToolButton18");
    }
    EXPECT_EQ(window->List(TMainWindow::kPageDatabase)->count(), 3);
    // Connectors are listed in the order they were added, so row 1 is the PostgreSQL one, whose
    // password must appear as asterisks.
    window->List(TMainWindow::kPageDatabase)->setCurrentRow(1);
    const std::string memo = window->Memo(TMainWindow::kPageDatabase)->toPlainText().toStdString();
    EXPECT_NE(memo.find("Password=*********"), std::string::npos) << memo;
    EXPECT_EQ(memo.find("pg-secret"), std::string::npos);
}

// Runs a server on its own project in a subfolder while the configurator opens the parent folder,
// which has no project. The tag "T1" can then reach the grid only through the exchange.
TEST_F(ConfPagesGuiTest, TheExchangeReadsTheProjectOfARunningServerIntoTheGrid) {
    const int mainPort = peers::FreeLoopbackPort(), diagPort = peers::FreeLoopbackPort();
    const fs::path conf = home;
    // WriteProject writes into home, so home points at the server's folder for a while. It is set
    // back before Open, which starts the configurator there, and TearDown then removes both
    // folders together.
    home = home / "server";
    fs::create_directories(home);
    WriteProject(mainPort, diagPort);
    // The model is emptied first, so the server gets a Modbus.cfg without leftovers from earlier
    // use of this process-wide object.
    modbus::MB().Reset();
    ASSERT_TRUE(modbus::Save_Modbus_cfg(home / "Modbus.cfg"));
    e2e::TDaemon server(TARVIKSRV_PATH, home);
    ASSERT_TRUE(server.WaitFullStart());
    home = conf;
    Open();
    auto* exchange = InstallProjectExchange(*window, nullptr);
    const auto fill = [&](const char* password) {
        // The hook outlives the call to fill, so the password pointer is captured by value; a
        // reference to the parameter would dangle when Trigger runs the hook.
        exchange->ExecDialog = [&, password](Tdlg_upload_conf& dlg) {
            EXPECT_EQ(dlg.findChild<QLineEdit*>("MaskEdit_pwd_up")->echoMode(), QLineEdit::Password);
            dlg.findChild<QLineEdit*>("Ed_IP_addr1")->setText("127.0.0.1");
            // The exchange talks to the diagnostics web server, so it takes diagPort and not the
            // operators' port.
            dlg.findChild<QSpinBox*>("SE_port")->setValue(diagPort);
            dlg.findChild<QLineEdit*>("MaskEdit_pwd_up")->setText(password);
            return true;
        };
    };
    fill("wrong");
    Trigger("ToolButton44");
    // Comparing the whole list also proves that there was exactly one error. The refused read
    // leaves the grid empty, as the next line checks.
    ASSERT_EQ(dialogs.errors, std::vector<std::string>{"Ошибка HTTP/1.1 401 Unauthorized"});
    EXPECT_EQ(window->Grid().Cell(1, 1), "");
    // A user shown on the users page belongs to the old project: the read empties the panel.
    Trigger("ToolButton22");
    ASSERT_EQ(Find<QLineEdit>("Ed_login")->text().toStdString(), "user1");
    fill("upload-1");
    Trigger("ToolButton44");
    EXPECT_EQ(Find<QLineEdit>("Ed_login")->text().toStdString(), "");
    EXPECT_EQ(window->List(TMainWindow::kPageUsers)->count(), 0);
    // The one error is still that of the wrong password; the second read added none.
    ASSERT_EQ(dialogs.errors.size(), 1u) << dialogs.errors.back();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), "Конфигурация считана успешно ");
    // Cell counts rows from 1 and the table model from 0, so this line and the next read the same
    // tag, once from the data and once as the view shows it.
    EXPECT_EQ(window->Grid().Cell(1, 1), "T1");
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(0, 1), Qt::DisplayRole).toString().toStdString(), "T1");
    Screenshot("conf_exchange_read.png");
}

}  // namespace
}  // namespace tarvik::conf
