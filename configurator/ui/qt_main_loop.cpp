#include "configurator/ui/qt_main_loop.h"

namespace tarvik::conf {

namespace {
constexpr int kStepMs = 2;  // how long handed-over work may wait for the main thread
}

TQtMainLoop::TQtMainLoop(QObject* parent) : QObject(parent) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { loop_.RunReady(); });
    timer_.setInterval(kStepMs);
    loop_.RunReady();  // this thread is the loop's from now on
}

void TQtMainLoop::SetActive(bool active) {
    if (active) timer_.start();
    else timer_.stop();
}

TQtMainLoop::~TQtMainLoop() {
    timer_.stop();
    loop_.Stop();
}

}  // namespace tarvik::conf
