// The Lua editor's lexer: QScintilla styles every line with the tokens of TSynLuaSyn and keeps
// the range at each line's end as the line state, so a block comment carries to the next lines.
#pragma once

#include <Qsci/qscilexercustom.h>

namespace tarvik::conf {

class TLuaLexer final : public QsciLexerCustom {
    Q_OBJECT
  public:
    explicit TLuaLexer(QObject* parent = nullptr);
    const char* language() const override { return "Lua"; }
    QString description(int style) const override;
    QColor defaultColor(int style) const override;
    QFont defaultFont(int style) const override;
    void styleText(int start, int end) override;
};

}  // namespace tarvik::conf
