// The script editor's completion list: a resizable window at the caret, at most 300 pixels high,
// narrowed to the word typed before the caret. Up, Down, Page Up/Down move in it; Enter or one of
// "()[]. " completes (the character is then typed too); Escape closes it; a double click completes.
// Each line is drawn from its shown text's markup: "\column{}" starts the next column (columns
// line up over all lines), "\style{+B}" and "\style{-B}" switch bold on and off; a line with a
// picture starts its text 18 pixels right of the item's left edge.
#pragma once

#include <QFrame>
#include <QIcon>
#include <QString>
#include <vector>

class QListWidget;
class QsciScintilla;

namespace tarvik::conf {

struct TCompletionEntry {
    QString shown;   // with markup
    QString insert;  // the text that replaces the typed start of the word
    QIcon picture;   // none: no picture
};

// The parts of a shown text: columns of (text, bold) runs.
struct TMarkupRun {
    QString text;
    bool bold = false;
    bool operator==(const TMarkupRun&) const = default;
};
std::vector<std::vector<TMarkupRun>> ParseCompletionMarkup(const QString& shown);

// The global point below the caret, where the completion list and the parameter hint open.
QPoint BelowCaret(QsciScintilla& editor);

class TCompletionList final : public QFrame {
    Q_OBJECT
  public:
    static constexpr int kMaxHeight = 300;

    explicit TCompletionList(QsciScintilla* editor);
    // Opens the list at the caret with the entries that start with the typed word.
    void Open(std::vector<TCompletionEntry> entries);
    QListWidget* List() const { return list_; }
    // The insert texts of the lines shown now.
    QStringList Shown() const;
    // Replaces the typed start of the word by the entry of that line and closes the list.
    void Choose(int row);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Narrow();
    QString TypedWord() const;

    QsciScintilla* editor_;
    QListWidget* list_;
    std::vector<TCompletionEntry> entries_;
    std::vector<int> columns_;  // the x of each column, over all entries
};

}  // namespace tarvik::conf
