// "Считать конфигурацию из устройства" and "Записать конфигурацию в устройство": the dialog
// Tdlg_upload_conf (address, port, masked password, the hidden login) and the commands of the
// main window that run the project exchange with a server.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>
#include <memory>

#include "configurator/model/project_exchange.h"

class QLineEdit;
class QSpinBox;

namespace tarvik::conf {

class TMainWindow;
class TOPCForm;

class Tdlg_upload_conf final : public QDialog {
    Q_OBJECT
  public:
    explicit Tdlg_upload_conf(QWidget* parent);
    void Show(const std::string& caption, const TExchangeSettings& settings, const std::string& password);
    void Take(TExchangeSettings& settings, std::string& password) const;

  private:
    QLineEdit* address_ = nullptr;
    QSpinBox* port_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLineEdit* login_ = nullptr;
};

class TExchangeCommands final : public QObject {
    Q_OBJECT
  public:
    // `modbus` may be null: the device list is then read into the Modbus tables only.
    TExchangeCommands(TMainWindow& window, TOPCForm* modbus);

    // Shows the dialog modally; true on OK. Tests replace it to fill the dialog.
    std::function<bool(Tdlg_upload_conf&)> ExecDialog;

    void Read();
    void Write();  // saves with the restart question first
    Tdlg_upload_conf& Dialog() { return *dialog_; }

  private:
    void Reread();

    TMainWindow& window_;
    TOPCForm* modbus_;
    Tdlg_upload_conf* dialog_;
    TProjectExchange exchange_;
};

// Connects the toolbar buttons and the "Файл" menu items of the exchange.
TExchangeCommands* InstallProjectExchange(TMainWindow& window, TOPCForm* modbus);

}  // namespace tarvik::conf
