// Alarms and acknowledgement: limits, discrete alarms, the ring of recent alarms.
#pragma once

namespace tarvik::core {

// One pass over all tags: raises and clears alarms (once a second, and once at start).
void Update_Alarms();

}  // namespace tarvik::core
