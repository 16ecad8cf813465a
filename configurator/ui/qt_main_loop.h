// The configurator's main loop for the work that worker threads hand over (the test poll's group
// reads): a TMainLoop run in small steps by the Qt event loop of the main thread, so the handed
// over work runs on the thread of the windows.
#pragma once

#include <QObject>
#include <QTimer>

#include "platform/mainloop.h"

namespace tarvik::conf {

class TQtMainLoop final : public QObject {
  public:
    explicit TQtMainLoop(QObject* parent = nullptr);
    ~TQtMainLoop() override;
    plat::TMainLoop& Loop() { return loop_; }
    // Steps the loop while some work may be handed over (while a test poll runs).
    void SetActive(bool active);

  private:
    plat::TMainLoop loop_;
    QTimer timer_;
};

}  // namespace tarvik::conf
