// Debian's mosquitto broker run for a test on two loopback ports reserved for the test process:
// one listener open to anonymous clients and one that asks for a user of a password file made
// by mosquitto_passwd. Its log (every packet) is kept in a file the test can read; it can be
// stopped and started again on the same ports, keeping its persistent sessions. The clients
// mosquitto_pub and mosquitto_sub are run with the test's bounds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/peers/peer_process.h"

namespace tarvik::peers {

class TMosquittoPeer {
  public:
    static constexpr const char* kUser = "tarvik";
    static constexpr const char* kPassword = "s3cret-pw";

    // Starts the broker; throws std::runtime_error when it does not come up.
    TMosquittoPeer();
    ~TMosquittoPeer();
    TMosquittoPeer(const TMosquittoPeer&) = delete;
    TMosquittoPeer& operator=(const TMosquittoPeer&) = delete;

    int AnonymousPort() const { return anonymousPort_; }
    int PasswordPort() const { return passwordPort_; }
    bool Running() const { return process_ != nullptr; }

    // Ends the broker (it saves its sessions); its clients see the connection close.
    void Stop();
    // Starts it again on the same ports; false when it did not come up.
    bool Start();
    // The broker's log so far.
    std::string Log() const;

    // mosquitto_pub on the anonymous port with `args` (e.g. {"-t", "a/b", "-m", "1"}); its exit code.
    int Pub(const std::vector<std::string>& args) const;
    // mosquitto_sub on the anonymous port with `args`, running until the caller ends it; its
    // output lines are read from the returned process.
    std::unique_ptr<TPeerProcess> Sub(const std::vector<std::string>& args) const;
    // Waits until a client with this id has subscribed (as the log tells).
    bool WaitSubscribed(const std::string& clientId) const;

  private:
    bool Launch();

    std::filesystem::path dir_;
    int anonymousPort_ = 0;
    int passwordPort_ = 0;
    std::unique_ptr<TPeerProcess> process_;
};

}  // namespace tarvik::peers
