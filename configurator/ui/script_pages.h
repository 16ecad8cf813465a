// The commands of the main window's script pages: add, edit and delete Lua and Pascal Script
// entries through the script editor window, delete DWScript entries, and save and load the
// DWScript list as a ".scripts" file. The main window makes one at its start.
#pragma once

#include <QObject>
#include <functional>

#include "configurator/model/script_lists.h"

namespace tarvik::conf {

class TMainWindow;
class TScriptEditorDialog;

class TScriptPages final : public QObject {
    Q_OBJECT
  public:
    explicit TScriptPages(TMainWindow& window);

    // Shows the editor modally; true on "Сохранить". Tests replace it to drive the window.
    std::function<bool(TScriptEditorDialog&)> ExecEditor;

    void AddEntry(TScriptKind kind);
    void EditEntry(TScriptKind kind);
    void DeleteEntry(TScriptKind kind);
    void SaveDwsList();
    void LoadDwsList();

  private:
    int Position(TScriptKind kind) const;  // selected line + 1, 0 without a selection
    bool RunEditor(TScriptKind kind, TScriptFields& fields);

    TMainWindow& window_;
};

}  // namespace tarvik::conf
