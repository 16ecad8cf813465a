// Debian's snmpd run for a test on a loopback UDP port, with a configuration and state folder of
// its own: community "public" (SNMPv1 and v2c), three SNMPv3 users (authNoPriv MD5, authPriv SHA
// with AES, authPriv MD5 with DES) and three fixed objects under 1.3.6.1.4.1.99999: .1.0 the
// integer 42, .2.0 the text "3.25", .3.0 the text "abc". It can be stopped and started again on
// the same port.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/peers/peer_process.h"

namespace tarvik::peers {

class TSnmpdPeer {
  public:
    static constexpr const char* kCommunity = "public";
    static constexpr const char* kOidInteger = "1.3.6.1.4.1.99999.1.0";
    static constexpr const char* kOidNumberText = "1.3.6.1.4.1.99999.2.0";
    static constexpr const char* kOidText = "1.3.6.1.4.1.99999.3.0";
    static constexpr const char* kOidUpTime = "1.3.6.1.2.1.1.3.0";
    // The agent's engine id: set as text, it is 80 00 1F 88 04 (net-snmp's enterprise, a text
    // id) followed by the text.
    static constexpr const char* kEngineIdText = "tarvik-test";

    struct TUser {
        const char* name;
        const char* level;     // "AuthNoPriv" or "AuthPriv"
        const char* auth;      // "AuthMD5" or "AuthSHA1"
        const char* priv;      // "PrivDES", "PrivAES" or "None"
        const char* password;
        const char* privPassword;
    };
    static constexpr TUser kUsers[] = {
        {"mdUser", "AuthNoPriv", "AuthMD5", "None", "md5password1", ""},
        {"shaAes", "AuthPriv", "AuthSHA1", "PrivAES", "shapassword1", "aespassword1"},
        {"mdDes", "AuthPriv", "AuthMD5", "PrivDES", "md5password2", "despassword2"},
    };

    // Starts the agent; throws std::runtime_error when it does not come up.
    TSnmpdPeer();
    ~TSnmpdPeer();
    TSnmpdPeer(const TSnmpdPeer&) = delete;
    TSnmpdPeer& operator=(const TSnmpdPeer&) = delete;

    int Port() const { return port_; }
    void Stop();
    // Starts it again on the same port; false when it did not come up.
    bool Start();

  private:
    std::filesystem::path dir_;
    int port_ = 0;
    std::unique_ptr<TPeerProcess> process_;
};

// A UDP port on 127.0.0.1 that nothing uses at the moment of the call.
int FreeLoopbackUdpPort();

}  // namespace tarvik::peers
