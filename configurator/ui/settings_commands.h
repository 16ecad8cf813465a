// The main window's settings commands: the general, environment, slave protocol, IEC 61850 and
// OPC UA server dialogs, created once and opened from their menu entries and toolbar buttons, and
// the tag table's "Обзор" for OPC DA tags.
#pragma once

namespace tarvik::conf {

class TMainWindow;
class Tdlg_prop_1;
class TReshetka;
class Tmodbus_slave;
class Tdlg_iec_61850;
class TOPC_UA_Dlg;

struct TSettingsDialogs {
    Tdlg_prop_1* prop = nullptr;
    TReshetka* environment = nullptr;
    Tmodbus_slave* slave = nullptr;
    Tdlg_iec_61850* iec61850 = nullptr;
    TOPC_UA_Dlg* opcUa = nullptr;
};

TSettingsDialogs InstallSettingsDialogs(TMainWindow& main);

// "Обзор" on data row `row` (from 1) of the tag table: for an OPC DA tag the picker's item goes
// into column 5 ("Нет UA сервера" for an OPC UA tag without its connection).
void Button_obzorClick(TMainWindow& main, int row);

}  // namespace tarvik::conf
