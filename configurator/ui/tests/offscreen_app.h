// The QApplication of the configurator's GUI tests, on the offscreen platform unless the
// environment names another; made once and never destroyed (the browser engine linked in tears
// down its thread storage first).
#pragma once

#include <stdlib.h>

#include <QApplication>

namespace tarvik::conf {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "conf_gui_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

}  // namespace tarvik::conf
