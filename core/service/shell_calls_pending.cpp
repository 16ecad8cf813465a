// Routines of the core that the shell calls and whose own work is not built yet. Each one keeps
// the shell's side of its contract; the code that builds a routine removes it from this file.
#include <string>

#include "core/archive/archive_writers.h"
#include "core/archive/sql_threads.h"
#include "core/consumers/alarms.h"
#include "core/consumers/history_files.h"
#include "core/service/service.h"
#include "core/service/shell_calls.h"
#include "platform/logfile.h"

namespace tarvik::core {

void Second_tick_OPC() {}
void DeleteOPC() {}

}  // namespace tarvik::core
