// The script editor window of the Lua and Pascal Script lists: name, comment, start mode, JSON
// name, the coloured text, and the two result lists "&Ошибки" and "&Результат". A check compiles
// the text with the server's set-up and (except for own-thread scripts) runs it once on a worker
// thread with the scripts' run limit, so the window answers while it runs and an endless loop is
// stopped with a line in "&Ошибки". While "А&втоматически компилировать" is ticked a background
// checker (TRescanThread) compiles the text; it never runs it.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "configurator/model/script_lists.h"
#include "configurator/ui/completion_list.h"
#include "configurator/ui/editor_options.h"
#include "configurator/ui/script_checker.h"
#include "scripting/pascal/editor/editor_services.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QVBoxLayout;
class QLineEdit;
class QListWidget;
class QAction;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QsciMacro;
class QsciScintilla;

namespace tarvik::conf {

class TConfDialogs;
class TEditorOptionsDialog;
class TScriptGutter;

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
    // under way. CheckFinished follows on the window's thread. fromF9: the Lua check of F9, which
    // runs the script whatever its start mode and confirms nothing.
    bool StartCheck(bool fromF9 = false);
    // The Pascal Script test value of InPutUserString ("input conf" when empty).
    void SetTestInput(const QString& value) { test_input_ = value; }
    const QString& TestInput() const { return test_input_; }
    // The result of the last finished Pascal Script check.
    bool LastCheckGood() const { return last_good_; }
    bool Checking() const { return checking_.load(); }

    // The completion entries. Lua: the fixed fourteen; Pascal Script: the catalogue of the last
    // compile; a window with a completion source (SetCompletionSource): its entries.
    std::vector<TCompletionEntry> CompletionEntries() const;
    void SetCompletionSource(std::function<std::vector<TCompletionEntry>()> source) {
        completion_source_ = std::move(source);
    }
    // Opens the completion list at the caret (Ctrl+Space, or "." and a pause of 500 ms).
    void ShowCompletion();
    TCompletionList* Completion() const { return completion_; }
    // The parameter hint (Ctrl+Shift+Space, or "(" and a pause of 500 ms) on the tooltip
    // background: the text of the window's hint source; without one, or with an empty text, the
    // hint does not open (so never in the Lua and Pascal Script editors).
    void SetHintSource(std::function<QString()> source) { hint_source_ = std::move(source); }
    void ShowParameterHint();
    TScriptGutter* Gutter() const { return gutter_; }
    // Writes the lines of "&Результат" to a text file chosen by the engineer ("Save &as...").
    void SaveResultAs();
    // Pascal Script: compiles the text with the server's library (no run) and lists the
    // compiler's messages, or "Скрипт без ошибок", in "&Ошибки"; true on success.
    bool CompileScript_RO();
    // "&Oпции" (F10): the options dialog, applied on OK. ExecOptions shows it (tests replace it).
    void ShowOptions();
    std::function<bool(TEditorOptionsDialog&)> ExecOptions;
    // The options chosen in "&Oпции" while this window was open (none: never), and applying
    // options that an earlier window of the language was given.
    const std::optional<TEditorOptions>& ChosenOptions() const { return chosen_options_; }
    void ApplyOptions(const TEditorOptions& options);
    // Macros: Ctrl+Shift+R starts recording the editor's keys (again: stops), Ctrl+Shift+P plays.
    void ToggleMacroRecording();
    void PlayMacro();
    bool RecordingMacro() const { return recording_; }

    // The background checker: compile is what it runs on each check (on its thread, under its
    // lock); with onTextChange every change of the text raises its signal, else only showing the
    // window, ticking "А&втоматически компилировать" and toggling "Use RTTI" do. It runs while the
    // window is shown and the entry is ticked; closing the window stops and joins it.
    void SetAutoCompile(TRescanThread::TCompile compile, bool onTextChange);
    // Called with the new state when "Use RTTI" is toggled, before the checker is signalled.
    void SetRttiHandler(std::function<void(bool)> handler) { rtti_handler_ = std::move(handler); }
    TRescanThread* Checker() const { return checker_.get(); }
    QAction* AutoCompileAction() const { return auto_compile_; }
    QAction* UseRttiAction() const { return use_rtti_; }
    QStatusBar* StatusBar() const { return status_; }
    // True when the checker's last compile gave messages.
    bool CheckerFoundErrors() const { return checker_errors_; }

    // DWScript: the program of the last check (completion and the parameter hint); null before it.
    std::shared_ptr<const pascal::TEditorProgram> DwsProgram() const;
    // DWScript: the suggestions and the parameter hint at the caret.
    std::vector<pascal::TSuggestion> DwsSuggestions() const;
    pascal::TParameterHint ParameterHintAtCaret() const;
    // The plain lines of the last DWScript hint asked for.
    QString ShownHint() const { return hint_text_; }
    // DWScript: appends the lines of the template chosen in "Заготовки".
    void AddTemplate();
    // DWScript: the last check gave messages or its run failed.
    bool DwsErrorFlag() const { return dws_errors_; }

  signals:
    void CheckFinished();
    // After the checker's report is shown.
    void AutoChecked();

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    void BuildMenus();
    void BuildDwsParts(QHBoxLayout* top, QVBoxLayout* layout);
    QString DwsHintText();
    void KeepDwsProgram(std::shared_ptr<const pascal::TEditorProgram> program);
    // The caret's line and column (from 1; the column in UTF-16 code units).
    std::pair<int, int> CaretLineColumn() const;
    void StartChecker();
    void SignalChecker();
    void ShowCheckerReport(bool ok, const QStringList& messages);
    std::string EditorText() const;
    void Save();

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
    QStatusBar* status_ = nullptr;
    QsciMacro* macro_ = nullptr;
    TCompletionList* completion_ = nullptr;
    TScriptGutter* gutter_ = nullptr;
    std::function<std::vector<TCompletionEntry>()> completion_source_;
    std::function<QString()> hint_source_;
    bool recording_ = false;
    QAction* auto_compile_ = nullptr;
    QAction* use_rtti_ = nullptr;
    TRescanThread::TCompile compile_;
    bool check_on_change_ = false;
    bool checker_errors_ = false;
    std::function<void(bool)> rtti_handler_;
    std::unique_ptr<TRescanThread> checker_;
    QString test_input_;
    QComboBox* templates_ = nullptr;
    QCheckBox* exclude_ = nullptr;
    std::atomic<bool> exclude_vars_{false};  // read by the checker's compile
    std::atomic<bool> rtti_{true};
    bool dws_errors_ = false;
    QString hint_text_;
    mutable std::mutex dws_mutex_;  // guards dws_program_
    std::shared_ptr<const pascal::TEditorProgram> dws_program_;
    std::optional<TEditorOptions> chosen_options_;
    bool last_good_ = false;
    std::thread worker_;
    std::atomic<bool> checking_{false};
    std::atomic<bool> cancel_{false};
};

}  // namespace tarvik::conf
