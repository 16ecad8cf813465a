#include "plg/dialogs/grid_parts.h"

#include <QComboBox>
#include <QTableWidget>

namespace tarvik::plg {

QWidget* TChoiceColumnDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    if (index.column() != column_) return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    combo->addItems(choices_);
    // A choice is written at once, and the grid takes the focus back.
    connect(combo, &QComboBox::activated, this, [this, combo] {
        auto* self = const_cast<TChoiceColumnDelegate*>(this);
        emit self->commitData(combo);
        emit self->closeEditor(combo);
    });
    return combo;
}

void TChoiceColumnDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (combo == nullptr) return QStyledItemDelegate::setEditorData(editor, index);
    const int at = combo->findText(index.data().toString());
    if (at >= 0) combo->setCurrentIndex(at);
}

void TChoiceColumnDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (combo == nullptr) return QStyledItemDelegate::setModelData(editor, model, index);
    model->setData(index, combo->currentText());
}

std::string CellText(const QTableWidget& grid, int row, int column) {
    const QTableWidgetItem* item = grid.item(row, column);
    return item == nullptr ? std::string() : item->text().toStdString();
}

void SetCellText(QTableWidget& grid, int row, int column, const std::string& text) {
    if (QTableWidgetItem* item = grid.item(row, column))
        item->setText(QString::fromStdString(text));
    else
        grid.setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
}

std::vector<std::vector<std::string>> GridRows(const QTableWidget& grid) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < grid.rowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < grid.columnCount(); ++c) row.push_back(CellText(grid, r, c));
        rows.push_back(std::move(row));
    }
    return rows;
}

void SetGridRows(QTableWidget& grid, const std::vector<std::vector<std::string>>& rows) {
    grid.clearContents();
    grid.setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < grid.rowCount(); ++r)
        for (int c = 0; c < grid.columnCount() && c < static_cast<int>(rows[static_cast<std::size_t>(r)].size()); ++c)
            SetCellText(grid, r, c, rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
}

void AppendGridRow(QTableWidget& grid) {
    grid.setRowCount(grid.rowCount() + 1);
}

void InsertGridRowAtCursor(QTableWidget& grid) {
    const int at = grid.currentRow();
    grid.insertRow(at >= 0 ? at : grid.rowCount());
}

void DeleteGridRowAtCursor(QTableWidget& grid) {
    const int at = grid.currentRow();
    if (at >= 0 && at < grid.rowCount()) grid.removeRow(at);
}

}  // namespace tarvik::plg
