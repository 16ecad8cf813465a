#include "configurator/ui/completion_list.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QSizeGrip>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace tarvik::conf {
namespace {

constexpr int kPictureWidth = 18;
constexpr int kEntryRole = Qt::UserRole + 1;
const QString kCompleteChars = QStringLiteral("()[]. ");

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

QFont Bold(QFont f, bool bold) {
    f.setBold(bold);
    return f;
}

int RunsWidth(const QFont& font, const std::vector<TMarkupRun>& runs) {
    int w = 0;
    for (const TMarkupRun& r : runs) w += QFontMetrics(Bold(font, r.bold)).horizontalAdvance(r.text);
    return w;
}

// Draws the markup of each line in columns.
class TMarkupDelegate final : public QStyledItemDelegate {
  public:
    TMarkupDelegate(const std::vector<TCompletionEntry>& entries, const std::vector<int>& columns, QObject* parent)
        : QStyledItemDelegate(parent), entries_(entries), columns_(columns) {}

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o = option;
        initStyleOption(&o, index);
        o.text.clear();
        o.icon = QIcon();
        o.widget->style()->drawControl(QStyle::CE_ItemViewItem, &o, p, o.widget);
        const TCompletionEntry& e = entries_[static_cast<std::size_t>(index.data(kEntryRole).toInt())];
        int left = o.rect.left() + 2;
        if (!e.picture.isNull()) {
            e.picture.paint(p, QRect(o.rect.left(), o.rect.top(), kPictureWidth - 2, o.rect.height()));
            left = o.rect.left() + kPictureWidth;
        }
        p->save();
        p->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        const auto cols = ParseCompletionMarkup(e.shown);
        for (std::size_t c = 0; c < cols.size(); ++c) {
            int x = left + (c < columns_.size() ? columns_[c] : 0);
            for (const TMarkupRun& r : cols[c]) {
                p->setFont(Bold(o.font, r.bold));
                const QRect box(x, o.rect.top(), o.rect.right() - x, o.rect.height());
                p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, r.text);
                x += p->fontMetrics().horizontalAdvance(r.text);
            }
        }
        p->restore();
    }

  private:
    const std::vector<TCompletionEntry>& entries_;
    const std::vector<int>& columns_;
};

}  // namespace

QPoint BelowCaret(QsciScintilla& editor) {
    const long pos = editor.SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    const int x = static_cast<int>(editor.SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, pos));
    const int y = static_cast<int>(editor.SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos));
    const int line = static_cast<int>(editor.SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, 0UL));
    return editor.viewport()->mapToGlobal(QPoint(x, y + line));
}

std::vector<std::vector<TMarkupRun>> ParseCompletionMarkup(const QString& shown) {
    static const QString kColumn = QStringLiteral("\\column{}");
    static const QString kBoldOn = QStringLiteral("\\style{+B}");
    static const QString kBoldOff = QStringLiteral("\\style{-B}");
    std::vector<std::vector<TMarkupRun>> cols(1);
    bool bold = false;
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty()) cols.back().push_back({text, bold});
        text.clear();
    };
    for (qsizetype i = 0; i < shown.size();) {
        if (shown.mid(i, kColumn.size()) == kColumn) {
            flush();
            cols.emplace_back();
            i += kColumn.size();
        } else if (shown.mid(i, kBoldOn.size()) == kBoldOn || shown.mid(i, kBoldOff.size()) == kBoldOff) {
            flush();
            bold = shown[i + 7] == QLatin1Char('+');
            i += kBoldOn.size();
        } else {
            text += shown[i++];
        }
    }
    flush();
    return cols;
}

