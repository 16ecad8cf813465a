// The DWScript editor offscreen: typing with the automatic check on (it compiles, never runs),
// F9 runs, the own-thread start mode, "Сохранить" on a faulty text, the templates, the tag
// variables bound against the tags as they stand at each check, completion and the parameter
// hint, a long text, and closing the window during a check.
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolTip>
#include <QTest>
#include <chrono>
#include <fstream>

#include "configurator/ui/script_editor_dialog.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "core/store/store.h"

namespace tarvik::conf {
namespace {

using namespace std::chrono_literals;

QStringList Items(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

class DwsEditorTest : public ConfGuiTest {
  protected:
    void SetUp() override {
        ConfGuiTest::SetUp();
        std::ofstream(home / "platform.ini") << "[scripts]\r\nrun_limit_ms=1500\r\n";
        Open();
    }
    std::unique_ptr<TScriptEditorDialog> NewEditor(std::vector<std::string> text, int mode = 0, bool exclude = true) {
        auto d = std::make_unique<TScriptEditorDialog>(TScriptKind::Dws, dialogs, window.get());
        d->SetFields({"t", "", std::move(text), mode, "", exclude});
        QObject::connect(d.get(), &TScriptEditorDialog::AutoChecked, [this] { ++reports; });
        d->resize(1000, 600);
        return d;
    }
    void WaitReports(int n) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (reports < n && std::chrono::steady_clock::now() < until) QTest::qWait(20);
        ASSERT_GE(reports, n);
    }
    // Waits until the checker has nothing left to do: no report for half a second.
    void Settle() {
        int seen = -1;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (seen != reports && std::chrono::steady_clock::now() < until) {
            seen = reports;
            QTest::qWait(500);
        }
    }
    void WaitCheck(TScriptEditorDialog& d) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (d.Checking() && std::chrono::steady_clock::now() < until) QTest::qWait(20);
        ASSERT_FALSE(d.Checking());
    }
    int reports = 0;
};

TEST_F(DwsEditorTest, TypingChecksF9RunsAndOwnThreadModeOnlyCompiles) {
    const std::filesystem::path ran = home / "ran.txt";
    auto d = NewEditor({});
    d->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
    ASSERT_TRUE(d->AutoCompileAction()->isChecked());
    WaitReports(1);  // shown: the empty text
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Compiled");

    // typed by keys: every change signals the checker, which compiles and never runs
    d->Editor()->setFocus();
    QTest::keyClicks(d->Editor(), "WriteStrToFile('x', '" + QString::fromStdString(ran.string()) + "');");
    QTest::keyClick(d->Editor(), Qt::Key_Return);
    QTest::keyClicks(d->Editor(), "PrintLn('hello ' + IntToStr(2 * 21))");
    Settle();
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Compiled");
    EXPECT_TRUE(Items(d->Errors()).isEmpty()) << Items(d->Errors()).join("\n").toStdString();
    EXPECT_FALSE(std::filesystem::exists(ran));

    QTest::keyClicks(d->Editor(), " + ;");  // a fault: the compiler's message in "&Ошибки"
    Settle();
    ASSERT_FALSE(Items(d->Errors()).isEmpty());
    EXPECT_TRUE(Items(d->Errors()).front().startsWith("Error 2:")) << Items(d->Errors()).front().toStdString();
    EXPECT_EQ(d->findChild<QTabWidget*>()->currentWidget(), d->Errors());
    for (int i = 0; i < 4; ++i) QTest::keyClick(d->Editor(), Qt::Key_Backspace);
    QTest::keyClick(d->Editor(), Qt::Key_End);
    QTest::keyClicks(d->Editor(), ";");
    Settle();
    EXPECT_TRUE(Items(d->Errors()).isEmpty()) << Items(d->Errors()).join("\n").toStdString();

    // F9 runs, also while the automatic check is on
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    WaitCheck(*d);
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Executed");
    EXPECT_EQ(Items(d->Output()), QStringList{"hello 42"});
    EXPECT_EQ(d->findChild<QTabWidget*>()->currentWidget(), d->Output());
    EXPECT_TRUE(std::filesystem::exists(ran));
    EXPECT_FALSE(d->DwsErrorFlag());

    // own thread: compiled only
    std::filesystem::remove(ran);
    d->findChild<QComboBox*>(QStringLiteral("CB_Sposob_zapusk"))->setCurrentIndex(5);
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    WaitCheck(*d);
    EXPECT_EQ(Items(d->Output()), QStringList{"Скрипт без ошибок. Результат выводить не буду."});
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Executed");
    EXPECT_FALSE(std::filesystem::exists(ran));

    // a run that fails: "Error" and the flag
    d->findChild<QComboBox*>(QStringLiteral("CB_Sposob_zapusk"))->setCurrentIndex(0);
    d->Editor()->setText("var z := 0;\nPrintLn(1 div z);");
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    WaitCheck(*d);
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Error");
    EXPECT_TRUE(d->DwsErrorFlag());
    EXPECT_TRUE(Items(d->Errors()).join(" ").contains("Division by zero"));
    Settle();
    d->reject();
}

TEST_F(DwsEditorTest, SaveTemplatesAndTagVariablesBoundAtEachCheck) {
    core::TStore& st = core::Store();
    auto d = NewEditor({"Early := Early + 1;", "PrintLn(FloatToStr(Early));"}, 0, false);
    // "Early" is no tag yet: the check fails; "Сохранить" names it and still closes with OK
    d->show();
    WaitReports(1);
    Settle();
    ASSERT_FALSE(Items(d->Errors()).isEmpty());
    EXPECT_NE(Items(d->Errors()).front().indexOf("Unknown name 'Early'"), -1);
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == "Сохранить") b->click();
    EXPECT_EQ(dialogs.shown.back(), "В скрипте есть ошибки");
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_FALSE(d->Fields().Do_not_include_variables);

