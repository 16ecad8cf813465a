// The tag picker offscreen, called through opcpick.so as the configurator calls it, against the
// simulation server registered in this process.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/opcda/registry.h"
#include "tools/opcpick/tests/pick_call.h"

namespace tarvik::opcpick::test {
namespace {

QStringList ChildTexts(QTreeWidgetItem* node) {
    QStringList texts;
    for (int i = 0; node && i < node->childCount(); ++i) texts << node->child(i)->text(0);
    return texts;
}

QStringList ListTexts(QListWidget* list) {
    QStringList texts;
    for (int i = 0; list && i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

QTreeWidgetItem* Node(QTreeWidgetItem* parent, const QString& text) {
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text) return parent->child(i);
    return nullptr;
}

void ClickNode(QTreeWidget* tree, QTreeWidgetItem* node) {
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
}

void ClickLeaf(QListWidget* list, const QString& text) {
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
}

// Waits until the server's tree is shown.
QTreeWidgetItem* WaitForRoot() {
    QTreeWidget* tree = Child<QTreeWidget>("TreeView1");
    if (!tree || !QTest::qWaitFor([&] { return tree->topLevelItemCount() > 0; }, 60000)) return nullptr;
    return tree->topLevelItem(0);
}

class PickerTest : public ::testing::Test {
  protected:
    void SetUp() override { App(); }
    void TearDown() override { opcda::ClearServerRegistry(); }
    std::shared_ptr<opcda::TSimServer> sim = RegisterSimServer();
};

TEST_F(PickerTest, TheTreeShowsTheBranchesAndTheSecondClickedLeafIsPicked) {
    QString caption, state, version, vendor, server, labelTag;
    QStringList rootChildren, plantChildren, rootLeaves, line1Leaves;
    const std::u16string picked = PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
        QTreeWidgetItem* root = WaitForRoot();
        ASSERT_NE(root, nullptr);
        QTreeWidget* tree = Child<QTreeWidget>("TreeView1");
        QListWidget* list = Child<QListWidget>("ListBox1");
        caption = QApplication::activeModalWidget()->windowTitle();
        EXPECT_EQ(root->text(0), "Root");
        EXPECT_TRUE(root->isExpanded());
        EXPECT_EQ(tree->currentItem(), root);
        rootChildren = ChildTexts(root);
        plantChildren = ChildTexts(Node(root, "Plant"));
        rootLeaves = ListTexts(list);  // the selected root's leaves
        server = Child<QLabel>("LServer")->text();
        state = Child<QLabel>("LState")->text();
        version = Child<QLabel>("LVersion")->text();
        vendor = Child<QLabel>("LInfo")->text();

        QTreeWidgetItem* plant = Node(root, "Plant");
        ASSERT_NE(plant, nullptr);
        plant->setExpanded(true);
        ClickNode(tree, Node(plant, "Line1"));
        line1Leaves = ListTexts(list);
        ClickLeaf(list, "Plant.Line1.Speed");
        ClickLeaf(list, "Plant.Line1.Temperature");
        labelTag = Child<QLabel>("Label_tag")->text();
        QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
    });
    EXPECT_EQ(picked, u"Plant.Line1.Temperature");
    EXPECT_EQ(caption, QString::fromUtf8("Выбор ОРС-тэга. ОРС-сервер Tarvik.Sim.1"));
    EXPECT_EQ(rootChildren, (QStringList{"Plant", "Random"}));
    EXPECT_EQ(plantChildren, (QStringList{"Line1", "Line2"}));
    EXPECT_EQ(rootLeaves, (QStringList{"Status"}));
    EXPECT_EQ(line1Leaves, (QStringList{"Plant.Line1.Speed", "Plant.Line1.Temperature"}));
    EXPECT_EQ(labelTag, "Plant.Line1.Temperature");
    EXPECT_EQ(server, "Tarvik.Sim.1");
    EXPECT_EQ(state, "Running");
    EXPECT_EQ(version, "1.0.0  Tarvik simulation OPC DA server");
    EXPECT_EQ(vendor, "Tarvik");
}

TEST_F(PickerTest, ClosingOtherwiseOrChoosingWithoutAClickReturnsAnEmptyText) {
    EXPECT_EQ(PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
                  ASSERT_NE(WaitForRoot(), nullptr);
                  ClickLeaf(Child<QListWidget>("ListBox1"), "Status");
                  QApplication::activeModalWidget()->close();  // the window's close button
              }),
              u"");
    EXPECT_EQ(PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
                  ASSERT_NE(WaitForRoot(), nullptr);
                  QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
              }),
              u"");
}

TEST_F(PickerTest, AnEmptyProgIdIsToldAndReturnsEmpty) {
    QString text;
    bool isMessage = false;
    EXPECT_EQ(PickThroughLibrary(u"", u"", [&] {
                  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                  isMessage = box != nullptr;
                  if (box) text = box->text();
              }),
              u"");
    EXPECT_TRUE(isMessage);
    EXPECT_EQ(text, QString::fromUtf8("Не выбран ОРС-сервер!"));
}

TEST_F(PickerTest, AnotherComputerOrAnUnknownServerLeavesTheTreeEmptyAndTheDialogClosable) {
    for (const auto& [server, computer] : {std::pair{u"Tarvik.Sim.1", u"PLANT2"}, std::pair{u"No.Such.1", u""}}) {
        int nodes = -1;
        QString state, info;
        EXPECT_EQ(PickThroughLibrary(server, computer, [&] {
                      QLabel* label = Child<QLabel>("LState");
                      ASSERT_NE(label, nullptr);
                      (void)QTest::qWaitFor([&] { return !label->text().isEmpty(); }, 60000);
                      nodes = Child<QTreeWidget>("TreeView1")->topLevelItemCount();
                      state = label->text();
                      info = Child<QLabel>("LInfo")->text();
                      QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
                  }),
                  u"");
        EXPECT_EQ(nodes, 0);
        EXPECT_EQ(state, QString::fromUtf8("Нет связи"));
        EXPECT_TRUE(info.contains(QString::fromStdU16String(server))) << info.toStdString();
    }
}

TEST_F(PickerTest, TheServerListFillsAtItsFirstOpeningOnly) {
    QStringList first, second;
    QString kept;
    PickThroughLibrary(u"Tarvik.Sim.1", u"", [&] {
        auto* combo = Child<QComboBox>("ServerCombo");
        ASSERT_NE(combo, nullptr);
        EXPECT_EQ(combo->count(), 0);
        opcda::RegisterServerClass("", {{0x5A11E001}, "Other.Sim.1", "Other", "", {opcda::CATID_OPCDAServer20}, {}});
        combo->showPopup();
        for (int i = 0; i < combo->count(); ++i) first << combo->itemText(i);
        kept = combo->currentText();
        combo->hidePopup();
        opcda::RegisterServerClass("", {{0x5A11E002}, "Late.Sim.1", "Late", "", {opcda::CATID_OPCDAServer30}, {}});
        combo->showPopup();
        for (int i = 0; i < combo->count(); ++i) second << combo->itemText(i);
        combo->hidePopup();
    });
    EXPECT_EQ(first, (QStringList{"Other.Sim.1", "Tarvik.Sim.1"}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(kept, "Tarvik.Sim.1");
}

}  // namespace
}  // namespace tarvik::opcpick::test
