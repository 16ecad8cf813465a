// The main window of the configurator: seven pages (tag table, mimics, the three script
// languages, database connectors, users), their toolbars, the main menu and the pop-up menus.
// Every toolbar button and menu entry is a QAction named after its control ("ToolButton5",
// "N2", "csv1"); the windows of other commands find theirs with Command() and connect it.
// Commands without a handler yet stay disabled.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <functional>

#include "configurator/model/tag_grid.h"

class QAction;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QTabWidget;
class QTableView;
class QToolBar;
class QVBoxLayout;
class QWidget;

namespace tarvik::conf {

class TConfDialogs;
class TTagTableModel;

class TMainWindow final : public QMainWindow {
    Q_OBJECT
  public:
    // Page indexes, as code and menus use them.
    enum TPage {
        kPageTags = 0,
        kPageSchemes,
        kPageDws,
        kPageLua,
        kPageDatabase,
        kPageUsers,
        kPagePsRo,
        kPageCount
    };

    // Builds the window on the configurator's state (StartConfigurator ran before) and fills the
    // tag table and the lists from the store.
    explicit TMainWindow(TConfDialogs& dialogs, QWidget* parent = nullptr);
    ~TMainWindow() override;

    QTabWidget* Pages() const { return pages_; }
    QWidget* Page(TPage page) const { return page_[page]; }
    QToolBar* PageToolBar(TPage page) const { return toolbars_[page]; }
    // The command of a control by its name; nullptr when none.
    QAction* Command(const QString& name) const;
    // Connects a command and enables it (for the windows that bring a command's handler).
    void SetCommand(const QString& name, std::function<void()> handler);

    TTagGrid& Grid() { return grid_; }
    TTagTableModel* TagModel() const { return model_; }
    QTableView* TagView() const { return view_; }
    // The list and the read-only memo of a page (nullptr where the page has none).
    QListWidget* List(TPage page) const { return lists_[page]; }
    QPlainTextEdit* Memo(TPage page) const { return memos_[page]; }
    TConfDialogs& Dialogs() { return dialogs_; }

    // Makes a page current (also one whose tab is hidden).
    void ShowPage(TPage page);
    // Save_project; true when the project file was written.
    bool SaveProject(bool askRestart, bool utf8);
    void FillTagGrid();
    // Refills the mimic, script, connector and user lists.
    void RefreshLists();
    // The first-start question of the quick-start document (f.ini), unless on the Linux target.
    void FirstStartQuestion();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QAction* AddCommand(QWidget* owner, const char* name, const QString& text, int icon = -1);
    QWidget* BuildPage(TPage page, const char* tabName, const QString& caption, const char* toolbarName);
    void BuildTagPage();
    void BuildListPage(TPage page, const char* listName, const char* memoName);
    void BuildSchemePage();
    void BuildDatabasePage();
    void BuildUsersPage();
    void BuildMenus();
    void ConnectCommands();
    void ApplyTarget();
    int CurrentRow() const;  // current data row of the tag table, from 1 (0 when none)
    void OpenHomeDocument(const QString& name);

    TConfDialogs& dialogs_;
    TTagGrid grid_;
    TTagTableModel* model_ = nullptr;
    QTabWidget* pages_ = nullptr;
    QTableView* view_ = nullptr;
    std::array<QWidget*, kPageCount> page_{};
    std::array<QToolBar*, kPageCount> toolbars_{};
    std::array<QListWidget*, kPageCount> lists_{};
    std::array<QPlainTextEdit*, kPageCount> memos_{};
    QWidget* preview_panel_ = nullptr;  // Panel1: the mimic preview
};

}  // namespace tarvik::conf
