// The mimic page of the main window offscreen: the preview of a selected scheme, the scheme and
// page dialogs, the mimic list's commands, the editor window on a small page folder holding the
// editor page's markers and functions (zoom, save on close, the page's drawing then served by
// tarviksrv), the missing editor page and a port another configurator holds.
#include "configurator/ui/scheme_page.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>

#include "configurator/model/editor_server.h"
#include "configurator/ui/page_dialog.h"
#include "configurator/ui/scheme_dialog.h"
#include "configurator/ui/scheme_editor_window.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "platform/rtl/textfile.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/wait.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An editor page with the markers and the functions the editor window calls. Post_sheme sends its
// Cyrillic drawing half a second late, as a large drawing on a slow machine does.
constexpr const char* kEditorPage = R"(<html><head><meta charset="utf-8"><style>
.canvas-container { border: 1px solid #aaa;
</style></head><body>
<canvas height='800' width='1300' id='c'>Обновите браузер</canvas>
<script>
var Name_sheme_l = 'x';
function Set_New_Zoomval(v) { document.title = 'zoom ' + v; }
function After_load() { document.title = 'after load'; }
function Post_sheme() {
  setTimeout(function () {
    var x = new XMLHttpRequest();
    x.open('POST', '/save.php?' + Name_sheme_l);
    x.send(encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="200">\n' +
                              '<text x="10" y="50">Насос сохранён</text>\n</svg>'));
  }, 500);
}
document.title = 'ready';
</script></body></html>
)";

class SchemePageTest : public ConfGuiTest {
  protected:
    TSchemePage& Page() { return *window->findChild<TSchemePage*>(QStringLiteral("SchemePage")); }
    QListWidget* List() { return window->List(TMainWindow::kPageSchemes); }
    // Runs `step` once the next modal dialog is up (bounded), then goes on.
    static void WhenModal(std::function<void(QWidget*)> step) {
        QTimer::singleShot(0, [step = std::move(step)] {
            QWidget* modal = nullptr;
            (void)QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 20000);
            ASSERT_NE(modal, nullptr);
            step(modal);
        });
    }
    // A project with one scheme "s1" (and the operators' web server on `webPort`), saved.
    void WriteProject(int webPort) {
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = webPort != 0;
        ps.Main_web_port = webPort;
        core::TStore& st = core::Store();
        st.Schemes.resize(2);
        st.Schemes[1].Name_sh = "s1";
        st.Schemes[1].comment = "Насосная";
        st.Schemes[1].SVG = {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"400\" height=\"200\">", "</svg>"};
        st.Scheme_count = st.Scheme_file_count = 1;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        st.Reset();
        ps.Reset();
    }
    void WriteEditorPage() {
        fs::create_directories(home / "html");
        std::ofstream(home / "html" / "index.html") << kEditorPage;
        std::ofstream(home / "html" / "load.html") << "<html><body>load</body></html>";
    }
};

