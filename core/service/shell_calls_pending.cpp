// Routines of the core that the shell calls and whose own work is not built yet. Each one keeps
// the shell's side of its contract; the code that builds a routine removes it from this file.
#include <string>

#include "core/alarms.h"
#include "core/archive_writers.h"
#include "core/history_files.h"
#include "core/service.h"
#include "core/shell_calls.h"
#include "core/sql_threads.h"
#include "platform/logfile.h"

namespace tarvik::core {

void Second_tick_OPC() {}
void DeleteOPC() {}

}  // namespace tarvik::core
