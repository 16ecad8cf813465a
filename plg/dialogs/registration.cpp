// The device dialogs of plg_anyplug, registered when the library loads. Without a QApplication
// in the host (the server) they show nothing.
#include <QApplication>

#include "plg/dialogs/device_dialogs.h"
#include "plg/dialogs/ui_dialogs.h"

namespace tarvik::plg {
namespace {

bool HasGuiApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

struct TDialogsRegistration {
    TDialogsRegistration() {
        RegisterDeviceDialogs({[] {
                                   if (HasGuiApplication()) AddDeviceInteractive();
                               },
                               [](std::int32_t nom_dev) {
                                   if (HasGuiApplication()) ChangeDeviceInteractive(nom_dev);
                               },
                               [](const std::string& text) {
                                   if (HasGuiApplication()) UiDialogs().Inform(text);
                               }});
    }
} registration;

}  // namespace
}  // namespace tarvik::plg
