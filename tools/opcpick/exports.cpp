// opcpick.so: the OPC DA tag picker that the configurator loads by name for each pick. One
// export, EditOPCConnection; its dialog runs in the host's QApplication.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <string>

#include "tools/opcpick/picker_form.h"

namespace {

// PickedItemId as the caller gets it: owned by the library until the next call or the unload.
std::u16string gResult;

QString FromUtf16(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

}  // namespace

// server: the ProgID of the OPC DA server; computer: its computer, "" for this one. The result
// is the item ID picked, "" when none was.
extern "C" __attribute__((visibility("default"))) const char16_t* EditOPCConnection(const char16_t* server,
                                                                                  const char16_t* computer) {
    gResult.clear();
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "opcpick: EditOPCConnection needs the caller's QApplication\n");
        return gResult.c_str();
    }
    const QString progId = FromUtf16(server);
    tarvik::opcpick::TPickerForm form(progId, FromUtf16(computer));
    if (progId.isEmpty()) {
        QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(),
                        QString::fromUtf8("Не выбран ОРС-сервер!"), QMessageBox::Ok);
        box.exec();
        return gResult.c_str();
    }
    form.Connect();
    if (form.exec() == QDialog::Accepted) gResult = form.PickedItemId().toStdU16String();
    return gResult.c_str();
}
