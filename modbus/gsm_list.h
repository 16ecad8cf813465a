// The GSM modem list of the Modbus master and its file Modbus_serv.gsm (beside the executable):
// one value a line, in the conventions of Modbus.cfg:
//   block 1  Kol_GSMmodem
//   block 2  per modem: Name, ComPort, TypeGSMmodem, NomerPortaMerc228, NomerTelefona,
//            Disconnect_after_opros, count_povtor_nabor, Interval_megdu_popitkami,
//            Skorost_Porta_merc228, Type_obmen228, Timeout_propuska_packeta_merc228,
//            Pauza_zavershenija_packeta_merc228, Interval_megdu_sborom_dannih,
//            Stroka_inicializacii, Timeout_Wait_otvet_from_GSMmodem
//   block 3  per modem: Zvonit_na_neskolko_GSMmodemov
// GSM data calls belong to the configurator's poll engine; the server has no modem list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "modbus/model.h"

namespace tarvik::modbus {

// Reads the file into the modem list of `t`. A missing file changes nothing. Reading ends
// without a message at a line that is no number, or after the 20th modem; what was read stays,
// and `stopped` receives where and why ("строке 7 (блок 2): не число ..."), empty when the
// whole file was read. A Boolean is true only when its line is the number 1. False when the file
// exists but cannot be read.
bool Load_GSM_list(const std::filesystem::path& fileName, TModbusTables& t = MB(), std::string* stopped = nullptr);
// Writes the modem list through a temporary file renamed over the file; false when it was not
// written.
bool Save_GSM_list(const std::filesystem::path& fileName, const TModbusTables& t = MB());

// The list side of the modem dialogs (the dialogs are the configurator's; polling is stopped
// meanwhile). Add_GSM_modem appends the modem as number Kol_GSMmodem + 1, an empty name becoming
// "GSMmodem" + the new count; 0, nothing added, when the list holds 20 modems already.
// Delete_GSM_modem puts the last modem in the place of modem `modem` and shortens the list by
// one; false for a number outside the list.
std::int32_t Add_GSM_modem(TModbusTables& t, const TGSMmodem& modem);
bool Delete_GSM_modem(TModbusTables& t, std::int32_t modem);

// The modem of the list on the poll thread's port: every modem whose ComPort equals `port` gets
// Nomer_Thread := threadNumber; the last of them, 0 when none.
std::int32_t Find_GSM_modem_for_port(TModbusTables& t, const std::string& port, std::int32_t threadNumber);

// The lines that a device list shows below the devices when modems exist: " ", "GSM-модемы:",
// then "name port" for each modem.
std::vector<std::string> Show_GSM_modems_in_list(const TModbusTables& t);

// The state of modem `modem` as the Modbus window's grid shows it: label and value of rows 0..5
// ("Параметр"/"Состояние", "Имя модема", "Последний успешный запрос", "Сообщение",
// "Последний ответ от модема", "Соединение" with "Есть" or "Нет").
std::vector<std::pair<std::string, std::string>> GSM_modem_state_rows(const TModbusTables& t, std::int32_t modem);

}  // namespace tarvik::modbus
