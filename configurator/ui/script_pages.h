// The commands of the main window's script pages: add, edit and delete DWScript, Lua and Pascal
// Script entries through the script editor window, and save and load the DWScript list as a
// ".scripts" file. The main window makes one at its start.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

#include "configurator/model/script_lists.h"
#include "configurator/ui/editor_options.h"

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
    // existing: an entry of the list (a Pascal Script one is compiled before it is shown).
    bool RunEditor(TScriptKind kind, TScriptFields& fields, bool existing);
    // Before a DWScript or Pascal Script editor opens: the tag groups of the current tags.
    static void RebuildTagGroups();

    TMainWindow& window_;
    // What the editor window of a language keeps from one script to the next: the options of
    // "&Oпции" and the Pascal Script test value of InPutUserString.
    std::map<TScriptKind, TEditorOptions> options_;
    QString test_input_;
};

}  // namespace tarvik::conf
