// The database connector dialog TAdd_database_frm (name, driver, the parameter grid with the
// password cell masked, the connection test, the SQL query with its result grid, the connection
// details) and TConnectorsTab, the commands of the main window's connector page. The main window
// makes the tab at its start; the tab creates the dialog once and reuses it.
#pragma once

#include <QDialog>
#include <QObject>
#include <functional>

#include "configurator/model/db_connectors.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTableWidget;

namespace tarvik::conf {

class TConfDialogs;
class TMainWindow;

class TAdd_database_frm final : public QDialog {
    Q_OBJECT
  public:
    TAdd_database_frm(TConfDialogs& dialogs, QWidget* parent);

    void SetForm(const TConnectorForm& form);
    TConnectorForm Form() const;
    // "Сохранить" calls it; the dialog closes with OK only when it returns true.
    std::function<bool(const TConnectorForm&)> OnSave;

    void ConnectTest();  // "Соединиться с базой данных"
    void Disconnect();   // "Разорвать соединение"
    void ShowDetails();  // "Показать подробности соединения"
    void RunQuery();     // the run button of "SQL запрос"
    TConnectorSession& Session() { return session_; }

  private:
    TConfDialogs& dialogs_;
    TConnectorSession session_;
    QLineEdit* name_ = nullptr;
    QComboBox* driver_ = nullptr;
    QTableWidget* params_ = nullptr;
    QPlainTextEdit* sql_ = nullptr;
    QTableWidget* result_ = nullptr;
    QPlainTextEdit* details_ = nullptr;
};

class TConnectorsTab final : public QObject {
    Q_OBJECT
  public:
    explicit TConnectorsTab(TMainWindow& window);

    // Shows the dialog modally; true on "Сохранить". Tests replace it to drive the dialog.
    std::function<bool(TAdd_database_frm&)> ExecDialog;

    void AddConnector();
    void EditConnector();
    void DeleteConnector();
    void ShowConnectorParams();
    TAdd_database_frm& Dialog() { return *dialog_; }

  private:
    int Position() const;
    void Refill();

    TMainWindow& window_;
    TAdd_database_frm* dialog_ = nullptr;
};

}  // namespace tarvik::conf
