// The slave protocol settings dialogs: Tmodbus_slave ("Параметры ModBus-Slave, МЭК 60870-5-104
// Slave": the two Modbus RTU lines, the two Modbus TCP slaves, the IEC 104 station and the
// allowed addresses), Tdlg_iec_61850 ("МЭК 61850 MMS") and TOPC_UA_Dlg (the OPC UA server), each
// with the main window's routine that fills it from the project, shows it and stores it on OK.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace tarvik::conf {

class TConfDialogs;

class Tmodbus_slave final : public QDialog {
    Q_OBJECT
  public:
    Tmodbus_slave(TConfDialogs& dialogs, QWidget* parent = nullptr);
    // From the project settings (after Prepare_IEC104_timeouts) and the allowed address list.
    void Load();
    // Into them; the address rows were checked by OK.
    void Store();
    // "Добавить IP" and "Удалить IP".
    void Add_IP_row();
    void Delete_IP_row();
    void accept() override;  // keeps the window open while the address rows cannot be stored

  private:
    TConfDialogs& dialogs_;
    QSpinBox* address_;
    QCheckBox* rtu1_;
    QComboBox* rtu1Port_;
    QComboBox* rtu1Speed_;
    QComboBox* rtu1Parity_;
    QCheckBox* rtu2_;
    QComboBox* rtu2Port_;
    QComboBox* rtu2Speed_;
    QComboBox* rtu2Parity_;
    QCheckBox* tcp1_;
    QCheckBox* tcp1Rtu_;
    QSpinBox* tcp1Port_;
    QCheckBox* tcp1Client_;
    QLineEdit* tcp1ClientHost_;
    QSpinBox* tcp1ClientPort_;
    QCheckBox* tcp2_;
    QCheckBox* tcp2Rtu_;
    QSpinBox* tcp2Port_;
    QCheckBox* tcp2Client_;
    QLineEdit* tcp2ClientHost_;
    QSpinBox* tcp2ClientPort_;
    QCheckBox* iec104_;
    QSpinBox* iec104Port_;
    QSpinBox* k_;
    QSpinBox* w_;
    QSpinBox* t_[4];
    QCheckBox* tsWithoutTime_;
    QCheckBox* tiWithoutTime_;
    QCheckBox* logMin_;
    QCheckBox* logMax_;
    QCheckBox* iec104Client_;
    QLineEdit* iec104ClientHost_;
    QSpinBox* iec104ClientPort_;
    QCheckBox* listedOnly_;
    QTableWidget* ips_;
};

class Tdlg_iec_61850 final : public QDialog {
    Q_OBJECT
  public:
    explicit Tdlg_iec_61850(QWidget* parent = nullptr);
    void Load();
    void Store();

  private:
    QCheckBox* use_;
    QLineEdit* ied_;
    QSpinBox* port_;
    QComboBox* mag_;
    QSpinBox* clients_;
};

class TOPC_UA_Dlg final : public QDialog {
    Q_OBJECT
  public:
    explicit TOPC_UA_Dlg(QWidget* parent = nullptr);
    void Load();
    // False when the folder field was empty (the folder name then stays).
    bool Store();

  private:
    QCheckBox* use_;
    QCheckBox* writable_;
    QSpinBox* port_;
    QLineEdit* folder_;
    QCheckBox* byGroup_;
    QCheckBox* byPassword_;
    QLineEdit* login_;
    QLineEdit* password_;
};

// The main window's routines. Each returns true when the dialog closed with OK.
bool Edit_slave_protocol_settings(Tmodbus_slave& dlg);
bool Edit_IEC61850_settings(Tdlg_iec_61850& dlg);
bool Edit_OPC_UA_server_settings(TOPC_UA_Dlg& dlg, TConfDialogs& dialogs);

}  // namespace tarvik::conf
