// The INI reader on arbitrary bytes: every read operation, then one write and a read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "platform/inifile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = tarvik::fuzz::WriteInputFile("fuzz.ini", data, size);
    try {
        tarvik::plat::TIniFile ini(path);
        for (const auto& s : ini.ReadSections()) {
            for (const auto& k : ini.ReadSection(s)) {
                ini.ReadString(s, k, "");
                ini.ReadInteger(s, k, 0);
                ini.ReadFloat(s, k, 0);
            }
        }
        ini.WriteString("Fuzz", "Key", "Значение");
        if (ini.ReadString("fuzz", "KEY", "") != "Значение") __builtin_trap();
    } catch (const std::exception&) {
        // A file that cannot be written is reported by an exception; that is no fault.
    }
    return 0;
}
