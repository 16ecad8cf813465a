// Text files in the ANSI code page (or UTF-8) with CR LF line ends.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::rtl {

enum class TextEncoding { Ansi, Utf8 };

// Files that the programs read whole are bounded: a larger one is not read.
constexpr std::uintmax_t kMaxTextFileBytes = 64u << 20;

// Writes all of `data` to the descriptor, going on after interrupted writes; false on an error.
bool WriteAll(int fd, std::string_view data);

// Reads a regular file whole into `data`. A FIFO, device, socket or folder is refused without
// waiting on it, and so is a file of more than maxBytes (also one that grows past it while being
// read). False, with the reason in Russian in `error`, when it is not read.
bool ReadFileBounded(const std::filesystem::path& path, std::string& data, std::uintmax_t maxBytes,
                     std::string* error = nullptr);

// Reads the whole file as lines (CR LF, LF or CR ends), converted to UTF-8. A UTF-8 BOM is
// dropped and makes the file read as UTF-8. False when the file cannot be read (see
// ReadFileBounded: only regular files within the bound).
bool ReadTextLines(const std::filesystem::path& path, std::vector<std::string>& lines,
                   TextEncoding encoding = TextEncoding::Ansi);
bool ReadTextFile(const std::filesystem::path& path, std::string& text, TextEncoding encoding = TextEncoding::Ansi,
                  std::uintmax_t maxBytes = kMaxTextFileBytes, std::string* error = nullptr);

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

// Removes the temporary files that WriteFileAtomic calls for `path` left behind: those of a
// process that no longer runs, and those of this process (call it before this process saves).
// The removed paths.
std::vector<std::filesystem::path> RemoveStaleTemporaryFiles(const std::filesystem::path& path);

// Writes the lines, each followed by CR LF, with WriteFileAtomic; a replaced file keeps its
// permissions. No BOM is written. Callers serialise writers of the same file.
bool WriteTextLines(const std::filesystem::path& path, const std::vector<std::string>& lines,
                    TextEncoding encoding = TextEncoding::Ansi);

// Appends one line and CR LF, creating the file when missing.
bool AppendTextLine(const std::filesystem::path& path, std::string_view line,
                    TextEncoding encoding = TextEncoding::Ansi);

}  // namespace tarvik::rtl
