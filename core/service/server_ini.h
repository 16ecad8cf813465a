// The server's own INI files beside the executable: cnf.ini (the Modbus master's exchange log
// switch and relay password) and section "OPC" of load.ini (the OPC DA link), and the size rotation of log_service.txt.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace tarvik::core {

// The Modbus master's poll threads write their exchange to a log file while set. Changed at run
// time by the diagnostic page too.
extern std::atomic<bool> Save_Obmen_v_File;

// Key "pwd_bzp_default" of section "Modbus" of cnf.ini, when it holds an integer: the password
// the Modbus master writes to a relay whose own one is no number. Main thread.
extern std::optional<std::int32_t> Pwd_bzp_default;

// Section "Server" of cnf.ini, key "Save_values_seconds": while the server runs, the tag values
// and acknowledgement requests are saved this often, so a crash loses at most that interval;
// 0 saves them only at stop. Key "Log_max_kb": the size bound of every log file in KB (one older
// file is kept beside it); 0 = no bound.
constexpr std::int32_t kDefaultSaveValuesSeconds = 60;
constexpr std::int32_t kDefaultLogMaxKb = 10 * 1024;
extern std::atomic<std::int32_t> Save_values_seconds;

// Sets Save_Obmen_v_File from key "Save_Obmen_v_File" of section "Save_Obmen_v_File" of
// cnf.ini (false when the file, section or key is missing), Pwd_bzp_default, Save_values_seconds
// and the size bound of the log files.
void Read_cnf_ini();

// Section "OPC" of load.ini.
struct TLoadIniOPC {
    bool AdviceCallback = false;     // the OPC DA client uses the advise sink
    bool DataCallback = true;        // the OPC DA client uses the data callback
    bool ReadSynchronously = false;  // ReadOPC every second instead of every ten minutes
    std::int32_t OPCUpdateRate = 500;  // ms
    bool RashirenLog = false;          // read and kept; nothing depends on it
};

// The settings last read; written by the main thread at start only.
const TLoadIniOPC& Load_ini_OPC();
void Read_load_ini_OPC();
// Writes the five keys to section "OPC" of load.ini and makes them the settings last read.
// Throws plat::EIniFileException (nothing changed in memory) when the file cannot be written.
void Write_load_ini_OPC(const TLoadIniOPC& s);

// log_service.txt is deleted when it has grown above this many bytes.
constexpr std::uintmax_t kServiceLogMaxBytes = 50000;
// Logs "Нет файла <path>" when log_service.txt is missing, deletes it when above the limit.
void Rotate_service_log();

}  // namespace tarvik::core
