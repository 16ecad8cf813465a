// Pseudo-terminals for tests of serial lines.
//   TPtyPair: one pseudo-terminal; the code under test opens SlavePath(), the test talks on Master().
//   TPtyLink: two pseudo-terminals whose masters are relayed to each other, like a null-modem
//             cable: whatever is written on PathA() is read on PathB() and back.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace tarvik::peers {

class TPtyPair {
  public:
    TPtyPair();  // throws std::runtime_error when no pseudo-terminal can be opened
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    int Master() const { return master_; }
    // The slave side that the pair holds open: readable once bytes from the master reached the line.
    int Slave() const { return slave_; }
    const std::string& SlavePath() const { return slavePath_; }

    // Writes all bytes on the master side.
    bool WriteMaster(const void* data, std::size_t size);
    // Reads on the master side until `size` bytes came or timeoutMs passed; the bytes read.
    std::string ReadMaster(std::size_t size, int timeoutMs);

  private:
    int master_ = -1;
    int slave_ = -1;  // held open in raw mode, so the line stays up between users
    std::string slavePath_;
};

class TPtyLink {
  public:
    TPtyLink();
    ~TPtyLink();
    const std::string& PathA() const { return a_.SlavePath(); }
    const std::string& PathB() const { return b_.SlavePath(); }

  private:
    TPtyPair a_, b_;
    int stop_[2] = {-1, -1};
    std::thread relay_;
};

// Copies bytes between two descriptors until either ends or `stopFd` becomes readable.
void RelayBytes(int fd1, int fd2, int stopFd);

}  // namespace tarvik::peers
