// Archive databases: the writer threads and the schema.
#pragma once

namespace tarvik::core {

// Starts the two writer threads of every archive database of the project.
void Start_archive_threads();
// Ends and joins them (stop-all, before what they use is freed).
void Stop_archive_threads();

}  // namespace tarvik::core
