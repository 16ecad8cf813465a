#include "tests/peers/db/pg_server.h"

#include <pwd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/peers/db/db_process.h"

namespace tarvik::peers {

namespace {

std::string PgBinDir() {
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        const std::string bin = e.path().string() + "/bin";
        if (std::filesystem::exists(bin + "/pg_ctl", ec) && bin > best) best = bin;
    }
    return best;
}

}  // namespace

TPgServer::TPgServer(const std::string& password) {
    bin_ = PgBinDir();
    if (bin_.empty()) {
        error_ = "PostgreSQL is not installed";
        return;
    }
    if (RunningAsRoot()) {
        user_ = ::getpwnam("postgres") ? "postgres" : "nobody";
    }
    dir_ = MakeTempDir("tarvik_pg_");
    port_ = FreeLoopbackPort();
    if (dir_.empty() || port_ <= 0) {
        error_ = "no temporary folder or port";
        return;
    }
    GiveTo(dir_, user_);
    const std::string log = dir_ + "/setup.log";
    std::vector<std::string> initdb = {bin_ + "/initdb", "-D", dir_ + "/data", "-U", "tarvik", "-E", "UTF8",
                                       "--no-locale", "--no-sync"};
    if (password.empty()) {
        initdb.insert(initdb.end(), {"-A", "trust"});
    } else {
        const std::string pwfile = dir_ + "/pwfile";
        std::ofstream(pwfile) << password << "\n";
        GiveTo(pwfile, user_);
        initdb.insert(initdb.end(), {"--auth-local=trust", "--auth-host=scram-sha-256", "--pwfile=" + pwfile});
    }
    if (Run(initdb, user_, log) != 0) {
        error_ = "initdb failed, see " + log;
        return;
    }
    if (!Start()) return;
    // Through the folder's socket, which needs no password.
    if (Run({bin_ + "/createdb", "-h", dir_, "-p", std::to_string(port_), "-U", "tarvik", Database()}, user_,
            log, 60) != 0)
        error_ = "createdb failed, see " + log;
}

TPgServer::~TPgServer() {
    Stop();
    RemoveTree(dir_);
}

bool TPgServer::Start() {
    if (running_) return true;
    const std::string options = "-p " + std::to_string(port_) + " -c listen_addresses=127.0.0.1" +
                                " -c unix_socket_directories=" + dir_ + " -c fsync=off -c full_page_writes=off";
    if (Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/server.log", "-w", "-t", "120", "-o",
             options, "start"},
            user_, dir_ + "/setup.log", 150) != 0) {
        error_ = "pg_ctl start failed, see " + dir_ + "/server.log";
        return false;
    }
    running_ = true;
    return true;
}

bool TPgServer::Stop() {
    if (!running_) return true;
    running_ = false;
    return Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "-t", "60", "stop"}, user_,
               dir_ + "/setup.log", 90) == 0;
}

}  // namespace tarvik::peers
