// Text files in the ANSI code page (or UTF-8) with CR LF line ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::rtl {

enum class TextEncoding { Ansi, Utf8 };

// Reads the whole file as lines (CR LF, LF or CR ends), converted to UTF-8. A UTF-8 BOM is
// dropped and makes the file read as UTF-8. False when the file cannot be read.
bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                   TextEncoding encoding = TextEncoding::Ansi);
bool ReadTextFile(const std::filesystem::path& path, std::string& text,
                  TextEncoding encoding = TextEncoding::Ansi);

// Writes the lines, each followed by CR LF, to a temporary file beside the target, syncs it and
// renames it over the target, so a reader never sees half a file. A replaced file keeps its
// permissions. No BOM is written. Callers serialise writers of the same file.
bool WriteTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                    TextEncoding encoding = TextEncoding::Ansi);

// Appends one line and CR LF, creating the file when missing.
bool AppendTextLine(const std::filesystem::path& path, std::string_view line,
                    TextEncoding encoding = TextEncoding::Ansi);

}  // namespace tarvik::rtl
