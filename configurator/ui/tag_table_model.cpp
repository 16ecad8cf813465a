#include "configurator/ui/tag_table_model.h"

namespace tarvik::conf {

TTagTableModel::TTagTableModel(TTagGrid& grid, QObject* parent) : QAbstractTableModel(parent), grid_(grid) {}

int TTagTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : grid_.RowCount() - 1;
}

int TTagTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kGridColumns;
}

QVariant TTagTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole)) return {};
    return QString::fromStdString(grid_.Cell(index.row() + 1, index.column()));
}

bool TTagTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || index.column() == 0) return false;
    grid_.SetCell(index.row() + 1, index.column(), value.toString().toStdString());
    emit dataChanged(index.siblingAtColumn(index.column() == 1 ? 0 : index.column()), index);
    return true;
}

Qt::ItemFlags TTagTableModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() != 0) f |= Qt::ItemIsEditable;
    return f;
}

QVariant TTagTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= kGridColumns) return {};
    return QString::fromUtf8(kColumnTitles[section]);
}

}  // namespace tarvik::conf
