// The start-all and stop-all sequences of the service (declared with the shell's calls in
// core/shell_calls.h) and the steps of their own: the Modbus slave port settings, the two HTTP
// servers, the release of core objects and the final end of every worker thread.
#pragma once

namespace tarvik::core {

class Ttarvikscada;

// Applies the RTU slave settings of the project to the two serial port objects.
void Configure_MB_slave_ports();

// The diagnostic and the operators' HTTP servers: started on their project ports when the
// project enables them (a port that cannot be bound throws), stopped and their threads joined.
void Start_WebServ(Ttarvikscada& service);
void Start_WebServ_main(Ttarvikscada& service);
void Stop_WebServ(Ttarvikscada& service);
void Stop_WebServ_main(Ttarvikscada& service);

// The release step of stop-all: ends the script and SQL threads, then frees what they used.
void Free_core_objects();

// Ends and joins every worker thread that the start may have begun, whatever stop-all reached;
// frees the tags' script variables last. Run at the end of stop-all, also after a failure.
void End_worker_threads(Ttarvikscada& service);

}  // namespace tarvik::core
