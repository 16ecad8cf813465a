// One SQL thread per database connector of the scripts.
#pragma once

namespace tarvik::core {

void Start_SQL_threads();
// Ends and joins them (stop-all, before the connectors are freed).
void Stop_SQL_threads();

}  // namespace tarvik::core
