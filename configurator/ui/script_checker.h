// The background checker of a script editor window ("А&втоматически компилировать"): a thread
// that compiles the editor's text whenever the window raises its signal. It checks once when it
// starts, then waits for the signal in steps of 5 s; on a signal it checks again and rests 100 ms.
// The signal is an auto-reset event cleared at the start of each check, so a change made during
// a check causes one more check. The compile runs under the checker's lock; its report reaches
// the window on the window's thread. The checker only compiles: it never runs a script, since a
// run fires the script's SQL, mail, SMS and file effects unasked.
#pragma once

#include <QObject>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvik::conf {

// What one compile found: the compiler's messages in its own words.
struct TCompileReport {
    bool ok = true;
    std::vector<std::string> messages;
};

class TRescanThread final : public QObject {
    Q_OBJECT
  public:
    // Compiles one text; runs on the checker thread under Lock().
    using TCompile = std::function<TCompileReport(const std::string& text)>;

    // Starts the thread, which checks text at once.
    TRescanThread(TCompile compile, std::string text, QObject* parent = nullptr);
    // Stops the thread, raises the signal and waits for it.
    ~TRescanThread() override;

    // Hands the editor's current text over and raises the signal.
    void Signal(std::string text);
    // The lock the compile runs under (what the compile keeps is read under it).
    std::mutex& Lock() { return lock_; }
    // Checks finished so far.
    int Checks() const { return checks_.load(); }

  signals:
    // On the window's thread, after each check.
    void Checked(bool ok, const QStringList& messages);

  private:
    void Loop();
    void Check();

    TCompile compile_;
    std::mutex lock_;         // the compile's lock
    std::mutex mutex_;        // guards text_, signalled_ and stop_
    std::condition_variable wake_;
    std::string text_;
    bool signalled_ = false;  // the auto-reset signal
    bool stop_ = false;
    std::atomic<int> checks_{0};
    std::thread thread_;
};

}  // namespace tarvik::conf
