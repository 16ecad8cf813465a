#include "configurator/model/mb_devices.h"

#include <algorithm>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_names.h"
#include "configurator/model/tag_grid.h"
#include "modbus/gsm_list.h"
#include "modbus/modbus_cfg.h"
#include "platform/inifile.h"
#include "platform/rtl/numbers.h"
#include "platform/rtl/text.h"

namespace tarvik::conf {

using modbus::TGSMmodem;
using modbus::TModBus_dev;
using modbus::TModbusTables;

namespace {

constexpr std::int32_t kNewDeviceGroupSlots = 42;  // groups 1..41 of a new device
constexpr std::int32_t kNotPolledSlots = 5000;      // value slots marked "not yet polled"
constexpr std::int32_t kNotPolledQuality = 5;
constexpr int kModemStateRows = 12;
const char* const kAtSetUp[] = {"ATE1", "AT&W", "ATZ", "AT+CBST=", "AT&D2", "ATS7=60"};

// A number of the dialog's editable lists; the message naming the field when it is none.
std::string NumberOf(const std::string& text, const char* field, std::int32_t& value) {
    if (rtl::TryStrToInt(text, value)) return {};
    return std::string("Ошибка: поле \"") + field + "\" должно быть числом, а не \"" + text +
           "\". Устройство не сохранено.";
}

}  // namespace

const std::vector<std::string> kGsmPortSpeeds = {"зарезервировано", "300",   "600",   "1200",  "2400",  "4800",
                                                  "9600",            "14400", "28800", "38400", "57600", "115200"};

TGSMmodem New_GSM_modem() {
    TGSMmodem m;
    m.ComPort = "\\\\.\\COM1";
    m.Stroka_inicializacii = "71,0,1";
    m.Skorost_Porta_merc228 = 6;
    m.NomerPortaMerc228 = 1;
    return m;
}

std::vector<std::string> Device_port_list(bool linuxTarget) {
    std::vector<std::string> ports;
    if (linuxTarget)
        for (int n = 0; n <= 30; ++n) ports.push_back("/dev/ttyS" + std::to_string(n));
    else
        for (int n = 1; n <= 38; ++n) ports.push_back("\\\\.\\COM" + std::to_string(n));
    return ports;
}

std::string Device_dialog_ok(const std::filesystem::path& home, const TDeviceParams& params, TModbusTables& t) {
    std::string warning;
    const bool overTcp = params.RTU_TCP == modbus::kModbusTcp || params.RTU_TCP == modbus::kRtuOverTcp;
    if (overTcp && rtl::Length(params.IP_adress) < 3 && !params.tcp_client_mode) warning = "Неверный IP-адрес";
    t.povtornZapros = params.povtornZapros;
    t.Save_Obmen_v_File = params.Save_Obmen_v_File;
    // Only the dialog's two keys: the other settings of the file stay as they are.
    plat::TIniFile ini(home / "cnf.ini");
    ini.WriteInteger("Povtor_Zapros", "Povtor_Zapros", params.povtornZapros);
    ini.WriteBool("Save_Obmen_v_File", "Save_Obmen_v_File", params.Save_Obmen_v_File);
    return warning;
}

TModbusDevices::TModbusDevices(std::filesystem::path home, TModbusTables& t) : home_(std::move(home)), t_(t) {}

std::string TModbusDevices::Load() {
    t_.Reset();
    std::string error, stoppedCfg, stoppedGsm;
    modbus::Load_Modbus_cfg(home_ / "Modbus.cfg", t_, &error, &stoppedCfg);
    const bool gsmRead = modbus::Load_GSM_list(home_ / "Modbus_serv.gsm", t_, &stoppedGsm);
    plat::TIniFile ini(home_ / "cnf.ini");
    t_.povtornZapros = ini.ReadInteger("Povtor_Zapros", "Povtor_Zapros", 0);
    t_.Save_Obmen_v_File = ini.ReadBool("Save_Obmen_v_File", "Save_Obmen_v_File", false);
    for (std::int32_t s = 1; s <= kNotPolledSlots && static_cast<std::size_t>(s) < t_.Indent.size(); ++s)
        t_.Indent[static_cast<std::size_t>(s)].Quality = kNotPolledQuality;
    t_.Kol_AT_komandy = 0;
    for (const char* c : kAtSetUp) t_.AT_komandy[static_cast<std::size_t>(++t_.Kol_AT_komandy)] = c;

    std::string message;
    if (!error.empty()) message += "Файл Modbus.cfg не прочитан: " + error + ". ";
    if (!stoppedCfg.empty()) message += "Файл Modbus.cfg прочитан не полностью: чтение остановлено в " + stoppedCfg + ". ";
    if (!gsmRead) message += "Файл Modbus_serv.gsm не прочитан. ";
    if (!stoppedGsm.empty())
        message += "Файл Modbus_serv.gsm прочитан не полностью: чтение остановлено в " + stoppedGsm + ". ";
    if (message.empty()) return {};
    askBeforeReplace_ = true;
    return message + "Открыто то, что прочитано; перед первым сохранением конфигуратор спросит, заменить ли файлы.";
}

std::vector<std::string> TModbusDevices::ListLines() const {
    std::vector<std::string> lines;
    for (std::int32_t i = 1; i <= t_.Kol_ModBus_dev; ++i) lines.push_back(t_.ModBus_dev[static_cast<std::size_t>(i)].Name);
    for (std::string& line : modbus::Show_GSM_modems_in_list(t_)) lines.push_back(std::move(line));
    return lines;
}

TListItem TModbusDevices::ItemAt(int index) const {
    const std::int32_t n = t_.Kol_ModBus_dev;
    if (index >= 0 && index < n) return {TListItem::Device, index + 1};
    if (index >= n + 2 && index - n - 1 <= t_.Kol_GSMmodem) return {TListItem::Modem, index - n - 1};
    return {};
}

std::vector<TGridRow> TModbusDevices::DeviceRows(std::int32_t device) const {
    std::vector<TGridRow> rows;
    rows.push_back({"", "Название", "Регистр", "Описание", "Значение", "Статус", "Номер ошибки", ""});
    rows.push_back({"", "Alarm", "", "Связь с устройством. 1 - нет связи", "", "", "", ""});
    if (device < 1 || device > t_.Kol_ModBus_dev) return rows;
    const TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(device)];
    for (std::int32_t g = 1; g <= d.Kol_Groups_REG_MB && static_cast<std::size_t>(g) < d.Group_of_REG.size(); ++g) {
        const modbus::TREG_MB& group = d.Group_of_REG[static_cast<std::size_t>(g)];
        for (std::int32_t k = 1; k <= std::min(group.Kol_TagS, modbus::kMaxTagsInGroup); ++k)
            rows.push_back({"", group.TagS[k].Name_Tag, std::to_string(group.TagS[k].Nomer_Regist),
                            group.TagS[k].Comment_Tag, "", "", "", ""});
    }
    return rows;
}

