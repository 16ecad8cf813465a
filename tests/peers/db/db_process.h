// Process helpers of the database peers: commands run as the server's
// user, background server processes, temporary folders.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/peers/free_port.h"

namespace tarvik::peers {

// A new empty folder below /tmp.
std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& dir);

// Servers refuse to run as root: as root, commands run as `user` (who then owns `dir`).
bool RunningAsRoot();
void GiveTo(const std::string& dir, const std::string& user);

// Runs argv (as `user` when root and user is not empty), output appended to logFile; the exit
// code, or -1 when it could not run or ran longer than timeoutSeconds (then killed).
int Run(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile,
        int timeoutSeconds = 120);
// Starts argv in the background the same way; the process id, or -1.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile);
// True once a process that Spawn started has ended (it is then reaped).
bool Ended(pid_t pid);
// SIGTERM, then SIGKILL after timeoutSeconds; waits for the process.
void StopProcess(pid_t pid, int timeoutSeconds = 30);

// The first existing file of the candidates, or "".
std::string FirstExisting(const std::vector<std::string>& candidates);

}  // namespace tarvik::peers
