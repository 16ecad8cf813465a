#include "platform/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvik::plat {
namespace {

flock WholeFile(short type) {
    flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The process id the holder wrote into the file; 0 when none can be read.
pid_t WrittenPid(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    return static_cast<pid_t>(std::strtol(buf, nullptr, 10));
}

}  // namespace

TInstanceLock::~TInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool TInstanceLock::Take(const std::filesystem::path& dir, pid_t& holder, std::string& error) {
    holder = 0;
    const std::filesystem::path path = dir / kInstanceLockFile;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        error = "не удалось открыть " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    flock lock = WholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int err = errno;
        if (err == EACCES || err == EAGAIN) {
            flock probe = WholeFile(F_WRLCK);
            if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) holder = probe.l_pid;
            if (holder <= 0) holder = WrittenPid(fd);
            error = "папка " + dir.string() + " уже занята другим сервером (процесс " + std::to_string(holder) + ")";
        } else {
            error = "не удалось заблокировать " + path.string() + ": " + std::strerror(err);
        }
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds all the same; only the id for the message of a second start is missing.
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    return true;
}

}  // namespace tarvik::plat