std::vector<TGridRow> TModbusDevices::ModemRows(std::int32_t modem) const {
    std::vector<TGridRow> rows(kModemStateRows);
    if (modem > modbus::kMaxGsmModems) return rows;
    const auto state = modbus::GSM_modem_state_rows(t_, modem);
    for (std::size_t r = 0; r < state.size(); ++r) {
        rows[r][1] = state[r].first;
        rows[r][3] = state[r].second;
    }
    return rows;
}

std::int32_t TModbusDevices::PrepareNewDevice() {
    if (t_.Kol_ModBus_dev >= modbus::kMaxDevices) return 0;
    const std::int32_t n = t_.Kol_ModBus_dev + 1;
    TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(n)];
    d = TModBus_dev{};
    d.Group_of_REG.resize(kNewDeviceGroupSlots);
    d.Takt_Oprosa.assign(kNewDeviceGroupSlots, 1);
    return n;
}

std::string TModbusDevices::AddDevice(const TDeviceParams& params) {
    if (t_.Kol_ModBus_dev >= modbus::kMaxDevices) return "много устройств";
    return Store(t_.Kol_ModBus_dev + 1, params, true);
}

std::string TModbusDevices::EditDevice(std::int32_t device, const TDeviceParams& params) {
    if (device < 1 || device > t_.Kol_ModBus_dev) return {};
    return Store(device, params, false);
}

std::string TModbusDevices::Store(std::int32_t n, const TDeviceParams& p, bool isNew) {
    // Every check before the first field is stored: a bad text changes nothing.
    std::int32_t kolBit = 0, stopBits = 0;
    std::string bad = NumberOf(p.KolBit, "Количество бит", kolBit);
    if (bad.empty()) bad = NumberOf(p.OneOrTwo, "Количество стоповых бит", stopBits);
    if (!bad.empty()) return bad;

    if (isNew) t_.Kol_ModBus_dev = n;
    TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(n)];
    d.tcp_client_mode_c = p.tcp_client_mode;
    d.Name = p.Name.empty() ? "Modbus" + std::to_string(n) : p.Name;
    d.Port = p.Port;
    d.skorost = rtl::StrToIntDef(p.Skorost, isNew ? 9600 : 0);
    d.EON = p.EON;
    d.KolBit = kolBit;
    d.OneOrTwo = static_cast<std::uint8_t>(std::clamp(stopBits, 0, 255));
    d.AdressOfUstr = p.AdressOfUstr;
    d.Timeout_Vosstan_Svyaz = p.Timeout_Vosstan_Svyaz;
    t_.NomerTelefona_dev[static_cast<std::size_t>(n)].NomerTelefona = p.Phone;
    d.RTU_TCP = p.tcp_client_mode ? modbus::kRtuOverTcp : p.RTU_TCP;
    d.PortTCP = p.PortTCP;
    d.IP_adress = p.IP_adress;
    d.Type_device = p.Type_device;
    d.Download_oscill = p.Download_oscill;
    d.pwd_bzp = p.pwd_bzp;
    t_.MBtimout = p.MBtimout;
    if (d.Group_of_REG.size() < static_cast<std::size_t>(kNewDeviceGroupSlots))
        d.Group_of_REG.resize(kNewDeviceGroupSlots);
    if (d.Takt_Oprosa.size() < d.Group_of_REG.size()) d.Takt_Oprosa.resize(d.Group_of_REG.size(), 1);
    return {};
}