TEST_F(SchemePageTest, PreviewAndDialogsOfTheDemoProject) {
    fs::copy(TARVIK_DEMO_DIR, home, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    Open();
    window->ShowPage(TMainWindow::kPageSchemes);
    ASSERT_GT(List()->count(), 0);
    const core::TList_schemes& scheme = core::Store().Schemes[1];
    ASSERT_GT(scheme.SVG.size(), 5u) << "the demo's first scheme has a drawing of several lines";
    List()->setCurrentRow(0);
    EXPECT_EQ(Page().Editor().Name(), scheme.Name_sh);
    const fs::path view = home / "SVG" / (scheme.Name_sh + "_view.svg");
    std::vector<std::string> lines;
    ASSERT_TRUE(rtl::ReadTextLines(view, lines, rtl::TextEncoding::Utf8));
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[6], "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(scheme.x) + "\" height=\"" +
                            std::to_string(scheme.y) + "\" fill=\"" + scheme.BackGroundColor + "\"></rect>");
    QWebEngineView* preview = Page().Preview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->url(), QUrl::fromLocalFile(QString::fromStdString(view.string())));
    bool loaded = false;
    QObject::connect(preview, &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return loaded; }, 20000));
    QTest::qWait(500);
    Screenshot("tarvikconf_mimic_preview.png");

    // The scheme dialog with two rules; "..." appends the picked tag to the row's expression.
    TSchemeDialog* dialog = Page().SchemeDialog();
    TSchemeProps props;
    props.name = scheme.Name_sh;
    props.comment = "Насосная";
    props.x = 960;
    props.y = 440;
    props.rules = {{"lamp1", "fill", "attr", "#", "data.val.T1>0?'FF0000':'00FF00'", kHexadecimal},
                   {"txt1", "font-size", "css", "", "", kDecimal}};
    dialog->Load(props);
    dialog->Pick_tag = [] { return std::string("Nasos_1"); };
    dialog->PickTagForRow(1);
    dialog->Tabs()->setCurrentIndex(1);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    EXPECT_EQ(dialog->Grid()->item(1, TSchemeDialog::kColEval)->text(), QStringLiteral("data.val.Nasos_1"));
    // A drop-down cell writes its choice into the cell.
    dialog->Grid()->setCurrentCell(1, TSchemeDialog::kColAttrCss);
    dialog->Grid()->editItem(dialog->Grid()->item(1, TSchemeDialog::kColAttrCss));
    auto* combo = dialog->Grid()->viewport()->findChild<QComboBox*>();  // the cell's editor
    ASSERT_NE(combo, nullptr);
    combo->setCurrentText(QStringLiteral("attr"));
    EXPECT_EQ(dialog->Grid()->item(1, TSchemeDialog::kColAttrCss)->text(), QStringLiteral("attr"));
    QTest::keyClick(combo, Qt::Key_Return);
    Screenshot(dialog, "tarvikconf_scheme_dialog.png");
    EXPECT_EQ(dialog->Read().rules[1].eval_d, "data.val.Nasos_1");
    dialog->hide();

    // The page dialog after the preset "Журнал событий".
    TPageDialog* pages = Page().PageDialog();
    TPageProps fresh;
    fresh.file_name = "page1.html";
    pages->Load(fresh, {});
    pages->Presets()->setCurrentText(QString::fromUtf8("Журнал событий"));
    pages->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pages));
    const TPageProps page = pages->Read();
    EXPECT_EQ(page.preset, 1);
    EXPECT_EQ(page.file_name, "reg.html");
    EXPECT_EQ(page.rus_name, "Журнал");
    Screenshot(pages, "tarvikconf_page_dialog.png");
    pages->hide();
}

TEST_F(SchemePageTest, MimicListCommandsGoThroughTheDialogs) {
    Open();
    // "Добавить мнемосхему": the dialog filled and confirmed as the engineer does.
    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TSchemeDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QLineEdit*>(QStringLiteral("Ed_name"))->setText(QString::fromUtf8("Котельная 1"));
        dialog->findChild<QLineEdit*>(QStringLiteral("ED_comment"))->setText(QString::fromUtf8("Котельная"));
        dialog->accept();
    });
    window->Command(QStringLiteral("ToolButton3"))->trigger();
    ASSERT_EQ(core::Store().Scheme_count, 1);
    EXPECT_EQ(List()->item(0)->text(), QString::fromUtf8("Kotelinaa_1 | Котельная"));
    EXPECT_TRUE(fs::exists(home / "SVG" / "Kotelinaa_1.svg"));

    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<TPageDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->Presets()->setCurrentIndex(4);
        dialog->accept();
    });
    window->Command(QStringLiteral("html1"))->trigger();
    ASSERT_EQ(List()->count(), 4);
    EXPECT_EQ(List()->item(3)->text(), QString::fromUtf8("alarm.html | Алармы"));

    // The editor on the heading line: nothing chosen.
    List()->setCurrentRow(2);
    window->Command(QStringLiteral("N33"))->trigger();
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Вы не выбрали схему в списке слева"});

    List()->setCurrentRow(0);
    dialogs.answers = {TAnswer::Yes};
    window->Command(QStringLiteral("ToolButton4"))->trigger();
    EXPECT_EQ(dialogs.asked, std::vector<std::string>{"Удалить схему Kotelinaa_1 ?"});
    EXPECT_EQ(core::Store().Scheme_count, 0);
    ASSERT_EQ(List()->count(), 3);
    EXPECT_EQ(List()->item(0)->text(), QString());
}

