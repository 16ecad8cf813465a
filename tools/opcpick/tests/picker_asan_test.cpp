// Twenty load, pick and unload rounds of opcpick.so in one process, the program and the library
// under AddressSanitizer: each pick works, and after each unload the library is gone from the
// process and has left no window behind.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>
#include <string>

#include "platform/opcda/registry.h"
#include "tools/opcpick/tests/pick_call.h"

namespace tarvik::opcpick::test {
namespace {

// Fontconfig keeps its caches to the end of the process: not the picker's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

bool LibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/opcpick.so") != std::string::npos) return true;
    return false;
}

TEST(PickerRoundsTest, TwentyRoundsPickAndUnloadCleanly) {
    App();
    auto sim = RegisterSimServer();
    int objects = -1;  // Qt's own objects of the application, made on the first round
    for (int round = 1; round <= 20; ++round) {
        const std::u16string picked = PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
            auto* tree = Child<QTreeWidget>("TreeView1");
            auto* list = Child<QListWidget>("ListBox1");
            ASSERT_TRUE(tree && list);
            ASSERT_TRUE(QTest::qWaitFor([&] { return tree->topLevelItemCount() > 0; }, 60000));
            tree->setCurrentItem(tree->topLevelItem(0)->child(1));  // Random
            list->setCurrentRow(round % 3);
            QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
        });
        const char16_t* expected[] = {u"Random.Int1", u"Random.Int2", u"Random.Real8"};
        ASSERT_EQ(picked, expected[round % 3]) << "round " << round;
        ASSERT_FALSE(LibraryMapped()) << "round " << round;
        QApplication::processEvents();
        ASSERT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "round " << round;
        if (round == 1) objects = static_cast<int>(qApp->children().size());
        QStringList kinds;
        for (const QObject* o : qApp->children()) kinds << o->metaObject()->className();
        ASSERT_EQ(static_cast<int>(qApp->children().size()), objects) << "round " << round << ": "
                                                                       << kinds.join(",").toStdString();
    }
    opcda::ClearServerRegistry();
}

}  // namespace
}  // namespace tarvik::opcpick::test
