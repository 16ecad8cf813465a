/*
 * Holds the process-wide start and stop state with its program-start values, and one function that
 * puts all of it back.
 */
#include "core/base/start_stop_flags.h"

namespace tarvik::core {

std::atomic<bool> Stopping{false};
std::atomic<bool> Opros_is_Work{false};
std::atomic<bool> Server_started{false};
std::atomic<bool> Values_loaded{false};
std::atomic<bool> Saved_values_restored{false};
std::atomic<bool> Use_TCP_client_thread{false};
std::string Exe_name;
std::string Exe_dir;
rtl::TDateTime One_second = 0;
rtl::TDateTime One_minute = 0;
rtl::TDateTime One_hour = 0;
std::atomic<rtl::TDateTime> Last_OPC_restart{0};
std::atomic<rtl::TDateTime> Timer1_stamp{0};
std::atomic<std::int32_t> Timer1_step{0};

// The stores are separate steps, so a reader may see old and new values mixed. The strings and
// spans are not atomic: no other thread may use them during the call.
void Reset_start_stop_flags() {
    Stopping = false;
    Opros_is_Work = false;
    Server_started = false;
    Values_loaded = false;
    Saved_values_restored = false;
    Use_TCP_client_thread = false;
    Exe_name.clear();
    Exe_dir.clear();
    One_second = One_minute = One_hour = 0;
    Last_OPC_restart = 0;
    Timer1_stamp = 0;
    Timer1_step = 0;
}

}  // namespace tarvik::core
