// The scheme properties dialog "Свойства схемы" (TAdd_scheme_DLG): name, caption, size, colour,
// the group template and link switches, and the grid of attribute/CSS rules (StringGrid_d) with
// its drop-down cells and the tag picker button of each row.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "configurator/model/mimic_records.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace tarvik::conf {

class TSchemeDialog final : public QDialog {
    Q_OBJECT
  public:
    // Grid columns.
    enum { kColId = 1, kColProp, kColAttrCss, kColHash, kColEval, kColPick, kColDecHex, kColCount };

    explicit TSchemeDialog(QWidget* parent = nullptr);
    // Shows the properties modally; false on Cancel (props unchanged).
    bool Edit(TSchemeProps& props);
    void Load(const TSchemeProps& props);
    TSchemeProps Read() const;

    QTableWidget* Grid() const { return grid_; }
    QTabWidget* Tabs() const { return tabs_; }
    void AddRow();
    void DeleteRow();
    // The "..." button of a row: the picked tag as "data.val.<tag>" appended to the expression.
    void PickTagForRow(int row);
    // Where the "..." button takes the tag from (the picker dialog unless a test replaces it).
    std::function<std::string()> Pick_tag;

  private:
    void SetRowCount(int rows);
    QString Cell(int row, int col) const;

    QLineEdit* name_;
    QLineEdit* comment_;
    QSpinBox* x_;
    QSpinBox* y_;
    QLineEdit* background_;
    QCheckBox* by_group_;
    QCheckBox* link_;
    QTabWidget* tabs_;
    QTableWidget* grid_;
};

}  // namespace tarvik::conf
