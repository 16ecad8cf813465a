// The configurator's questions answered from a script, everything shown recorded.
#pragma once

#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "configurator/model/conf_dialogs.h"
#include "core/project/project_file.h"

namespace tarvik::conf {

class TScriptedDialogs final : public TConfDialogs {
  public:
    std::deque<TAnswer> answers;  // No when empty
    std::vector<std::string> asked, shown, errors, started;
    std::string file_name;  // the answer of both file choices
    // Questions and messages shown while the project lock was held: a message box runs the
    // window's loop, whose handlers take that lock, so none may be shown under it.
    int under_lock = 0;
    TAnswer Ask(const std::string& text, bool) override {
        Check_lock();
        asked.push_back(text);
        if (answers.empty()) return TAnswer::No;
        const TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(const std::string& text) override {
        Check_lock();
        shown.push_back(text);
    }
    void Error(const std::string& text) override {
        Check_lock();
        errors.push_back(text);
    }
    std::string SaveFileName(const std::string&, const std::string&) override { return file_name; }
    std::string OpenFileName(const std::string&, const std::string& folder) override {
        open_folders.push_back(folder);
        return file_name;
    }
    std::vector<std::string> open_folders;  // where each open dialog started
    void StartDetached(const std::string& path) override { started.push_back(path); }

  private:
    // Another thread tries the lock, as a window handler would.
    void Check_lock() {
        const bool free = std::async(std::launch::async, [] {
                              const std::unique_lock lock(core::ProjectEditLock(), std::try_to_lock);
                              return lock.owns_lock();
                          }).get();
        if (!free) ++under_lock;
    }
};

}  // namespace tarvik::conf