// The editor window on the fixture page: the zoom reaches the page, "Yes" on closing waits for the
// late post and stores the drawing before the window closes; saved, the project's scheme page of
// tarviksrv shows the new drawing.
TEST_F(SchemePageTest, EditorWindowStoresTheDrawingBeforeItCloses) {
    const int webPort = peers::FreeLoopbackPort();
    WriteProject(webPort);
    WriteEditorPage();
    Open();
    window->ShowPage(TMainWindow::kPageSchemes);
    List()->setCurrentRow(0);
    bool closedAfterStore = false;
    std::string drawingAtClose;
    WhenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<TSchemeEditorWindow*>(modal);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->windowTitle(), QString::fromUtf8("Редактор мнемосхемы"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor->View()->title() == QStringLiteral("ready"); }, 30000))
            << editor->View()->title().toStdString();
        editor->Zoom()->setCurrentText(QStringLiteral("1.5"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->View()->title() == QStringLiteral("zoom 1.5"); }, 20000));
        editor->AfterLoadTimer()->setInterval(10);
        editor->AfterLoadTimer()->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return editor->View()->title() == QStringLiteral("after load"); }, 20000));
        Screenshot(editor, "tarvikconf_mimic_editor.png");
        dialogs.answers = {TAnswer::Yes};
        editor->reject();
        closedAfterStore = !editor->isVisible();
        drawingAtClose = core::Store().Schemes[1].SVG.size() > 1 ? core::Store().Schemes[1].SVG[1] : "";
    });
    window->Command(QStringLiteral("ToolButton30"))->trigger();
    EXPECT_TRUE(closedAfterStore);
    EXPECT_EQ(drawingAtClose, "<text x=\"10\" y=\"50\">Насос сохранён</text>");
    EXPECT_EQ(dialogs.asked.front(), "Соханить измененения в файле  ?");
    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
    std::string file;
    ASSERT_TRUE(rtl::ReadTextFile(home / "SVG" / "s1.svg", file, rtl::TextEncoding::Utf8));
    EXPECT_NE(file.find("Насос сохранён"), std::string::npos);
    EXPECT_FALSE(ConfState().Saved());

    dialogs.answers = {TAnswer::No};  // no restart
    window->Command(QStringLiteral("N2"))->trigger();
    ASSERT_TRUE(ConfState().Saved());
    window.reset();
    StopConfigurator();

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    std::string body;
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            const httplib::Result r = peers::LoopbackClient(webPort).Get("/s1.html");
            body = r ? r->body : "";
            return body.find("Насос сохранён") != std::string::npos;
        },
        20s))
        << body;
    EXPECT_EQ(daemon.Stop(), 0);
}

TEST_F(SchemePageTest, MissingEditorPageIsNamedAndATakenPortIsSaid) {
    WriteProject(0);
    Open();
    List()->setCurrentRow(0);
    QString missing;
    WhenModal([&](QWidget* modal) {
        auto* editor = qobject_cast<TSchemeEditorWindow*>(modal);
        ASSERT_NE(editor, nullptr);
        missing = editor->MissingFile();
        editor->reject();
    });
    window->Command(QStringLiteral("N33"))->trigger();
    EXPECT_EQ(missing.toStdString(), (home / "html" / "index.html").string());
    EXPECT_TRUE(dialogs.asked.empty());  // nothing to save from a page that never loaded

    // "/copy.php" reaches the desktop's clipboard on the window thread.
    ASSERT_TRUE(peers::LoopbackClient(Page().Server().Port()).Post("/copy.php", "id=%D0%9F", "text/plain"));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return QGuiApplication::clipboard()->text() == QStringLiteral("id=%D0%9F"); }, 10000));

    // A second configurator: the port is held by this one's server.
    const int port = Page().Server().Port();
    TEditorScheme other;
    TEditorServer first(other, [](std::function<void()> fn) { fn(); });
    window.reset();
    std::string error;
    ASSERT_TRUE(first.Start(port, error)) << error;
    dialogs.errors.clear();
    Open(port);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
              "Неудачный запуск http-сервера. Закройте одну копию программы. Порт " + std::to_string(port));
    EXPECT_FALSE(Page().Server().Active());
    EXPECT_EQ(List()->count(), 1);

    // Its editor does not open onto the other configurator's server, which would take the drawing.
    bool editorShown = false;
    QTimer::singleShot(1000, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            editorShown = true;
            modal->close();
        }
    });
    List()->setCurrentRow(0);
    window->Command(QStringLiteral("N33"))->trigger();
    QTest::qWait(1200);
    EXPECT_FALSE(editorShown);
    EXPECT_EQ(dialogs.errors, std::vector<std::string>(2, dialogs.errors[0]));
}

}  // namespace
}  // namespace tarvik::conf
