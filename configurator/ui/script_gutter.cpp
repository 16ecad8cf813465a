#include "configurator/ui/script_gutter.h"

#include <Qsci/qsciscintilla.h>

#include <QEvent>
#include <QPainter>

namespace tarvik::conf {
namespace {

constexpr int kRightGap = 5;  // pixels between the numbers' and ticks' end and the gutter's edge

QColor FromBgr(long bgr) {
    return QColor(static_cast<int>(bgr & 0xff), static_cast<int>((bgr >> 8) & 0xff), static_cast<int>((bgr >> 16) & 0xff));
}

}  // namespace

TGutterMark GutterMarkOf(int line, int caretLine) {
    if (line == 1 || line == caretLine || line % 10 == 0) return {true, 0};
    return {false, line % 5 == 0 ? 5 : 2};
}

TScriptGutter::TScriptGutter(QsciScintilla* editor) : QWidget(editor), editor_(editor) {
    setObjectName(QStringLiteral("Gutter"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(editor, &QsciScintilla::SCN_UPDATEUI, this, [this](int) { Refresh(); });
    editor->installEventFilter(this);
    Refresh();
}

void TScriptGutter::Refresh() {
    const int width = editor_->marginWidth(0);
    const QRect view = editor_->viewport()->geometry();
    const QRect area(view.topLeft(), QSize(width, view.height()));
    if (geometry() != area) setGeometry(area);
    setVisible(width > 0);
    raise();
    update();
}

bool TScriptGutter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) Refresh();
    return QWidget::eventFilter(watched, event);
}

void TScriptGutter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const long back = editor_->SendScintilla(QsciScintilla::SCI_STYLEGETBACK, QsciScintilla::STYLE_LINENUMBER);
    const long fore = editor_->SendScintilla(QsciScintilla::SCI_STYLEGETFORE, QsciScintilla::STYLE_LINENUMBER);
    p.fillRect(rect(), FromBgr(back));
    p.setPen(FromBgr(fore));
    p.setFont(editor_->font());
    const int lines = editor_->lines();
    const long first = editor_->SendScintilla(QsciScintilla::SCI_GETFIRSTVISIBLELINE);
    const int rowHeight = static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0UL));
    const long caretPos = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const int caretLine = static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, caretPos)) + 1;
    if (rowHeight <= 0) return;
    const int right = width() - kRightGap;
    for (int row = 0; row * rowHeight < height(); ++row) {
        const int line =
            static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_DOCLINEFROMVISIBLE, first + row)) + 1;
        if (line > lines) break;
        const int top = row * rowHeight;
        const TGutterMark mark = GutterMarkOf(line, caretLine);
        if (mark.number) {
            p.drawText(QRect(0, top, right, rowHeight), Qt::AlignRight | Qt::AlignVCenter, QString::number(line));
        } else {
            const int middle = top + rowHeight / 2;
            p.drawLine(right - mark.tick, middle, right - 1, middle);
        }
    }
}

}  // namespace tarvik::conf
