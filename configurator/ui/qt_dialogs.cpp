#include "configurator/ui/qt_dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace tarvik::conf {

TAnswer TQtDialogs::Ask(const std::string& text, bool withCancel) {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (withCancel) buttons |= QMessageBox::Cancel;
    const auto answer = QMessageBox::information(parent_, QString(), QString::fromStdString(text), buttons);
    if (answer == QMessageBox::Yes) return TAnswer::Yes;
    if (answer == QMessageBox::No) return TAnswer::No;
    return TAnswer::Cancel;
}

void TQtDialogs::Inform(const std::string& text) {
    QMessageBox::information(parent_, QString(), QString::fromStdString(text));
}

void TQtDialogs::Error(const std::string& text) {
    QMessageBox::warning(parent_, QString(), QString::fromStdString(text));
}

std::string TQtDialogs::SaveFileName(const std::string& filter, const std::string& proposed) {
    return QFileDialog::getSaveFileName(parent_, QString(), QString::fromStdString(proposed),
                                        QString::fromStdString(filter))
        .toStdString();
}

std::string TQtDialogs::OpenFileName(const std::string& filter, const std::string& folder) {
    return QFileDialog::getOpenFileName(parent_, QString(), QString::fromStdString(folder), QString::fromStdString(filter))
        .toStdString();
}

void TQtDialogs::StartDetached(const std::string& path) {
    const QString file = QString::fromStdString(path);
    if (file.endsWith(QStringLiteral(".sh"))) {
        if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {file})) Error("Ошибка запуска " + path);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) Error("Не удалось открыть " + path);
}

}  // namespace tarvik::conf
