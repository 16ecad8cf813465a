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

// The release step of stop-all: ends the threads that still deliver values (MQTT, OPC UA
// clients, the operators' web server, channels, IEC 61850 and IEC 101 slaves), then the script
// and SQL threads, then frees what they used.
void Free_core_objects(Ttarvikscada& service);

// Ends and joins every worker thread that the start may have begun, whatever stop-all reached:
// producers first, then scripts, SQL and the OPC UA server, then the archive writers; frees the
// tags' script variables last. Run at the end of stop-all, also after a failure or early end.
void End_worker_threads(Ttarvikscada& service);

}  // namespace tarvik::core
