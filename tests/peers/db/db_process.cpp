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

}  // namespace

int Run(const std::vector<std::string>& argv, const std::string& user, const std::string& logFile,
        int timeoutSeconds) {
    const pid_t pid = Fork(argv, user, logFile);
    if (pid < 0) return -1;
    const int code = WaitExit(pid, std::chrono::seconds(timeoutSeconds));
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
    if (WaitExit(pid, std::chrono::seconds(timeoutSeconds)) == -1) {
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
