// The script editor's gutter: a widget over the editor's first margin that writes the number of
// line 1, of the caret line and of every tenth line, right-aligned and vertically centred in a box
// ending 5 pixels left of the gutter's right edge, and gives every other line a horizontal tick
// at its middle, ending at the same place: 5 pixels long on multiples of five, 2 otherwise.
#pragma once

#include <QWidget>

class QsciScintilla;

namespace tarvik::conf {

// What the gutter shows beside a line (both counted from 1): its number, or a tick of that length.
struct TGutterMark {
    bool number = false;
    int tick = 0;
    bool operator==(const TGutterMark&) const = default;
};
TGutterMark GutterMarkOf(int line, int caretLine);

class TScriptGutter final : public QWidget {
    Q_OBJECT
  public:
    // Lies over margin 0 of the editor and follows its width (hidden at width 0).
    explicit TScriptGutter(QsciScintilla* editor);
    // Follows the margin's width and the viewport's height, and repaints.
    void Refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QsciScintilla* editor_;
};

}  // namespace tarvik::conf
