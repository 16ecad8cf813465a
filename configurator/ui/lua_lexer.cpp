#include "configurator/ui/lua_lexer.h"

#include <Qsci/qsciscintilla.h>

#include <QFont>
#include <string>

#include "configurator/model/lua_highlighter.h"

namespace tarvik::conf {
namespace {

constexpr int kStyleCount = static_cast<int>(TtkTokenKind::tkUnknown) + 1;

const TLuaAttribute* Attribute(int style) {
    return style >= 0 && style < kStyleCount ? TSynLuaSyn::TokenAttribute(static_cast<TtkTokenKind>(style))
                                             : nullptr;
}

}  // namespace

TLuaLexer::TLuaLexer(QObject* parent) : QsciLexerCustom(parent) {}

QString TLuaLexer::description(int style) const {
    if (style == static_cast<int>(TtkTokenKind::tkNull)) return QStringLiteral("Null");
    const TLuaAttribute* a = Attribute(style);
    return a != nullptr ? QString::fromLatin1(a->FriendlyName) : QString();
}

QColor TLuaLexer::defaultColor(int style) const {
    const TLuaAttribute* a = Attribute(style);
    if (a == nullptr || a->Rgb < 0) return QsciLexerCustom::defaultColor(style);
    return QColor((a->Rgb >> 16) & 0xFF, (a->Rgb >> 8) & 0xFF, a->Rgb & 0xFF);
}

QFont TLuaLexer::defaultFont(int style) const {
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::Monospace);
    if (const TLuaAttribute* a = Attribute(style)) {
        font.setBold(a->Bold);
        font.setItalic(a->Italic);
    }
    return font;
}

void TLuaLexer::styleText(int start, int end) {
    QsciScintilla* ed = editor();
    if (ed == nullptr) return;
    const long lines = ed->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
    long line = ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start));
    const long lastLine = ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, static_cast<unsigned long>(end));
    TSynLuaSyn syn;
    if (line > 0)
        syn.SetRange(static_cast<TRangeState>(
            ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, static_cast<unsigned long>(line - 1))));
    std::string text;
    startStyling(static_cast<int>(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line)));
    // Past the asked lines while a line's end range changed: the lines below read it.
    for (bool changed = true; line < lines && (line <= lastLine || changed); ++line) {
        const long length = ed->SendScintilla(QsciScintilla::SCI_LINELENGTH, line);
        text.assign(static_cast<std::size_t>(length) + 1, '\0');
        ed->SendScintilla(QsciScintilla::SCI_GETLINE, static_cast<unsigned long>(line), text.data());
        text.resize(static_cast<std::size_t>(length));
        for (syn.SetLine(text); !syn.GetEol(); syn.Next())
            if (syn.GetTokenKind() != TtkTokenKind::tkNull)
                setStyling(static_cast<int>(syn.GetTokenLen()), static_cast<int>(syn.GetTokenKind()));
        const long range = static_cast<long>(syn.GetRange());
        changed = ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, static_cast<unsigned long>(line)) != range;
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, static_cast<unsigned long>(line), range);
    }
}

}  // namespace tarvik::conf
