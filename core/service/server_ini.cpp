#include "core/service/server_ini.h"

#include <filesystem>
#include <system_error>

#include "platform/home.h"
#include "platform/inifile.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::core {
namespace {

TLoadIniOPC gLoadIniOPC;

}  // namespace

std::atomic<bool> Save_Obmen_v_File{false};
std::optional<std::int32_t> Pwd_bzp_default;
std::atomic<std::int32_t> Save_values_seconds{kDefaultSaveValuesSeconds};

void Read_cnf_ini() {
    plat::TIniFile ini(plat::HomePath("cnf.ini"));
    Save_Obmen_v_File = ini.ReadBool("Save_Obmen_v_File", "Save_Obmen_v_File", false);
    int password = 0;
    Pwd_bzp_default.reset();
    if (rtl::TryStrToInt(ini.ReadString("Modbus", "pwd_bzp_default", ""), password))
        Pwd_bzp_default = password;
    const std::int32_t seconds = ini.ReadInteger("Server", "Save_values_seconds", kDefaultSaveValuesSeconds);
    Save_values_seconds = seconds < 0 ? 0 : seconds;
    const std::int32_t kb = ini.ReadInteger("Server", "Log_max_kb", kDefaultLogMaxKb);
    plat::SetLogMaxBytes(kb <= 0 ? 0 : static_cast<std::uintmax_t>(kb) * 1024);
}

const TLoadIniOPC& Load_ini_OPC() {
    return gLoadIniOPC;
}

void Read_load_ini_OPC() {
    plat::TIniFile ini(plat::HomePath("load.ini"));
    const TLoadIniOPC d;
    TLoadIniOPC s;
    s.AdviceCallback = ini.ReadBool("OPC", "AdviceCallback", d.AdviceCallback);
    s.DataCallback = ini.ReadBool("OPC", "DataCallback", d.DataCallback);
    s.ReadSynchronously = ini.ReadBool("OPC", "ReadSynchronously", d.ReadSynchronously);
    s.OPCUpdateRate = ini.ReadInteger("OPC", "OPCUpdateRate", d.OPCUpdateRate);
    s.RashirenLog = ini.ReadBool("OPC", "RashirenLog", d.RashirenLog);
    gLoadIniOPC = s;
}

void Write_load_ini_OPC(const TLoadIniOPC& s) {
    plat::TIniFile ini(plat::HomePath("load.ini"));
    ini.WriteBool("OPC", "AdviceCallback", s.AdviceCallback);
    ini.WriteBool("OPC", "DataCallback", s.DataCallback);
    ini.WriteBool("OPC", "ReadSynchronously", s.ReadSynchronously);
    ini.WriteInteger("OPC", "OPCUpdateRate", s.OPCUpdateRate);
    ini.WriteBool("OPC", "RashirenLog", s.RashirenLog);
    gLoadIniOPC = s;
}

void Rotate_service_log() {
    const std::filesystem::path path = plat::HomePath("log_service.txt");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        plat::LogToFile("Нет файла " + path.string(), "log_service.txt");
        return;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kServiceLogMaxBytes) std::filesystem::remove(path, ec);
}

}  // namespace tarvik::core
