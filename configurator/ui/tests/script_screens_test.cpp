// The script editors and pages under Xvfb, saved to build/screenshots/: the Lua editor with a
// coloured script and its completion list open (a window of its own, so the screen is grabbed),
// the Pascal Script editor after a check, and the three script pages of the main window.
#include <Qsci/qsciscintilla.h>

#include <QGuiApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <chrono>

#include "configurator/model/script_lists.h"
#include "configurator/ui/script_editor_dialog.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "configurator/ui/tests/xvfb_environment.h"

namespace tarvik::conf {
namespace {

using namespace std::chrono_literals;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);

TEST_F(ConfGuiTest, ScriptEditorsAndPagesUnderXvfb) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    Open();
    const struct {
        TScriptKind kind;
        TMainWindow::TPage page;
        const char* name;
        std::vector<std::string> text;
        const char* file;
    } pages[] = {
        {TScriptKind::Dws, TMainWindow::kPageDws, "dws1", {"PrintLn('Привет');"}, "xvfb_scripts_dws.png"},
        {TScriptKind::Lua, TMainWindow::kPageLua, "lua1", {"-- насос", "print(GetStrValue('T1'))"},
         "xvfb_scripts_lua.png"},
        {TScriptKind::PsRo, TMainWindow::kPagePsRo, "ps1", {"begin", "  OutPutUserString := 'ok';", "end."},
         "xvfb_scripts_ps.png"},
    };
    for (const auto& p : pages) {
        TScriptFields f;
        f.Name = p.name;
        f.Comment = "пример";
        f.Text = p.text;
        ASSERT_TRUE(StoreScriptFields(p.kind, 0, f));
    }
    window->RefreshLists();
    for (const auto& p : pages) {
        window->ShowPage(p.page);
        window->List(p.page)->setCurrentRow(0);
        QApplication::processEvents();
        EXPECT_EQ(window->List(p.page)->item(0)->text(), QString::fromUtf8(p.name) + " | пример");
        Screenshot(p.file);
    }

    TScriptEditorDialog lua(TScriptKind::Lua, dialogs, window.get());
    lua.resize(1000, 600);
    lua.SetFields({"t", "", {"-- факториал", "local s = [[блок", "]] x = 'a' .. \"b\"", "function fact(n)",
                             "  if n == 0 then return 1 end", "  return n * fact(n - 1)", "end",
                             "print(fact(10), string.len(s))", "Get"},
                   0, "", false});
    lua.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lua));
    lua.activateWindow();
    lua.Editor()->setFocus();
    lua.Editor()->setCursorPosition(8, 3);
    lua.ShowCompletion();
    QTest::qWait(300);
    ASSERT_TRUE(lua.Completion()->isVisible());
    std::filesystem::create_directories(TARVIK_SCREENSHOT_DIR);
    const QRect area = lua.frameGeometry();
    EXPECT_TRUE(QGuiApplication::primaryScreen()
                    ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(QString::fromStdString(
        (std::filesystem::path(TARVIK_SCREENSHOT_DIR) / "xvfb_lua_editor_completion.png").string())));
    lua.reject();

    TScriptEditorDialog ps(TScriptKind::PsRo, dialogs, window.get());
    ps.resize(1000, 600);
    ps.SetFields({"t", "", {"begin", "  PrintLn('Привет, ' + InPutUserString);", "  OutPutUserString := 'ok';", "end."},
                  0, "", false});
    ps.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&ps));
    ps.CheckButton()->click();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (ps.Checking() && std::chrono::steady_clock::now() < until) QTest::qWait(20);
    ASSERT_FALSE(ps.Checking());
    QApplication::processEvents();
    ASSERT_EQ(ps.Output()->count(), 2);
    EXPECT_EQ(ps.Output()->item(0)->text(), "Привет, input conf");
    EXPECT_EQ(ps.Output()->item(1)->text(), "OutPutUserString=ok");
    Screenshot(&ps, "xvfb_ps_editor_checked.png");
}

}  // namespace
}  // namespace tarvik::conf
