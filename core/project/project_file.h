// The project file main.gpr: one reader and one writer for the whole file, used by the server
// and the configurator alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace tarvik::core {

// The path that Read_project_file reads. The service start sets it to the home folder +
// "main.gpr" before reading; while empty the reader takes that path itself.
extern std::string Project_file_name;
// The UTF-8 switch: the reader reads Project_file_name + "utf8" as UTF-8 and the writer writes
// "main.gprutf8". The server never sets it.
extern bool Project_utf8;

// Which program saves. The server writes the scrambled script lines and the raw scheme texts
// as it read them; the configurator writes its current script texts scrambled with fresh keys
// and its current scheme texts.
enum class TProjectWriterRole { Server, Configurator };
extern TProjectWriterRole Project_writer_role;

// Where and why reading ended.
struct TProjectReadResult {
    bool found = false;     // the file existed and was opened
    bool complete = false;  // every section was read: no damage, the file did not end early
    bool marker = false;    // the line "WebTarvik" was present
    bool error = false;     // a damaged line ended reading early
    int line = 0;           // 1-based line where the damage was found (0 when none)
    int row = 0;            // section of the file where reading ended
    int eof_row = 0;        // section in which the file ended early (0: it reached the last)
    std::string message;    // what was wrong, for the log
};

// Guards the project's texts and tables in the store and the settings against a save that
// writes them while they change. A save holds it for its whole write and the reader for its
// whole read; every path that edits the project (the web server's edits, the configurator)
// takes it around the edit. Order: it comes before a tag's value lock (the writer reads the
// value texts while holding it), never the other way round.
std::mutex& ProjectEditLock();

// The largest project file that is read: a project of the most tags with its mimic texts stays
// well below it, and a file that is no project (a link to a device) cannot fill the memory.
constexpr std::uintmax_t kMaxProjectFileBytes = 256u << 20;

// Reads Project_file_name (with "utf8" appended when Project_utf8 is set) into the tag store
// and the project settings. A missing file leaves the store empty. Only a regular file of at
// most kMaxProjectFileBytes is read: anything else (a FIFO, a device, a larger file) is logged
// and leaves the store empty. A damaged file ends reading
// at the damage: what was read stays (only complete tags count), the rest keeps its start-up
// values, and one line saying where reading stopped goes to "log_service.txt". Never throws.
TProjectReadResult Read_project_file();

// Writes the whole store and every project setting to "main.gpr" in the home folder, or to
// "main.gprutf8" in UTF-8 when Utf8 is 1 or Project_utf8 is set. The file is written beside the
// target under a unique temporary name, with mode 0600, and renamed over it only when complete.
// A save asked for while another one runs (or waits for ProjectEditLock) returns at once without
// writing (false). Holds ProjectEditLock while it writes. Before writing it drops formats that
// hold `"N` from the store and, for the configurator, draws fresh script keys and keeps each
// script's newly scrambled line. Throws std::runtime_error when the file cannot be written; the
// previous file then stays as it was.
bool Write_project_file(int Utf8);

// The same two operations on an explicit path, for tests, tools and the bench.
TProjectReadResult ReadProjectFileAt(const std::filesystem::path& path, bool utf8);
bool WriteProjectFileAt(const std::filesystem::path& path, bool utf8);

// The file's content as the writer would make it from the store as it stands, in UTF-8 (before
// the code page conversion). Changes nothing; takes ProjectEditLock, so the caller must not hold it.
std::string ProjectFileText();

}  // namespace tarvik::core