TCompletionList::TCompletionList(QsciScintilla* editor)
    : QFrame(editor->window(), Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      editor_(editor) {
    setObjectName(QStringLiteral("CompletionList"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFrameShape(QFrame::Box);
    setMaximumHeight(kMaxHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    list_ = new QListWidget(this);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setItemDelegate(new TMarkupDelegate(entries_, columns_, list_));
    list_->setUniformItemSizes(true);
    layout->addWidget(list_, 1);
    layout->addWidget(new QSizeGrip(this), 0, Qt::AlignBottom | Qt::AlignRight);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { Choose(list_->row(item)); });
    editor_->installEventFilter(this);
}

void TCompletionList::Open(std::vector<TCompletionEntry> entries) {
    entries_ = std::move(entries);
    columns_.assign(1, 0);
    const QFont font = list_->font();
    std::vector<std::vector<std::vector<TMarkupRun>>> parsed;
    parsed.reserve(entries_.size());
    for (const TCompletionEntry& e : entries_) {
        const auto& cols = parsed.emplace_back(ParseCompletionMarkup(e.shown));
        for (std::size_t c = 0; c + 1 < cols.size(); ++c) {
            if (columns_.size() < c + 2) columns_.resize(c + 2, 0);
            columns_[c + 1] = std::max(columns_[c + 1], columns_[c] + RunsWidth(font, cols[c]));
        }
    }
    int widest = 0;
    for (const auto& cols : parsed) {
        widest = std::max(widest, columns_[std::min(cols.size(), columns_.size()) - 1] + RunsWidth(font, cols.back()));
    }
    Narrow();
    const int rows = std::max(1, list_->count());
    const int rowHeight = std::max(list_->sizeHintForRow(0), list_->fontMetrics().height() + 2);
    resize(std::min(widest + kPictureWidth + 40, 900), std::min(kMaxHeight, rows * rowHeight + 24));
    move(BelowCaret(*editor_));
    show();
}

void TCompletionList::keyPressEvent(QKeyEvent* event) {
    QApplication::sendEvent(editor_, event);  // typing goes on in the editor
}

QString TCompletionList::TypedWord() const {
    int line = 0, col = 0;
    editor_->getCursorPosition(&line, &col);
    const QString text = editor_->text(line);
    int from = std::min<int>(col, static_cast<int>(text.size()));
    while (from > 0 && IsWordChar(text[from - 1])) --from;
    return text.mid(from, col - from);
}

void TCompletionList::Narrow() {
    const QString typed = TypedWord();
    list_->clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].insert.startsWith(typed, Qt::CaseInsensitive)) continue;
        auto* item = new QListWidgetItem(entries_[i].insert, list_);
        item->setData(kEntryRole, static_cast<int>(i));
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
}

QStringList TCompletionList::Shown() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
    return out;
}

void TCompletionList::Choose(int row) {
    if (row < 0 || row >= list_->count()) {
        hide();
        return;
    }
    const QString insert = list_->item(row)->text();
    int line = 0, col = 0;
    editor_->getCursorPosition(&line, &col);
    editor_->setSelection(line, col - static_cast<int>(TypedWord().size()), line, col);
    editor_->replaceSelectedText(insert);
    hide();
}

bool TCompletionList::eventFilter(QObject* watched, QEvent* event) {
    if (watched != editor_ || !isVisible()) return QFrame::eventFilter(watched, event);
    if (event->type() == QEvent::FocusOut) {
        if (QApplication::activeWindow() == this) {  // a window manager gave the list the focus
            editor_->activateWindow();
            editor_->setFocus();
        } else {
            hide();
        }
    } else if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: {
                const int page = std::max(1, list_->viewport()->height() / std::max(1, list_->sizeHintForRow(0)));
                const int step = key->key() == Qt::Key_Up ? -1 : key->key() == Qt::Key_Down ? 1
                               : key->key() == Qt::Key_PageUp ? -page : page;
                list_->setCurrentRow(std::clamp(list_->currentRow() + step, 0, std::max(0, list_->count() - 1)));
                return true;
            }
            case Qt::Key_Return:
            case Qt::Key_Enter:
                Choose(list_->currentRow());
                return true;
            case Qt::Key_Escape:
                hide();
                return true;
            default:
                break;
        }
        if (!key->text().isEmpty() && kCompleteChars.contains(key->text()[0])) {
            Choose(list_->currentRow());
            return false;  // the character is typed after the name
        }
        // Other keys reach the editor first; the list then narrows to the new word.
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) Narrow();
        });
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace tarvik::conf
