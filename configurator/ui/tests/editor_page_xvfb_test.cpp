// The editor window under Xvfb on the editor page that the build installs (html/ of the demo
// project): the page opens the scheme's drawing, and the window is saved as
// build/screenshots/tarvikconf_mimic_editor_page.png.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <filesystem>
#include <memory>

#include "configurator/ui/scheme_editor_window.h"
#include "configurator/ui/tests/conf_gui_fixture.h"
#include "core/project/project_file.h"
#include "core/store/store.h"
#include "tests/peers/xvfb.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

class EditorPageXvfbTest : public ConfGuiTest {
  protected:
    void SetUp() override {
        // The X server outlives the application, which is never destroyed.
        static std::unique_ptr<peers::TXvfb> xvfb;
        if (!xvfb) {
            xvfb = std::make_unique<peers::TXvfb>("1600x1000x24");
            ::setenv("DISPLAY", xvfb->Display().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        }
        ConfGuiTest::SetUp();
    }
};

TEST_F(EditorPageXvfbTest, TheEditorWindowShowsTheSchemesDrawing) {
    core::TStore& st = core::Store();
    st.Schemes.resize(2);
    st.Schemes[1].Name_sh = "s1";
    st.Schemes[1].comment = "Насосная";
    st.Schemes[1].x = 900;
    st.Schemes[1].y = 500;
    st.Schemes[1].BackGroundColor = "#F4F8FF";
    st.Schemes[1].SVG = {
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="900" height="500" viewBox="0 0 900 500">)",
        R"(<rect id="Nasos_on" x="40" y="40" width="160" height="80" style="fill: #00b000; stroke: #000000; stroke-width: 2; opacity: 1;"/>)",
        R"(<circle cx="320" cy="80" r="40" style="fill: #ffd000; stroke: #000000; stroke-width: 2; opacity: 1;"/>)",
        R"(<text x="40" y="200" style="font-size: 32px; fill: #000000;">Насосная {{val.T1}}</text>)",
        R"(</svg>)",
    };
    st.Scheme_count = st.Scheme_file_count = 1;
    ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
    st.Reset();
    fs::copy(fs::path(TARVIK_DEMO_DIR) / "html", home / "html", fs::copy_options::recursive);
    ASSERT_TRUE(fs::exists(home / "html" / "js" / "fabric.min.js")) << "the build installs the editor page";

    Open();
    window->ShowPage(TMainWindow::kPageSchemes);
    window->List(TMainWindow::kPageSchemes)->setCurrentRow(0);
    const fs::path shot = fs::path(TARVIK_SCREENSHOT_DIR) / "tarvikconf_mimic_editor_page.png";
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    int objects = -1;
    QTimer::singleShot(0, [&] {
        QWidget* modal = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (modal = QApplication::activeModalWidget()) != nullptr; }, 30000));
        auto* editor = qobject_cast<TSchemeEditorWindow*>(modal);
        ASSERT_NE(editor, nullptr);
        editor->resize(1500, 900);
        const auto loaded = [&] {
            editor->View()->page()->runJavaScript(
                QStringLiteral("typeof Editor === 'object' && Editor.loaded ? canvas.getObjects().length : -1"),
                [&](const QVariant& v) { objects = v.toInt(); });
            QTest::qWait(100);
            return objects > 0;
        };
        EXPECT_TRUE(QTest::qWaitFor(loaded, 60000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor));
        QTest::qWait(500);  // the canvas paints
        EXPECT_TRUE(editor->screen()->grabWindow(editor->winId()).save(QString::fromStdString(shot.string())));
        dialogs.answers = {TAnswer::No};
        editor->reject();
    });
    window->Command(QStringLiteral("N33"))->trigger();
    EXPECT_EQ(objects, 3);
    EXPECT_TRUE(fs::exists(shot));
}

}  // namespace
}  // namespace tarvik::conf
