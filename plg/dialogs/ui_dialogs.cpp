#include "plg/dialogs/ui_dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace tarvik::plg {
namespace {

// "*.csv" as Qt's filter.
QString QtFilter(const std::string& filter) {
    return QString::fromStdString(filter) + " (" + QString::fromStdString(filter) + ")";
}

class TQtUiDialogs final : public TUiDialogs {
  public:
    void Inform(const std::string& text) override {
        QMessageBox::information(QApplication::activeWindow(), QString(), QString::fromStdString(text));
    }
    std::string OpenFileName(const std::string& filter) override {
        return QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(), QtFilter(filter))
            .toStdString();
    }
    std::string SaveFileName(const std::string& filter) override {
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(), QString(), QtFilter(filter))
            .toStdString();
    }
};

TUiDialogs* current = nullptr;

}  // namespace

TUiDialogs& UiDialogs() {
    static TQtUiDialogs qt;
    return current != nullptr ? *current : qt;
}

void SetUiDialogs(TUiDialogs* dialogs) {
    current = dialogs;
}

}  // namespace tarvik::plg
