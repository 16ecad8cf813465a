// The tag picker under Xvfb with a branch open, saved as build/screenshots/opcpick_branch.png.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTreeWidget>
#include <filesystem>

#include "platform/opcda/registry.h"
#include "tests/peers/xvfb.h"
#include "tools/opcpick/tests/pick_call.h"

namespace tarvik::opcpick::test {
namespace {

TEST(PickerXvfbTest, ABranchOpenWithItsLeavesAndAPick) {
    peers::TXvfb xvfb;
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    App("xcb");
    auto sim = RegisterSimServer();
    const std::filesystem::path shot = std::filesystem::path(TARVIK_SCREENSHOT_DIR) / "opcpick_branch.png";
    std::filesystem::create_directories(shot.parent_path());
    std::filesystem::remove(shot);
    int leaves = 0;
    PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
        auto* tree = Child<QTreeWidget>("TreeView1");
        auto* list = Child<QListWidget>("ListBox1");
        ASSERT_TRUE(tree && list);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() > 0; }, 60000));
        QTreeWidgetItem* plant = tree->topLevelItem(0)->child(0);
        plant->setExpanded(true);
        tree->setCurrentItem(plant->child(0));  // Line1
        plant->child(0)->setExpanded(true);
        list->setCurrentRow(1);
        leaves = list->count();
        QWidget* form = QApplication::activeModalWidget();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        QTest::qWait(200);  // let the window paint once more before it is taken
        EXPECT_TRUE(form->screen()->grabWindow(form->winId()).save(QString::fromStdString(shot.string())));
    });
    EXPECT_EQ(leaves, 2);
    EXPECT_TRUE(std::filesystem::exists(shot));
    opcda::ClearServerRegistry();
}

}  // namespace
}  // namespace tarvik::opcpick::test
