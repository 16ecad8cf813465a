// The main window offscreen, driven through its widgets: the demo project's pages, a row typed
// into the tag table and saved twice, then served by tarviksrv (operators' web server and
// Modbus TCP slave, read by mbpoll); the close question.
#include "configurator/ui/main_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>

#include "configurator/model/conf_names.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/wait.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class MainWindowTest : public ConfGuiTest {
  protected:
    // Types a text into a cell through its editor, as the engineer does, and leaves the cell.
    void Type(int row, int col, const QString& text, bool leave = true) {
        QTableView* view = window->TagView();
        const QModelIndex index = view->model()->index(row - 1, col);
        view->setCurrentIndex(index);  // opens the cell's editor (every trigger edits)
        QWidget* editor = QApplication::focusWidget();
        if (editor == nullptr || !(qobject_cast<QLineEdit*>(editor) || qobject_cast<QComboBox*>(editor))) {
            view->edit(index);
            editor = QApplication::focusWidget();
        }
        ASSERT_NE(editor, nullptr);
        if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            // A drop-down editor: the item is chosen from its list.
            const int item = combo->findText(text);
            ASSERT_GE(item, 0) << text.toStdString();
            combo->setCurrentIndex(item);
            QTest::keyClick(combo, Qt::Key_Return);
        } else {
            auto* line = qobject_cast<QLineEdit*>(editor);
            ASSERT_NE(line, nullptr) << editor->metaObject()->className();
            // QTest types ASCII only: the text goes in as an input method would commit it.
            line->selectAll();
            line->insert(text);
            if (leave) QTest::keyClick(line, Qt::Key_Return);
        }
        QApplication::processEvents();
        EXPECT_EQ(view->model()->data(index).toString(), text) << row << ":" << col;
    }
};

TEST_F(MainWindowTest, DemoProjectOpensWithItsTagsAndTheHiddenTabs) {
    fs::copy(TARVIK_DEMO_DIR, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Open();
    EXPECT_EQ(damage, "");
    QTabWidget* pages = window->Pages();
    ASSERT_EQ(pages->count(), 7);
    EXPECT_EQ(pages->tabText(0), QString::fromUtf8("Прием/передача данных"));
    EXPECT_FALSE(pages->isTabVisible(TMainWindow::kPageLua));
    EXPECT_FALSE(pages->isTabVisible(TMainWindow::kPagePsRo));
    EXPECT_TRUE(pages->isTabVisible(TMainWindow::kPageDws));
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Конфигуратор TarvikVezur V 1.12"));
    ASSERT_GT(core::Store().Total, 0);
    EXPECT_EQ(window->TagModel()->rowCount(), core::Store().Total);
    EXPECT_EQ(
        window->TagModel()->data(window->TagModel()->index(0, 1), Qt::DisplayRole).toString().toStdString(),
        core::Store().Tags[1].perem.Get());
    EXPECT_TRUE(window->TagView()->isColumnHidden(19));
    Screenshot("tarvikconf_demo.png");

    // The Lua page is reached through its menu entry although its tab is hidden.
    window->Command(QStringLiteral("Lua1"))->trigger();
    EXPECT_EQ(pages->currentIndex(), TMainWindow::kPageLua);
    // Commands of later windows are laid out, not yet active.
    ASSERT_NE(window->Command(QStringLiteral("ToolButton26")), nullptr);
    EXPECT_FALSE(window->Command(QStringLiteral("ToolButton26"))->isEnabled());
    EXPECT_TRUE(ConfState().Saved());

    // The Linux target: UTF-8 project file, no DWScript page, no restart question.
    std::ofstream(home / "forlinux.txt") << "";
    std::ofstream(home / "ro.txt") << "";
    Open();
    EXPECT_TRUE(window->windowTitle().endsWith(QString::fromUtf8(" для Linux")));
    EXPECT_FALSE(window->Pages()->isTabVisible(TMainWindow::kPageDws));
    EXPECT_TRUE(window->Pages()->isTabVisible(TMainWindow::kPagePsRo));
    EXPECT_FALSE(window->Command(QStringLiteral("N27"))->isVisible());
    EXPECT_FALSE(window->Command(QStringLiteral("N12"))->isVisible());
}

TEST_F(MainWindowTest, ClosingWithUnsavedChangesAsks) {
    Open();
    window->Command(QStringLiteral("ToolButton5"))->trigger();  // "NewTag<n>" under the empty rows
    EXPECT_EQ(window->TagModel()->rowCount(), 3);
    // Dragging the row's header to the top moves the row itself.
    window->TagView()->verticalHeader()->moveSection(2, 0);
    EXPECT_TRUE(window->TagModel()->index(0, 1).data().toString().startsWith(QStringLiteral("NewTag")));
    EXPECT_EQ(window->TagView()->verticalHeader()->visualIndex(0), 0);
    EXPECT_FALSE(ConfState().Saved());
    dialogs.answers = {TAnswer::Cancel};
    window->close();
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0], "Сохранить изменения? ");
    dialogs.answers = {TAnswer::Yes, TAnswer::No};  // save, then no restart
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(fs::exists(home / "main.gpr"));
    EXPECT_TRUE(ConfState().Saved());
}

