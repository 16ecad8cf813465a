// The script pages offscreen: entries added, edited and deleted through the editor window, the
// Lua check on its worker (success, a faulty script, an endless loop stopped at the run limit
// while the window answers), ".scripts" files saved and loaded, and the screenshots.
#include "configurator/ui/script_pages.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolTip>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "configurator/model/script_lists.h"
#include "configurator/ui/editor_options.h"
#include "configurator/model/lua_highlighter.h"
#include "configurator/ui/script_editor_dialog.h"
#include "configurator/ui/script_gutter.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "configurator/ui/tag_table_model.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"

namespace tarvik::conf {
namespace {

using namespace std::chrono_literals;

class ScriptPagesTest : public ConfGuiTest {
  protected:
    void OpenWithLimit() {
        std::ofstream(home / "platform.ini") << "[scripts]\r\nrun_limit_ms=1500\r\n";
        Open();
        pages = window->findChild<TScriptPages*>(QStringLiteral("ScriptPages"));
        ASSERT_NE(pages, nullptr);
    }
    // A project whose operators' web server listens on `webPort`, opened in the window.
    void OpenWithWebServer(int webPort) {
        ASSERT_TRUE(WriteWebProject(webPort));
        OpenWithLimit();
    }
    // Saves the project and closes the configurator, so that a server can take the home folder.
    void SaveAndClose() {
        window->Command(QStringLiteral("ToolButton7"))->trigger();
        ASSERT_TRUE(ConfState().Saved());
        ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
        window.reset();
        StopConfigurator();
    }
    void Trigger(const char* command) {
        QAction* a = window->Command(QString::fromLatin1(command));
        ASSERT_NE(a, nullptr) << command;
        ASSERT_TRUE(a->isEnabled()) << command;
        a->trigger();
    }
    // The next editor window gets this name and text and closes with OK (or Cancel).
    void NextEditor(const QString& name, const QString& text, bool ok = true, int mode = 0) {
        pages->ExecEditor = [=, this](TScriptEditorDialog& d) {
            preset = d.Fields();
            presetErrors.clear();
            for (int i = 0; i < d.Errors()->count(); ++i) presetErrors << d.Errors()->item(i)->text();
            d.findChild<QLineEdit*>(QStringLiteral("Ed_name_script"))->setText(name);
            d.findChild<QComboBox*>(QStringLiteral("CB_Sposob_zapusk"))->setCurrentIndex(mode);
            d.Editor()->setText(text);
            return ok;
        };
    }
    QStringList Lines(TMainWindow::TPage page) {
        QStringList out;
        for (int i = 0; i < window->List(page)->count(); ++i) out << window->List(page)->item(i)->text();
        return out;
    }
    // Waits, clicking the window, until the check has ended; the clicks are answered meanwhile.
    void WaitCheck(TScriptEditorDialog& d, std::chrono::seconds limit, int* answered = nullptr) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (d.Checking() && std::chrono::steady_clock::now() < until) {
            const auto before = std::chrono::steady_clock::now();
            QTest::mouseClick(d.Output(), Qt::LeftButton);
            QApplication::processEvents();
            if (answered != nullptr && std::chrono::steady_clock::now() - before < 500ms) ++*answered;
            QTest::qWait(20);
        }
        QApplication::processEvents();
        ASSERT_FALSE(d.Checking());
    }

    // Checks an endless script: it takes the limit of platform.ini while the window answers clicks.
    void RunEndless(TScriptEditorDialog& d, std::vector<std::string> text) {
        d.SetFields({"t", "", std::move(text), 0, "", false});
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(d.StartCheck());
        int answered = 0;
        WaitCheck(d, 30s, &answered);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
        EXPECT_GT(answered, 5);
    }

