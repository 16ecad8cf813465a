// The script editor's display options and the "&Oпции" (F10) dialog that edits them: font, tab
// width, right edge, gutter, automatic indent and tabs turned into spaces, with a preview of the
// language's sample text. The window applies the options when the dialog closes with OK.
#pragma once

#include <QDialog>
#include <QFont>

#include "configurator/model/script_lists.h"

class QCheckBox;
class QFontComboBox;
class QSpinBox;
class QsciLexer;
class QsciScintilla;

namespace tarvik::conf {

struct TEditorOptions {
    QFont font;
    int tabWidth = 8;
    int rightEdge = 0;  // the column of the right edge line; 0: none
    bool gutter = true;
    bool autoIndent = true;
    bool tabsToSpaces = true;
};

// The lexer of a language's texts: Lua's own; Pascal (DWScript, Pascal Script) with purple strings.
QsciLexer* MakeScriptLexer(TScriptKind kind, QObject* parent);

TEditorOptions ReadEditorOptions(const QsciScintilla& editor);
// The font goes to every style of the lexer (each keeps its bold and italic).
void ApplyEditorOptions(QsciScintilla& editor, const TEditorOptions& options);

class TEditorOptionsDialog final : public QDialog {
    Q_OBJECT
  public:
    TEditorOptionsDialog(TScriptKind kind, const TEditorOptions& options, QWidget* parent = nullptr);
    TEditorOptions Options() const;
    QsciScintilla* Preview() const { return preview_; }

  private:
    void UpdatePreview();

    QFontComboBox* font_ = nullptr;
    QSpinBox* size_ = nullptr;
    QSpinBox* tab_ = nullptr;
    QSpinBox* edge_ = nullptr;
    QCheckBox* gutter_ = nullptr;
    QCheckBox* indent_ = nullptr;
    QCheckBox* spaces_ = nullptr;
    QsciScintilla* preview_ = nullptr;
};

}  // namespace tarvik::conf
