#include "configurator/ui/cell_delegate.h"

#include <QComboBox>
#include <QLineEdit>

#include "configurator/model/cell_editors.h"
#include "configurator/model/tag_grid.h"

namespace tarvik::conf {

TCellDelegate::TCellDelegate(const TTagGrid& grid, QObject* parent)
    : QStyledItemDelegate(parent), grid_(grid) {}

QWidget* TCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    auto* self = const_cast<TCellDelegate*>(this);
    const int row = index.row() + 1;
    const TCellEditor kind = CellEditorKind(grid_, row, index.column());
    // Column 6 holds no field: a press on it is the "Обзор" button, no editor.
    if (kind == TCellEditor::Browse && index.column() == 6) return nullptr;
    if (kind != TCellEditor::Combo) {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Every change of the text reaches the cell at once, so a save from the toolbar while the
        // cell is still being typed in takes what the engineer sees.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            connect(line, &QLineEdit::textEdited, this, [self, line] { emit self->commitData(line); });
        return editor;
    }
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QStringLiteral("CellCombo"));
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& item : CellEditorItems(grid_, row, index.column()))
        combo->addItem(QString::fromStdString(item));
    // A choice from the list is written into the cell at once and closes the list; typed text
    // reaches the cell as it changes.
    connect(combo, &QComboBox::activated, this, [self, combo] {
        emit self->commitData(combo);
        emit self->closeEditor(combo);
    });
    connect(combo, &QComboBox::editTextChanged, this, [self, combo] { emit self->commitData(combo); });
    return combo;
}

void TCellDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Every change is committed at once and the view then hands the cell's text back: an editor
    // that already shows it is left alone, so the cursor stays where the engineer types.
    const QString text = index.data(Qt::EditRole).toString();
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        if (combo->currentText() != text) combo->setCurrentText(text);
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(editor); line != nullptr && line->text() == text) return;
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
