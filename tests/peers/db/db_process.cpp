#include "tests/peers/db/db_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/peers/wait.h"

namespace tarvik::peers {

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

void RemoveTree(const std::string& dir) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

bool RunningAsRoot() { return ::geteuid() == 0; }

void GiveTo(const std::string& dir, const std::string& user) {
    if (!RunningAsRoot() || user.empty()) return;
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw) return;
    std::error_code ec;
    ::chown(dir.c_str(), pw->pw_uid, pw->pw_gid);
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
        (void)::lchown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
}

namespace {

pid_t Fork(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile) {
    std::vector<std::string> args;
    if (RunningAsRoot() && !user.empty()) args = {"runuser", "-u", user, "--"};
    args.insert(args.end(), argv.begin(), argv.end());
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int fd = ::open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    const int in = ::open("/dev/null", O_RDONLY);
    if (in >= 0) ::dup2(in, 0);
    std::vector<char*> cargs;
    for (auto& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    ::execvp(cargs[0], cargs.data());
    ::_exit(127);
}

// Waits up to timeoutSeconds; the exit code, or -1 on time-out.
int WaitExit(pid_t pid, int timeoutSeconds) {
    int code = -1;
    WaitUntil(
        [&] {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            return r != 0;
        },
        std::chrono::seconds(timeoutSeconds), std::chrono::milliseconds(20));
    return code;
}

}  // namespace

int Run(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile,
        int timeoutSeconds) {
    const pid_t pid = Fork(argv, user, logFile);
    if (pid < 0) return -1;
    const int code = WaitExit(pid, timeoutSeconds);
    if (code == -1) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return code;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile) {
    return Fork(argv, user, logFile);
}

bool Ended(pid_t pid) {
    return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid;
}

void StopProcess(pid_t pid, int timeoutSeconds) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    if (WaitExit(pid, timeoutSeconds) == -1) {
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

std::string FirstExisting(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (!c.empty() && ::access(c.c_str(), X_OK) == 0) return c;
    return {};
}

}  // namespace tarvik::peers
