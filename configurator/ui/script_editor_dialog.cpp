#include "configurator/ui/script_editor_dialog.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QComboBox>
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
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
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

}  // namespace tarvik::conf
