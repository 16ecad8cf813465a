// Events log, history files, the journal and the periodic snapshot files.
#pragma once

namespace tarvik::core {

// Appends one snapshot line of the tags archived by interval (once a second).
void Write_history_periodic();

}  // namespace tarvik::core