// The first start without f.ini asks once about the quick-start document and opens it on Yes; the
// next start asks nothing; the Linux target never asks.
TEST_F(MainWindowTest, FirstStartAsksOnceForTheQuickStartDocument) {
    fs::remove(home / "f.ini");
    const fs::path document = home / "TarvikVezur быстрый старт.doc";
    std::ofstream(document) << "doc";
    Open();
    dialogs.answers = {TAnswer::Yes};
    window->FirstStartQuestion();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0], "Хотите прочитать быстрый старт? \nОткроется документ Word");
    EXPECT_EQ(dialogs.started, std::vector<std::string>{document.string()});
    EXPECT_TRUE(fs::exists(home / "f.ini"));
    Open();
    window->FirstStartQuestion();
    EXPECT_EQ(dialogs.asked.size(), 1u);

    // The manual of the Help menu: a missing document is said.
    window->Command(QStringLiteral("doc1"))->trigger();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("TarvikVezur_User_manual.doc"), std::string::npos) << dialogs.errors[0];

    fs::remove(home / "f.ini");
    std::ofstream(home / "forlinux.txt") << "";
    Open();
    window->FirstStartQuestion();
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_FALSE(fs::exists(home / "f.ini"));
}

// The cell editors write every change into the cell at once; typing inside a text keeps the
// cursor where the engineer types.
TEST_F(MainWindowTest, TypingInsideACellKeepsTheCursor) {
    Open();
    QTableView* view = window->TagView();
    for (int col : {7, 16}) {  // a text cell and a drop-down cell
        const QModelIndex index = view->model()->index(0, col);
        view->setCurrentIndex(index);
        QApplication::processEvents();
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        QLineEdit* line = qobject_cast<QLineEdit*>(editor);
        if (auto* combo = qobject_cast<QComboBox*>(editor)) line = combo->lineEdit();
        ASSERT_NE(line, nullptr) << editor->metaObject()->className();
        line->selectAll();
        QTest::keyClicks(line, QStringLiteral("abcd"));
        line->setCursorPosition(2);
        QTest::keyClicks(line, QStringLiteral("XY"));
        EXPECT_EQ(line->text(), QStringLiteral("abXYcd")) << col;
        EXPECT_EQ(view->model()->data(index).toString(), QStringLiteral("abXYcd")) << col;
        QTest::keyClick(line, Qt::Key_Return);
        QApplication::processEvents();
    }
}

bool HaveMbpoll() {
    return std::system("command -v mbpoll >/dev/null 2>&1") == 0;
}

std::map<int, std::string> Mbpoll(const std::string& args) {
    const std::string cmd = "timeout 20 mbpoll -1 -0 -o 2 -a 1 " + args + " 2>&1";
    std::map<int, std::string> values;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return values;
    std::array<char, 512> line{};
    static const std::regex kValue(R"(^\[(\d+)\]:\s+(\S+))");
    while (std::fgets(line.data(), line.size(), p) != nullptr) {
        std::cmatch m;
        if (std::regex_search(line.data(), m, kValue)) values[std::stoi(m[1])] = m[2];
    }
    ::pclose(p);
    return values;
}

// "Насос 1", "Константа", "ТИ (4xxxx)" at address 5 typed into the table, saved, reopened and saved
// again; tarviksrv on the folder serves Nasos_1, takes a command and gives it to mbpoll.
TEST_F(MainWindowTest, TypedRowIsSavedAndServedByTheServer) {
    if (!HaveMbpoll())
        GTEST_SKIP() << "mbpoll is missing: install the Debian package mbpoll (scripts/install-deps.sh)";
    const int webPort = peers::FreeLoopbackPort();
    const int tcpPort = peers::FreeLoopbackPort();
    {
        // The project's web and slave settings (their dialogs come with later windows).
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort;
        ps.Slave_address = 1;
        ps.MB_TCP1_enabled = true;
        ps.MB_TCP1_port = tcpPort;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        ps.Reset();
    }
    Open();
    Type(1, 1, QString::fromUtf8("Насос 1"));
    Type(1, 2, QString::fromUtf8("Константа"));
    Type(1, 8, QString::fromUtf8("ТИ (4xxxx)"));
    Type(1, 9, QStringLiteral("5"));
    Type(2, 1, QStringLiteral("valve_on"));
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(0, 0), Qt::DisplayRole).toString(),
              QString::fromUtf8("Насос 1"));
    EXPECT_FALSE(ConfState().Saved());
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    EXPECT_TRUE(ConfState().Saved());
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    const QString valve =
        window->TagModel()->data(window->TagModel()->index(1, 1), Qt::DisplayRole).toString();
    EXPECT_TRUE(valve.startsWith(QStringLiteral("valve_on")) && valve.size() > 8) << valve.toStdString();

    Open();
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(0, 1), Qt::DisplayRole).toString(),
              QStringLiteral("Nasos_1"));
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(0, 8), Qt::DisplayRole).toString(),
              QString::fromUtf8("ТИ (4xxxx)"));
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(0, 9), Qt::DisplayRole).toString(),
              QStringLiteral("5"));
    // Saved while the cell is still being typed in: the save takes the text as shown.
    Type(1, 7, QString::fromUtf8("Насос подачи"), false);
    window->Command(QStringLiteral("N2"))->trigger();
    EXPECT_EQ(core::Store().Tags[1].Rus_name, "Насос подачи");
    EXPECT_EQ(window->TagModel()->data(window->TagModel()->index(1, 1), Qt::DisplayRole).toString(), valve);
    window.reset();
    StopConfigurator();

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    EXPECT_EQ(e2e::GetTagTexts(webPort, {"Nasos_1"}).count("Nasos_1"), 1u);
    ASSERT_EQ(e2e::PostCommand(webPort, "Nasos_1", "42"), 200);
    EXPECT_EQ(e2e::WaitForTexts(webPort, {{"Nasos_1", "42"}}, 10s), "");
    std::map<int, std::string> v;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            return (v = Mbpoll("-m tcp -p " + std::to_string(tcpPort) + " -t 4 -r 5 -c 1 127.0.0.1"))[5] ==
                   "42";
        },
        20s))
        << (v.count(5) ? v[5] : "<none>");
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace tarvik::conf
