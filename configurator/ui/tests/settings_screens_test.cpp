// The five pages of "Общие свойства", "Параметры окружения", the slave protocol, IEC 61850 and OPC
// UA server dialogs under Xvfb, saved to build/screenshots/.
#include <QComboBox>
#include <QTabWidget>
#include <array>
#include <cstdlib>
#include <memory>

#include "configurator/model/settings_rules.h"
#include "configurator/ui/env_dialog.h"
#include "configurator/ui/prop_dialog.h"
#include "configurator/ui/slave_dialogs.h"
#include "configurator/ui/tests/settings_fixture.h"
#include "core/project/project_settings.h"
#include "tests/peers/xvfb.h"

namespace tarvik::conf {
namespace {

// Xvfb for the whole program, before the application is made on it.
class TXvfbEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        xvfb_ = std::make_unique<peers::TXvfb>("1280x1024x24");
        ::setenv("DISPLAY", xvfb_->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }

  private:
    std::unique_ptr<peers::TXvfb> xvfb_;
};
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);

// The five pages of "Общие свойства" and the four other dialogs, under the offscreen platform.
TEST_F(SettingsDialogsTest, Screenshots) {
    OpenWithDialogs();
    d.prop->Load();
    d.prop->show();
    const char* pages[] = {"prop_1_dcom.png", "prop_2_sms.png", "prop_3_database.png", "prop_4_popup.png",
                           "prop_5_theme.png"};
    for (int i = 0; i < 5; ++i) {
        d.prop->Pages()->setCurrentIndex(i);
        QApplication::processEvents();
        Screenshot(d.prop, pages[i]);
    }
    d.prop->hide();
    const std::array<std::pair<QDialog*, const char*>, 4> others = {{{d.environment, "environment.png"},
                                                                     {d.slave, "modbus_slave.png"},
                                                                     {d.iec61850, "iec61850.png"},
                                                                     {d.opcUa, "opc_ua_server.png"}}};
    d.environment->Load();
    Prepare_IEC104_timeouts(core::ProjectSettings());
    d.slave->Load();
    d.iec61850->Load();
    d.opcUa->Load();
    for (const auto& [dlg, name] : others) {
        dlg->show();
        QApplication::processEvents();
        Screenshot(dlg, name);
        dlg->hide();
    }
}

}  // namespace
}  // namespace tarvik::conf
