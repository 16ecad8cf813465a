// A GSM modem for tests on a pseudo-terminal: answers each AT command line ("OK", "> " after
// AT+CMGS=) and each message after its Ctrl-Z, and keeps every byte it saw.
#pragma once

#include <termios.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tests/peers/pty.h"

namespace tarvik::peers {

// A modem that answers each command line, and the message after its Ctrl-Z.
class TFakeModem {
  public:
    // `failOn`: a command (such as "AT+CMGS=") that gets "ERROR" instead of its answer.
    explicit TFakeModem(std::string failOn = {}) : failOn_(std::move(failOn)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~TFakeModem() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Path() const { return pty_.SlavePath(); }
    int Slave() const { return pty_.Slave(); }
    std::string Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t Messages() const { return messages_.load(); }
    // The line speed each command found set.
    std::string Speeds() const {
        std::lock_guard lock(mutex_);
        return speeds_;
    }

  private:
    void Run() {
        std::string line;
        while (!stop_) {
            const std::string got = pty_.ReadMaster(1, 20);
            if (got.empty()) continue;
            {
                std::lock_guard lock(mutex_);
                seen_ += got;
            }
            line += got;
            if (line.back() == '\x1A') {
                line.clear();
                ++messages_;
                Answer("\r\n+CMGS: 7\r\n\r\nOK\r\n");
            } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
                const std::string command = line.substr(0, line.size() - 2);
                line.clear();
                termios tio{};
                ::tcgetattr(pty_.Slave(), &tio);
                {
                    std::lock_guard lock(mutex_);
                    speeds_ += std::to_string(cfgetospeed(&tio) == B9600 ? 9600 : 0) + " ";
                }
                if (command.rfind("AT", 0) != 0) continue;  // the PDU: the message follows Ctrl-Z
                if (!failOn_.empty() && command.rfind(failOn_, 0) == 0)
                    Answer("\r\nERROR\r\n");
                else if (command.rfind("AT+CMGS=", 0) == 0)
                    Answer("\r\n> ");
                else
                    Answer("\r\nOK\r\n");
            }
        }
    }
    void Answer(const std::string& text) { pty_.WriteMaster(text.data(), text.size()); }

    TPtyPair pty_;
    std::string failOn_;
    mutable std::mutex mutex_;
    std::string seen_, speeds_;
    std::atomic<std::size_t> messages_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tarvik::peers
