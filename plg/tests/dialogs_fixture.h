// The device dialogs driven through their widgets: the QApplication (offscreen unless a test
// names another platform), a hook on the next modal dialog, scripted message boxes and file
// choices, and the editing exports as the configurator calls them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "links/plugin_api.h"
#include "platform/rtl/text.h"
#include "plg/dialogs/ui_dialogs.h"
#include "plg/frame/frame.h"
#include "tests/peers/qt_modal.h"

extern "C" {
std::int32_t _Initdll(const char16_t*);
std::int32_t _LoadConfigFromStr(const char16_t*);
std::int32_t _SaveConfigToString(char16_t**);
std::int32_t _AddDev();
std::int32_t _ChangeDev(std::int32_t);
std::int32_t _CopyDev(std::int32_t);
std::int32_t _DeleteDev(std::int32_t);
}

namespace tarvik::plg::test {

namespace fs = std::filesystem;

inline QApplication& App(const char* platform = "offscreen") {
    static int argc = 1;
    static char name[] = "plg_dialogs_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

using peers::OnModal;

class TScriptedUiDialogs final : public TUiDialogs {
  public:
    void Inform(const std::string& text) override { informed.push_back(text); }
    std::string OpenFileName(const std::string&) override { return open; }
    std::string SaveFileName(const std::string&) override { return save; }
    std::vector<std::string> informed;
    std::string open, save;
};

inline std::string SavedConfig() {
    std::vector<char16_t> buffer(plg_api::kPlgTextOutUnits);
    char16_t* pointer = buffer.data();
    _SaveConfigToString(&pointer);
    return rtl::Utf16ToUtf8(std::u16string_view(buffer.data(), plg_api::TextOutLength(buffer.data(), buffer.size())));
}

inline void LoadConfig(const std::string& text) {
    _LoadConfigFromStr(rtl::Utf8ToUtf16(text).c_str());
}

class DialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        folder_ = fs::temp_directory_path() / ("tarvik_plg_dialogs_" + std::to_string(::getpid()) + "_" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        PlgModule().Reset();
        SetUiDialogs(&dialogs_);
        _Initdll(rtl::Utf8ToUtf16(folder_.string() + "/").c_str());
    }
    void TearDown() override {
        SetUiDialogs(nullptr);
        PlgModule().Reset();
        if (!HasFailure()) fs::remove_all(folder_);
    }
    fs::path folder_;
    TScriptedUiDialogs dialogs_;
};

}  // namespace tarvik::plg::test
