#include "configurator/ui/script_pages.h"

#include <QListWidget>
#include <QRandomGenerator>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/script_editor_dialog.h"
#include "core/project/project_file.h"
#include "core/service/tag_groups.h"

namespace tarvik::conf {
namespace {

TMainWindow::TPage PageOf(TScriptKind kind) {
    switch (kind) {
        case TScriptKind::Lua: return TMainWindow::kPageLua;
        case TScriptKind::PsRo: return TMainWindow::kPagePsRo;
        case TScriptKind::Dws:
        default: return TMainWindow::kPageDws;
    }
}

}  // namespace

TScriptPages::TScriptPages(TMainWindow& window) : QObject(&window), window_(window) {
    setObjectName(QStringLiteral("ScriptPages"));
    ExecEditor = [](TScriptEditorDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
    const auto set = [this](std::initializer_list<const char*> names, std::function<void()> handler) {
        for (const char* name : names) window_.SetCommand(QString::fromLatin1(name), handler);
    };
    set({"ToolButton32"}, [this] { AddEntry(TScriptKind::Lua); });
    set({"ToolButton33"}, [this] { EditEntry(TScriptKind::Lua); });
    set({"ToolButton34"}, [this] { DeleteEntry(TScriptKind::Lua); });
    set({"ToolButton56"}, [this] { AddEntry(TScriptKind::PsRo); });
    set({"ToolButton57"}, [this] { EditEntry(TScriptKind::PsRo); });
    set({"ToolButton58"}, [this] { DeleteEntry(TScriptKind::PsRo); });
    set({"ToolButton14", "N34"}, [this] { AddEntry(TScriptKind::Dws); });
    set({"ToolButton17", "N35"}, [this] { EditEntry(TScriptKind::Dws); });
    set({"ToolButton15", "N36"}, [this] { DeleteEntry(TScriptKind::Dws); });
    set({"ToolButton53"}, [this] { SaveDwsList(); });
    set({"ToolButton55"}, [this] { LoadDwsList(); });
}

int TScriptPages::Position(TScriptKind kind) const {
    const QListWidget* list = window_.List(PageOf(kind));
    return list != nullptr ? list->currentRow() + 1 : 0;
}

bool TScriptPages::RunEditor(TScriptKind kind, TScriptFields& fields, bool existing) {
    TScriptEditorDialog dialog(kind, window_.Dialogs(), &window_);
    if (const auto it = options_.find(kind); it != options_.end()) dialog.ApplyOptions(it->second);
    if (kind == TScriptKind::PsRo) dialog.SetTestInput(test_input_);
    dialog.SetFields(fields);
    if (existing && kind == TScriptKind::PsRo) dialog.CompileScript_RO();
    const bool ok = ExecEditor(dialog);
    if (dialog.ChosenOptions()) options_[kind] = *dialog.ChosenOptions();
    if (kind == TScriptKind::PsRo) test_input_ = dialog.TestInput();
    if (!ok) return false;
    fields = dialog.Fields();
    return true;
}

// The group functions of a test run see the groups of the tags as they stand now; the
// configurator's web server may be reading the tags meanwhile.
void TScriptPages::RebuildTagGroups() {
    std::lock_guard lock(core::ProjectEditLock());
    core::Build_tag_groups();
}

void TScriptPages::AddEntry(TScriptKind kind) {
    TScriptFields fields =
        NewScriptFields(kind, [] { return static_cast<int>(QRandomGenerator::global()->bounded(999)); });
    if (kind != TScriptKind::Lua) RebuildTagGroups();
    if (RunEditor(kind, fields, false) && StoreScriptFields(kind, 0, fields)) ConfState().MarkChanged();
    window_.RefreshLists();
}

void TScriptPages::EditEntry(TScriptKind kind) {
    if (kind == TScriptKind::Dws) RebuildTagGroups();
    const int index = Position(kind);
    TScriptFields fields;
    if (!ScriptFieldsAt(kind, index, fields)) {
        window_.Dialogs().Inform(kSelectScriptText);
    } else if (RunEditor(kind, fields, true) && StoreScriptFields(kind, index, fields)) {
        ConfState().MarkChanged();
    }
    window_.RefreshLists();
}

void TScriptPages::DeleteEntry(TScriptKind kind) {
    const int index = Position(kind);
    TScriptFields fields;
    if (!ScriptFieldsAt(kind, index, fields)) {
        window_.Dialogs().Inform(kSelectScriptText);
    } else if (window_.Dialogs().Ask("Удалить скрипт " + fields.Name + " ?", true) == TAnswer::Yes &&
               DeleteScriptEntry(kind, index)) {
        ConfState().MarkChanged();
    }
    window_.RefreshLists();
}

void TScriptPages::SaveDwsList() {
    std::string name = window_.Dialogs().SaveFileName("*.scripts", "");
    if (name.empty()) return;
    if (name.find(".scripts") == std::string::npos) name += ".scripts";
    std::string error;
    if (SaveDwsScriptList(name, error))
        window_.Dialogs().Inform("Сохранено в " + name);
    else
        window_.Dialogs().Error("Ошибка " + error);
}

void TScriptPages::LoadDwsList() {
    const std::string name = window_.Dialogs().OpenFileName("*.scripts", "");
    if (name.empty()) return;
    std::string error;
    if (LoadDwsScriptList(name, error))
        ConfState().MarkChanged();
    else
        window_.Dialogs().Error("Ошибка " + error);
    window_.RefreshLists();
}

}  // namespace tarvik::conf
