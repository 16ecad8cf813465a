// Small helpers of the configurator's windows: texts between UTF-8 and Qt, named widgets, spin
// boxes, the OK and Cancel row, commands whose exceptions are shown.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QObject>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/error_log.h"

namespace tarvik::conf {

inline QString U8(const char* text) { return QString::fromUtf8(text); }
inline QString U8(const std::string& text) { return QString::fromStdString(text); }

inline QStringList Items(const std::vector<std::string>& texts) {
    QStringList out;
    for (const std::string& t : texts) out << QString::fromStdString(t);
    return out;
}

template <class W>
W* Named(W* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QSpinBox* Spin(QWidget* parent, const char* name, int min, int max, int value) {
    auto* spin = Named(new QSpinBox(parent), name);
    spin->setRange(min, max);
    spin->setValue(value);
    return spin;
}

// "OK" and "Cancel", closing the dialog with their results.
inline QDialogButtonBox* OkCancel(QDialog* dlg) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    return buttons;
}

// Runs a command of a window; an exception it throws is logged to error_ce.log and shown as
// "Ошибка " and its reason, and the window goes on.
inline void RunCommand(TConfDialogs& dialogs, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        LogUnhandledException(e.what(), ExceptionClassName(e));
        dialogs.Error(std::string("Ошибка ") + e.what());
    }
}

}  // namespace tarvik::conf
