// The register group tag editor TDlg_Mb_tags ("Редактирование тэгов группы регистров ModBus"):
// one group's name, poll divisor, start, length, register type and tag table. Its grid mirrors
// a TTagEditorGrid; the type change and the generation write into the device model at once.
#pragma once

#include <QDialog>
#include <cstdint>

#include "configurator/model/mb_groups.h"
#include "modbus/model.h"

class QAction;
class QButtonGroup;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace tarvik::conf {

class TConfDialogs;
class TDlg_create_REG;

class TDlg_Mb_tags final : public QDialog {
    Q_OBJECT
  public:
    TDlg_Mb_tags(modbus::TModbusTables& tables, TConfDialogs& dialogs, QWidget* parent = nullptr);

    // The caller's numbers: the device (0 when none) and the group the editor works on.
    std::int32_t TEK_NOMER_MB_DEV_t = 0;
    std::int32_t TEK_NOMER_MB_GROUP_t = 0;

    void SetEdit(const TGroupEdit& edit);
    TGroupEdit Edit() const;
    std::int32_t Kind() const;  // the checked register type, -1 none

    QTableWidget* Grid() const { return grid_; }
    QAction* Command(const char* name) const;
    TDlg_create_REG* GenerateDialog() const { return generate_; }

    void accept() override;  // the checks on OK, then closes with OK

  private:
    void TypeChanged(std::int32_t kind);
    void ShowGrid(const TTagEditorGrid& grid);
    TTagEditorGrid ReadGrid() const;
    void Generate();
    modbus::TREG_MB* Group();

    modbus::TModbusTables& t_;
    TConfDialogs& dialogs_;
    QLineEdit* name_;
    QSpinBox* takt_;
    QSpinBox* start_;
    QSpinBox* length_;
    QButtonGroup* kinds_;
    QTableWidget* grid_;
    TDlg_create_REG* generate_;
};

}  // namespace tarvik::conf
