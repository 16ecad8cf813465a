#include "tests/peers/mosquitto_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/peers/free_port.h"
#include "tests/peers/wait.h"

namespace tarvik::peers {

namespace {

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

int RunToEnd(const std::string& program, const std::vector<std::string>& args) {
    TPeerProcess p(program, args);
    WaitUntil([&] { return !p.Running(); });
    const int status = p.Stop(9, 1000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace

TMosquittoPeer::TMosquittoPeer() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvik_mosquitto_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    anonymousPort_ = FreeLoopbackPort();
    passwordPort_ = FreeLoopbackPort();
    const std::string passwd = (dir_ / "passwd").string();
    if (RunToEnd("/usr/bin/mosquitto_passwd", {"-c", "-b", passwd, kUser, kPassword}) != 0)
        throw std::runtime_error("mosquitto_passwd failed");
    std::ofstream conf(dir_ / "mosquitto.conf");
    conf << "per_listener_settings true\n"
         << "user root\n"
         << "persistence true\n"
         << "persistence_location " << dir_.string() << "/\n"
         << "log_dest file " << (dir_ / "mosquitto.log").string() << "\n"
         << "log_type all\n"
         << "max_queued_messages 0\n"
         << "listener " << anonymousPort_ << " 127.0.0.1\n"
         << "allow_anonymous true\n"
         << "listener " << passwordPort_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << passwd << "\n";
    conf.close();
    if (!Launch()) throw std::runtime_error("mosquitto did not start");
}

TMosquittoPeer::~TMosquittoPeer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool TMosquittoPeer::Launch() {
    process_ = std::make_unique<TPeerProcess>("/usr/sbin/mosquitto",
                                              std::vector<std::string>{"-c", (dir_ / "mosquitto.conf").string()});
    const bool up = WaitUntil([&] {
        return !process_->Running() || (Accepts(anonymousPort_) && Accepts(passwordPort_));
    });
    if (up && process_->Running()) return true;
    process_.reset();
    return false;
}

void TMosquittoPeer::Stop() {
    if (!process_) return;
    process_->Stop(15, 10000);
    process_.reset();
}

bool TMosquittoPeer::Start() { return process_ || Launch(); }

std::string TMosquittoPeer::Log() const {
    std::ifstream in(dir_ / "mosquitto.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int TMosquittoPeer::Pub(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-h", "127.0.0.1", "-p", std::to_string(anonymousPort_)};
    all.insert(all.end(), args.begin(), args.end());
    return RunToEnd("/usr/bin/mosquitto_pub", all);
}

std::unique_ptr<TPeerProcess> TMosquittoPeer::Sub(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"-h", "127.0.0.1", "-p", std::to_string(anonymousPort_)};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<TPeerProcess>("/usr/bin/mosquitto_sub", all);
}

bool TMosquittoPeer::WaitSubscribed(const std::string& clientId) const {
    return WaitUntil([&] { return Log().find("Received SUBSCRIBE from " + clientId) != std::string::npos; });
}

}  // namespace tarvik::peers
