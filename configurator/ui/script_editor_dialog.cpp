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
#include "scripting/server_scripts.h"

namespace tarvik::conf {
namespace {

QString Q(const char* text) { return QString::fromUtf8(text); }

struct TLuaCheck {
    bool ok = true;
    bool stopped = false;
    int limitMs = 0;
    std::string error;
    std::string output;
};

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
    if (kind == TScriptKind::Lua) {
        check_ = new QPushButton(Q("Проверить скрипт"), this);
        check_->setObjectName(QStringLiteral("Btn_check"));
        top->insertWidget(top->count() - 2, check_);
        connect(check_, &QPushButton::clicked, this, [this] { StartLuaCheck(); });
    }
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

bool TScriptEditorDialog::StartLuaCheck() {
    if (checking_.exchange(true)) return false;
    if (worker_.joinable()) worker_.join();
    errors_->clear();
    output_->clear();
    const std::string text = editor_->text().remove(QLatin1Char('\r')).toStdString();
    const bool runIt = mode_->currentIndex() != 5;  // own-thread scripts are only compiled
    rtl::WriteTextLines(ConfState().home / "luatemp.lua", {text}, rtl::TextEncoding::Utf8);
    cancel_ = false;
    QPointer<TScriptEditorDialog> self(this);
    worker_ = std::thread([this, self, text, runIt] {
        auto check = std::make_shared<TLuaCheck>();
        scripting::TRunControl control(scripting::SystemScriptClock(), scripting::ConfiguredRunLimits().run,
                                       &cancel_, false);
        check->limitMs = control.LimitMs();
        scripting::lua::TMyLua lua;
        lua.SetControl(&control);
        lua.Name_script = "luatemp";
        lua.OnError = [check](const std::string& e) { check->error = e; };
        if (lua.LoadString(text) != 0) {
            check->ok = false;
            check->error = lua.LastError();
        } else if (runIt && lua.Run() != 0) {
            check->ok = false;
            check->stopped = lua.StoppedByControl();
            if (check->error.empty()) check->error = lua.LastError();
        }
        check->output = lua.GetPrintResult();
        QMetaObject::invokeMethod(
            qApp,
            [this, self, check] {
                if (!self) return;
                if (!check->output.empty()) output_->addItem(QString::fromStdString(check->output));
                checking_ = false;
                if (check->stopped) {
                    errors_->addItem(Q("Скрипт остановлен: превышено время выполнения ") +
                                     QString::number(check->limitMs) + Q(" мс"));
                    tabs_->setCurrentWidget(errors_);
                } else if (!check->ok) {
                    output_->addItem(QString::fromStdString(check->error));
                    tabs_->setCurrentWidget(output_);
                    dialogs_.Error(check->error);
                } else {
                    tabs_->setCurrentWidget(output_);
                    dialogs_.Inform("Ошибок нет");
                }
                emit CheckFinished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

}  // namespace tarvik::conf
