// The mimic page of the main window: the mimic list's commands (add, edit, delete, the editor,
// SVG files), the preview of the selected scheme, the editor server with the editor window, and
// the two property dialogs behind TMimicDialogs. The main window makes one at its start; it
// starts the editor server on ConfState().Editor_port (a port another program holds is said and
// the configurator goes on without the editor).
#pragma once

#include <QObject>
#include <memory>

#include "configurator/model/editor_page.h"
#include "configurator/model/mimic_records.h"

class QListWidget;
class QWidget;
class QWebEngineView;

namespace tarvik::conf {

class TConfDialogs;
class TEditorServer;
class TMainWindow;
class TPageDialog;
class TSchemeDialog;
class TSchemeEditorWindow;

class TSchemePage final : public QObject, public TMimicDialogs {
    Q_OBJECT
  public:
    explicit TSchemePage(TMainWindow& window);
    ~TSchemePage() override;

    TEditorServer& Server() { return *server_; }
    TEditorScheme& Editor() { return editor_; }
    TSchemeDialog* SchemeDialog() const { return scheme_dialog_; }
    TPageDialog* PageDialog() const { return page_dialog_; }
    // The editor window, made at its first use; nullptr without the browser engine.
    TSchemeEditorWindow* EditorWindow();
    // The preview view on Panel1, made at its first use; nullptr without the browser engine.
    QWebEngineView* Preview();

    // list_Box_click: shows the scheme at a list position (from 1) and makes it the editor scheme.
    void ShowScheme(int position);
    // Open_scheme_editor for the selected line.
    void OpenEditor();
    // Refresh_scheme_list.
    void Refresh();
    int Position() const;  // selected line + 1, 0 without a selection

    bool EditScheme(TSchemeProps& props) override;
    bool EditPage(TPageProps& props) override;

  private:
    void ConnectCommands();

    TMainWindow& window_;
    TConfDialogs& dialogs_;
    QListWidget* list_;
    QWidget* panel_;
    TEditorScheme editor_;
    std::unique_ptr<TEditorServer> server_;
    TSchemeDialog* scheme_dialog_;
    TPageDialog* page_dialog_;
    TSchemeEditorWindow* editor_window_ = nullptr;
    QWebEngineView* preview_ = nullptr;
};

}  // namespace tarvik::conf
