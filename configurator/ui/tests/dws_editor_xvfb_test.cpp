// The DWScript editor under Xvfb with its completion list (pictures by category) and then its
// parameter hint open, grabbed from the screen (the list is a window of its own) into
// build/screenshots/.
#include <Qsci/qsciscintilla.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <cstdlib>
#include <memory>

#include "configurator/ui/script_editor_dialog.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "configurator/ui/tests/xvfb_environment.h"

namespace tarvik::conf {
namespace {

using namespace std::chrono_literals;

const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);

class DwsEditorScreens : public ConfGuiTest {
  protected:
    void GrabScreen(QWidget* over, const char* name) {
        std::filesystem::create_directories(TARVIK_SCREENSHOT_DIR);
        const QRect r = over->frameGeometry();
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        EXPECT_TRUE(shot.save(QString::fromStdString((std::filesystem::path(TARVIK_SCREENSHOT_DIR) / name).string())));
    }
};

TEST_F(DwsEditorScreens, CompletionListAndParameterHint) {
    Open();
    TScriptEditorDialog d(TScriptKind::Dws, dialogs, window.get());
    d.SetFields({"t", "", {"var L := TStringList.Create;", "L.Add('a');", "PrintLn(Copy('abc', 1, 2));", ""}, 0, "", true});
    int reports = 0;
    QObject::connect(&d, &TScriptEditorDialog::AutoChecked, [&] { ++reports; });
    d.resize(1000, 600);
    d.move(100, 100);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports > 0; }, 20000));
    d.activateWindow();
    d.Editor()->setFocus();

    d.Editor()->setCursorPosition(1, 2);  // after "L.": the members of TStringList and TStrings
    d.ShowCompletion();
    ASSERT_TRUE(d.Completion()->isVisible());
    EXPECT_TRUE(d.Completion()->Shown().contains(QStringLiteral("Add")))
        << d.Completion()->Shown().join(' ').toStdString();
    QTest::qWait(300);
    GrabScreen(&d, "conf_dws_completion.png");
    d.Completion()->hide();

    d.Editor()->setCursorPosition(2, 22);  // in "Copy('abc', 1, " : the second parameter
    d.ShowParameterHint();
    ASSERT_TRUE(QToolTip::isVisible());
    QTest::qWait(300);
    GrabScreen(&d, "conf_dws_hint.png");
    EXPECT_TRUE(d.ShownHint().contains("\"Index: Integer;\""));
    d.reject();
}

}  // namespace
}  // namespace tarvik::conf
