/*
 * Lets the user edit a Lua, DWScript or Pascal Script text in a Scintilla widget, compile and
 * test-run it, and read the outcome in an error list and an output list. StartCheck uses a worker
 * thread that compiles and, where allowed, runs the script under a time limit, while a
 * TRescanThread recompiles in the background. Both hand results back through queued calls, so
 * widgets stay on the window's thread. For DWScript both also store the compiled program under
 * dws_mutex_, and completion and parameter hints are answered from it. The destructor joins both
 * threads, since they use the window's members.
 */
#include "configurator/ui/script_editor_dialog.h"

#include <Qsci/qscimacro.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPixmap>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QTimer>
#include <QToolTip>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/lua_lexer.h"
#include "core/project/project_file.h"
#include "configurator/ui/editor_options.h"
#include "configurator/ui/script_gutter.h"
#include "platform/rtl/textfile.h"
#include "platform/rtl/text.h"
#include "scripting/dws/dws_api.h"
#include "scripting/dws/tag_variables.h"
#include "scripting/lua/my_lua.h"
#include "scripting/pascal/eval/run.h"
#include "scripting/ps/ps_api.h"
#include "scripting/ps/ps_catalogue.h"
#include "scripting/server_scripts.h"

namespace tarvik::conf {
namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

// What a check found, handed from the worker to the window.
struct TCheck {
    bool ok = true;
    // A Pascal or DWScript run cut off by its deadline sets this and leaves ok true, so a reader
    // has to test both flags to know that the script succeeded.
    bool stopped = false;
    bool ran = false;                   // the script was run after a good compile
    int limitMs = 0;
    std::vector<std::string> messages;  // "&Ошибки"
    std::vector<std::string> output;    // "&Результат"
    bool outputCut = false;             // more lines were printed than the list takes
    std::string error;                  // a Lua error, also shown in a message box
};

// The result list takes at most this many lines of a run, so a script that prints in a loop
// neither fills the memory nor stalls the window.
constexpr std::size_t kMaxOutputLines = 100000;

// Adds the printed text, one result line per text line (an empty print gives an empty line).
void AddOutput(TCheck& check, const std::string& text) {
    // The part after the last newline is added too: "a\r\nb" gives "a" and "b", while "a\n" gives
    // "a" and an empty line. In the second case from equals the length of the text, which find and
    // substr both accept.
    for (std::size_t from = 0;;) {
        // Tested before a line is added, so exactly 100000 lines are not marked as cut. The next
        // line sets outputCut and is dropped with the rest of its text.
        if (check.output.size() >= kMaxOutputLines) {
            check.outputCut = true;
            return;
        }
        const std::size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        check.output.push_back(std::move(line));
        if (end == std::string::npos) return;
        from = end + 1;
    }
}

// The printed text of a Pascal run: PrintLn ends every line.
void AddPrinted(TCheck& check, std::string printed) {
    // AddOutput would turn an empty string into one blank line, so a run that printed nothing
    // stops here. One final newline is taken off for the same reason: "a\nb\n" gives two lines,
    // not three.
    if (printed.empty()) return;
    if (printed.back() == '\n') printed.pop_back();
    AddOutput(check, printed);
}

// Loads the text and runs it only after a good load. The Lua object is given the address of
// control and callbacks that refer to check, so both must outlive it; as parameters owned by the
// caller they do.
void CheckLua(const std::string& text, bool runIt, scripting::TRunControl& control, TCheck& check) {
    scripting::lua::TMyLua lua;
    lua.SetControl(&control);
    lua.Name_script = "luatemp";
    lua.OnError = [&check](const std::string& e) { check.error = e; };
    lua.OnPrint = [&check](const std::string& printed) { AddOutput(check, printed); };
    // The single = in the condition below is an assignment: it sets check.ran after runIt was
    // tested and before Run is called, so the flag marks a script that was really started.
    if (lua.LoadString(text) != 0) {
        check.ok = false;
        check.error = lua.LastError();
    } else if (runIt && (check.ran = true) && lua.Run() != 0) {
        check.ok = false;
        check.stopped = lua.StoppedByControl();
        // Text that OnError has already stored is kept; LastError only fills the gap, so a failed
        // run does not end with an empty error.
        if (check.error.empty()) check.error = lua.LastError();
    }
}

// Compiles a Pascal Script text with the library set up as the server sets it up, rebuilding the
// completion catalogue; printToOutput: PrintLn writes to the run's output (test runs).
pascal::TCompileResult CompilePascal(const std::string& text, pascal::THostLibrary& library, bool printToOutput) {
    // The API has to be declared first: the catalogue is built from this library and the compile
    // gets the same one.
    scripting::ps::DeclarePascalScriptApi(library, printToOutput);
    scripting::ps::RebuildPascalScriptCatalogue(library);
    return pascal::Compile(text, pascal::TDialect::Ps, library);
}

// Runs a compiled program under the run limit; the window's end (`cancel`) cancels the run.
pascal::TRunResult RunCancellable(const pascal::TProgramCode& program, pascal::TRunOptions options, int limitMs,
                                  const std::atomic<bool>& cancel) {
    // With a limit of 0 or less no deadline is set here, which leaves cancel as this function's
    // own means of cutting the run short.
    if (limitMs > 0) options.WithTimeLimit(limitMs);
    pascal::TCancelToken token;
    options.cancel = &token;
    std::atomic<bool> done{false};
    // Run blocks the calling thread, so this helper looks at cancel every 20 ms and passes it on
    // to token. It refers to locals of this function and must therefore be joined before the
    // return; done ends its loop, which can add about 20 ms to a short run.
    std::thread watch([&] {
        while (!done.load()) {
            if (cancel.load()) token.Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    pascal::TRunResult result = pascal::Run(program, std::move(options));
    done = true;
    watch.join();
    return result;
}

void CheckPascal(const std::string& text, bool runIt, const std::string& input, const std::atomic<bool>& cancel,
                 int limitMs, TCheck& check) {
    pascal::THostLibrary library;
    const pascal::TCompileResult compiled = CompilePascal(text, library, true);
    // Success is judged by the presence of a program. Messages that come along with a good compile
    // are not listed; the user then sees one of the fixed lines below instead.
    if (!compiled.program) {
        check.ok = false;
        for (const pascal::TMessage& m : compiled.messages.Sorted()) check.messages.push_back(pascal::FormatMessage(m));
        return;
    }
    if (!runIt) {
        // ran stays false here, so the window's status line reads "Compiled" and, for a PsRo
        // script, the errors tab with this line is opened.
        check.messages.emplace_back("Скрипт без ошибок, но результат выводить не буду!");
        return;
    }
    check.messages.emplace_back("Скрипт без ошибок");
    check.ran = true;
    pascal::TRunOptions options;
    // The script gets the value set for debugging in the menu, or "input conf" when there is none,
    // so it never starts with an empty InPutUserString.
    options.globals.emplace_back("InPutUserString", pascal::TValue::Str(input.empty() ? "input conf" : input));
    options.readGlobals = {"OutPutUserString"};
    const pascal::TRunResult result = RunCancellable(*compiled.program, std::move(options), limitMs, cancel);
    AddPrinted(check, result.output);
    check.stopped = result.end == pascal::TRunEnd::Deadline;
    // Added directly, not through AddOutput: the value is shown even when the printed lines have
    // already reached the limit, and it stays one list item even if it holds newlines.
    for (const auto& [name, value] : result.globals)
        if (name == "OutPutUserString" && !value.text.empty()) check.output.push_back("OutPutUserString=" + value.text);
}

// The DWScript set-up of the server: the catalogue's functions and, unless the entry excludes them,
// the tags as variables, bound against the tags as they stand now. In the configurator the tag
// variables only read: an assignment to one does nothing.
void DwsLibrary(pascal::THostLibrary& lib, bool tagVariables, bool rtti) {
    scripting::dws::RegisterDwsScriptApi(lib);
    // "IDE" (with "Use RTTI") offers nothing: the interpreter has no bridge to the window.
    lib.SetUsesHandler([rtti](std::string_view unit) {
        // Unit names are compared without regard to case. "System" is accepted regardless of the
        // options, "IDE" only with rtti, and for other names the handler returns false.
        return rtl::AnsiSameText(unit, "System") || (rtti && rtl::AnsiSameText(unit, "IDE"));
    });
    if (!tagVariables) return;
    // Shared with the resolver set below, which is called during a compile, after this function
    // has returned and its locals are gone.
    auto tags = std::make_shared<scripting::dws::TTagVariables>();
    {
        std::lock_guard<std::mutex> lock(core::ProjectEditLock());  // a save may be storing the tags
        tags->Build(nullptr);
    }
    lib.SetResolver([tags](std::string_view name) {
        std::optional<pascal::THostVariable> v = tags->Resolve(name);
        if (v) v->write = [](pascal::TRunContext&, const pascal::TValue&) {};
        return v;
    });
}

// A DWScript text compiled with the dictionary on the server's set-up; the compiler's messages
// are added to `messages`.
std::shared_ptr<const pascal::TEditorProgram> CompileDws(const std::string& text, bool tagVariables,
                                                         bool rtti, std::vector<std::string>& messages) {
    // Used on the checker's thread and on the worker's, so it builds a library of its own for each
    // call and touches no member of the window. A caller must judge success by Result().program
    // and not by the messages, as a good compile can have some too.
    pascal::THostLibrary library;
    DwsLibrary(library, tagVariables, rtti);
    auto program = pascal::TEditorProgram::Compile(text, pascal::TDialect::Dws, library);
    for (const pascal::TMessage& m : program->Result().messages.Sorted())
        messages.push_back(pascal::FormatMessage(m));
    return program;
}

// The DWScript check: compiled with the dictionary, then (but for own-thread scripts) run.
std::shared_ptr<const pascal::TEditorProgram> CheckDws(const std::string& text, bool runIt, bool tagVariables,
                                                       bool rtti, const std::atomic<bool>& cancel, int limitMs,
                                                       TCheck& check) {
    // The program is returned even when the compile failed: the caller hands it to KeepDwsProgram,
    // which decides whether its dictionary replaces the stored one.
    auto program = CompileDws(text, tagVariables, rtti, check.messages);
    if (!program->Result().program) {
        check.ok = false;
        return program;
    }
    // Set before runIt is looked at, so a good own-thread script that is only compiled also gets
    // the status "Executed". CheckPascal leaves the flag false in that case.
    check.ran = true;
    if (!runIt) {
        check.output.emplace_back("Скрипт без ошибок. Результат выводить не буду.");
        return program;
    }
    const pascal::TRunResult result = RunCancellable(*program->Result().program, {}, limitMs, cancel);
    AddPrinted(check, result.output);
    check.stopped = result.end == pascal::TRunEnd::Deadline;
    // A run-time error clears ok and goes to the error list, while a deadline only sets stopped;
    // the window words that message itself.
    if (result.end == pascal::TRunEnd::Error) {
        check.ok = false;
        check.messages.push_back(result.message);
    }
    return program;
}

// The picture of a completion line by the suggestion's category code; -1: none.
int SuggestionPicture(int code) {
    // The result is an index into kLooks of CompletionPicture and has to stay within 0 to 6. Codes
    // 2, 4 and 5, for instance, share picture 3, the letter T. The codes are the numeric values of
    // the suggestion's category, so renumbering that enumeration means changing this table too.
    switch (code) {
        case 1: return 5;
        case 2: case 4: case 5: return 3;
        case 3: return 4;
        case 7: case 8: return 0;
        case 9: case 10: case 11: return 1;
        case 12: return 2;
        case 19: return 6;
        default: return -1;
    }
}

// The seven pictures of the completion list: a letter on a coloured square.
QPixmap CompletionPicture(int picture) {
    static const std::pair<QColor, char> kLooks[] = {
        {QColor(0, 128, 0), 'F'},   {QColor(128, 0, 128), 'M'}, {QColor(0, 64, 192), 'P'}, {QColor(200, 120, 0), 'T'},
        {QColor(192, 0, 0), 'C'},   {QColor(96, 96, 96), 'U'},  {QColor(0, 128, 128), 'S'}};
    // The index is not checked here, so a caller has to filter out the -1 of SuggestionPicture
    // first, as CompletionEntries does. QPixmap also ties this function to the window's thread.
    const auto& [color, letter] = kLooks[picture];
    QPixmap pixmap(14, 14);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QString(QLatin1Char(letter)));
    return pixmap;
}

// The Lua checker's compile: the text is loaded, never run.
TCompileReport CompileLua(const std::string& text) {
    // Called by the checker on its thread and by Save on the window's, hence a Lua object of its
    // own for each call and no shared state.
    scripting::lua::TMyLua lua;
    lua.Name_script = "luatemp";
    TCompileReport report;
    if (lua.LoadString(text) != 0) {
        report.ok = false;
        report.messages.push_back(lua.LastError());
    }
    return report;
}

}  // namespace

// dialogs is kept by reference and must outlive the window. The widgets are freed through their Qt
// parents; the two threads are not, which is why the destructor ends them itself.
TScriptEditorDialog::TScriptEditorDialog(TScriptKind kind, TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), kind_(kind), dialogs_(dialogs) {
    setWindowTitle(Q("Редактирование скрипта"));
    // ShowOptions shows its dialog through this callable. The default runs it modally and returns
    // true only when the user accepted.
    ExecOptions = [](TEditorOptionsDialog& d) { return d.exec() == QDialog::Accepted; };
    resize(1000, 600);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    const auto field = [&](const char* label, const char* name) {
        top->addWidget(new QLabel(Q(label), this));
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setMinimumWidth(120);
        top->addWidget(edit, 1);
        return edit;
    };
    name_ = field("Имя скрипта", "Ed_name_script");
    comment_ = field("Комментарий", "Ed_comment");
    top->addWidget(new QLabel(Q("Условие запуска"), this));
    mode_ = new QComboBox(this);
    mode_->setObjectName(QStringLiteral("CB_Sposob_zapusk"));
    // The index of an item is the value stored as Sposob_zapusk, and StartCheck compares it with 5
    // for "own thread", so the order must not change. PsRo shows "---" at index 1 instead of
    // leaving the item out, which keeps the indexes behind it the same.
    mode_->addItems({Q("Периодически 1 раз в секунду"),
                     kind == TScriptKind::PsRo ? Q("---") : Q("При изменении значения переменной "),
                     Q("При запуске сервиса"), Q("При остановке сервиса"), Q("Ответ в виде Json"),
                     Q("В отдельном потоке")});
    top->addWidget(mode_);
    json_ = field("JSON-файл ", "Ed_name_json");
    json_->setPlaceholderText(Q("Например, answer.json"));
    auto* save = new QPushButton(Q("Сохранить"), this);
    auto* cancel = new QPushButton(Q("Отмена"), this);
    top->addWidget(save);
    top->addWidget(cancel);
    layout->addLayout(top);
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* split = new QSplitter(Qt::Vertical, this);
    editor_ = new QsciScintilla(split);
    editor_->setObjectName(QStringLiteral("SynEdit"));
    editor_->setUtf8(true);
    editor_->setAutoIndent(true);
    editor_->setIndentationsUseTabs(false);
    editor_->setTabIndents(true);  // smart tabs
    editor_->setMarginType(0, QsciScintilla::SymbolMargin);  // the gutter widget draws over it
    editor_->setLexer(MakeScriptLexer(kind, editor_));
    TEditorOptions options;
    options.font = QFont(QStringLiteral("Courier New"), 10);
    ApplyEditorOptions(*editor_, options);
    gutter_ = new TScriptGutter(editor_);
    macro_ = new QsciMacro(editor_);
    tabs_ = new QTabWidget(split);
    errors_ = new QListWidget(tabs_);
    errors_->setObjectName(QStringLiteral("ListBoxCompiler"));
    output_ = new QListWidget(tabs_);
    output_->setObjectName(QStringLiteral("ListBoxOutput"));
    tabs_->addTab(errors_, Q("&Ошибки"));
    tabs_->addTab(output_, Q("&Результат"));
    split->setStretchFactor(0, 4);
    layout->addWidget(split, 1);
    status_ = new QStatusBar(this);
    status_->setSizeGripEnabled(false);
    layout->addWidget(status_);
    for (QListWidget* list : {errors_, output_}) {
        auto* saveAs = new QAction(Q("Save &as..."), list);
        connect(saveAs, &QAction::triggered, this, [this] { SaveResultAs(); });
        list->addAction(saveAs);
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    auto* pause = new QTimer(this);  // "." followed by a pause opens the completion list
    pause->setSingleShot(true);
    pause->setInterval(500);
    connect(pause, &QTimer::timeout, this, [this] { ShowCompletion(); });
    auto* hintPause = new QTimer(this);  // so does "(" the parameter hint
    hintPause->setSingleShot(true);
    hintPause->setInterval(500);
    connect(hintPause, &QTimer::timeout, this, [this] { ShowParameterHint(); });
    // The pause must follow the character: typing on cancels the list or hint it would open.
    connect(editor_, &QsciScintilla::SCN_CHARADDED, this, [pause, hintPause](int c) {
        if (c == '.') pause->start(); else pause->stop();
        if (c == '(') hintPause->start(); else hintPause->stop();
    });
    completion_ = new TCompletionList(editor_);
    // Creates auto_compile_ and use_rtti_. StartChecker and StartCheck read them without a null
    // test, so this has to be done before the window is shown or a check is started.
    BuildMenus();
    if (kind == TScriptKind::PsRo) CompileEmptyPascalScript();
    check_ = new QPushButton(kind == TScriptKind::Lua ? Q("Проверить скрипт") : Q("Проверить"), this);
    check_->setObjectName(QStringLiteral("Btn_check"));
    // Save and Cancel are the last two of the ten items in the row, so the button goes in at index
    // 8, just before them.
    top->insertWidget(top->count() - 2, check_);
    connect(check_, &QPushButton::clicked, this, [this] { StartCheck(); });
    // With the flag false, as Lua passes below, typing does not wake the checker; showing the
    // window again still does. A setText raises this signal just as typing does.
    connect(editor_, &QsciScintilla::textChanged, this, [this] {
        if (check_on_change_) SignalChecker();
    });
    if (kind == TScriptKind::Lua) SetAutoCompile(CompileLua, false);
    if (kind == TScriptKind::Dws) BuildDwsParts(top, layout);
}

void TScriptEditorDialog::BuildDwsParts(QHBoxLayout* top, QVBoxLayout* layout) {
    check_->setVisible(false);  // F9 and the menu check
    auto* extra = new QHBoxLayout;
    extra->addWidget(new QLabel(Q("Заготовки"), this));
    templates_ = new QComboBox(this);
    templates_->setObjectName(QStringLiteral("CB_Zagotovk"));
    templates_->addItems({Q("Получение параметров"), Q("Из базы данных в JSON")});
    extra->addWidget(templates_);
    auto* addTemplate = new QPushButton(Q("Добавить заготовку"), this);
    addTemplate->setObjectName(QStringLiteral("Btn_zagotovka"));
    extra->addWidget(addTemplate);
    connect(addTemplate, &QPushButton::clicked, this, [this] { AddTemplate(); });
    exclude_ = new QCheckBox(Q("Исключить конструкции вида переменная:=значение;"), this);
    exclude_->setObjectName(QStringLiteral("CB_Do_not_include_variables"));
    extra->addWidget(exclude_);
    extra->addStretch(1);
    layout->insertLayout(layout->indexOf(top) + 1, extra);
    // exclude_vars_ mirrors the box for the checker's thread, which must not read a widget. It is
    // stored before the signal, so the check this causes already sees the new value.
    connect(exclude_, &QCheckBox::toggled, this, [this](bool on) {
        exclude_vars_ = on;
        SignalChecker();
    });
    SetRttiHandler([this](bool on) { rtti_ = on; });
    // A background report replaces the verdict that StartCheck left in dws_errors_: after an edit
    // that compiles without messages, an earlier failed run no longer counts when saving.
    connect(this, &TScriptEditorDialog::AutoChecked, this, [this] { dws_errors_ = CheckerFoundErrors(); });
    // This compile runs on the checker's thread and uses members through this. That holds because
    // the destructor joins the checker before it does anything else. Besides filling the report,
    // it stores the program, which is how completion and hints follow the text as it is typed.
    SetAutoCompile(
        [this](const std::string& text) {
            TCompileReport report;
            auto program = CompileDws(text, !exclude_vars_.load(), rtti_.load(), report.messages);
            // A text that compiles with messages still gives ok here; ShowCheckerReport counts the
            // messages separately.
            report.ok = program->Result().program != nullptr;
            KeepDwsProgram(std::move(program));
            return report;
        },
        true);
    SetHintSource([this] { return DwsHintText(); });
}

void TScriptEditorDialog::AddTemplate() {
    static const std::vector<const char*> kParams = {
        "var NewValue:string; // Новое значение переменной",
        "var NamePeremen:string; // Название переменной",
        "var RusNamePeremen:string; // Русское название переменной",
        "PrintLn('Количество параметров: '+ IntToStr( ParamCount));//Параметры появляются в режиме исполнения при",
        "//способе запуска по изменению значения",
        "if ParamCount>=3 then //Количество параметров",
        "begin",
        "  PrintLn('Новое значение переменной: '+ParamStr(0));",
        "  PrintLn('Название переменной: '+ParamStr(1));",
        "  PrintLn('Русское название переменной: '+ParamStr(2));",
        "end;"};
    static const std::vector<const char*> kJson = {
        "var str: String;", "str:='SELECT *'", "+'FROM `arch`;';",
        "Print(SQLQueryToJSON('DB_0',str)); // Обязательно выводите результат в консоль!!!"};
    // Index 1 takes the JSON lines; any other index, including -1 for no selection, falls to the
    // parameter lines.
    const auto& lines = templates_->currentIndex() == 1 ? kJson : kParams;
    QString text = editor_->text();
    for (const char* line : lines) {
        // A newline goes in front of a line only if the text does not end in one already: "a" is
        // continued on a new line, while an empty text or "a\n" takes the first line as it is.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += Q(line);
    }
    // This raises textChanged, so the added lines are checked in the background at once if the
    // checker is on.
    editor_->setText(text);
}

// Called from the checker's thread and from the worker's. The very first program is stored even
// when it was refused; from then on DwsProgram does not return null.
void TScriptEditorDialog::KeepDwsProgram(std::shared_ptr<const pascal::TEditorProgram> program) {
    std::lock_guard<std::mutex> guard(dws_mutex_);
    // A text the front end refused keeps the dictionary of the last one it took, for completion.
    if (program->Dictionary().compiled || !dws_program_) dws_program_ = std::move(program);
}

// Returns a copy of the pointer, so the lock is held only for the copy. The program is const and
// shared: a reader goes on with the one it took even if another thread stores a newer one
// meanwhile. Null until the first compile has finished.
std::shared_ptr<const pascal::TEditorProgram> TScriptEditorDialog::DwsProgram() const {
    std::lock_guard<std::mutex> guard(dws_mutex_);
    return dws_program_;
}

// Both numbers start at 1. Scintilla positions are byte offsets in UTF-8, so the column is counted
// in characters: with the caret after "бв." the position is 5 bytes into the line, but 3
// characters, which gives column 4.
std::pair<int, int> TScriptEditorDialog::CaretLineColumn() const {
    const long pos = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const long line = editor_->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, pos);
    const long start = editor_->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
    const long chars = editor_->SendScintilla(QsciScintilla::SCI_COUNTCHARACTERS, start, pos);
    return {static_cast<int>(line) + 1, static_cast<int>(chars) + 1};
}

pascal::TParameterHint TScriptEditorDialog::ParameterHintAtCaret() const {
    const auto program = DwsProgram();
    if (!program) return {};  // nothing before the first check
    const auto [line, col] = CaretLineColumn();
    // The current text goes along with the stored program, since the user may have typed on after
    // it was compiled.
    return program->ParameterHint(EditorText(), line, col);
}

// The hint's text: one line per candidate, the parameter at the comma count in bold.
QString TScriptEditorDialog::DwsHintText() {
    const pascal::TParameterHint hint = ParameterHintAtCaret();
    QStringList lines;
    for (std::size_t n = 0; n < hint.lines.size(); ++n) {
        // Cuts between the quoted parameters. The line "a: Integer","b: string" falls into two
        // parts that have lost their inner quotes; the loop puts them back, a leading one for all
        // but the first part and a closing one for all but the last, so that joining with a comma
        // restores the line.
        QStringList params = QString::fromStdString(hint.lines[n]).split(QStringLiteral("\",\""));
        for (int k = 0; k < params.size(); ++k) {
            if (k > 0) params[k].prepend(QLatin1Char('"'));
            if (k + 1 < params.size()) params[k].append(QLatin1Char('"'));
            // Escaped before the bold tags are added: a "<" in the declaration is then shown as it
            // is, while the tags still work as markup.
            params[k] = params[k].toHtmlEscaped();
            // Only the first candidate is marked, and a highlight that matches no parameter leaves
            // the line plain.
            if (n == 0 && k == hint.highlight) params[k] = QStringLiteral("<b>") + params[k] + QStringLiteral("</b>");
        }
        lines << params.join(QLatin1Char(','));
    }
    // hint_text_ keeps the same lines as plain text, next to the rich text that is returned.
    hint_text_.clear();
    for (const std::string& line : hint.lines) hint_text_ += (hint_text_.isEmpty() ? "" : "\n") + QString::fromStdString(line);
    return lines.isEmpty() ? QString() : QStringLiteral("<qt style='white-space:pre'>") + lines.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

// cancel_ makes a running script end early, so the join need not wait for its time limit. The join
// cannot be left out: the worker uses members of this window, and destroying a joinable
// std::thread ends the program. A result still queued afterwards finds its QPointer null and is
// dropped.
TScriptEditorDialog::~TScriptEditorDialog() {
    checker_.reset();
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void TScriptEditorDialog::SetFields(const TScriptFields& f) {
    name_->setText(QString::fromStdString(f.Name));
    comment_->setText(QString::fromStdString(f.Comment));
    // A stored value outside the list falls back to 0: with six items, both -1 and 6 select the
    // first.
    mode_->setCurrentIndex(f.Sposob_zapusk >= 0 && f.Sposob_zapusk < mode_->count() ? f.Sposob_zapusk : 0);
    json_->setText(QString::fromStdString(f.Name_json));
    QStringList lines;
    for (const std::string& line : f.Text) lines << QString::fromStdString(line);
    editor_->setText(lines.join(QLatin1Char('\n')));
    errors_->clear();
    output_->clear();
    // The box exists for DWScript only. If its state changes, toggled fires and exclude_vars_
    // follows, so the checker works with this script's setting.
    if (exclude_ != nullptr) exclude_->setChecked(f.Do_not_include_variables);
    // The previous script's verdict must not count against this one when it is saved.
    dws_errors_ = false;
}

TScriptFields TScriptEditorDialog::Fields() const {
    TScriptFields f;
    f.Name = name_->text().toStdString();
    f.Comment = comment_->text().toStdString();
    f.Sposob_zapusk = mode_->currentIndex();
    f.Name_json = json_->text().toStdString();
    QString text = editor_->text();
    text.remove(QLatin1Char('\r'));
    // Without the carriage returns "a\r\nb" gives exactly "a" and "b". An empty editor gives one
    // empty line, not an empty list, since split returns at least one part.
    for (const QString& line : text.split(QLatin1Char('\n'))) f.Text.push_back(line.toStdString());
    f.Do_not_include_variables = exclude_ != nullptr && exclude_->isChecked();
    return f;
}

// Starts a check and returns at once; false means that one is still going on and nothing was
// started. The outcome is shown later by the queued lambda at the end, which then emits
// CheckFinished.
bool TScriptEditorDialog::StartCheck(bool fromF9) {
    // Tests and claims the flag in one step. It is released in the queued lambda, so no second
    // check can begin while the first one's result is still on its way.
    if (checking_.exchange(true)) return false;
    // The last worker has posted its result, but its std::thread object stays joinable, and
    // assigning a new thread over a joinable one would end the program.
    if (worker_.joinable()) worker_.join();
    errors_->clear();
    output_->clear();
    const std::string text = editor_->text().remove(QLatin1Char('\r')).toStdString();
    // Own-thread scripts are only compiled, except by the Lua editor's F9.
    const bool runIt = mode_->currentIndex() != 5 || (fromF9 && kind_ == TScriptKind::Lua);
    // Asks for the "no errors" message box after a good Lua check; F9 does without it.
    const bool confirm = !fromF9;
    if (kind_ == TScriptKind::Lua)
        rtl::WriteTextLines(ConfState().home / "luatemp.lua", {text}, rtl::TextEncoding::Utf8);
    cancel_ = false;
    QPointer<TScriptEditorDialog> self(this);
    // Widget state is read here and given to the worker by value, as the worker must not touch
    // widgets. exclude_ is null for the other kinds, so the kind is tested first.
    const bool tagVariables = kind_ == TScriptKind::Dws && !exclude_->isChecked();
    const bool rtti = use_rtti_->isChecked();
    if (kind_ == TScriptKind::Dws) status_->showMessage(Q("Compiled"));
    worker_ = std::thread([this, self, text, runIt, confirm, tagVariables, rtti, kind = kind_,
                           input = test_input_.toStdString()] {
        auto check = std::make_shared<TCheck>();
        const int limitMs = scripting::ConfiguredRunLimits().run;
        check->limitMs = limitMs;
        if (kind == TScriptKind::Lua) {
            scripting::TRunControl control(scripting::SystemScriptClock(), limitMs, &cancel_, false);
            CheckLua(text, runIt, control, *check);
        } else if (kind == TScriptKind::Dws) {
            KeepDwsProgram(CheckDws(text, runIt, tagVariables, rtti, cancel_, limitMs, *check));
        } else {
            CheckPascal(text, runIt, input, cancel_, limitMs, *check);
        }
        // Posted to the application object, so it is delivered even if the window has been
        // destroyed meanwhile. self is then null, and the lambda must return before it uses this.
        // The worker itself may use this freely, because the destructor waits for it.
        QMetaObject::invokeMethod(
            qApp, [this, self, check, confirm] {
                if (!self) return;
                // Released before anything is shown, so a slot on CheckFinished can start the next
                // check right away.
                checking_ = false;
                last_good_ = check->ok && !check->stopped;
                // A script that was not run reads "Compiled" whatever the compile found; one that
                // was run reads "Executed" or "Error".
                status_->showMessage(!check->ran ? Q("Compiled") : last_good_ ? Q("Executed") : Q("Error"));
                for (const std::string& line : check->messages) errors_->addItem(QString::fromStdString(line));
                for (const std::string& line : check->output) output_->addItem(QString::fromStdString(line));
                // Remembered for Save, which warns about it. Messages count even beside a good
                // compile, as do a failed run and one that was stopped.
                if (kind_ == TScriptKind::Dws) dws_errors_ = !check->messages.empty() || !check->ok || check->stopped;
                if (check->outputCut)
                    output_->addItem(Q("Вывод обрезан: больше ") + QString::number(kMaxOutputLines) + Q(" строк"));
                // Comes before the test of ok because a stopped Lua run clears ok as well; it then
                // gets the time limit message and no error box.
                if (check->stopped) {
                    errors_->addItem(Q("Скрипт остановлен: превышено время выполнения ") +
                                     QString::number(check->limitMs) + Q(" мс"));
                    tabs_->setCurrentWidget(errors_);
                } else if (!check->ok) {
                    // Only CheckLua fills error, so a Lua error goes to the output list and a
                    // message box. The other kinds already have theirs in the error list.
                    tabs_->setCurrentWidget(check->error.empty() ? errors_ : output_);
                    if (!check->error.empty()) {
                        output_->addItem(QString::fromStdString(check->error));
                        dialogs_.Error(check->error);
                    }
                } else {
                    // After a good check the output tab opens, unless the errors tab holds
                    // something to read: DWScript messages, or the note that a PsRo script was
                    // compiled but not run.
                    const bool toErrors = kind_ == TScriptKind::Dws ? !check->messages.empty()
                                                                    : kind_ == TScriptKind::PsRo && !check->ran;
                    tabs_->setCurrentWidget(toErrors ? errors_ : output_);
                    if (kind_ == TScriptKind::Lua && confirm) dialogs_.Inform("Ошибок нет");
                }
                emit CheckFinished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

namespace {

// The Lua completion list: inserted text and the shown declaration.
constexpr std::pair<const char*, const char*> kLuaCompletion[] = {
    {"GetStrValue", "function \\column{}\\style{+B}GetStrValue\\style{-B}(str: string)"},
    {"ExecSQL", "function \\column{}\\style{+B}ExecSQL\\style{-B}(name_DB_connector,str_SQL: string)"},
    {"SetNewValue", "function \\column{}\\style{+B}SetNewValue\\style{-B}(name_perem: string;NewValue:float)"},
    {"sleeplua", "function \\column{}\\style{+B}sleeplua\\style{-B}(millisec:integer)"},
    {"SQLQueryToJSON", "function \\column{}\\style{+B}SQLQueryToJSON\\style{-B}(name_DB_connector,str_SQL: string): string"},
    {"NowLua", "function \\column{}\\style{+B}NowLua\\style{-B}():double"},
    {"FormatDateTimeLua", "function \\column{}\\style{+B}FormatDateTimeLua\\style{-B}(Format: string;datetime : double): string"},
    {"GetFloatValue", "function \\column{}\\style{+B}GetFloatValue\\style{-B}(str: string):double"},
    {"FloatToStrFormat", "function \\column{}\\style{+B}FloatToStrFormat\\style{-B}(name: string;Precision,Digits:integer):double"},
    {"GetParamVal", "function \\column{}\\style{+B}GetParamVal\\style{-B}(StrokaOfParametrs,NameParametr,DefaultResult: string):string"},
    {"GetParamCount", "function \\column{}\\style{+B}GetParamCount\\style{-B}():integer"},
    {"ParamStrLua", "function \\column{}\\style{+B}ParamStrLua\\style{-B}(ind: integer):string"},
    {"EncodeDateLua", "function \\column{}\\style{+B}EncodeDateLua\\style{-B}(Year, Month, Day: integer):double"},
    {"EncodeTimeLua", "function \\column{}\\style{+B}EncodeTimeLua\\style{-B}(Hour, Min, Sec, MSec: integer):double"},
};

// "Name (var a: Integer; b: string):Boolean" for a routine, the name for a type or variable.
std::string CatalogueText(const scripting::ps::Tarr_of_func_vars& e) {
    if (e.type_t != 0) return e.name;
    std::string text = e.name + " (";
    // Bounded by the real size as well, so a count larger than the stored parameters cannot read
    // past the end.
    for (std::int32_t i = 0; i < e.param_func_count && i < static_cast<std::int32_t>(e.param_func.size()); ++i) {
        const auto& p = e.param_func[static_cast<std::size_t>(i)];
        if (i > 0) text += "; ";
        // Any mode other than pmIn is shown as "var".
        if (p.PSParameterMode != scripting::ps::TPSParameterMode::pmIn) text += "var ";
        text += p.name_param + ": " + p.name_type;
    }
    text += ")";
    if (!e.result_string.empty()) text += ":" + e.result_string;
    return text;
}

}  // namespace

// The compile result is dropped; what matters is that CompilePascal rebuilds the catalogue on the
// way. The constructor calls this for PsRo, so completion has entries before the first check.
void CompileEmptyPascalScript() {
    pascal::THostLibrary library;
    CompilePascal("begin  end.", library, false);
}

std::vector<TCompletionEntry> TScriptEditorDialog::CompletionEntries() const {
    // A source that has been set replaces the built-in lists entirely, even when it returns
    // nothing.
    if (completion_source_) return completion_source_();
    std::vector<TCompletionEntry> entries;
    if (kind_ == TScriptKind::Lua) {
        for (const auto& [insert, shown] : kLuaCompletion) entries.push_back({Q(shown), Q(insert), {}});
    } else if (kind_ == TScriptKind::Dws) {
        // Each line with the picture of its category, the inserted text in bold.
        for (const pascal::TSuggestion& s : DwsSuggestions()) {
            const int picture = SuggestionPicture(static_cast<int>(s.category));
            entries.push_back({QStringLiteral("\\style{+B}") + QString::fromStdString(s.code) +
                                   QStringLiteral("\\style{-B}") + QString::fromStdString(pascal::CaptionRest(s)),
                               QString::fromStdString(s.code),
                               picture >= 0 ? QIcon(CompletionPicture(picture)) : QIcon()});
        }
    } else {
        // Shows the catalogue as the last Pascal compile left it, not one made for the current
        // text.
        for (const auto& e : scripting::ps::PascalScriptCatalogue())
            entries.push_back({QString::fromStdString(CatalogueText(e)), QString::fromStdString(e.name), {}});
    }
    return entries;
}

std::vector<pascal::TSuggestion> TScriptEditorDialog::DwsSuggestions() const {
    // At the moment completion is asked for, the text often ends in an unfinished "x." that does
    // not compile. The answer then rests on the last dictionary that KeepDwsProgram kept.
    const auto program = DwsProgram();
    if (!program) return {};  // built only when a compiled program exists
    const auto [line, col] = CaretLineColumn();
    return program->Suggestions(EditorText(), line, col);
}

void TScriptEditorDialog::ShowCompletion() {
    std::vector<TCompletionEntry> entries = CompletionEntries();
    if (!entries.empty()) completion_->Open(std::move(entries));
}

// The running checker holds its own copy of the old compile, so it has to be dropped and replaced
// to pick up the new one. In a hidden window nothing is started yet; showEvent does that later.
void TScriptEditorDialog::SetAutoCompile(TRescanThread::TCompile compile, bool onTextChange) {
    checker_.reset();
    compile_ = std::move(compile);
    check_on_change_ = onTextChange;
    if (isVisible()) StartChecker();
}

// Reads the widget, so it has to be called on the window's thread; the other threads are given its
// result as a string.
std::string TScriptEditorDialog::EditorText() const {
    return editor_->text().remove(QLatin1Char('\r')).toStdString();
}

void TScriptEditorDialog::StartChecker() {
    // Done before the test, so calling this with the option off or without a compile also ends a
    // checker that is still running.
    checker_.reset();
    if (!compile_ || !auto_compile_->isChecked()) return;
    checker_ = std::make_unique<TRescanThread>(compile_, EditorText());
    // The thread may finish its first compile before this line. No report is lost, because Checked
    // is emitted by a call queued to this thread, and that cannot be delivered until control is
    // back in the event loop.
    connect(checker_.get(), &TRescanThread::Checked, this,
            [this](bool ok, const QStringList& messages) { ShowCheckerReport(ok, messages); });
}

void TScriptEditorDialog::SignalChecker() {
    if (checker_) checker_->Signal(EditorText());
}

void TScriptEditorDialog::ShowCheckerReport(bool ok, const QStringList& messages) {
    status_->showMessage(Q("Compiled"));
    errors_->clear();
    errors_->addItems(messages);
    // Any message counts as an error here, even if the compile succeeded. It has to be stored
    // before AutoChecked, as a slot of that signal asks for the state.
    checker_errors_ = !ok || !messages.isEmpty();
    tabs_->setCurrentWidget(messages.isEmpty() ? output_ : errors_);
    emit AutoChecked();
}

void TScriptEditorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for instance when a minimised window is
    // restored, and need no new check. Otherwise a checker that is still there gets the current
    // text, and one dropped by done is started again.
    if (event->spontaneous()) return;
    if (checker_) {
        SignalChecker();
    } else {
        StartChecker();
    }
}

void TScriptEditorDialog::done(int result) {
    // Save and Cancel both end here, through accept and reject. The join waits for a compile in
    // progress. A worker started by StartCheck is not stopped here but in the destructor.
    checker_.reset();  // closing the window stops and joins the checker
    QDialog::done(result);
}

void TScriptEditorDialog::ShowParameterHint() {
    const QString text = hint_source_ ? hint_source_() : QString();
    // Without a source, or with the caret outside a call, there is nothing to show and no tooltip
    // appears.
    if (text.isEmpty()) return;
    QToolTip::showText(BelowCaret(*editor_), text, editor_);
}

void TScriptEditorDialog::SaveResultAs() {
    const std::string name = dialogs_.SaveFileName("Text (*.txt)", "");
    if (name.empty()) return;
    std::vector<std::string> lines;
    for (int i = 0; i < output_->count(); ++i) lines.push_back(output_->item(i)->text().toStdString());
    if (!rtl::WriteTextLines(name, lines)) dialogs_.Error("Ошибка записи файла " + name);
}

void TScriptEditorDialog::Save() {
    // Compiled once more, never run; the window closes with OK whatever the compile found.
    if (kind_ == TScriptKind::Dws) {
        // The text as it stands now (a change since the last check counts); a failed run of the
        // last check counts too.
        pascal::THostLibrary library;
        DwsLibrary(library, !exclude_->isChecked(), use_rtti_->isChecked());
        // The compile is the left operand, so it takes place on each save. dws_errors_ adds what a
        // compile cannot show, such as a failed run.
        if (!pascal::Compile(EditorText(), pascal::TDialect::Dws, library).messages.Sorted().empty() || dws_errors_)
            dialogs_.Inform("В скрипте есть ошибки");
    } else if (kind_ == TScriptKind::PsRo) {
        if (!CompileScript_RO()) dialogs_.Inform("В скрипте есть ошибки");
    } else if (kind_ == TScriptKind::Lua) {
        const TCompileReport report = CompileLua(EditorText());
        for (const std::string& message : report.messages) {
            output_->addItem(QString::fromStdString(message));
            dialogs_.Error(message);
        }
    }
    accept();
}

bool TScriptEditorDialog::CompileScript_RO() {
    pascal::THostLibrary library;
    // printToOutput is false here, unlike in CheckPascal, because the program is only compiled and
    // no run will collect its output.
    const pascal::TCompileResult compiled = CompilePascal(EditorText(), library, false);
    errors_->clear();
    if (!compiled.program) {
        for (const pascal::TMessage& m : compiled.messages.Sorted())
            errors_->addItem(QString::fromStdString(pascal::FormatMessage(m)));
        tabs_->setCurrentWidget(errors_);
        return false;
    }
    errors_->addItem(Q("Скрипт без ошибок"));
    return true;
}

void TScriptEditorDialog::ShowOptions() {
    // The dialog starts from what the editor uses now. If it is not accepted, chosen_options_
    // keeps its former state, so it holds a value only after the user has confirmed one.
    TEditorOptionsDialog dialog(kind_, ReadEditorOptions(*editor_), this);
    if (!ExecOptions(dialog)) return;
    chosen_options_ = dialog.Options();
    ApplyOptions(*chosen_options_);
}

void TScriptEditorDialog::ApplyOptions(const TEditorOptions& options) {
    ApplyEditorOptions(*editor_, options);
    // The gutter is a widget of its own drawn over the editor's margin, so it has to be told when
    // the editor's look changes.
    gutter_->Refresh();
}

void TScriptEditorDialog::ToggleMacroRecording() {
    if (recording_) {
        macro_->endRecording();
    } else {
        macro_->startRecording();
    }
    // PlayMacro relies on this flag to know the state, so it must change with each start and stop.
    recording_ = !recording_;
}

void TScriptEditorDialog::PlayMacro() {
    // Played commands would otherwise be taken up into the macro that is being recorded.
    if (!recording_) macro_->play();
}

void TScriptEditorDialog::BuildMenus() {
    auto* bar = new QMenuBar(this);
    // Needs the QVBoxLayout that the constructor installs first; without a layout this would be a
    // call through null.
    static_cast<QVBoxLayout*>(layout())->setMenuBar(bar);
    // triggered carries the checked state. A handler that takes a bool receives it, one without
    // parameters is connected just the same, so plain and checkable entries share this helper.
    const auto add = [this](QMenu* menu, const char* text, QKeySequence key, auto fn) {
        QAction* a = menu->addAction(Q(text));
        if (!key.isEmpty()) a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    // This action and the hint and macro ones belong to no menu, so they are added to the window
    // itself; a shortcut does not fire for an action that no widget holds.
    auto* complete = new QAction(this);  // Ctrl+Space: the completion list
    complete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
    connect(complete, &QAction::triggered, this, [this] { ShowCompletion(); });
    addAction(complete);
    auto* hint = new QAction(this);  // Ctrl+Shift+Space: the parameter hint
    hint->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space));
    connect(hint, &QAction::triggered, this, [this] { ShowParameterHint(); });
    addAction(hint);
    QMenu* file = bar->addMenu(Q("&Файл"));
    add(file, "Создать", {}, [this] { editor_->clear(); });
    add(file, "&Oткрыть...", QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        const std::string name = dialogs_.OpenFileName("*.dws", "");
        std::string text;
        // An empty name or a failed read leaves the editor's text as it is.
        if (!name.empty() && rtl::ReadTextFile(name, text)) editor_->setText(QString::fromStdString(text));
    });
    add(file, "Сохранить &как...", {}, [this] {
        std::string name = dialogs_.SaveFileName("*.dws", "");
        if (name.empty()) return;
        // "test" becomes "test.dws", while "test.txt" keeps its own extension.
        if (std::filesystem::path(name).extension().empty()) name += ".dws";
        QString text = editor_->text();
        text.remove(QLatin1Char('\r'));
        if (!rtl::WriteTextLines(name, {text.toStdString()})) dialogs_.Error("Ошибка записи файла " + name);
    });
    QMenu* edit = bar->addMenu(Q("&Правка"));
    add(edit, "&Вырезать", QKeySequence(Qt::CTRL | Qt::Key_X), [this] { editor_->cut(); });
    add(edit, "&Копировать", QKeySequence(Qt::CTRL | Qt::Key_C), [this] { editor_->copy(); });
    add(edit, "&Вставить", QKeySequence(Qt::CTRL | Qt::Key_V), [this] { editor_->paste(); });
    add(edit, "&Удалить", {}, [this] { editor_->removeSelectedText(); });
    add(edit, "&Назад", QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { editor_->undo(); });
    add(edit, "Выделить &все", QKeySequence(Qt::CTRL | Qt::Key_A), [this] { editor_->selectAll(); });
    add(edit, "&Oпции", QKeySequence(Qt::Key_F10), [this] { ShowOptions(); });
    auto* record = new QAction(this);  // macros: Ctrl+Shift+R records (again: stops), Ctrl+Shift+P plays
    record->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    connect(record, &QAction::triggered, this, [this] { ToggleMacroRecording(); });
    auto* play = new QAction(this);
    play->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    connect(play, &QAction::triggered, this, [this] { PlayMacro(); });
    addActions({record, play});
    QMenu* find = bar->addMenu(Q("&Найти"));
    add(find, "&Найти...", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        bool ok = false;
        const QString what = QInputDialog::getText(this, Q("Найти"), Q("Текст"), QLineEdit::Normal,
                                                   editor_->selectedText(), &ok);
        // The flags turn off regular expressions, case matching and whole words and turn on
        // wrapping at the end, so the message appears only if the text occurs nowhere in the
        // script.
        if (ok && !what.isEmpty() && !editor_->findFirst(what, false, false, false, true))
            dialogs_.Inform("Текст не найден: " + what.toStdString());
    });
    QMenu* script = bar->addMenu(Q("Скрипт"));
    // F9 checks and runs, also while the background checker is on: the checker only compiles.
    add(script, "&Скомпилировать и проверить", QKeySequence(Qt::Key_F9), [this] { StartCheck(true); });
    // Switching off joins the checker at once. Switching on starts one only in a visible window,
    // as showEvent does it for a hidden one.
    auto_compile_ = add(script, "А&втоматически компилировать", {}, [this](bool on) {
        if (!on) {
            checker_.reset();
        } else if (isVisible()) {
            StartChecker();
        }
    });
    use_rtti_ = add(script, "Use RTTI", {}, [this](bool on) {
        // The handler comes before the signal: for DWScript it stores rtti_, which the check
        // caused by the next line reads on another thread.
        if (rtti_handler_) rtti_handler_(on);
        SignalChecker();
    });
    // setChecked does not emit triggered, so the handlers above do not run while the menu is
    // built. PsRo has both entries hidden but checked; use_rtti_ is still read by StartCheck for
    // that kind, and no checker starts there because the constructor sets no compile for it.
    for (QAction* a : {auto_compile_, use_rtti_}) {
        a->setCheckable(true);
        a->setChecked(true);
        a->setVisible(kind_ != TScriptKind::PsRo);
    }
    if (kind_ == TScriptKind::PsRo)
        add(script, "Задать InPutUserString для отладки", {}, [this] {
            bool ok = false;
            const QString value = QInputDialog::getText(this, Q("Введите InPutUserString"), Q("InPutUserString"),
                                                        QLineEdit::Normal, QString(), &ok);
            // Cancelling clears an earlier value too, so the next check falls back on "input
            // conf".
            test_input_ = ok ? value : QString();
        });
}

}  // namespace tarvik::conf
