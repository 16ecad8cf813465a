// The project reader on arbitrary bytes, in the ANSI and the UTF-8 variant.
#include <cstddef>
#include <cstdint>

#include "core/project/project_file.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto path = tarvik::fuzz::WriteInputFile("main.gpr", data, size);
    tarvik::core::ReadProjectFileAt(path, (size & 1) != 0);
    return 0;
}
