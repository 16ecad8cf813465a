#include "configurator/ui/editor_options.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QSpinBox>
#include <QVBoxLayout>

#include "configurator/model/lua_highlighter.h"
#include "configurator/ui/lua_lexer.h"

namespace tarvik::conf {
namespace {

constexpr int kGutterWidthChars = 6;
constexpr int kLastStyle = 127;

const char* kPascalSample =
    "{ Syntax highlighting }\n"
    "procedure TForm1.Button1Click(Sender: TObject);\n"
    "var\n"
    "  Number, I, X: Integer;\n"
    "begin\n"
    "  Number := 123456;\n"
    "  Caption := 'The Number is' + #32 + IntToStr(Number);\n"
    "  for I := 0 to Number do\n"
    "  begin\n"
    "    Inc(X);\n"
    "    Dec(X);\n"
    "  end;\n"
    "end;\n";

}  // namespace

QsciLexer* MakeScriptLexer(TScriptKind kind, QObject* parent) {
    if (kind == TScriptKind::Lua) return new TLuaLexer(parent);
    auto* pascal = new QsciLexerPascal(parent);
    pascal->setFont(QFont(QStringLiteral("Courier New"), 10));
    for (int style : {QsciLexerPascal::SingleQuotedString, QsciLexerPascal::Character})
        pascal->setColor(QColor(128, 0, 128), style);  // strings in purple
    return pascal;
}

TEditorOptions ReadEditorOptions(const QsciScintilla& editor) {
    TEditorOptions o;
    const QsciLexer* lexer = editor.lexer();
    o.font = lexer != nullptr ? lexer->font(lexer->defaultStyle()) : editor.font();
    o.tabWidth = editor.tabWidth();
    o.rightEdge = editor.edgeMode() == QsciScintilla::EdgeNone ? 0 : editor.edgeColumn();
    o.gutter = editor.marginWidth(0) > 0;
    o.autoIndent = editor.autoIndent();
    o.tabsToSpaces = !editor.indentationsUseTabs();
    return o;
}

void ApplyEditorOptions(QsciScintilla& editor, const TEditorOptions& o) {
    if (QsciLexer* lexer = editor.lexer()) {
        for (int style = 0; style <= kLastStyle; ++style) {
            if (lexer->description(style).isEmpty()) continue;
            QFont f = lexer->font(style);
            f.setFamily(o.font.family());
            f.setPointSize(o.font.pointSize());
            lexer->setFont(f, style);
        }
    }
    editor.setFont(o.font);
    editor.setMarginsFont(o.font);
    editor.setTabWidth(o.tabWidth);
    editor.setEdgeMode(o.rightEdge > 0 ? QsciScintilla::EdgeLine : QsciScintilla::EdgeNone);
    if (o.rightEdge > 0) editor.setEdgeColumn(o.rightEdge);
    if (o.gutter) {
        editor.setMarginWidth(0, QString(kGutterWidthChars, QLatin1Char('0')));
    } else {
        editor.setMarginWidth(0, 0);
    }
    editor.setAutoIndent(o.autoIndent);
    editor.setIndentationsUseTabs(!o.tabsToSpaces);
}

TEditorOptionsDialog::TEditorOptionsDialog(TScriptKind kind, const TEditorOptions& o, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Editor Options"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* fontRow = new QHBoxLayout;
    font_ = new QFontComboBox(this);
    font_->setObjectName(QStringLiteral("Font"));
    font_->setCurrentFont(o.font);
    size_ = new QSpinBox(this);
    size_->setObjectName(QStringLiteral("FontSize"));
    size_->setRange(6, 72);
    size_->setValue(o.font.pointSize() > 0 ? o.font.pointSize() : 10);
    fontRow->addWidget(font_, 1);
    fontRow->addWidget(size_);
    form->addRow(QStringLiteral("Font"), fontRow);
    tab_ = new QSpinBox(this);
    tab_->setObjectName(QStringLiteral("TabWidth"));
    tab_->setRange(1, 32);
    tab_->setValue(o.tabWidth);
    form->addRow(QStringLiteral("Tab width"), tab_);
    edge_ = new QSpinBox(this);
    edge_->setObjectName(QStringLiteral("RightEdge"));
    edge_->setRange(0, 1024);
    edge_->setSpecialValueText(QStringLiteral("None"));
    edge_->setValue(o.rightEdge);
    form->addRow(QStringLiteral("Right edge"), edge_);
    const auto box = [this, form](const char* text, const char* name, bool on) {
        auto* b = new QCheckBox(QString::fromLatin1(text), this);
        b->setObjectName(QString::fromLatin1(name));
        b->setChecked(on);
        form->addRow(b);
        return b;
    };
    gutter_ = box("Gutter visible", "Gutter", o.gutter);
    indent_ = box("Auto indent", "AutoIndent", o.autoIndent);
    spaces_ = box("Tabs to spaces", "TabsToSpaces", o.tabsToSpaces);
    layout->addLayout(form);

    preview_ = new QsciScintilla(this);
    preview_->setObjectName(QStringLiteral("Preview"));
    preview_->setUtf8(true);
    preview_->setLexer(MakeScriptLexer(kind, preview_));
    preview_->setText(kind == TScriptKind::Lua ? QString::fromStdString(TSynLuaSyn::SampleSource())
                                               : QString::fromLatin1(kPascalSample));
    preview_->setReadOnly(true);
    preview_->setMinimumSize(480, 220);
    layout->addWidget(preview_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(font_, &QFontComboBox::currentFontChanged, this, [this] { UpdatePreview(); });
    for (QSpinBox* s : {size_, tab_, edge_}) connect(s, &QSpinBox::valueChanged, this, [this] { UpdatePreview(); });
    for (QCheckBox* b : {gutter_, indent_, spaces_}) connect(b, &QCheckBox::toggled, this, [this] { UpdatePreview(); });
    UpdatePreview();
}

TEditorOptions TEditorOptionsDialog::Options() const {
    TEditorOptions o;
    o.font = font_->currentFont();
    o.font.setPointSize(size_->value());
    o.tabWidth = tab_->value();
    o.rightEdge = edge_->value();
    o.gutter = gutter_->isChecked();
    o.autoIndent = indent_->isChecked();
    o.tabsToSpaces = spaces_->isChecked();
    return o;
}

void TEditorOptionsDialog::UpdatePreview() { ApplyEditorOptions(*preview_, Options()); }

}  // namespace tarvik::conf
