// The cell editors of the tag table: a drop-down list over the cell where the column (and the
// row's data source) has one, its items built anew at every opening; typing stays possible.
#pragma once

#include <QStyledItemDelegate>

namespace tarvik::conf {

class TTagGrid;

class TCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
  public:
    TCellDelegate(const TTagGrid& grid, QObject* parent = nullptr);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

  private:
    const TTagGrid& grid_;
};

}  // namespace tarvik::conf
