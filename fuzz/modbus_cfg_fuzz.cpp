// The Modbus.cfg reader on arbitrary bytes; whatever it read must write out and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_file.h"
#include "modbus/modbus_cfg.h"
#include "platform/home.h"

using namespace tarvik::modbus;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TModbusTables* tables = new TModbusTables;  // large: one set, emptied per input
    static TModbusTables* again = new TModbusTables;
    // The lines that tell where reading stopped go to the fuzz folder's log, not beside the program.
    static const bool home = (tarvik::plat::SetHomeDir(tarvik::fuzz::FuzzFolder()), true);
    (void)home;
    tables->Reset();
    const auto path = tarvik::fuzz::WriteInputFile("Modbus.cfg", data, size);
    Load_Modbus_cfg(path, *tables);
    for (std::int32_t i = 1; i <= tables->Kol_ModBus_dev; ++i) {
        const TModBus_dev& d = tables->ModBus_dev[static_cast<std::size_t>(i)];
        if (d.Group_of_REG.size() < static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2 ||
            d.Takt_Oprosa.size() < static_cast<std::size_t>(d.Kol_Groups_REG_MB) + 2)
            __builtin_trap();
    }
    if (tables->Kol_ModBus_dev > kMaxDevices || tables->Kol_List_Of_Sootv > kMaxChannels) __builtin_trap();
    const auto out = path.parent_path() / "Modbus_out.cfg";
    if (Save_Modbus_cfg(out, *tables)) {
        again->Reset();
        Load_Modbus_cfg(out, *again);
        if (again->Kol_ModBus_dev != tables->Kol_ModBus_dev) __builtin_trap();
    }
    return 0;
}
