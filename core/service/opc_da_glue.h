// The server core's glue around the OPC DA client: the synchronous read of every OPC DA item into
// its tag (ReadOPC) and its schedule, the detection of servers that answer for none of their
// items, the probe threads that try such servers until one answers and then ask for a restart,
// and the removal of every group before a restart and at stop. The OPC DA client (links) fills
// the store's tables OPC_connections and OPC_items that all of this works on.
#pragma once

#include <string>
#include <vector>

#include "core/store/records.h"

namespace tarvik::core {

// Called by the service loop on every new second: ReadOPC every second when load.ini asks for
// synchronous reads, otherwise at second 30 of every tenth minute (hh:00:30, hh:10:30, ...).
// Declared with the shell's calls: void Second_tick_OPC();
bool OpcReadDue(rtl::TDateTime now, bool readSynchronously);

// Reads every item of the tags of kind 14 from its server's cache into the tag through the
// source path; marks items and servers that answer; starts a probe of the servers without any
// good item, at most every 2 minutes.
void ReadOPC();

// A lost server answers again: asks the service loop for a restart of the OPC DA client, at
// most once a minute (a request within a minute of the last accepted one cancels a pending one).
void message_Must_RestartOPC();

// Ends and joins every probe thread (stop-all).
void Terminate_OPC_connect_threads();
// For tests: joins the probes and forgets when the last lost server was reported.
void ResetOpcGlue();

// One server that a probe tries, copied from the server table when the probe starts.
struct TOpcProbeTarget {
    std::string ComputerName;
    std::string ServerName;
    TGUID Server_GUID_Remote;
};
// True when the server of the target can be created again and offers its server interface.
bool ProbeOpcServer(const TOpcProbeTarget& target);

// LogToFile in the folder of the executable (the home folder).
void LogToFileExe(const std::string& Text, const std::string& FileName);

}  // namespace tarvik::core
