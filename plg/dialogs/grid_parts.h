// Parts of the dialogs' tag grids: a drop-down of fixed choices over the cells of one column, the
// grid's rows as texts, and the row commands of their tool bars.
#pragma once

#include <QStringList>
#include <QStyledItemDelegate>
#include <string>
#include <vector>

class QTableWidget;

namespace tarvik::plg {

// A drop-down with `choices` over the cells of `column`; the chosen text goes into the cell when
// the choice changes or the drop-down is left. Other columns are edited as text.
class TChoiceColumnDelegate : public QStyledItemDelegate {
  public:
    TChoiceColumnDelegate(QObject* parent, int column, QStringList choices)
        : QStyledItemDelegate(parent), column_(column), choices_(std::move(choices)) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

  private:
    int column_;
    QStringList choices_;
};

// The cell texts of every row (columns 0..count-1), and back (rows as many as given).
std::vector<std::vector<std::string>> GridRows(const QTableWidget& grid);
void SetGridRows(QTableWidget& grid, const std::vector<std::vector<std::string>>& rows);
std::string CellText(const QTableWidget& grid, int row, int column);
void SetCellText(QTableWidget& grid, int row, int column, const std::string& text);

// An empty row at the end; an empty row at the cursor (the rows from it move down; at the end
// when no row is current); the cursor row removed (nothing without one).
void AppendGridRow(QTableWidget& grid);
void InsertGridRowAtCursor(QTableWidget& grid);
void DeleteGridRowAtCursor(QTableWidget& grid);

}  // namespace tarvik::plg
