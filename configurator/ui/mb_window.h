// The Modbus device window TOPCForm ("Настройка протокола ModBus"): the device list with the GSM
// modems below it, the selected device's tags or modem's state, and the commands that add,
// edit and delete devices and modems and copy a device's tags into the main window's tag table.
// Every command is a QAction named after its control; the windows of later commands (test poll,
// CSV files, transparent channels) find theirs with Command() and connect it with SetCommand().
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>

#include "configurator/model/mb_devices.h"

class QAction;
class QListWidget;
class QMenu;
class QSystemTrayIcon;
class QTableWidget;
class QTimer;

namespace tarvik::conf {

class TConfDialogs;
class TMainWindow;
class TParGSMmodem;
class TParamPC6806;

class TOPCForm final : public QDialog {
    Q_OBJECT
  public:
    // Created once at program start: reads Modbus.cfg, Modbus_serv.gsm and cnf.ini of the home
    // folder and says when a file was read only in part.
    TOPCForm(TMainWindow& main, TConfDialogs& dialogs);
    ~TOPCForm() override;

    QAction* Command(const QString& name) const;
    void SetCommand(const QString& name, std::function<void()> handler);

    void Refresh_ListBox();
    void ListBox_Click(int item);
    void Add_PC();
    void Change_DED4();
    void Delete_selected();
    void Export_tags();
    void Add_GSM_modem();

    TModbusDevices& Devices() { return devices_; }
    QListWidget* List() const { return list_; }
    QTableWidget* Grid() const { return grid_; }
    TParamPC6806* DeviceDialog() const { return device_; }
    TParGSMmodem* ModemDialog() const { return modem_; }
    std::int32_t DisplayedDevice() const { return displayedDevice_; }
    std::int32_t DisplayedModem() const { return displayedModem_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    QAction* AddCommand(const char* name, const char* caption);
    void Run(const std::function<void()>& command);  // "Ошибка " and the reason of an exception
    void ShowRows(const std::vector<TGridRow>& rows);
    void SaveFiles();
    void Edit_PC(std::int32_t device);
    void Edit_GSM_modem(std::int32_t modem);
    void Delete_GSM_modem(std::int32_t modem);
    void HideMainForm();
    void RestoreMainForm();

    TMainWindow& main_;
    TConfDialogs& dialogs_;
    TModbusDevices devices_;
    QListWidget* list_ = nullptr;
    QTableWidget* grid_ = nullptr;
    QTimer* modemTimer_ = nullptr;
    TParamPC6806* device_ = nullptr;
    TParGSMmodem* modem_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    std::int32_t displayedDevice_ = 0;
    std::int32_t displayedModem_ = 0;
    bool ShownOnce = false;
};

// Creates the window over the main window and connects the main window's Modbus commands
// ("Настройка протокола Modbus  (приём данных)" and its toolbar button) to show it modally.
// The text of a partly read file is shown once the main window is up.
TOPCForm* InstallModbusWindow(TMainWindow& main);

}  // namespace tarvik::conf
