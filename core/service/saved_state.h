// The tag values and pending acknowledgements kept across a restart: "tmp.val2" and "tmp.kvt"
// in the home folder, written by stop-all and, while the server runs, every Save_values_seconds
// (cnf.ini), and read back by start-all. The files stay after the restore until a new save
// replaces them, so a crash (kill -9, power loss, out of memory) loses at most one interval.
//
// tmp.val2: one line per tag in tag order, "<perem>=<Text>;time=<Source_timestamp1>"; line
//           breaks inside Text are written as blanks.
// tmp.kvt:  one line per tag in tag order, "<perem>=1" for a discrete tag awaiting
//           acknowledgement, "<perem>=0" otherwise.
// Both in the ANSI code page with CR LF. A file with a name or value that the code page cannot
// hold is written in UTF-8 with a byte order mark instead, which the reader recognises.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tarvik::core {

// Writes both files, each to a temporary file that is synced and then renamed over the old
// one, so a crash during the save leaves the previous file or the new one, never a part.
void Save_values_on_stop();

// Restores the saved values through the source path and the acknowledgement requests; both
// files stay. Saved lines are matched to tags by the name each line carries, so a
// project changed since the save restores every tag that still exists. Tags that a source has
// already set since start keep their fresh value. Sets Saved_values_restored once both files
// were consumed to their end; a file that exists but cannot be read throws and is kept, as is
// any file whose restore threw.
void Load_saved_values();

// Save_values_on_stop, its failure (a full or read-only disk) logged to log_service.txt, or to
// the system journal when that cannot be written either. False when the save failed.
bool Save_values_logged();
// Set when the save of stop-all failed: the program then ends with a failure exit code.
extern std::atomic<bool> Values_save_failed_at_stop;

// Saves the values every `seconds` on a thread of its own (0: no thread), while the restore is
// complete and the stop has not begun; the stop ends it with Stop_periodic_save before its own
// save. Saves never overlap.
void Start_periodic_save(std::int32_t seconds);
void Stop_periodic_save();

// Removes the temporary files that interrupted saves of the saved values and the project files
// left in the home folder (run at start); each one is logged. The removed paths.
std::vector<std::filesystem::path> Remove_interrupted_saves();

}  // namespace tarvik::core
