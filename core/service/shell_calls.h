// What the service shell calls outside itself: routines of the rest of the core (start and stop
// sequences, OPC DA glue, command path, one-second work), the project reader, and the service
// manager. The shell reaches all of them through TShellCalls, whose default methods call the
// real routines; tests derive from it and record the calls instead.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::core {

class Ttarvikscada;

// --- Routines of the core that the shell runs.
// The start-all and stop-all sequences, run by the execute handler before and after the loop.
void Start_all_subsystems(Ttarvikscada& service);
void Stop_all_subsystems(Ttarvikscada& service);
// Creates the three outgoing TCP channel threads and resumes those the project asks for.
void Create_client_threads();
// Builds the tag groups, then starts the mimic page builder thread (lower priority), once.
void Start_scheme_thread();
// OPC DA glue: the work of a new second, and the removal of every group before a restart.
void Second_tick_OPC();
void DeleteOPC();
// The OPC DA write of the command path; IsRetry true never queues the write again.
void Set_New_Value(const std::string& Name, const std::string& Value, bool IsRetry);
// The watchdog that frees per-tag locks held too long.
void Check_crit_sections();
// The work of each Timer1 tick (once a second).
void Timer1_work();

class TShellCalls {
  public:
    virtual ~TShellCalls() = default;

    // The project file main.gpr of the home folder into the tag store.
    virtual void Read_project_file();
    virtual void Start_scheme_thread() { core::Start_scheme_thread(); }
    virtual void Create_client_threads() { core::Create_client_threads(); }
    virtual void Start_all_subsystems(Ttarvikscada& service) { core::Start_all_subsystems(service); }
    virtual void Stop_all_subsystems(Ttarvikscada& service) { core::Stop_all_subsystems(service); }
    virtual void Second_tick_OPC() { core::Second_tick_OPC(); }
    virtual void DeleteOPC() { core::DeleteOPC(); }
    virtual void CreateOpcConnections();
    virtual void Set_New_Value(const std::string& Name, const std::string& Value, bool IsRetry) {
        core::Set_New_Value(Name, Value, IsRetry);
    }
    virtual void Check_crit_sections() { core::Check_crit_sections(); }
    virtual void Timer1_work() { core::Timer1_work(); }

    // Service manager: systemd notifications when run under systemd, the event log = syslog.
    virtual void ReportReady();
    virtual void ReportStatus(std::string_view status);
    virtual void ReportStopping();
    virtual void EventLogInfo(std::string_view text);
};

}  // namespace tarvik::core
