/*
 * Keeps a compile of the newest text going on its own thread. Signal and the destructor change the
 * shared text and flags under mutex_ and wake Loop, which calls Check; Check copies the text out,
 * so that typing never waits for a compile, and queues the report to the object's thread.
 */
#include "configurator/ui/script_checker.h"

#include <chrono>

namespace tarvik::conf {

using namespace std::chrono_literals;

TRescanThread::TRescanThread(TCompile compile, std::string text, QObject* parent)
    : QObject(parent), compile_(std::move(compile)), text_(std::move(text)) {
    thread_ = std::thread([this] { Loop(); });
}

TRescanThread::~TRescanThread() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
        signalled_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TRescanThread::Signal(std::string text) {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        text_ = std::move(text);
        signalled_ = true;
    }
    wake_.notify_all();
}

void TRescanThread::Loop() {
    Check();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // A timeout without a signal just waits again; stop_ goes back to the loop condition,
        // which ends the thread.
        if (!wake_.wait_for(lock, 5000ms, [this] { return signalled_; }) || stop_) continue;
        lock.unlock();
        Check();
        lock.lock();
        // Signals raised during this rest stay pending in signalled_, so a burst of them costs one
        // check.
        wake_.wait_for(lock, 100ms, [this] { return stop_; });
    }
}

void TRescanThread::Check() {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        signalled_ = false;  // a signal raised from here on causes one more check
        text = text_;
    }
    TCompileReport report;
    {
        std::lock_guard<std::mutex> guard(lock_);
        report = compile_(text);
    }
    QStringList messages;
    for (const std::string& m : report.messages) messages << QString::fromStdString(m);
    ++checks_;
    // Queued to this object: dropped when the window (and this checker) is gone first.
    QMetaObject::invokeMethod(
        this, [this, ok = report.ok, messages] { emit Checked(ok, messages); }, Qt::QueuedConnection);
}

}  // namespace tarvik::conf
