#include "configurator/ui/script_pages.h"

#include <QListWidget>
#include <QRandomGenerator>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/script_editor_dialog.h"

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
    set({"ToolButton15", "N36"}, [this] { DeleteEntry(TScriptKind::Dws); });
    set({"ToolButton53"}, [this] { SaveDwsList(); });
    set({"ToolButton55"}, [this] { LoadDwsList(); });
}

int TScriptPages::Position(TScriptKind kind) const {
    const QListWidget* list = window_.List(PageOf(kind));
    return list != nullptr ? list->currentRow() + 1 : 0;
}

bool TScriptPages::RunEditor(TScriptKind kind, TScriptFields& fields) {
    TScriptEditorDialog dialog(kind, window_.Dialogs(), &window_);
    dialog.SetFields(fields);
    if (!ExecEditor(dialog)) return false;
    fields = dialog.Fields();
    return true;
}

void TScriptPages::AddEntry(TScriptKind kind) {
    TScriptFields fields =
        NewScriptFields(kind, [] { return static_cast<int>(QRandomGenerator::global()->bounded(999)); });
    if (RunEditor(kind, fields) && StoreScriptFields(kind, 0, fields)) ConfState().MarkChanged();
    window_.RefreshLists();
}

void TScriptPages::EditEntry(TScriptKind kind) {
    const int index = Position(kind);
    TScriptFields fields;
    if (!ScriptFieldsAt(kind, index, fields)) {
        window_.Dialogs().Inform(kSelectScriptText);
    } else if (RunEditor(kind, fields) && StoreScriptFields(kind, index, fields)) {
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
