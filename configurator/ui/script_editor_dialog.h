// The script editor window of the Lua and Pascal Script lists: name, comment, start mode, JSON
// name, the coloured text, and the two result lists "&Ошибки" and "&Результат". A check compiles
// the text with the server's set-up and (except for own-thread scripts) runs it once on a worker
// thread with the scripts' run limit, so the window answers while it runs and an endless loop is
// stopped with a line in "&Ошибки".
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configurator/model/script_lists.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QsciScintilla;

namespace tarvik::conf {

class TConfDialogs;

// Compiles an empty Pascal Script with the server's library, so that the completion catalogue
// exists before the first check.
void CompileEmptyPascalScript();

class TScriptEditorDialog final : public QDialog {
    Q_OBJECT
  public:
    TScriptEditorDialog(TScriptKind kind, TConfDialogs& dialogs, QWidget* parent = nullptr);
    ~TScriptEditorDialog() override;

    void SetFields(const TScriptFields& fields);
    TScriptFields Fields() const;

    QsciScintilla* Editor() const { return editor_; }
    QListWidget* Errors() const { return errors_; }
    QListWidget* Output() const { return output_; }
    QPushButton* CheckButton() const { return check_; }
    // Starts "Проверить скрипт" (Lua) or "Проверить" (Pascal Script); false while a check is
    // under way. CheckFinished follows on the window's thread.
    bool StartCheck();
    // The Pascal Script test value of InPutUserString ("input conf" when empty).
    void SetTestInput(const QString& value) { test_input_ = value; }
    // The result of the last finished Pascal Script check.
    bool LastCheckGood() const { return last_good_; }
    bool Checking() const { return checking_.load(); }

    // The completion entries: (shown text, inserted text). Lua: the fixed fourteen; Pascal
    // Script: the catalogue of the last compile.
    std::vector<std::pair<QString, QString>> CompletionEntries() const;
    // Opens the completion list at the caret (Ctrl+Space, or "." and a pause of 500 ms).
    void ShowCompletion();
    // Writes the lines of "&Результат" to a text file chosen by the engineer ("Save &as...").
    void SaveResultAs();

  signals:
    void CheckFinished();

  private:
    void BuildMenus();
    void Save();
    void InsertCompletion(const QString& shown);

  private:
    TScriptKind kind_;
    TConfDialogs& dialogs_;
    QLineEdit* name_ = nullptr;
    QLineEdit* comment_ = nullptr;
    QComboBox* mode_ = nullptr;
    QLineEdit* json_ = nullptr;
    QsciScintilla* editor_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QListWidget* errors_ = nullptr;
    QListWidget* output_ = nullptr;
    QPushButton* check_ = nullptr;
    QString test_input_;
    bool last_good_ = false;
    std::thread worker_;
    std::atomic<bool> checking_{false};
    std::atomic<bool> cancel_{false};
};

}  // namespace tarvik::conf
