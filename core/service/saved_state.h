// The tag values and pending acknowledgements kept across a restart: "tmp.val2" and "tmp.kvt"
// in the home folder, written by stop-all and read back (then deleted) by start-all.
//
// tmp.val2: one line per tag in tag order, "<perem>=<Text>;time=<Source_timestamp1>"; line
//           breaks inside Text are written as blanks.
// tmp.kvt:  one line per tag in tag order, "<perem>=1" for a discrete tag awaiting
//           acknowledgement, "<perem>=0" otherwise.
// Both in the ANSI code page with CR LF. A file with a name or value that the code page cannot
// hold is written in UTF-8 with a byte order mark instead, which the reader recognises.
#pragma once

namespace tarvik::core {

// Writes both files, each to a temporary file that is synced and then renamed over the old
// one, so a crash during the save leaves the previous file or the new one, never a part.
void Save_values_on_stop();

// Restores the saved values through the source path and the acknowledgement requests, then
// deletes both files. Saved lines are matched to tags by the name each line carries, so a
// project changed since the save restores every tag that still exists. Tags that a source has
// already set since start keep their fresh value. Sets Saved_values_restored once both files
// were consumed to their end; a file that exists but cannot be read throws and is kept, as is
// any file whose restore threw.
void Load_saved_values();

}  // namespace tarvik::core
