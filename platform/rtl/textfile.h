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

// Permission bits for WriteFileAtomic: those of the replaced file, or 0666 less the umask for a
// new one.
constexpr int kKeepFileMode = -1;

// Replaces the file with `bytes`: writes them to a temporary file with a unique name beside the
// target, syncs it, gives it `mode` and renames it over the target, so a reader sees the old file
// or the whole new one, and two writers (threads or processes) never remove each other's
// temporary file. On failure nothing is left behind, the target stays as it was and `error`
// (when given) says what failed and why.
bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode = kKeepFileMode,
                     std::string* error = nullptr);

// Writes the lines, each followed by CR LF, with WriteFileAtomic; a replaced file keeps its
// permissions. No BOM is written. Callers serialise writers of the same file.
bool WriteTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                    TextEncoding encoding = TextEncoding::Ansi);

// Appends one line and CR LF, creating the file when missing.
bool AppendTextLine(const std::filesystem::path& path, std::string_view line,
                    TextEncoding encoding = TextEncoding::Ansi);

}  // namespace tarvik::rtl