    TScriptPages* pages = nullptr;
    TScriptFields preset;
    QStringList presetErrors;
};

// The checker on its own: it checks at start; two signals raised during a check cause exactly one
// more check, of the last text; the reports arrive on the window's thread; it stops promptly.
TEST(RescanThread, SignalsDuringACheckCauseOneMoreCheck) {
    App();
    std::mutex m;
    std::condition_variable cv;
    bool hold = true;
    std::vector<std::string> compiled;
    std::vector<std::thread::id> threads;
    auto checker = std::make_unique<TRescanThread>(
        [&](const std::string& text) {
            std::unique_lock<std::mutex> lock(m);
            compiled.push_back(text);
            cv.notify_all();
            cv.wait(lock, [&] { return !hold; });
            return TCompileReport{text != "bad", {text == "bad" ? "ошибка" : ""}};
        },
        "a");
    QStringList reports;
    QObject::connect(checker.get(), &TRescanThread::Checked, [&](bool, const QStringList& messages) {
        threads.push_back(std::this_thread::get_id());
        reports << messages;
    });
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return compiled.size() == 1; }));
    }
    checker->Signal("b");
    checker->Signal("bad");
    {
        std::lock_guard<std::mutex> lock(m);
        hold = false;
        cv.notify_all();
    }
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (reports.size() < 2 && std::chrono::steady_clock::now() < until) QTest::qWait(20);
    QTest::qWait(600);  // no third check follows
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(compiled, (std::vector<std::string>{"a", "bad"}));
    }
    EXPECT_EQ(reports, (QStringList{"", "ошибка"}));
    for (std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    const auto start = std::chrono::steady_clock::now();
    checker.reset();  // joins without waiting out the 5 s step
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The Lua window's checker: it compiles when the window is shown and when "Use RTTI" is toggled,
// never runs the script, lists a syntax error without a message box and shows "Compiled"; F9
// runs the script, also while the checker is on; closing the window joins it.
TEST_F(ScriptPagesTest, LuaBackgroundCheckerOnlyCompiles) {
    OpenWithLimit();
    const std::filesystem::path ran = home / "ran.txt";
    const std::string writes = "local f = io.open('" + ran.generic_string() + "', 'w') f:write('x') f:close()";
    auto d = std::make_unique<TScriptEditorDialog>(TScriptKind::Lua, dialogs, window.get());
    d->SetFields({"t", "", {writes}, 0, "", false});
    ASSERT_TRUE(d->AutoCompileAction()->isChecked());
    ASSERT_TRUE(d->UseRttiAction()->isChecked());
    int reports = 0;
    QObject::connect(d.get(), &TScriptEditorDialog::AutoChecked, [&] { ++reports; });
    const auto waitReports = [&](int n) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (reports < n && std::chrono::steady_clock::now() < until) QTest::qWait(20);
        ASSERT_EQ(reports, n);
    };
    d->resize(1000, 600);
    d->show();
    ASSERT_NE(d->Checker(), nullptr);
    waitReports(1);
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Compiled");
    EXPECT_EQ(d->Errors()->count(), 0);

    // a text change alone does not check; "Use RTTI" does
    d->Editor()->setText("x = = 1");
    QTest::qWait(300);
    EXPECT_EQ(reports, 1);
    d->UseRttiAction()->trigger();
    EXPECT_FALSE(d->UseRttiAction()->isChecked());
    waitReports(2);
    ASSERT_EQ(d->Errors()->count(), 1);
    EXPECT_NE(d->Errors()->item(0)->text().indexOf("unexpected symbol"), -1);
    EXPECT_TRUE(d->CheckerFoundErrors());
    EXPECT_TRUE(dialogs.errors.empty());
    Screenshot(d.get(), "conf_script_status.png");

    // the checker never ran the script; F9 runs it while the checker stays on; unticked, the
    // checker is freed
    EXPECT_FALSE(std::filesystem::exists(ran));
    d->Editor()->setText(QString::fromStdString(writes));
    d->Editor()->setFocus();
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    EXPECT_TRUE(d->Checking());
    WaitCheck(*d, 20s);
    EXPECT_TRUE(std::filesystem::exists(ran));
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Executed");
    d->AutoCompileAction()->trigger();
    EXPECT_EQ(d->Checker(), nullptr);

    // ticked again: a new checker checks at once; closing the window joins it
    d->AutoCompileAction()->trigger();
    ASSERT_NE(d->Checker(), nullptr);
    waitReports(3);
    d->reject();
    EXPECT_EQ(d->Checker(), nullptr);
    d.reset();
}

TEST(CompletionMarkup, ColumnsAndBold) {
    using Cols = std::vector<std::vector<TMarkupRun>>;
    EXPECT_EQ(ParseCompletionMarkup("function \\column{}\\style{+B}GetStrValue\\style{-B}(str: string)"),
              (Cols{{{"function ", false}}, {{"GetStrValue", true}, {"(str: string)", false}}}));
    EXPECT_EQ(ParseCompletionMarkup("PrintLn (s: string)"), (Cols{{{"PrintLn (s: string)", false}}}));
    EXPECT_EQ(ParseCompletionMarkup("\\style{+B}x"), (Cols{{{"x", true}}}));
}

