// Process-wide flags and values that the start-all and stop-all sequences set and the rest of
// the server reads (System_running lives with the change handler). The flags are atomics: the
// main thread writes them, worker threads read them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace tarvik::core {

// Set first at stop: values that sources report afterwards are ignored.
extern std::atomic<bool> Stopping;
// Lets polling, the Modbus write timer, the IEC 104 timers and the Modbus RTU slave work.
extern std::atomic<bool> Opros_is_Work;
// Set at the end of the start; the channel threads and slave receive handlers wait for it.
extern std::atomic<bool> Server_started;
// False while the saved values are restored and the alarms set up, true afterwards.
extern std::atomic<bool> Values_loaded;
// Set when Load_saved_values read and restored both saved files to their end; stop-all saves
// the values only then, so a failed or partial restore never overwrites the files.
extern std::atomic<bool> Saved_values_restored;
// The Modbus master's poll threads may use the TCP client threads.
extern std::atomic<bool> Use_TCP_client_thread;

// The executable's full path and the home folder without a trailing "/". Main thread at start.
extern std::string Exe_name;
extern std::string Exe_dir;

// Spans used by the timing rules.
extern rtl::TDateTime One_second;
extern rtl::TDateTime One_minute;
extern rtl::TDateTime One_hour;

// When the OPC DA client was last (re)started.
extern std::atomic<rtl::TDateTime> Last_OPC_restart;

// Progress of the one-second work, shown by the diagnostic pages.
extern std::atomic<rtl::TDateTime> Timer1_stamp;
extern std::atomic<std::int32_t> Timer1_step;

// Every value above back to its program-start state (tests).
void Reset_start_stop_flags();

}  // namespace tarvik::core