    // the tag is added and the project saved; the next check binds it
    TTagTableModel* model = window->TagModel();
    ASSERT_TRUE(model->setData(model->index(0, 1), QStringLiteral("Early"), Qt::EditRole));
    ASSERT_TRUE(model->setData(model->index(0, 2), QStringLiteral("Константа"), Qt::EditRole));
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    ASSERT_GE(st.Total, 1);
    const int before = reports;
    d->show();
    WaitReports(before + 1);
    Settle();
    EXPECT_TRUE(Items(d->Errors()).isEmpty()) << Items(d->Errors()).join("\n").toStdString();
    // in the configurator the tag variables only read: the run prints the value plus one, the
    // tag keeps its value
    const std::string valueBefore = st.Tags[1].GetText();
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    WaitCheck(*d);
    EXPECT_EQ(d->StatusBar()->currentMessage(), "Executed");
    EXPECT_EQ(Items(d->Output()).size(), 1);
    EXPECT_EQ(st.Tags[1].GetText(), valueBefore);

    // excluded: the tag is no variable
    d->findChild<QCheckBox*>(QStringLiteral("CB_Do_not_include_variables"))->setChecked(true);
    Settle();
    ASSERT_FALSE(Items(d->Errors()).isEmpty());
    EXPECT_TRUE(d->Fields().Do_not_include_variables);

    // the two templates are appended, one line each
    d->Editor()->setText("// x");
    auto* templates = d->findChild<QComboBox*>(QStringLiteral("CB_Zagotovk"));
    ASSERT_EQ(templates->count(), 2);
    templates->setCurrentIndex(1);
    d->AddTemplate();
    EXPECT_EQ(d->Editor()->lines(), 5);
    EXPECT_EQ(d->Editor()->text(4), "Print(SQLQueryToJSON('DB_0',str)); // Обязательно выводите результат в консоль!!!");
    templates->setCurrentIndex(0);
    d->AddTemplate();
    EXPECT_EQ(d->Editor()->lines(), 16);
    EXPECT_EQ(d->Editor()->text(5).trimmed(), "var NewValue:string; // Новое значение переменной");
    d->findChild<QComboBox*>(QStringLiteral("CB_Sposob_zapusk"))->setCurrentIndex(1);
    QTest::keyClick(d->Editor(), Qt::Key_F9);
    WaitCheck(*d);
    EXPECT_EQ(Items(d->Output()).front(), "Количество параметров: 0");

    // "Use RTTI": the unit "IDE" offers nothing; toggling checks again
    const int beforeRtti = reports;
    d->UseRttiAction()->trigger();
    WaitReports(beforeRtti + 1);
    Settle();
    d->reject();
}

TEST_F(DwsEditorTest, CompletionAndParameterHint) {
    auto d = NewEditor({"var L := TStringList.Create;", "L.Add('a');", "PrintLn(IntToStr(L.Count));"});
    EXPECT_TRUE(d->DwsSuggestions().empty());  // nothing before the first check
    d->show();
    WaitReports(1);
    Settle();
    ASSERT_NE(d->DwsProgram(), nullptr);
    d->Editor()->setFocus();
    d->Editor()->setCursorPosition(1, 2);  // after "L."
    const auto members = d->DwsSuggestions();
    bool add = false;
    for (const auto& s : members) add = add || (s.code == "Add" && s.category == pascal::TSymbolKind::Method);
    EXPECT_TRUE(add);
    QTest::keyClick(d->Editor(), Qt::Key_Space, Qt::ControlModifier);
    EXPECT_TRUE(d->Completion()->isVisible());
    d->Completion()->hide();

    d->Editor()->setCursorPosition(1, 6);  // after "L.Add("
    QTest::keyClick(d->Editor(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(d->ShownHint(), "\"S: String;\"");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_TRUE(QToolTip::text().contains("<b>&quot;S: String;&quot;</b>")) << QToolTip::text().toStdString();

    // "(" and a pause opens the hint; the caret in the second line of a longer call
    d->Editor()->setCursorPosition(2, 0);
    QTest::keyClicks(d->Editor(), "Copy(");
    QTest::qWait(900);
    EXPECT_TRUE(d->ShownHint().contains("\"S: String;\",\"Index: Integer;\""))
        << d->ShownHint().toStdString();
    d->reject();
}

// A text of 100,000 lines with unbalanced brackets: the window answers while the checker
// compiles it, the hint scan stays on its line, and closing the window during a check joins
// the checker.
TEST_F(DwsEditorTest, LongTextAndClosingDuringACheck) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100000; ++i)
        lines.push_back(i % 10 == 0 ? "PrintLn((((IntToStr(" + std::to_string(i) + ")))))));" : "var v" + std::to_string(i) + " := " + std::to_string(i) + ";");
    auto d = NewEditor(lines);
    d->show();
    WaitReports(1);
    Settle();
    d->Editor()->setFocus();
    d->Editor()->setCursorPosition(50000, 1000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        QTest::keyClicks(d->Editor(), "x");
        EXPECT_TRUE(d->ParameterHintAtCaret().lines.empty());
        QApplication::processEvents();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // closing while the last keys are being checked
    QTest::keyClicks(d->Editor(), "(");
    ASSERT_NE(d->Checker(), nullptr);
    d->reject();
    EXPECT_EQ(d->Checker(), nullptr);
    d.reset();
    QTest::qWait(100);  // a report queued by the joined checker is dropped with it
}

}  // namespace
}  // namespace tarvik::conf