TEST(ScriptGutter, NumbersAndTicks) {
    const struct {
        int line, caret;
        TGutterMark mark;
    } cases[] = {{1, 7, {true, 0}},  {7, 7, {true, 0}},  {10, 1, {true, 0}}, {20, 3, {true, 0}},
                 {5, 1, {false, 5}}, {15, 1, {false, 5}}, {2, 1, {false, 2}}, {11, 1, {false, 2}}};
    for (const auto& c : cases) EXPECT_EQ(GutterMarkOf(c.line, c.caret), c.mark) << c.line;
}

// "&Oпции" (F10) applies its options on OK only; macros record and play the typed keys; the
// gutter lies over the first margin and follows the option.
TEST_F(ScriptPagesTest, OptionsMacrosAndGutter) {
    OpenWithLimit();
    TScriptEditorDialog d(TScriptKind::Lua, dialogs, window.get());
    d.resize(1000, 600);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    std::vector<std::string> lines;
    for (int i = 1; i <= 30; ++i) lines.push_back("local v" + std::to_string(i) + " = " + std::to_string(i));
    d.SetFields({"t", "", lines, 0, "", false});
    QApplication::processEvents();
    ASSERT_NE(d.Gutter(), nullptr);
    EXPECT_TRUE(d.Gutter()->isVisible());
    EXPECT_EQ(d.Gutter()->width(), d.Editor()->marginWidth(0));
    EXPECT_GT(d.Gutter()->width(), 0);

    d.ExecOptions = [](TEditorOptionsDialog&) { return false; };
    d.Editor()->setFocus();
    QTest::keyClick(d.Editor(), Qt::Key_F10);
    EXPECT_EQ(d.Editor()->tabWidth(), 8);
    d.ExecOptions = [this](TEditorOptionsDialog& o) {
        o.resize(600, 480);
        o.show();
        o.findChild<QSpinBox*>("TabWidth")->setValue(4);
        o.findChild<QSpinBox*>("RightEdge")->setValue(60);
        o.findChild<QSpinBox*>("FontSize")->setValue(14);
        EXPECT_EQ(o.Preview()->tabWidth(), 4);  // the preview follows at once
        Screenshot(&o, "conf_script_options.png");
        return true;
    };
    d.ShowOptions();
    EXPECT_EQ(d.Editor()->tabWidth(), 4);
    EXPECT_EQ(d.Editor()->edgeColumn(), 60);
    EXPECT_EQ(d.Editor()->edgeMode(), QsciScintilla::EdgeLine);
    for (int style = 0; style < 8; ++style) EXPECT_EQ(d.Editor()->lexer()->font(style).pointSize(), 14) << style;
    EXPECT_TRUE(d.Editor()->lexer()->font(static_cast<int>(TtkTokenKind::tkKey)).bold());
    Screenshot(&d, "conf_script_gutter.png");
    d.ExecOptions = [](TEditorOptionsDialog& o) {
        o.findChild<QCheckBox*>("Gutter")->setChecked(false);
        return true;
    };
    d.ShowOptions();
    EXPECT_FALSE(d.Gutter()->isVisible());

    d.Editor()->setText("");
    d.Editor()->setFocus();
    QTest::keyClick(d.Editor(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(d.RecordingMacro());
    QTest::keyClicks(d.Editor(), "ab");
    QTest::keyClick(d.Editor(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(d.RecordingMacro());
    QTest::keyClick(d.Editor(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d.Editor()->text(), "abab");

    // the parameter hint never opens in the Lua editor; a window with a hint source shows it
    QTest::keyClick(d.Editor(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(QToolTip::isVisible());
    d.SetHintSource([] { return QStringLiteral("\"a: Integer;\""); });
    QTest::keyClick(d.Editor(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), "\"a: Integer;\"");
    QToolTip::hideText();
}

TEST_F(ScriptPagesTest, AddEditAndDeleteThroughTheEditor) {
    OpenWithLimit();
    NextEditor("насос", "x = 1");
    Trigger("ToolButton32");
    EXPECT_EQ(preset.Name, "ScpiptLUA0");
    EXPECT_EQ(Lines(TMainWindow::kPageLua), QStringList{"nasos"});

    // adding a Pascal Script rebuilds the tag groups first
    core::Store().Total = 1;
    core::Store().Tags[1].Obj_Rus_Name = "Насос";
    core::Store().Group_count = 0;
    NextEditor("scpipt0", "begin\nend.");
    Trigger("ToolButton56");
    EXPECT_EQ(core::Store().Group_count, 1);
    NextEditor("b", "begin\nend.");
    Trigger("ToolButton56");
    NextEditor("c", "begin\nend.");
    Trigger("ToolButton56");
    EXPECT_EQ(preset.Name, "scpipt2");
    ASSERT_FALSE(preset.Text.empty());
    EXPECT_TRUE(QString::fromStdString(preset.Text.front()).contains(QRegularExpression("^Program test2\\d{1,3};$")))
        << preset.Text.front();

    // edit without a selection says so; with one the text comes back
    window->List(TMainWindow::kPagePsRo)->setCurrentRow(-1);
    Trigger("ToolButton57");
    EXPECT_EQ(dialogs.shown.back(), kSelectScriptText);
    window->List(TMainWindow::kPagePsRo)->setCurrentRow(1);
    NextEditor("b2", "begin\n  x := 1;\nend.");
    Trigger("ToolButton57");
    EXPECT_EQ(presetErrors, QStringList{"Скрипт без ошибок"});  // compiled before it is shown
    EXPECT_EQ(ScriptText(TScriptKind::PsRo, 2), "begin\n  x := 1;\nend.\n");
    // Cancel in the editor changes nothing
    window->List(TMainWindow::kPagePsRo)->setCurrentRow(1);
    NextEditor("zzz", "", false);
    Trigger("ToolButton57");
    EXPECT_EQ(Lines(TMainWindow::kPagePsRo), (QStringList{"scpipt0", "b2", "c"}));

    // delete: Cancel keeps, Yes removes the second
    window->List(TMainWindow::kPagePsRo)->setCurrentRow(1);
    dialogs.answers = {TAnswer::Cancel};
    Trigger("ToolButton58");
    EXPECT_EQ(dialogs.asked.back(), "Удалить скрипт b2 ?");
    EXPECT_EQ(Lines(TMainWindow::kPagePsRo).size(), 3);
    window->List(TMainWindow::kPagePsRo)->setCurrentRow(1);
    dialogs.answers = {TAnswer::Yes};
    Trigger("ToolButton58");
    EXPECT_EQ(Lines(TMainWindow::kPagePsRo), (QStringList{"scpipt0", "c"}));
    EXPECT_FALSE(ConfState().Saved());
}

// The editor window of a language keeps its options and the Pascal Script test value from one
// script to the next, also after Cancel; the other language's window keeps its own.
TEST_F(ScriptPagesTest, EditorKeepsOptionsAndTestValue) {
    OpenWithLimit();
    int tabWidth = 0;
    QString input;
    pages->ExecEditor = [&](TScriptEditorDialog& d) {
        tabWidth = d.Editor()->tabWidth();
        input = d.TestInput();
        d.ExecOptions = [](TEditorOptionsDialog& o) {
            o.findChild<QSpinBox*>("TabWidth")->setValue(3);
            return true;
        };
        d.ShowOptions();
        d.SetTestInput(QStringLiteral("тест"));
        return false;
    };
    Trigger("ToolButton56");
    EXPECT_EQ(tabWidth, 8);
    EXPECT_EQ(input, "");
    Trigger("ToolButton56");
    EXPECT_EQ(tabWidth, 3);
    EXPECT_EQ(input, "тест");
    Trigger("ToolButton32");
    EXPECT_EQ(tabWidth, 8);
}

TEST_F(ScriptPagesTest, LuaCheckOnItsWorker) {
    OpenWithLimit();
    TScriptEditorDialog d(TScriptKind::Lua, dialogs, window.get());
    d.resize(1000, 600);
    d.show();
    d.SetFields({"t", "", {"-- проверка", "local s = [[блок", "]] x = 'a' .. \"b\"", "print(string.len(s))"}, 0, "",
                 false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 20s);
    EXPECT_EQ(dialogs.shown.back(), "Ошибок нет");
    ASSERT_EQ(d.Output()->count(), 1);
    EXPECT_EQ(d.Output()->item(0)->text(), "5");  // "блок" and the line end, in the ANSI code page
    EXPECT_TRUE(std::filesystem::exists(home / "luatemp.lua"));
    Screenshot(&d, "conf_lua_editor.png");

    d.SetFields({"t", "", {"x = = 1"}, 0, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 20s);
    ASSERT_FALSE(dialogs.errors.empty());
    EXPECT_NE(dialogs.errors.back().find("unexpected symbol"), std::string::npos) << dialogs.errors.back();
    ASSERT_EQ(d.Output()->count(), 1);
    EXPECT_EQ(d.Output()->item(0)->text().toStdString(), dialogs.errors.back());

    // an endless loop: stopped at the limit of platform.ini while the window answers clicks
    const std::size_t errorsBefore = dialogs.errors.size();
    RunEndless(d, {"while true do end"});
    ASSERT_EQ(d.Errors()->count(), 1);
    EXPECT_EQ(d.Errors()->item(0)->text(), "Скрипт остановлен: превышено время выполнения 1500 мс");
    EXPECT_EQ(dialogs.errors.size(), errorsBefore);

    // an own-thread script is only compiled
    d.SetFields({"t", "", {"while true do end"}, 5, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 10s);
    EXPECT_EQ(dialogs.shown.back(), "Ошибок нет");

    // every print is a line of the result list
    const auto items = [](QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    };
    d.SetFields({"t", "", {"print('a', 1)", "print('')", "print('b\\nc')"}, 0, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 20s);
    EXPECT_EQ(items(d.Output()), (QStringList{"a\t1", "", "b", "c"}));
    // a script that prints without end fills the list up to its limit and says so
    d.SetFields({"t", "", {"for i = 1, 300000 do print(i) end"}, 0, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 30s);
    ASSERT_EQ(d.Output()->count(), 100001);
    EXPECT_EQ(d.Output()->item(99999)->text(), "100000");
    EXPECT_EQ(d.Output()->item(100000)->text(), "Вывод обрезан: больше 100000 строк");

    // F9 (checker off) runs the script whatever its start mode and confirms nothing
    const std::size_t shownBefore = dialogs.shown.size();
    d.SetFields({"t", "", {"print('f9')"}, 5, "", false});
    d.AutoCompileAction()->trigger();
    d.Editor()->setFocus();
    QTest::keyClick(d.Editor(), Qt::Key_F9);
    EXPECT_TRUE(d.Checking());
    WaitCheck(d, 20s);
    EXPECT_EQ(items(d.Output()), QStringList{"f9"});
    EXPECT_EQ(dialogs.shown.size(), shownBefore);

    // "Сохранить" compiles (never runs): an error goes to the result list and a message box, and
    // the window still closes with OK
    const std::size_t errorsBeforeSave = dialogs.errors.size();
    d.SetFields({"t", "", {"x = = 1"}, 0, "", false});
    for (QPushButton* b : d.findChildren<QPushButton*>())
        if (b->text() == "Сохранить") b->click();
    ASSERT_EQ(dialogs.errors.size(), errorsBeforeSave + 1);
    EXPECT_NE(dialogs.errors.back().find("unexpected symbol"), std::string::npos) << dialogs.errors.back();
    EXPECT_EQ(items(d.Output()), QStringList{QString::fromStdString(dialogs.errors.back())});
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(ScriptPagesTest, PascalScriptCheckOnItsWorker) {
    OpenWithLimit();
    TScriptEditorDialog d(TScriptKind::PsRo, dialogs, window.get());
    d.resize(1000, 600);
    d.show();
    const auto items = [](QListWidget* list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    };
    const struct {
        std::vector<std::string> text;
        QString input;
        QStringList errors, output;
    } cases[] = {
        {{"begin", "  OutPutUserString := 'ok';", "end."}, "", {"Скрипт без ошибок"}, {"OutPutUserString=ok"}},
        {{"begin", "  PrintLn('строка');", "  OutPutUserString := 'Привет, ' + InPutUserString;", "end."},
         "",
         {"Скрипт без ошибок"},
         {"строка", "OutPutUserString=Привет, input conf"}},
        {{"begin", "  OutPutUserString := InPutUserString;", "end."}, "тест", {"Скрипт без ошибок"},
         {"OutPutUserString=тест"}},
    };
    for (const auto& c : cases) {
        d.SetFields({"t", "", c.text, 0, "", false});
        d.SetTestInput(c.input);
        QTest::mouseClick(d.CheckButton(), Qt::LeftButton);
        WaitCheck(d, 20s);
        EXPECT_EQ(items(d.Errors()), c.errors) << c.text[1];
        EXPECT_EQ(items(d.Output()), c.output) << c.text[1];
        EXPECT_EQ(d.findChild<QTabWidget*>()->currentWidget(), d.Output());
        EXPECT_TRUE(d.LastCheckGood());
    }
    Screenshot(&d, "conf_ps_editor.png");

    d.SetFields({"t", "", {"begin", "  x := ;", "end."}, 0, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 20s);
    EXPECT_FALSE(d.LastCheckGood());
    EXPECT_GE(d.Errors()->count(), 1);
    EXPECT_EQ(d.Output()->count(), 0);

    RunEndless(d, {"begin", "  while true do ;", "end."});
    EXPECT_EQ(items(d.Errors()),
              (QStringList{"Скрипт без ошибок", "Скрипт остановлен: превышено время выполнения 1500 мс"}));
    EXPECT_FALSE(d.LastCheckGood());

    d.SetFields({"t", "", {"begin", "  while true do ;", "end."}, 5, "", false});
    ASSERT_TRUE(d.StartCheck());
    WaitCheck(d, 10s);
    EXPECT_EQ(items(d.Errors()), QStringList{"Скрипт без ошибок, но результат выводить не буду!"});
    EXPECT_EQ(d.findChild<QTabWidget*>()->currentWidget(), d.Errors());
}

TEST_F(ScriptPagesTest, CompletionKeysResultFilesAndALongText) {
    OpenWithLimit();
    TScriptEditorDialog lua(TScriptKind::Lua, dialogs, window.get());
    lua.resize(1000, 600);
    lua.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&lua));
    lua.SetFields({"t", "", {"local x = 1", "-- [[ не блок", "print(\"x\", 'y') -- 123", "Get"}, 0, "", false});
    EXPECT_EQ(lua.CompletionEntries().size(), 14u);
    lua.Editor()->setFocus();
    lua.Editor()->setCursorPosition(3, 3);
    QTest::keyClick(lua.Editor(), Qt::Key_Space, Qt::ControlModifier);
    TCompletionList* list = lua.Completion();
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->Shown(), (QStringList{"GetStrValue", "GetFloatValue", "GetParamVal", "GetParamCount"}));
    EXPECT_LE(list->height(), TCompletionList::kMaxHeight);
    {  // the list is a window of its own: drawn onto the editor's picture where it stands
        QPixmap shot = lua.grab();
        QPainter painter(&shot);
        painter.drawPixmap(lua.mapFromGlobal(list->mapToGlobal(QPoint(0, 0))), list->grab());
        painter.end();
        std::filesystem::create_directories(TARVIK_SCREENSHOT_DIR);
        EXPECT_TRUE(shot.save(
            QString::fromStdString((std::filesystem::path(TARVIK_SCREENSHOT_DIR) / "conf_lua_completion.png").string())));
    }
    Screenshot(list, "conf_lua_completion_list.png");
    QTest::keyClick(lua.Editor(), Qt::Key_P);  // narrows to the typed word
    QApplication::processEvents();
    EXPECT_EQ(list->Shown(), (QStringList{"GetParamVal", "GetParamCount"}));
    QTest::keyClick(lua.Editor(), Qt::Key_Down);
    QTest::keyClick(lua.Editor(), Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(lua.Editor()->text(3), "GetParamCount");
    // "(" completes and is typed after the name
    lua.Editor()->append("\nNow");
    lua.Editor()->setCursorPosition(4, 3);
    lua.ShowCompletion();
    QTest::keyClick(lua.Editor(), Qt::Key_ParenLeft, Qt::ShiftModifier, -1);
    EXPECT_EQ(lua.Editor()->text(4).left(7), "NowLua(");
    lua.Editor()->setText(lua.Editor()->text().section(QLatin1Char('\n'), 0, 3));

    // F9 checks with the background checker off; "Save as" writes the result lines
    lua.AutoCompileAction()->trigger();
    QTest::keyClick(lua.Editor(), Qt::Key_F9);
    EXPECT_TRUE(lua.Checking());
    WaitCheck(lua, 20s);
    EXPECT_EQ(lua.Output()->count(), 1);  // the error of GetParamCount standing alone
    dialogs.file_name = (home / "result.txt").string();
    lua.SaveResultAs();
    std::ifstream in(home / "result.txt");
    std::string first;
    std::getline(in, first);
    EXPECT_FALSE(first.empty());

    // Pascal Script: the catalogue of the compile feeds the list; "Сохранить" names a faulty script
    TScriptEditorDialog ps(TScriptKind::PsRo, dialogs, window.get());
    EXPECT_FALSE(ps.CompletionEntries().empty());  // before the first check
    ps.SetFields({"t", "", {"begin", "end."}, 0, "", false});
    ASSERT_TRUE(ps.StartCheck());
    WaitCheck(ps, 20s);
    bool printLn = false;
    for (const TCompletionEntry& e : ps.CompletionEntries())
        if (e.insert == "PrintLn") printLn = e.shown.startsWith("PrintLn (");
    EXPECT_TRUE(printLn);
    ps.SetFields({"t", "", {"begin", "  x := ;", "end."}, 0, "", false});
    for (QPushButton* b : ps.findChildren<QPushButton*>())
        if (b->text() == "Сохранить") b->click();
    EXPECT_EQ(dialogs.shown.back(), "В скрипте есть ошибки");
    EXPECT_EQ(ps.result(), QDialog::Accepted);

    // a text of 100,000 lines opens, styles and scrolls to its end
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i) lines.push_back(i % 7 == 0 ? "--[[ x" : "local v" + std::to_string(i) + " = ]] 'a' .. 1");
    const auto start = std::chrono::steady_clock::now();
    lua.SetFields({"long", "", lines, 0, "", false});
    lua.Editor()->SendScintilla(QsciScintilla::SCI_DOCUMENTEND);
    QApplication::processEvents();
    for (int i = 0; i < 50; ++i) {
        lua.Editor()->SendScintilla(QsciScintilla::SCI_LINESCROLL, 0UL, -2000L);
        QApplication::processEvents();
    }
    EXPECT_EQ(lua.Editor()->lines(), 100000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(ScriptPagesTest, DwsListFilesAndTheScriptPages) {
    OpenWithLimit();
    core::TStore& st = core::Store();
    for (const char* name : {"one", "two"}) {
        TScriptFields f;
        f.Name = name;
        f.Comment = "с запятой, и \"кавычками\"";
        f.Text = {"PrintLn('a, b');", "  var x := \"д\";"};
        ASSERT_TRUE(StoreScriptFields(TScriptKind::Dws, 0, f));
    }
    window->RefreshLists();
    dialogs.file_name = (home / "list").string();
    Trigger("ToolButton53");
    EXPECT_EQ(dialogs.shown.back(), "Сохранено в " + (home / "list.scripts").string());
    st.Dws_scripts[1].str_sc = {"changed"};

    dialogs.file_name = (home / "list.scripts").string();
    Trigger("ToolButton55");
    EXPECT_EQ(ScriptText(TScriptKind::Dws, 1), "PrintLn('a, b');\n  var x := \"д\";\n");
    EXPECT_EQ(Lines(TMainWindow::kPageDws).size(), 2);

    std::ofstream(home / "bad.scripts", std::ios::binary) << "3\r\nx\r\n\r\na\r\n1\r\n0\r\n\r\n";
    dialogs.file_name = (home / "bad.scripts").string();
    Trigger("ToolButton55");
    ASSERT_FALSE(dialogs.errors.empty());
    EXPECT_EQ(dialogs.errors.back().rfind("Ошибка ", 0), 0u);
    EXPECT_EQ(Lines(TMainWindow::kPageDws).size(), 2);

    // editing a DWScript entry rebuilds the tag groups first, even without a selection
    st.Total = 1;
    st.Tags[1].Obj_Rus_Name = "Насос";
    st.Group_count = 0;
    window->List(TMainWindow::kPageDws)->setCurrentRow(-1);
    Trigger("ToolButton17");
    EXPECT_EQ(dialogs.shown.back(), kSelectScriptText);
    EXPECT_EQ(st.Group_count, 1);

    NextEditor("lua1", "print('x')");
    Trigger("ToolButton32");
    NextEditor("ps1", "begin\nend.");
    Trigger("ToolButton56");
    for (auto [page, file] : {std::pair{TMainWindow::kPageDws, "conf_scripts_dws.png"},
                              {TMainWindow::kPageLua, "conf_scripts_lua.png"},
                              {TMainWindow::kPagePsRo, "conf_scripts_ps.png"}}) {
        window->ShowPage(page);
        window->List(page)->setCurrentRow(0);
        QApplication::processEvents();
        EXPECT_FALSE(window->Memo(page)->toPlainText().isEmpty());
        Screenshot(file);
    }
}

// A Lua script of start mode 1 named in column 20 of a tag and saved: tarviksrv runs it when the
// tag gets a command, and the tag it writes changes.
TEST_F(ScriptPagesTest, LuaScriptOfATagRunsInTheServer) {
    const int webPort = peers::FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(OpenWithWebServer(webPort));
    NextEditor("on_cmd", "SetNewValue(\"out\", 77)", true, 1);
    Trigger("ToolButton32");
    ASSERT_EQ(ScriptCount(TScriptKind::Lua), 1);
    TTagTableModel* model = window->TagModel();
    for (auto [row, col, text] : {std::tuple{0, 1, "cmd"}, {0, 2, "Константа"}, {0, 20, "on_cmd"},
                                  {1, 1, "out"}, {1, 2, "Константа"}}) {
        ASSERT_TRUE(model->setData(model->index(row, col), QString::fromUtf8(text), Qt::EditRole)) << col;
    }
    ASSERT_NO_FATAL_FAILURE(SaveAndClose());

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    EXPECT_EQ(e2e::GetTagTexts(webPort, {"out"}).count("out"), 1u);
    // The first value follows "???", which runs no script; the change from it does.
    ASSERT_EQ(e2e::PostCommand(webPort, "cmd", "5"), 200);
    ASSERT_EQ(e2e::WaitForTexts(webPort, {{"cmd", "5"}}, 20s), "");
    ASSERT_EQ(e2e::PostCommand(webPort, "cmd", "6"), 200);
    EXPECT_EQ(e2e::WaitForTexts(webPort, {{"cmd", "6"}, {"out", "77"}}, 20s), "");
    EXPECT_EQ(daemon.Stop(), 0);
}

// A DWScript script run once a second with tag variables, one of them ("late") a tag added and
// saved after the editor's first check: the editor binds it at its next check, the script is
// saved, tarviksrv runs it and the tag it writes changes in getval.json.
TEST_F(ScriptPagesTest, DwsScriptWithTagVariablesRunsInTheServer) {
    const int webPort = peers::FreeLoopbackPort();
    ASSERT_NO_FATAL_FAILURE(OpenWithWebServer(webPort));
    TTagTableModel* model = window->TagModel();
    ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("step"), Qt::EditRole));
    ASSERT_TRUE(model->setData(model->index(0, 2), QString::fromUtf8("Константа"), Qt::EditRole));
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    const QString text = QStringLiteral("late := late + step + 1;");
    const auto checked = [](TScriptEditorDialog& d) {
        int reports = 0;
        QObject::connect(&d, &TScriptEditorDialog::AutoChecked, &d, [&reports] { ++reports; });
        d.show();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (reports == 0 && std::chrono::steady_clock::now() < until) QTest::qWait(20);
        EXPECT_GT(reports, 0);
        QStringList errors;
        for (int i = 0; i < d.Errors()->count(); ++i) errors << d.Errors()->item(i)->text();
        return errors;
    };
    const auto save = [](TScriptEditorDialog& d) {  // "Сохранить"
        for (QPushButton* b : d.findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8("Сохранить")) b->click();
        return d.result() == QDialog::Accepted;
    };
    // first check: "late" is no tag yet
    pages->ExecEditor = [&](TScriptEditorDialog& d) {
        d.findChild<QLineEdit*>(QStringLiteral("Ed_name_script"))->setText(QStringLiteral("counter"));
        d.findChild<QCheckBox*>(QStringLiteral("CB_Do_not_include_variables"))->setChecked(false);
        d.Editor()->setText(text);
        const QStringList errors = checked(d);
        EXPECT_FALSE(errors.isEmpty());
        EXPECT_NE(errors.join(' ').indexOf("Unknown name 'late'"), -1) << errors.join('\n').toStdString();
        return save(d);
    };
    Trigger("ToolButton14");
    ASSERT_EQ(ScriptCount(TScriptKind::Dws), 1);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), "В скрипте есть ошибки");

    ASSERT_TRUE(model->setData(model->index(1, 1), QStringLiteral("late"), Qt::EditRole));
    ASSERT_TRUE(model->setData(model->index(1, 2), QString::fromUtf8("Константа"), Qt::EditRole));
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    window->List(TMainWindow::kPageDws)->setCurrentRow(0);
    pages->ExecEditor = [&](TScriptEditorDialog& d) {
        EXPECT_EQ(d.Editor()->text(), text);
        const QStringList errors = checked(d);
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        return save(d);
    };
    const std::size_t shown = dialogs.shown.size();
    Trigger("ToolButton17");
    EXPECT_EQ(dialogs.shown.size(), shown);  // no "В скрипте есть ошибки"
    ASSERT_NO_FATAL_FAILURE(SaveAndClose());

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    ASSERT_EQ(e2e::PostCommand(webPort, "step", "1"), 200);
    std::string first;
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool changed = false;
    while (!changed && std::chrono::steady_clock::now() < until) {
        const std::string now = e2e::GetTagTexts(webPort, {"late"})["late"];
        if (first.empty() && !now.empty() && now != "???") first = now;
        changed = !first.empty() && now != first && now != "???";
        QTest::qWait(300);
    }
    EXPECT_TRUE(changed) << first;
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace tarvik::conf
