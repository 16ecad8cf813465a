// The QApplication of the configurator's GUI tests, on the offscreen platform unless the
// environment names another; made once and never destroyed (the browser engine linked in tears
// down its thread storage first).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QApplication>

namespace tarvik::conf {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "conf_gui_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        // The browser views of the mimic page share the application's GL context.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

}  // namespace tarvik::conf
