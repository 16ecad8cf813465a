#include "tests/peers/db/mariadb_server.h"

#include <pwd.h>

#include <chrono>

#include "tests/peers/db/db_process.h"
#include "tests/peers/wait.h"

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
    // Ready once it answers on its port; a server that ended (it could not start) is not waited for.
    bool ended = false;
    const bool ready =
        WaitUntil([&] { return (ended = Ended(pid_)) || Client("mariadb-admin", {"ping"}, 10); },
                  std::chrono::seconds(kReadySeconds), std::chrono::milliseconds(200));
    if (ended) pid_ = -1;
    if (!ready || ended) {
        error_ =
            std::string(ended ? "mariadbd ended" : "mariadbd not ready") + ", see " + dir_ + "/error.log";
        return;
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
