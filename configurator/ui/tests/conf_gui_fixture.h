// The main window offscreen on a fresh home folder: the application, the scripted questions, the
// window's start and stop, screenshots into build/screenshots/.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "configurator/model/conf_state.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/tests/offscreen_app.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "tests/peers/free_port.h"

namespace tarvik::conf {

class ConfGuiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        home = std::filesystem::temp_directory_path() /
               ("tarvik_confgui_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        std::ofstream(home / "f.ini") << "[first]\r\nfirst=0\r\n";
    }
    void TearDown() override {
        window.reset();
        StopConfigurator();
        if (!HasFailure()) std::filesystem::remove_all(home);
    }
    // Starts the configurator on the home folder and shows its window; the mimic editor's server
    // takes `editorPort` (a free one when 0).
    void Open(int editorPort = 0) {
        window.reset();
        StopConfigurator();
        damage = StartConfigurator(home);
        ConfState().Editor_port = editorPort != 0 ? editorPort : peers::FreeLoopbackPort();
        window = std::make_unique<TMainWindow>(dialogs);
        window->resize(1400, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // main.gpr of the home folder with only the operators' web server on `webPort`; true when written.
    bool WriteWebProject(int webPort) {
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort;
        const bool written = core::WriteProjectFileAt(home / "main.gpr", false);
        ps.Reset();
        return written;
    }
    void Screenshot(QWidget* widget, const char* name) {
        std::filesystem::create_directories(TARVIK_SCREENSHOT_DIR);
        EXPECT_TRUE(widget->grab().save(
            QString::fromStdString((std::filesystem::path(TARVIK_SCREENSHOT_DIR) / name).string())));
    }
    void Screenshot(const char* name) { Screenshot(window.get(), name); }

    std::filesystem::path home;
    std::string damage;
    TScriptedDialogs dialogs;
    std::unique_ptr<TMainWindow> window;
};

}  // namespace tarvik::conf
