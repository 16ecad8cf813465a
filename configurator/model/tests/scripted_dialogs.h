// The configurator's questions answered from a script, everything shown recorded.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "configurator/model/conf_dialogs.h"

namespace tarvik::conf {

class TScriptedDialogs final : public TConfDialogs {
  public:
    std::deque<TAnswer> answers;  // No when empty
    std::vector<std::string> asked, shown, errors, started;
    std::string file_name;  // the answer of both file choices
    TAnswer Ask(const std::string& text, bool) override {
        asked.push_back(text);
        if (answers.empty()) return TAnswer::No;
        const TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(const std::string& text) override { shown.push_back(text); }
    void Error(const std::string& text) override { errors.push_back(text); }
    std::string SaveFileName(const std::string&) override { return file_name; }
    std::string OpenFileName(const std::string&) override { return file_name; }
    void StartDetached(const std::string& path) override { started.push_back(path); }
};

}  // namespace tarvik::conf
