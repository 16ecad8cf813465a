// Archive databases: the writer threads and the schema.
#pragma once

namespace tarvik::core {

// Starts the two writer threads of every archive database of the project, and creates the
// archive read connections (core/archive_read.h).
void Start_archive_threads();
// The settings step of the start for archive database i: quotes and date formats of its
// protocol, storage and forced-row times raised to their smallest values, an SQLite file name
// made absolute (below the home folder) and its lock created. Returns the number of read
// connections its protocol wants (0 for an unknown protocol).
int Prepare_archive_settings(int i);
// Ends and joins them (stop-all, before what they use is freed).
void Stop_archive_threads();

}  // namespace tarvik::core
