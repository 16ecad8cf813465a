// portrelay: relays raw bytes between a serial port and TCP. `--dir DIR` names the home folder
// (platform.ini with the device paths of COM<n>, error_s.log); otherwise TARVIK_HOME or the
// program's folder. SIGTERM or SIGINT ends it cleanly, also while its window is hidden.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>

#include "platform/exception_log.h"
#include "platform/home.h"
#include "platform/platform_ini.h"
#include "tools/portrelay/relay_window.h"

namespace {

int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    (void)!::write(gSignalPipe[1], &byte, 1);
}

// Exceptions that reach the message loop go to error_s.log and the program goes on.
class TRelayApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            tarvik::plat::LogCurrentException("error_s.log");
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (tarvik::plat::TakeHomeDirOption("portrelay", argc, argv, i) < 0) return 2;  // others: Qt's
    tarvik::plat::LoadPlatformIni();

    TRelayApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("PORTRELAY DEMO"));

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return 1;
    QSocketNotifier stop(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QApplication::quit);
    std::signal(SIGTERM, OnStopSignal);
    std::signal(SIGINT, OnStopSignal);

    tarvik::portrelay::TRelayWindow window;
    window.show();
    return QApplication::exec();
}
