// The questions, messages and file choices of the configurator, behind one interface: the
// window answers it with message boxes and file dialogs, tests answer it from a script.
#pragma once

#include <string>

namespace tarvik::conf {

enum class TAnswer { Yes, No, Cancel };

class TConfDialogs {
  public:
    virtual ~TConfDialogs() = default;
    // An information box with Yes and No (withCancel: and Cancel).
    virtual TAnswer Ask(const std::string& text, bool withCancel) = 0;
    // A message with an OK button.
    virtual void Inform(const std::string& text) = 0;
    // An error message with an OK button.
    virtual void Error(const std::string& text) = 0;
    // A file name to save to or to open, "" when the engineer cancelled. filter: "*.csv";
    // proposed: the name the save dialog starts with ("" for none), a path to start in its folder;
    // folder: where the open dialog starts ("" for the current folder).
    virtual std::string SaveFileName(const std::string& filter, const std::string& proposed) = 0;
    virtual std::string OpenFileName(const std::string& filter, const std::string& folder) = 0;
    // Starts a program or opens a document with the desktop's default program, not waiting.
    virtual void StartDetached(const std::string& path) = 0;
};

}  // namespace tarvik::conf
