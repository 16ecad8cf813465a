#include "tests/peers/snmpd_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace tarvik::peers {

int FreeLoopbackUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) throw std::runtime_error("no free loopback UDP port");
    return ntohs(addr.sin_port);
}

TSnmpdPeer::TSnmpdPeer() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvik_snmpd_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "state");
    port_ = FreeLoopbackUdpPort();
    std::ofstream conf(dir_ / "snmpd.conf");
    conf << "engineID " << kEngineIdText << "\n"
         << "agentAddress udp:127.0.0.1:" << port_ << "\n"
         << "rocommunity " << kCommunity << " 127.0.0.1\n";
    for (const TUser& u : kUsers) {
        const std::string auth = std::string(u.auth) == "AuthSHA1" ? "SHA" : "MD5";
        conf << "createUser " << u.name << " " << auth << " \"" << u.password << "\"";
        if (std::string(u.priv) != "None")
            conf << " " << (std::string(u.priv) == "PrivAES" ? "AES" : "DES") << " \"" << u.privPassword << "\"";
        conf << "\nrouser " << u.name << " " << (std::string(u.level) == "AuthPriv" ? "priv" : "auth") << "\n";
    }
    conf << "override ." << kOidInteger << " integer 42\n"
         << "override ." << kOidNumberText << " octet_str \"3.25\"\n"
         << "override ." << kOidText << " octet_str \"abc\"\n";
    conf.close();
    if (!Start()) throw std::runtime_error("snmpd did not start");
}

TSnmpdPeer::~TSnmpdPeer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool TSnmpdPeer::Start() {
    // -C: only this configuration; MIBS empty: no MIB files read (the identifiers are numeric).
    process_ = std::make_unique<TPeerProcess>(
        "/usr/bin/env", std::vector<std::string>{"MIBS=", "/usr/sbin/snmpd", "-f", "-Lo", "-C", "-c",
                                                 (dir_ / "snmpd.conf").string(), "--persistentDir=" + (dir_ / "state").string(),
                                                 "-p", (dir_ / "snmpd.pid").string()});
    // The banner comes once the agent's port is open.
    for (int i = 0; i < 50; ++i) {
        const std::string line = process_->ReadLine(2000);
        if (line.find("NET-SNMP version") != std::string::npos) return true;
        if (!process_->Running()) break;
    }
    process_.reset();
    return false;
}

void TSnmpdPeer::Stop() {
    if (process_) process_->Stop();
    process_.reset();
}

}  // namespace tarvik::peers
