// tarvikconf: the engineer's configurator. `--dir DIR` names the home folder (the project's
// folder) as for tarviksrv; otherwise TARVIK_HOME or the program's folder. `--editor-port N`
// moves the mimic editor's server from port 15500.
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "configurator/model/conf_state.h"
#include "configurator/model/error_log.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/mb_window.h"
#include "configurator/ui/qt_dialogs.h"
#include "configurator/ui/settings_commands.h"
#include "platform/home.h"

namespace {

// Exceptions that reach the message loop are logged to error_ce.log and the program goes on.
class TConfApplication final : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            tarvik::conf::LogUnhandledException(e.what(), tarvik::conf::ExceptionClassName(e));
        } catch (...) {
            tarvik::conf::LogUnhandledException("unknown exception", "unknown");
        }
        return false;
    }
};

int Usage(int code) {
    std::fprintf(code == 0 ? stdout : stderr, "usage: tarvikconf [--dir DIR] [--editor-port N]\n");
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    int editorPort = 15500;
    for (int i = 1; i < argc; ++i) {
        const int dir = tarvik::plat::TakeHomeDirOption("tarvikconf", argc, argv, i);
        if (dir < 0) return 2;
        if (dir > 0) continue;
        const std::string_view arg = argv[i];
        if (arg == "--editor-port" && i + 1 < argc) {
            editorPort = std::atoi(argv[++i]);
            if (editorPort <= 0 || editorPort > 65535) return Usage(2);
        } else if (arg == "--help" || arg == "-h")
            return Usage(0);
        else if (arg == "-platform" && i + 1 < argc)
            ++i;  // Qt's own option, taken by QApplication
        else
            return Usage(2);
    }
    // The embedded browser's sandbox refuses to start as root.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

    // The browser views of the mimic page share the application's GL context.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TConfApplication app(argc, argv);
    // Numbers in grids and files use the point whatever the desktop's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QString::fromUtf8("Конфигуратор TarvikVezur"));

    tarvik::conf::TQtDialogs dialogs;
    const std::string damage = tarvik::conf::StartConfigurator(tarvik::plat::HomeDir());
    tarvik::conf::ConfState().Editor_port = editorPort;
    int code = 0;
    {
        tarvik::conf::TMainWindow window(dialogs);
        dialogs.SetParent(&window);
        tarvik::conf::InstallModbusWindow(window);
        tarvik::conf::InstallSettingsDialogs(window);
        // Without a window manager (Xvfb) maximizing does nothing: the window takes the screen.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window.setGeometry(screen->availableGeometry());
        window.showMaximized();
        QTimer::singleShot(0, &window, [&] {
            if (!damage.empty()) dialogs.Error(damage);
            window.FirstStartQuestion();
        });
        code = QApplication::exec();
    }
    tarvik::conf::StopConfigurator();
    return code;
}
