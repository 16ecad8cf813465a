// One server per home folder: an advisory lock (fcntl, whole file) on a file in the folder,
// held for the life of the process. The lock ends with the process, however it ends, so a
// crashed server never leaves the folder locked.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace tarvik::plat {

constexpr const char* kInstanceLockFile = "tarviksrv.lock";

class TInstanceLock {
  public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock on `dir`/tarviksrv.lock (created when missing) and writes this process's
    // id into the file. False when it cannot be taken: `holder` is then the id of the process
    // that holds it (0 when unknown) and `error` says why in Russian.
    bool Take(const std::filesystem::path& dir, pid_t& holder, std::string& error);
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace tarvik::plat