TDeviceParams TModbusDevices::ParamsOf(std::int32_t device) const {
    TDeviceParams p;
    p.MBtimout = t_.MBtimout;
    p.povtornZapros = t_.povtornZapros;
    p.Save_Obmen_v_File = t_.Save_Obmen_v_File;
    if (device < 1 || device > t_.Kol_ModBus_dev) return p;
    const TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(device)];
    p.Name = d.Name;
    p.Port = d.Port;
    p.Skorost = std::to_string(d.skorost);
    p.EON = d.EON;
    p.KolBit = std::to_string(d.KolBit);
    p.OneOrTwo = std::to_string(d.OneOrTwo);
    p.AdressOfUstr = d.AdressOfUstr;
    p.Timeout_Vosstan_Svyaz = d.Timeout_Vosstan_Svyaz;
    p.Phone = t_.NomerTelefona_dev[static_cast<std::size_t>(device)].NomerTelefona;
    p.RTU_TCP = d.RTU_TCP;
    p.PortTCP = d.PortTCP;
    p.IP_adress = d.IP_adress;
    p.Type_device = d.Type_device;
    p.Download_oscill = d.Download_oscill;
    p.pwd_bzp = d.pwd_bzp;
    p.tcp_client_mode = d.tcp_client_mode_c;
    return p;
}

void TModbusDevices::DeleteDevice(std::int32_t device) {
    const std::int32_t n = t_.Kol_ModBus_dev;
    if (device < 1 || device > n) return;
    if (device != n) {
        t_.ModBus_dev[static_cast<std::size_t>(device)] = t_.ModBus_dev[static_cast<std::size_t>(n)];
        t_.NomerTelefona_dev[static_cast<std::size_t>(device)] = t_.NomerTelefona_dev[static_cast<std::size_t>(n)];
    }
    t_.ModBus_dev[static_cast<std::size_t>(n)].Kol_Groups_REG_MB = 0;
    t_.Kol_ModBus_dev = n - 1;
}

bool TModbusDevices::AddModem(const TGSMmodem& modem) {
    return modbus::Add_GSM_modem(t_, modem) != 0;
}

void TModbusDevices::EditModem(std::int32_t modem, const TGSMmodem& values) {
    if (modem < 1 || modem > t_.Kol_GSMmodem) return;
    t_.Spisok_GSMmodem[static_cast<std::size_t>(modem)] = values;
}

const char* TModbusDevices::TooManyModems() {
    return "Много GSM-модемов: не более 20";
}

std::int32_t TModbusDevices::ExportTags(std::int32_t device, TTagGrid& grid) const {
    if (device < 1 || device > t_.Kol_ModBus_dev) return 0;
    const TModBus_dev& d = t_.ModBus_dev[static_cast<std::size_t>(device)];
    std::int32_t added = 0;
    for (std::int32_t g = 1; g <= d.Kol_Groups_REG_MB && static_cast<std::size_t>(g) < d.Group_of_REG.size(); ++g) {
        const modbus::TREG_MB& group = d.Group_of_REG[static_cast<std::size_t>(g)];
        for (std::int32_t k = 1; k <= std::min(group.Kol_TagS, modbus::kMaxTagsInGroup); ++k) {
            const modbus::TTAG_REG& tag = group.TagS[k];
            grid.rows.emplace_back();
            const int row = grid.RowCount() - 1;
            grid.SetCell(row, 1, Translit(d.Name + "_" + tag.Name_Tag, false));
            grid.SetCell(row, 2, "ModBus");
            grid.SetCell(row, 4, d.Name);
            grid.SetCell(row, 5, tag.Name_Tag);
            grid.SetCell(row, 7, tag.Comment_Tag);
            ++added;
        }
    }
    return added;
}

bool TModbusDevices::SaveFiles(TConfDialogs& dialogs) {
    if (askBeforeReplace_) {
        if (dialogs.Ask("Файлы Modbus.cfg и Modbus_serv.gsm были прочитаны не полностью. Заменить их тем, что "
                        "открыто сейчас?",
                        false) != TAnswer::Yes)
            return false;
        askBeforeReplace_ = false;
    }
    std::string error;
    if (!modbus::Save_Modbus_cfg(home_ / "Modbus.cfg", t_, &error)) {
        dialogs.Error("Ошибка " + error);
        return false;
    }
    if (!modbus::Save_GSM_list(home_ / "Modbus_serv.gsm", t_)) {
        dialogs.Error("Ошибка записи файла " + (home_ / "Modbus_serv.gsm").string());
        return false;
    }
    return true;
}

}  // namespace tarvik::conf
