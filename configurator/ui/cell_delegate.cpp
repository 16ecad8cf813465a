#include "configurator/ui/cell_delegate.h"

#include <QComboBox>

#include "configurator/model/cell_editors.h"
#include "configurator/model/tag_grid.h"

namespace tarvik::conf {

TCellDelegate::TCellDelegate(const TTagGrid& grid, QObject* parent) : QStyledItemDelegate(parent), grid_(grid) {}

QWidget* TCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const int row = index.row() + 1;
    if (CellEditorKind(grid_, row, index.column()) != TCellEditor::Combo)
        return QStyledItemDelegate::createEditor(parent, option, index);
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("CellCombo"));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& item : CellEditorItems(grid_, row, index.column()))
        combo->addItem(QString::fromStdString(item));
    // A choice from the list is written into the cell at once.
    connect(combo, &QComboBox::activated, this, [this, combo] {
        auto* self = const_cast<TCellDelegate*>(this);
        emit self->commitData(combo);
        emit self->closeEditor(combo);
    });
    return combo;
}

void TCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        combo->setCurrentText(index.data(Qt::EditRole).toString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void TCellDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

}  // namespace tarvik::conf
