// The list dialogs of the data sources: the OPC UA server connections (TfrmOPCUAcli), the MQTT
// brokers (Tfrm_mqtt_brokers with Tdlg_mqtt_conf_frm), the IEC 101 slaves (TfrmIEC101_slaves with
// Tfrm_iec101_slave_prop) and the devices of one plug-in slot (Tfrmdll_plugins_spisok), all on
// one layout: the list on the left, "Добавить", "Редактировать", "Удалить", "OK" on the right.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tarvik::plg {
class TfrmOPCUAcliProp;
}

namespace tarvik::conf {

class TConfDialogs;
class TMainWindow;

// The shared layout; Selected() is list line + 1, 0 before any click.
class TSourceListDialog : public QDialog {
    Q_OBJECT
  public:
    TSourceListDialog(TConfDialogs& dialogs, const QString& caption, QWidget* parent);
    virtual void REfresh_list_box_drivers() = 0;
    void Before_show_drivers() { REfresh_list_box_drivers(); }
    int Selected() const;

    QListWidget* ListBox_drivers;
    QPushButton* Btn_add;
    QPushButton* Btn_edit;
    QPushButton* Btn_delete;
    QPushButton* Btn_ok;
    QPushButton* Btn_cancel;

  protected:
    virtual void Add() = 0;
    virtual void Edit() = 0;
    virtual void Delete() = 0;
    TConfDialogs& dialogs_;
};

class TfrmOPCUAcli final : public TSourceListDialog {
    Q_OBJECT
  public:
    TfrmOPCUAcli(TConfDialogs& dialogs, TMainWindow& main, QWidget* parent = nullptr);
    void REfresh_list_box_drivers() override;
    plg::TfrmOPCUAcliProp* Prop() const { return prop_; }

  private:
    void Add() override;
    void Edit() override;
    void Delete() override;
    plg::TfrmOPCUAcliProp* prop_;
};

class Tdlg_mqtt_conf_frm final : public QDialog {
    Q_OBJECT
  public:
    explicit Tdlg_mqtt_conf_frm(QWidget* parent = nullptr);
    QLineEdit* Ed_name_br;
    QLineEdit* Ed_IP;
    QSpinBox* SE_Port;
    QLineEdit* Ed_User;
    QLineEdit* Ed_pwd;
    QLineEdit* Ed_ClientID;
    QSpinBox* SE_KeepAlive;
};

class Tfrm_mqtt_brokers final : public TSourceListDialog {
    Q_OBJECT
  public:
    Tfrm_mqtt_brokers(TConfDialogs& dialogs, QWidget* parent = nullptr);
    void REfresh_list_box_drivers() override;
    Tdlg_mqtt_conf_frm* Prop() const { return prop_; }

  private:
    void Add() override;
    void Edit() override;
    void Delete() override;
    Tdlg_mqtt_conf_frm* prop_;
};

class Tfrm_iec101_slave_prop final : public QDialog {
    Q_OBJECT
  public:
    explicit Tfrm_iec101_slave_prop(QWidget* parent = nullptr);
    QLineEdit* Name_dev_e;
    QComboBox* Commport_;
    QComboBox* Skorost;
    QComboBox* paritycb;
    QSpinBox* EditLinkAddres;
    QComboBox* sbLinkAddress;
    QComboBox* sbObjAddress;
    QComboBox* cbPrichperedachi;
    QComboBox* cbASDUaddress;
    QCheckBox* CB_only_class_1;
    QCheckBox* CB_without_timestamp;
    QSpinBox* SE_max_signals_in_packet;
};

class TfrmIEC101_slaves final : public TSourceListDialog {
    Q_OBJECT
  public:
    TfrmIEC101_slaves(TConfDialogs& dialogs, QWidget* parent = nullptr);
    void REfresh_list_box_drivers() override;
    Tfrm_iec101_slave_prop* Prop() const { return prop_; }

  private:
    void Add() override;
    void Edit() override;
    void Delete() override;
    Tfrm_iec101_slave_prop* prop_;
};

// The devices of plug-in slot k (combo line k - 1), edited by the plug-in's own dialogs.
class Tfrmdll_plugins_spisok final : public TSourceListDialog {
    Q_OBJECT
  public:
    Tfrmdll_plugins_spisok(TConfDialogs& dialogs, QWidget* parent = nullptr);
    // Open_driver_list: the slot combo filled with the five slots, slot `slot` chosen.
    void Open_driver_list(std::int32_t slot);
    void REfresh_list_box_drivers() override;
    QComboBox* CB_plugin;
    QPushButton* Btn_copy;

  private:
    void Add() override;
    void Edit() override;
    void Delete() override;
    void Copy();
    std::int32_t Slot() const;
    bool RefreshOrSay();
};

// The list dialogs on the main window's commands.
void InstallSourceLists(TMainWindow& main);

}  // namespace tarvik::conf
