// Log lines: one dated line appended to a text file in the home folder, created when missing.
// Files are written in the ANSI code page with CR LF, as every log of the system.
//
// Every line passes three rules on its way:
// - control characters of the text are written as escapes (rtl::OneLineText), so one event is
//   always one line, whatever a value or a message holds;
// - a file that would grow past the size bound is renamed to "<name>.1" (replacing the older
//   one) and a new file begins;
// - a line whose text equals the previous line of the same file and comes within a second of
//   where that text was last written is held back and counted; the count is written as one line
//   before the next line that is written to the file (or by FlushLogRepeats).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarvik::plat {

// "<date-time text> <text>" (DateTimeToStr of now, a blank, the text). Failures are ignored;
// false when the line could not be written.
bool LogToFile(std::string_view text, std::string_view fileName);

// "dd-mm-yyyy hh:nn:ss.zzz <text>" under one process-wide lock; a failure is thrown to the
// caller after the lock is released.
void LogToFileMs(std::string_view text, std::string_view fileName);
// The same line without the lock; failures are ignored.
void LogToFileMsNoLock(std::string_view text, std::string_view fileName);

// Appends the line exactly as given (control characters escaped). Failures are ignored;
// returns false on failure.
bool AppendLogLine(std::string_view fileName, std::string_view line);

// A line for the administrator in the system journal (syslog), control characters escaped.
void Journal(std::string_view text, bool error = false);
// Where the journal lines go instead of syslog (tests); an empty sink restores syslog. The text
// it gets has its control characters escaped.
using TJournalSink = std::function<void(std::string_view text, bool error)>;
void SetJournalSink(TJournalSink sink);
// LogToFile; when the file cannot be written, the text goes to the journal instead, so a
// failure on a full or read-only disk is still told somewhere.
void LogToFileOrJournal(std::string_view text, std::string_view fileName);

// The size bound of every log file; 0 = none.
constexpr std::uintmax_t kDefaultLogMaxBytes = 10u * 1024 * 1024;
void SetLogMaxBytes(std::uintmax_t bytes);
std::uintmax_t LogMaxBytes();
// The name of the one older file kept beside a log file.
constexpr std::string_view kOldLogSuffix = ".1";

// Writes the counts of every line held back as a repeat (at stop, and in tests).
void FlushLogRepeats();

}  // namespace tarvik::plat
