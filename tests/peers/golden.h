// Reading a file byte for byte, and the comparison of a text with its golden file
// (TARVIK_UPDATE_GOLDEN=1 rewrites the golden file from the text). Shared by the tests of every
// subsystem.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tarvik::peers {

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `text` equals the golden file `name` in `dir`, byte for byte.
inline void ExpectGolden(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    if (std::getenv("TARVIK_UPDATE_GOLDEN")) std::ofstream(path, std::ios::binary) << text;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    EXPECT_EQ(text, ReadBytes(path)) << name;
}

}  // namespace tarvik::peers
