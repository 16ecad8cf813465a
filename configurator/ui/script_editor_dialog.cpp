#include "configurator/ui/script_editor_dialog.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QKeySequence>
#include <QMenuBar>
#include <QTimer>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/ui/lua_lexer.h"
#include "platform/rtl/textfile.h"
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
    bool stopped = false;
    int limitMs = 0;
    std::vector<std::string> messages;  // "&Ошибки"
    std::vector<std::string> output;    // "&Результат"
    std::string error;                  // a Lua error, also shown in a message box
};

void AddLines(std::vector<std::string>& to, const std::string& text) {
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        to.push_back(std::move(line));
        from = end + 1;
    }
}

void CheckLua(const std::string& text, bool runIt, scripting::TRunControl& control, TCheck& check) {
    scripting::lua::TMyLua lua;
    lua.SetControl(&control);
    lua.Name_script = "luatemp";
    lua.OnError = [&check](const std::string& e) { check.error = e; };
    if (lua.LoadString(text) != 0) {
        check.ok = false;
        check.error = lua.LastError();
    } else if (runIt && lua.Run() != 0) {
        check.ok = false;
        check.stopped = lua.StoppedByControl();
        if (check.error.empty()) check.error = lua.LastError();
    }
    if (!lua.GetPrintResult().empty()) check.output.push_back(lua.GetPrintResult());
}

