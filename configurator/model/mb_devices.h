// The Modbus device window's work on the Modbus master's device model (modbus/model.h): its
// list lines (devices, then the GSM modems), its grid rows, adding, editing and deleting devices
// and modems, the copy of a device's tags into the tag table, the fields of the device
// parameters dialog with their checks and the two keys of cnf.ini it writes, and the saves of
// Modbus.cfg and Modbus_serv.gsm through modbus/'s one reader and writer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "modbus/model.h"

namespace tarvik::conf {

class TConfDialogs;
class TTagGrid;

using TGridRow = std::array<std::string, 8>;

// The device parameters dialog's controls, as texts where the dialog holds an editable list.
struct TDeviceParams {
    std::string Name;
    std::string Port;
    std::string Skorost = "9600";
    std::string EON = "N";
    std::string KolBit = "8";
    std::string OneOrTwo = "1";
    std::int32_t AdressOfUstr = 1;
    std::int32_t Timeout_Vosstan_Svyaz = 0;
    std::string Phone;
    std::int32_t RTU_TCP = 0;  // list index
    std::int32_t PortTCP = 502;
    std::string IP_adress;
    std::int32_t Type_device = 0;  // list index
    bool Download_oscill = false;
    std::string pwd_bzp;
    bool tcp_client_mode = false;
    // The shared settings of every device.
    std::int32_t MBtimout = 0;
    std::int32_t povtornZapros = 0;
    bool Save_Obmen_v_File = false;
};

// The port list of the dialog: "\\.\COM1".."\\.\COM38", or "/dev/ttyS0".."/dev/ttyS30" on the
// Linux target. Any other text typed into it is kept as the port (a device path).
std::vector<std::string> Device_port_list(bool linuxTarget);

// The OK button of the dialog: the warning to show ("Неверный IP-адрес" or ""), the shared
// retry count and exchange-log switch taken, and their two keys written into cnf.ini of `home`
// (every other key stays as the file holds it). Throws when cnf.ini cannot be written.
std::string Device_dialog_ok(const std::filesystem::path& home, const TDeviceParams& params,
                             modbus::TModbusTables& t = modbus::MB());

// The speed texts of a GSM gateway's port, index = Skorost_Porta_merc228.
extern const std::vector<std::string> kGsmPortSpeeds;
// The modem dialog's start for a new modem: port "\\.\COM1", initialisation "71,0,1", speed
// "9600", the time-outs of a fresh dialog.
modbus::TGSMmodem New_GSM_modem();

// The list item of the window: a device, a modem or a line of neither.
struct TListItem {
    enum TKind { None, Device, Modem } kind = None;
    std::int32_t number = 0;
};

class TModbusDevices {
  public:
    explicit TModbusDevices(std::filesystem::path home, modbus::TModbusTables& t = modbus::MB());

    // The window's creation: reads Modbus.cfg and Modbus_serv.gsm of the home folder and the
    // keys "Povtor_Zapros" and "Save_Obmen_v_File" of cnf.ini, fills the modem set-up commands
    // and marks the value slots not yet polled. The text to show when a file was read only in
    // part ("" otherwise); the first save then asks before it replaces the files.
    std::string Load();

    std::vector<std::string> ListLines() const;
    TListItem ItemAt(int index) const;  // index from 0
    // The grid of a device: headings, the "Alarm" row, one row per tag.
    std::vector<TGridRow> DeviceRows(std::int32_t device) const;
    // The grid of a modem: 12 rows, labels in column 1, values in column 3.
    std::vector<TGridRow> ModemRows(std::int32_t modem) const;

    // Add_PC: the number of the slot prepared for the dialog, 0 when the list is full (the
    // caller shows "много устройств").
    std::int32_t PrepareNewDevice();
    // After OK of the dialog: checks first, then stores; the message naming a field that is no
    // number ("" when stored). Nothing is stored when the check fails.
    std::string AddDevice(const TDeviceParams& params);
    std::string EditDevice(std::int32_t device, const TDeviceParams& params);
    TDeviceParams ParamsOf(std::int32_t device) const;
    // Delete_PC after the Yes: the last device takes the place of `device`.
    void DeleteDevice(std::int32_t device);

    // The modem dialog's results; AddModem returns false when 20 modems exist already.
    bool AddModem(const modbus::TGSMmodem& modem);
    void EditModem(std::int32_t modem, const modbus::TGSMmodem& values);
    static const char* TooManyModems();

    // "Экспрорт всех тэгов в таблицу": one row per tag of the device appended to `grid`; the count.
    std::int32_t ExportTags(std::int32_t device, TTagGrid& grid) const;

    // Saves Modbus.cfg and Modbus_serv.gsm. After a partial read the first save asks first (No:
    // nothing is written). A refused or failed write is shown as "Ошибка " and the reason. True
    // when both were written.
    bool SaveFiles(TConfDialogs& dialogs);

    modbus::TModbusTables& Tables() { return t_; }
    const std::filesystem::path& Home() const { return home_; }
    bool AskBeforeReplace() const { return askBeforeReplace_; }

  private:
    std::string Store(std::int32_t device, const TDeviceParams& params, bool isNew);

    std::filesystem::path home_;
    modbus::TModbusTables& t_;
    bool askBeforeReplace_ = false;
};

}  // namespace tarvik::conf
