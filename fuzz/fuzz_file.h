// The fuzz targets' own folder, and a fuzz input put into a file there, for parsers that read
// files.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvik::fuzz {

// A folder of this process under the temporary folder, made on first use.
inline const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("tarvik_fuzz_" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

inline std::filesystem::path WriteInputFile(const char* name, const std::uint8_t* data, std::size_t size) {
    auto path = FuzzFolder() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace tarvik::fuzz
