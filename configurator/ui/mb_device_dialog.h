// The device parameters dialog TParamPC6806 ("Параметры устройства"): one Modbus device's
// connection settings, filled and read back by the device window, and its register groups,
// edited in place in the device model through the group tag editor.
#pragma once

#include <QDialog>
#include <cstdint>

#include "configurator/model/mb_devices.h"
#include "configurator/model/mb_groups.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace tarvik::conf {

class TConfDialogs;
class TDlg_Mb_tags;
class TDlg_Takt_oprosa;

class TParamPC6806 final : public QDialog {
    Q_OBJECT
  public:
    TParamPC6806(modbus::TModbusTables& tables, TConfDialogs& dialogs, QWidget* parent = nullptr);

    // The device the group commands work on.
    std::int32_t TEK_NOMER_MB_DEV = 0;

    void Fill(const TDeviceParams& params);
    TDeviceParams Params() const;
    void RefreshListBox_GROUPS_MB();
    // The group list cleared (a new device).
    void ClearGroups();
    // Selects group g (from 1) of the list.
    void SelectGroup(std::int32_t g);

    QListWidget* Groups() const { return groups_; }
    TDlg_Mb_tags* TagEditor() const { return tags_; }
    TDlg_Takt_oprosa* TaktDialog() const { return takt_; }
    QAction* Command(const char* name) const;

    void accept() override;  // the checks and cnf.ini, then closes with OK

  private:
    modbus::TModBus_dev* Device();
    std::int32_t SelectedGroup() const;  // from 1, 0 when none
    void AddGroup();
    void EditGroup();
    void DeleteGroup();
    void GroupTakt();

    modbus::TModbusTables& t_;
    TConfDialogs& dialogs_;
    QLineEdit* name_;
    QComboBox* port_;
    QComboBox* speed_;
    QSpinBox* timeout_;
    QComboBox* protocol_;
    QSpinBox* address_;
    QComboBox* parity_;
    QComboBox* dataBits_;
    QComboBox* stopBits_;
    QSpinBox* retries_;
    QCheckBox* clientMode_;
    QLineEdit* ip_;
    QSpinBox* tcpPort_;
    QSpinBox* restore_;
    QComboBox* type_;
    QLineEdit* password_;
    QCheckBox* saveExchange_;
    QListWidget* groups_;
    TDlg_Mb_tags* tags_;
    TDlg_Takt_oprosa* takt_;
    TGroupEdit lastEdit_;  // the editor's fields between visits
    std::string phone_;
    bool downloadOscill_ = false;
};

}  // namespace tarvik::conf
