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
#include <map>
#include <memory>
#include <random>

#include "configurator/model/mb_devices.h"
#include "configurator/model/reserv.h"
#include "configurator/model/test_poll.h"
#include "modbus/poll_host.h"

class QAction;
class QLabel;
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
class TQtMainLoop;
class TReservServer;

class TOPCForm final : public QDialog, public modbus::TPollHost {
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

    // The test poll: "Начать опрос" inverts the flag, then Begin_Opros asks and starts, or stops.
    void Begin_Opros();
    void Enable_Buttons(bool enabled);
    bool Polling() const { return Opros_is_Work; }
    TTestPoll& TestPoll() { return poll_; }
    // TPollHost: group reads and channel answers of the poll threads, on this thread.
    void Out_To_OPC_ce6850(const modbus::TGroupReadResult& result, std::string_view text) override;
    void Out_To_String_thread(std::int32_t threadNumber, const modbus::TBytes& text) override;
    // The value columns of the displayed device (OutStingGrig_reg).
    void OutStingGrig_reg();

    // Device files: export (one with the file dialog, or all into one file), import over the
    // selected device or as a new one (from a template of "Shablon"), copy of a device.
    void Save_One_device_to_file(std::int32_t device);
    void Save_All_device_to_file();
    void Load_One_device_from_file(std::int32_t device, bool isNew, bool fromTemplate);
    void Make_Copy_Dev(std::int32_t device);
    void Edit_Prozr_channels();

    // The redundancy link (its menu is hidden, its socket is opened only by Reserv().Listen).
    TReservLink& ReservLink() { return *reservLink_; }
    TReservServer& Reserv() { return *reserv_; }
    // The hidden menu's items: the settings (reserv.ini read, and written on OK) and the state.
    void Show_reserv_settings();
    void Show_reserv_sost();

    TModbusDevices& Devices() { return devices_; }
    QListWidget* List() const { return list_; }
    QTableWidget* Grid() const { return grid_; }
    TParamPC6806* DeviceDialog() const { return device_; }
    TParGSMmodem* ModemDialog() const { return modem_; }
    std::int32_t DisplayedDevice() const { return displayedDevice_; }
    std::int32_t DisplayedModem() const { return displayedModem_; }

  protected:
    void changeEvent(QEvent* event) override;
    void done(int result) override;  // closing stops a running test poll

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
    void Tick();  // the 500 ms timer
    std::int32_t SelectedDevice() const;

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
    bool Opros_is_Work = false;
    TTestPoll poll_;
    TQtMainLoop* loop_ = nullptr;
    QTimer* writeTimer_ = nullptr;
    QLabel* bufferLabel_ = nullptr;
    std::unique_ptr<TReservLink> reservLink_;
    TReservServer* reserv_ = nullptr;
    bool reservShown_ = false;  // redundancy counts as off until the settings window was opened
    std::map<std::int32_t, modbus::TBytes> threadLines_;  // the last exchange line of each thread
    std::mt19937 random_{std::random_device{}()};
};

// Creates the window over the main window and connects the main window's Modbus commands
// ("Настройка протокола Modbus  (приём данных)" and its toolbar button) to show it modally.
// The text of a partly read file is shown once the main window is up.
TOPCForm* InstallModbusWindow(TMainWindow& main);

}  // namespace tarvik::conf
