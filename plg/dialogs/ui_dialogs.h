// The message boxes and file choices of the plug-in's dialogs, behind one interface: Qt boxes
// in the host, answered from a script in tests.
#pragma once

#include <string>

namespace tarvik::plg {

class TUiDialogs {
  public:
    virtual ~TUiDialogs() = default;
    // A message with an OK button.
    virtual void Inform(const std::string& text) = 0;
    // A file to open or to save to (filter "*.csv"), "" when the engineer cancelled.
    virtual std::string OpenFileName(const std::string& filter) = 0;
    virtual std::string SaveFileName(const std::string& filter) = 0;
};

// The dialogs in use: those set by SetUiDialogs, else Qt's boxes.
TUiDialogs& UiDialogs();
// nullptr: Qt's boxes again.
void SetUiDialogs(TUiDialogs* dialogs);

}  // namespace tarvik::plg
