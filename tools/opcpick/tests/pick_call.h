// The tag picker called as the configurator calls it: opcpick.so loaded by name, the export bound
// by name and called with the two texts, the result copied, the library unloaded. The dialog is
// modal, so the test's part (`drive`) runs from the host's event loop once the call waits in it;
// whatever modal window is still open after it is closed, so a failed step never hangs the test.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>
#include <memory>
#include <string>

#include "platform/dynlib.h"
#include "platform/opcda/sim_server.h"

namespace tarvik::opcpick::test {

namespace opcda = plat::opcda;

// The process's QApplication on the platform asked for by the first call; never destroyed.
inline QApplication& App(const char* platform = "offscreen") {
    static int argc = 1;
    static char name[] = "opcpick_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        ::setenv("QT_QPA_PLATFORM", platform, 1);
        new QApplication(argc, argv);
    }
    return *static_cast<QApplication*>(QApplication::instance());
}

using TEditOPCConnection = const char16_t*(const char16_t*, const char16_t*);

inline std::u16string PickThroughLibrary(const std::u16string& server, const std::u16string& computer,
                                         std::function<void()> drive) {
    plat::TDynLib lib;
    if (!lib.Load(OPCPICK_PATH)) {
        ADD_FAILURE() << lib.LastError();
        return u"<not loaded>";
    }
    auto* edit = lib.Get<TEditOPCConnection>("EditOPCConnection");
    if (edit == nullptr) {
        ADD_FAILURE() << "EditOPCConnection is not exported";
        return u"<not bound>";
    }
    QTimer::singleShot(0, [drive = std::move(drive)] {
        // Wait for the modal window of the call.
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 60000);
        drive();
        while (QWidget* open = QApplication::activeModalWidget()) {
            open->close();
            QApplication::processEvents();
        }
    });
    const std::u16string result = edit(server.c_str(), computer.c_str());
    lib.Unload();
    return result;
}

template <class W>
W* Child(const char* name) {
    QWidget* form = QApplication::activeModalWidget();
    return form ? form->findChild<W*>(QString::fromLatin1(name)) : nullptr;
}

// The simulation server "Tarvik.Sim.1" on this computer with a small tree of branches and leaves.
inline std::shared_ptr<opcda::TSimServer> RegisterSimServer() {
    auto sim = std::make_shared<opcda::TSimServer>();
    sim->Register("", "Tarvik.Sim.1", {0x5A11E000, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    for (const char* id : {"Random.Int1", "Random.Int2", "Random.Real8", "Plant.Line1.Speed", "Plant.Line1.Temperature",
                           "Plant.Line1.Pump.Running", "Plant.Line2.Speed", "Status"})
        sim->SetItem(id, opcda::TOpcVariant::Int(1));
    return sim;
}

}  // namespace tarvik::opcpick::test
