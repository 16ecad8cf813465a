#include "tests/peers/db/mariadb_server.h"

#include <pwd.h>

#include <chrono>
#include <thread>

#include "tests/peers/db/db_process.h"

namespace tarvik::peers {

namespace {

constexpr int kReadySeconds = 90;

}  // namespace

TMariaDbServer::TMariaDbServer() {
    const std::string server = FirstExisting({"/usr/sbin/mariadbd", "/usr/sbin/mysqld"});
    const std::string install = FirstExisting({"/usr/bin/mariadb-install-db", "/usr/bin/mysql_install_db"});
    if (server.empty() || install.empty()) {
        error_ = "MariaDB is not installed";
        return;
    }
    if (RunningAsRoot()) user_ = ::getpwnam("mysql") ? "mysql" : "root";
    dir_ = MakeTempDir("tarvik_mariadb_");
    port_ = FreeLoopbackPort();
    if (dir_.empty() || port_ <= 0) {
        error_ = "no temporary folder or port";
        return;
    }
    GiveTo(dir_, user_);
    const std::string log = dir_ + "/setup.log";
    std::vector<std::string> installArgs = {install, "--no-defaults", "--datadir=" + dir_ + "/data",
                                            "--auth-root-authentication-method=normal", "--skip-test-db"};
    if (!user_.empty()) installArgs.push_back("--user=" + user_);
    if (Run(installArgs, "", log) != 0) {
        error_ = "mariadb-install-db failed, see " + log;
        return;
    }
    std::vector<std::string> args = {server,
                                     "--no-defaults",
                                     "--datadir=" + dir_ + "/data",
                                     "--port=" + std::to_string(port_),
                                     "--bind-address=127.0.0.1",
                                     "--socket=" + dir_ + "/mysqld.sock",
                                     "--pid-file=" + dir_ + "/mysqld.pid",
                                     "--log-error=" + dir_ + "/error.log",
                                     "--skip-log-bin",
                                     "--innodb-buffer-pool-size=32M",
                                     "--innodb-flush-log-at-trx-commit=2"};
    if (!user_.empty()) args.push_back("--user=" + user_);
    pid_ = Spawn(args, "", log);
    if (pid_ <= 0) {
        error_ = "mariadbd did not start";
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReadySeconds);
    while (!Client("mariadb-admin", {"ping"}, 10)) {
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "mariadbd not ready, see " + dir_ + "/error.log";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!Client("mariadb", {"-e", "CREATE DATABASE " + Database() + " CHARACTER SET utf8mb4"}, 30))
        error_ = "CREATE DATABASE failed, see " + log;
}

TMariaDbServer::~TMariaDbServer() {
    StopProcess(pid_, 60);
    RemoveTree(dir_);
}

bool TMariaDbServer::Client(const std::string& tool, const std::vector<std::string>& args, int timeoutSeconds) {
    std::vector<std::string> argv = {tool, "--no-defaults", "--protocol=TCP", "-h", Host(),
                                     "-P", std::to_string(port_), "-u", "root"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, "", dir_ + "/setup.log", timeoutSeconds) == 0;
}

}  // namespace tarvik::peers
