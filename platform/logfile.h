// Log lines: one dated line appended to a text file in the home folder, created when missing.
// Files are written in the ANSI code page with CR LF, as every log of the system.
#pragma once

#include <string_view>

namespace tarvik::plat {

// "<date-time text> <text>" (DateTimeToStr of now, a blank, the text). Failures are ignored.
void LogToFile(std::string_view text, std::string_view fileName);

// "dd-mm-yyyy hh:nn:ss.zzz <text>" under one process-wide lock; a failure is thrown to the
// caller after the lock is released.
void LogToFileMs(std::string_view text, std::string_view fileName);
// The same line without the lock; failures are ignored.
void LogToFileMsNoLock(std::string_view text, std::string_view fileName);

// Appends the line exactly as given. Failures are ignored; returns false on failure.
bool AppendLogLine(std::string_view fileName, std::string_view line);

}  // namespace tarvik::plat
