// An SNMP GET client on net-snmp's single-session calls: one session per device thread, the
// library set up once per process without configuration files, persistent state or MIBs (object
// identifiers are numeric). SNMPv1, v2c and v3 (USM with MD5 or SHA1, DES or AES).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::plg {

enum class TSnmpAuth { MD5, SHA1 };
enum class TSnmpPriv { DES, TripleDES, AES };

struct TSnmpTarget {
    std::string host;
    std::int32_t port = 161;
    std::int32_t version = 0;  // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
    std::string community;
    // SNMPv3
    std::int32_t securityLevel = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    TSnmpAuth auth = TSnmpAuth::MD5;
    TSnmpPriv priv = TSnmpPriv::DES;
    std::string user, password, authKey, privPassword, privKey, contextName;
    std::int32_t timeoutMs = 5000;  // one try
};

// One answered object: good when the agent gave a number for it.
struct TSnmpValue {
    bool good = false;
    double value = 0;
};

// A dotted numeric object identifier ("1.3.6.1.2.1.1.3.0", a leading "." allowed); false when
// the text is none.
bool ParseNumericOid(const std::string& text, std::vector<std::uint64_t>& out);

// A number from an octet string: decimal with "." (blanks around allowed).
bool SnmpTextNumber(const std::string& text, double& out);

class TSnmpSession {
  public:
    TSnmpSession() = default;
    ~TSnmpSession();
    TSnmpSession(const TSnmpSession&) = delete;
    TSnmpSession& operator=(const TSnmpSession&) = delete;

    // Opens the session (texts are sent in the ANSI code page); false with `error` when the
    // settings cannot be used or the library refuses them.
    bool Open(const TSnmpTarget& target, std::string& error);
    bool IsOpen() const { return session_ != nullptr; }
    void Close();

    // One GetRequest for `oids`, one try within the target's time-out. False (with `error`) when
    // no valid answer came: no reply, a reply the library refused, or an error status. Else
    // `values` holds one entry per identifier: good only when the answer is a number.
    bool Get(const std::vector<std::vector<std::uint64_t>>& oids, std::vector<TSnmpValue>& values, std::string& error);

  private:
    void* session_ = nullptr;
    std::vector<unsigned char> authLocal_, privLocal_;  // localized keys of "AuthKey" and "PrivKey"

};

}  // namespace tarvik::plg
