// The server run by a test on a home folder: the tarviksrv program as a child process, or the
// same service wired the same way inside the test process; and what a test does to it and sees
// of it from outside: commands and tag texts through the operators' web server, and the files
// it writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"
#include "tests/peers/wait.h"

namespace tarvik::links {
class TServerModbusMaster;
}

namespace tarvik::e2e {

using namespace std::chrono_literals;

std::string ReadFileBytes(const std::filesystem::path& path);

// Tag texts by name as GET /getval.json on 127.0.0.1:webPort gives them (a value that the
// document gives as a JSON number, in its JSON text); a name missing from the answer (or every
// name, when the request failed) is absent from the map.
std::map<std::string, std::string> GetTagTexts(int webPort, const std::vector<std::string>& names);

// A line "tag: shown (wanted)" for each tag of `want` that GET /getval.json does not give its
// wanted text ("<none>" when it gives none); empty when every tag shows its text.
std::string TagMismatches(int webPort, const std::map<std::string, std::string>& want);
// Waits until every tag of `want` shows its text; the mismatches left at the limit.
std::string WaitForTexts(int webPort, const std::map<std::string, std::string>& want,
                         std::chrono::milliseconds limit = peers::kWaitBound);

// A command to a tag as the browser posts it: POST /control.php on 127.0.0.1:webPort with the
// raw body "<tag>&<value>". The answer's status, 0 when the request failed.
int PostCommand(int webPort, const std::string& tag, const std::string& value);

// True once log_service.txt of `home` holds the full-start line after `from` bytes.
bool FullStartLogged(const std::filesystem::path& home, std::size_t from = 0);

// The program (tarviksrv) run as `program --dir home`.
class TDaemon {
  public:
    TDaemon(const std::string& program, const std::filesystem::path& home);
    ~TDaemon();
    // Waits for the full start; false when it did not come within the limit or the program ended.
    bool WaitFullStart(std::chrono::milliseconds limit = peers::kWaitBound);
    bool Running() { return process_.Running(); }
    pid_t Pid() const { return process_.Pid(); }
    // SIGTERM, then waits (60 s at most, then kills); the exit code, -1 when it was killed.
    int Stop();
    // SIGKILL, as a crash or the out-of-memory killer ends it.
    void Kill();

  private:
    std::filesystem::path home_;
    std::size_t logFrom_ = 0;
    peers::TPeerProcess process_;
};

// The service of tarviksrv inside the test process, wired as the program wires it, its main
// loop on a thread of its own. One per process at a time: the server's tables are process-wide.
class TInProcessServer {
  public:
    explicit TInProcessServer(const std::filesystem::path& home);
    ~TInProcessServer();
    bool WaitFullStart(std::chrono::milliseconds limit = peers::kWaitBound);
    // Asks the service to stop as a stop signal does and waits for its loop to end.
    void Stop();
    const links::TServerModbusMaster& ModbusMaster() const;

  private:
    struct TParts;
    std::unique_ptr<TParts> parts_;
};

// Threads of this process.
int ThreadCount();

}  // namespace tarvik::e2e
