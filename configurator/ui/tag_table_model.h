// The tag table as a Qt item model over the plain TTagGrid: one row a tag, the 53 columns of the
// grid, the titles as horizontal header. Column 0 (the name's copy) is not editable.
#pragma once

#include <QAbstractTableModel>

#include "configurator/model/tag_grid.h"

namespace tarvik::conf {

class TTagTableModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TTagTableModel(TTagGrid& grid, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    TTagGrid& Grid() { return grid_; }
    // Runs a change of the grid's rows (fill, add, insert, delete, save) and shows the result.
    template <class Fn>
    void Change(Fn&& fn) {
        beginResetModel();
        fn(grid_);
        endResetModel();
    }

  private:
    TTagGrid& grid_;
};

}  // namespace tarvik::conf
