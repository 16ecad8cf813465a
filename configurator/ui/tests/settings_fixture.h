// The settings dialogs offscreen or under Xvfb: the main window with the dialogs installed, its
// commands run with the modal dialog they open driven by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>

#include "configurator/ui/main_window.h"
#include "configurator/ui/settings_commands.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/tests/conf_gui_fixture.h"

namespace tarvik::conf {

template <class W>
W* Find(QWidget* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class SettingsDialogsTest : public ConfGuiTest {
  protected:
    // Opens the window with the settings dialogs installed.
    void OpenWithDialogs() {
        Open();
        d = InstallSettingsDialogs(*window);
    }
    // Triggers a command whose dialog is modal: `fill` runs on the open dialog, which then closes
    // with OK (`ok`) or Cancel. A dialog still open afterwards (OK refused) is closed.
    void Run(const char* command, const std::function<void(QDialog*)>& fill, bool ok = true) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 20000);
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            ran = true;
            fill(dlg);
            if (ok)
                dlg->accept();
            else
                dlg->reject();
            if (dlg->isVisible()) {
                refused = true;
                dlg->done(QDialog::Rejected);
            }
        });
        window->Command(QString::fromLatin1(command))->trigger();
        EXPECT_TRUE(ran) << command;
    }
    void SetRow(int row, std::map<int, QString> cells) {
        TTagTableModel* m = window->TagModel();
        for (const auto& [col, text] : cells) m->setData(m->index(row - 1, col), text, Qt::EditRole);
    }

    TSettingsDialogs d;
    bool refused = false;
};

}  // namespace tarvik::conf
