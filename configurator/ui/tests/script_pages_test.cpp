// The script pages offscreen: entries added, edited and deleted through the editor window, the
// Lua check on its worker (success, a faulty script, an endless loop stopped at the run limit
// while the window answers), ".scripts" files saved and loaded, and the screenshots.
#include "configurator/ui/script_pages.h"

#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <fstream>

#include "configurator/model/script_lists.h"
#include "configurator/ui/script_editor_dialog.h"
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
};

TEST_F(ScriptPagesTest, AddEditAndDeleteThroughTheEditor) {
    OpenWithLimit();
    NextEditor("насос", "x = 1");
    Trigger("ToolButton32");
    EXPECT_EQ(preset.Name, "ScpiptLUA0");
    EXPECT_EQ(Lines(TMainWindow::kPageLua), QStringList{"nasos"});

    NextEditor("scpipt0", "begin\nend.");
    Trigger("ToolButton56");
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
    EXPECT_TRUE(lua.Editor()->isListActive());
    Screenshot(&lua, "conf_lua_completion.png");
    emit lua.Editor()->userListActivated(1, "function GetParamCount():integer");
    lua.Editor()->cancelList();
    EXPECT_EQ(lua.Editor()->text(3), "GetParamCount");

    // F9 checks; "Save as" writes the result lines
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
    for (const auto& [shown, insert] : ps.CompletionEntries())
        if (insert == "PrintLn") printLn = shown.startsWith("PrintLn (");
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
    {
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        ps.Reset();
    }
    OpenWithLimit();
    NextEditor("on_cmd", "SetNewValue(\"out\", 77)", true, 1);
    Trigger("ToolButton32");
    ASSERT_EQ(ScriptCount(TScriptKind::Lua), 1);
    TTagTableModel* model = window->TagModel();
    for (auto [row, col, text] : {std::tuple{0, 1, "cmd"}, {0, 2, "Константа"}, {0, 20, "on_cmd"},
                                  {1, 1, "out"}, {1, 2, "Константа"}}) {
        ASSERT_TRUE(model->setData(model->index(row, col), QString::fromUtf8(text), Qt::EditRole)) << col;
    }
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    ASSERT_TRUE(ConfState().Saved());
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    window.reset();
    StopConfigurator();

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

}  // namespace
}  // namespace tarvik::conf