void CheckPascal(const std::string& text, bool runIt, const std::string& input, const std::atomic<bool>& cancel,
                 int limitMs, TCheck& check) {
    pascal::THostLibrary library;
    scripting::ps::DeclarePascalScriptApi(library, true);
    scripting::ps::RebuildPascalScriptCatalogue(library);
    const pascal::TCompileResult compiled = pascal::Compile(text, pascal::TDialect::Ps, library);
    if (!compiled.program) {
        check.ok = false;
        for (const pascal::TMessage& m : compiled.messages.Sorted()) check.messages.push_back(pascal::FormatMessage(m));
        return;
    }
    if (!runIt) {
        check.messages.emplace_back("Скрипт без ошибок, но результат выводить не буду!");
        return;
    }
    check.messages.emplace_back("Скрипт без ошибок");
    pascal::TRunOptions options;
    if (limitMs > 0) options.WithTimeLimit(limitMs);
    pascal::TCancelToken token;
    options.cancel = &token;
    options.globals.emplace_back("InPutUserString", pascal::TValue::Str(input.empty() ? "input conf" : input));
    options.readGlobals = {"OutPutUserString"};
    std::atomic<bool> done{false};
    std::thread watch([&] {  // the window's end cancels the run
        while (!done.load()) {
            if (cancel.load()) token.Cancel();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const pascal::TRunResult result = pascal::Run(*compiled.program, std::move(options));
    done = true;
    watch.join();
    AddLines(check.output, result.output);
    check.stopped = result.end == pascal::TRunEnd::Deadline;
    for (const auto& [name, value] : result.globals)
        if (name == "OutPutUserString" && !value.text.empty()) check.output.push_back("OutPutUserString=" + value.text);
}

}  // namespace

TScriptEditorDialog::TScriptEditorDialog(TScriptKind kind, TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), kind_(kind), dialogs_(dialogs) {
    setWindowTitle(Q("Редактирование скрипта"));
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
    editor_->setMarginType(0, QsciScintilla::NumberMargin);
    editor_->setMarginWidth(0, QStringLiteral("000000"));
    if (kind == TScriptKind::Lua) {
        editor_->setLexer(new TLuaLexer(editor_));
    } else {
        auto* pascal = new QsciLexerPascal(editor_);
        pascal->setFont(QFont(QStringLiteral("Courier New"), 10));
        for (int style : {QsciLexerPascal::SingleQuotedString, QsciLexerPascal::Character})
            pascal->setColor(QColor(128, 0, 128), style);  // strings in purple
        editor_->setLexer(pascal);
    }
    tabs_ = new QTabWidget(split);
    errors_ = new QListWidget(tabs_);
    errors_->setObjectName(QStringLiteral("ListBoxCompiler"));
    output_ = new QListWidget(tabs_);
    output_->setObjectName(QStringLiteral("ListBoxOutput"));
    tabs_->addTab(errors_, Q("&Ошибки"));
    tabs_->addTab(output_, Q("&Результат"));
    split->setStretchFactor(0, 4);
    layout->addWidget(split, 1);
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
    connect(editor_, &QsciScintilla::SCN_CHARADDED, this, [pause](int c) {
        if (c == '.') pause->start();
    });
    connect(editor_, &QsciScintilla::userListActivated, this, [this](int, const QString& shown) { InsertCompletion(shown); });
    BuildMenus();
    if (kind == TScriptKind::PsRo) CompileEmptyPascalScript();
    check_ = new QPushButton(kind == TScriptKind::Lua ? Q("Проверить скрипт") : Q("Проверить"), this);
    check_->setObjectName(QStringLiteral("Btn_check"));
    top->insertWidget(top->count() - 2, check_);
    connect(check_, &QPushButton::clicked, this, [this] { StartCheck(); });
}

TScriptEditorDialog::~TScriptEditorDialog() {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void TScriptEditorDialog::SetFields(const TScriptFields& f) {
    name_->setText(QString::fromStdString(f.Name));
    comment_->setText(QString::fromStdString(f.Comment));
    mode_->setCurrentIndex(f.Sposob_zapusk >= 0 && f.Sposob_zapusk < mode_->count() ? f.Sposob_zapusk : 0);
    json_->setText(QString::fromStdString(f.Name_json));
    QStringList lines;
    for (const std::string& line : f.Text) lines << QString::fromStdString(line);
    editor_->setText(lines.join(QLatin1Char('\n')));
    errors_->clear();
    output_->clear();
}

TScriptFields TScriptEditorDialog::Fields() const {
    TScriptFields f;
    f.Name = name_->text().toStdString();
    f.Comment = comment_->text().toStdString();
    f.Sposob_zapusk = mode_->currentIndex();
    f.Name_json = json_->text().toStdString();
    QString text = editor_->text();
    text.remove(QLatin1Char('\r'));
    for (const QString& line : text.split(QLatin1Char('\n'))) f.Text.push_back(line.toStdString());
    return f;
}

bool TScriptEditorDialog::StartCheck() {
    if (checking_.exchange(true)) return false;
    if (worker_.joinable()) worker_.join();
    errors_->clear();
    output_->clear();
    const std::string text = editor_->text().remove(QLatin1Char('\r')).toStdString();
    const bool runIt = mode_->currentIndex() != 5;  // own-thread scripts are only compiled
    if (kind_ == TScriptKind::Lua)
        rtl::WriteTextLines(ConfState().home / "luatemp.lua", {text}, rtl::TextEncoding::Utf8);
    cancel_ = false;
    QPointer<TScriptEditorDialog> self(this);
    worker_ = std::thread([this, self, text, runIt, kind = kind_, input = test_input_.toStdString()] {
        auto check = std::make_shared<TCheck>();
        const int limitMs = scripting::ConfiguredRunLimits().run;
        check->limitMs = limitMs;
        if (kind == TScriptKind::Lua) {
            scripting::TRunControl control(scripting::SystemScriptClock(), limitMs, &cancel_, false);
            CheckLua(text, runIt, control, *check);
        } else {
            CheckPascal(text, runIt, input, cancel_, limitMs, *check);
        }
        QMetaObject::invokeMethod(
            qApp, [this, self, check] {
                if (!self) return;
                checking_ = false;
                last_good_ = check->ok && !check->stopped;
                for (const std::string& line : check->messages) errors_->addItem(QString::fromStdString(line));
                for (const std::string& line : check->output) output_->addItem(QString::fromStdString(line));
                if (check->stopped) {
                    errors_->addItem(Q("Скрипт остановлен: превышено время выполнения ") +
                                     QString::number(check->limitMs) + Q(" мс"));
                    tabs_->setCurrentWidget(errors_);
                } else if (!check->ok) {
                    tabs_->setCurrentWidget(check->error.empty() ? errors_ : output_);
                    if (!check->error.empty()) {
                        output_->addItem(QString::fromStdString(check->error));
                        dialogs_.Error(check->error);
                    }
                } else {
                    tabs_->setCurrentWidget(kind_ == TScriptKind::PsRo && check->output.empty() ? errors_ : output_);
                    if (kind_ == TScriptKind::Lua) dialogs_.Inform("Ошибок нет");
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
    {"GetStrValue", "function GetStrValue(str: string)"},
    {"ExecSQL", "function ExecSQL(name_DB_connector,str_SQL: string)"},
    {"SetNewValue", "function SetNewValue(name_perem: string;NewValue:float)"},
    {"sleeplua", "function sleeplua(millisec:integer)"},
    {"SQLQueryToJSON", "function SQLQueryToJSON(name_DB_connector,str_SQL: string): string"},
    {"NowLua", "function NowLua():double"},
    {"FormatDateTimeLua", "function FormatDateTimeLua(Format: string;datetime : double): string"},
    {"GetFloatValue", "function GetFloatValue(str: string):double"},
    {"FloatToStrFormat", "function FloatToStrFormat(name: string;Precision,Digits:integer):double"},
    {"GetParamVal", "function GetParamVal(StrokaOfParametrs,NameParametr,DefaultResult: string):string"},
    {"GetParamCount", "function GetParamCount():integer"},
    {"ParamStrLua", "function ParamStrLua(ind: integer):string"},
    {"EncodeDateLua", "function EncodeDateLua(Year, Month, Day: integer):double"},
    {"EncodeTimeLua", "function EncodeTimeLua(Hour, Min, Sec, MSec: integer):double"},
};

// "Name (var a: Integer; b: string):Boolean" for a routine, the name for a type or variable.
std::string CatalogueText(const scripting::ps::Tarr_of_func_vars& e) {
    if (e.type_t != 0) return e.name;
    std::string text = e.name + " (";
    for (std::int32_t i = 0; i < e.param_func_count && i < static_cast<std::int32_t>(e.param_func.size()); ++i) {
        const auto& p = e.param_func[static_cast<std::size_t>(i)];
        if (i > 0) text += "; ";
        if (p.PSParameterMode != scripting::ps::TPSParameterMode::pmIn) text += "var ";
        text += p.name_param + ": " + p.name_type;
    }
    text += ")";
    if (!e.result_string.empty()) text += ":" + e.result_string;
    return text;
}

}  // namespace

void CompileEmptyPascalScript() {
    pascal::THostLibrary library;
    scripting::ps::DeclarePascalScriptApi(library);
    scripting::ps::RebuildPascalScriptCatalogue(library);
    pascal::Compile("begin  end.", pascal::TDialect::Ps, library);
}

std::vector<std::pair<QString, QString>> TScriptEditorDialog::CompletionEntries() const {
    std::vector<std::pair<QString, QString>> entries;
    if (kind_ == TScriptKind::Lua) {
        for (const auto& [insert, shown] : kLuaCompletion) entries.emplace_back(Q(shown), Q(insert));
    } else {
        for (const auto& e : scripting::ps::PascalScriptCatalogue())
            entries.emplace_back(QString::fromStdString(CatalogueText(e)), QString::fromStdString(e.name));
    }
    return entries;
}

void TScriptEditorDialog::ShowCompletion() {
    QStringList shown;
    for (const auto& entry : CompletionEntries()) shown << entry.first;
    if (!shown.isEmpty()) editor_->showUserList(1, shown);
}

void TScriptEditorDialog::InsertCompletion(const QString& shown) {
    for (const auto& [text, insert] : CompletionEntries()) {
        if (text != shown) continue;
        // The typed start of the word is replaced by the whole name.
        int line = 0, col = 0;
        editor_->getCursorPosition(&line, &col);
        const QString lineText = editor_->text(line);
        int from = col;
        while (from > 0 && (lineText[from - 1].isLetterOrNumber() || lineText[from - 1] == QLatin1Char('_'))) --from;
        editor_->setSelection(line, from, line, col);
        editor_->replaceSelectedText(insert);
        return;
    }
}

void TScriptEditorDialog::SaveResultAs() {
    const std::string name = dialogs_.SaveFileName("Text (*.txt)|*.txt", "");
    if (name.empty()) return;
    std::vector<std::string> lines;
    for (int i = 0; i < output_->count(); ++i) lines.push_back(output_->item(i)->text().toStdString());
    if (!rtl::WriteTextLines(name, lines)) dialogs_.Error("Ошибка записи файла " + name);
}

void TScriptEditorDialog::Save() {
    if (kind_ == TScriptKind::PsRo) {  // compiled once more; no run
        pascal::THostLibrary library;
        scripting::ps::DeclarePascalScriptApi(library);
        const std::string text = editor_->text().remove(QLatin1Char('\r')).toStdString();
        if (!pascal::Compile(text, pascal::TDialect::Ps, library).program) dialogs_.Inform("В скрипте есть ошибки");
    }
    accept();
}

void TScriptEditorDialog::BuildMenus() {
    auto* bar = new QMenuBar(this);
    static_cast<QVBoxLayout*>(layout())->setMenuBar(bar);
    const auto add = [this](QMenu* menu, const char* text, QKeySequence key, auto fn) {
        QAction* a = menu->addAction(Q(text));
        if (!key.isEmpty()) a->setShortcut(key);
        a->setShortcutContext(Qt::WindowShortcut);
        connect(a, &QAction::triggered, this, fn);
        return a;
    };
    auto* complete = new QAction(this);  // Ctrl+Space: the completion list
    complete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Space));
    connect(complete, &QAction::triggered, this, [this] { ShowCompletion(); });
    addAction(complete);
    QMenu* file = bar->addMenu(Q("&Файл"));
    add(file, "Создать", {}, [this] { editor_->clear(); });
    add(file, "&Oткрыть...", QKeySequence(Qt::CTRL | Qt::Key_O), [this] {
        const std::string name = dialogs_.OpenFileName("*.dws", "");
        std::string text;
        if (!name.empty() && rtl::ReadTextFile(name, text)) editor_->setText(QString::fromStdString(text));
    });
    add(file, "Сохранить &как...", {}, [this] {
        std::string name = dialogs_.SaveFileName("*.dws", "");
        if (name.empty()) return;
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
    QMenu* find = bar->addMenu(Q("&Найти"));
    add(find, "&Найти...", QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        bool ok = false;
        const QString what = QInputDialog::getText(this, Q("Найти"), Q("Текст"), QLineEdit::Normal,
                                                   editor_->selectedText(), &ok);
        if (ok && !what.isEmpty() && !editor_->findFirst(what, false, false, false, true))
            dialogs_.Inform("Текст не найден: " + what.toStdString());
    });
    QMenu* script = bar->addMenu(Q("Скрипт"));
    add(script, "&Скомпилировать и проверить", QKeySequence(Qt::Key_F9), [this] { StartCheck(); });
    if (kind_ == TScriptKind::PsRo)
        add(script, "Задать InPutUserString для отладки", {}, [this] {
            bool ok = false;
            const QString value = QInputDialog::getText(this, Q("Введите InPutUserString"), Q("InPutUserString"),
                                                        QLineEdit::Normal, QString(), &ok);
            test_input_ = ok ? value : QString();
        });
}

}  // namespace tarvik::conf
