// The redundancy windows of the Modbus device window's hidden menu "Резервирование серверов":
// the settings TDlg_reserv ("Настройка резервирования серверов") and the state window
// TFrm_Show_reserv_sost ("Состояние рерервирования").
#pragma once

#include <QDialog>

#include "configurator/model/reserv.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;

namespace tarvik::conf {

class TDlg_reserv final : public QDialog {
    Q_OBJECT
  public:
    explicit TDlg_reserv(QWidget* parent = nullptr);
    void Fill(const TReservSettings& s);
    TReservSettings Settings() const;

    QCheckBox* CB_Use_Reserv;
    QComboBox* CB_Role_reserv;
    QLineEdit* Ed_IPaddr_reserv;
    QLineEdit* Ed_IP_Addr_reserv_serv;
    QSpinBox* SE_IP_Port_Osn_komp;
    QSpinBox* SE_Timeout_razriv_svyazi;
    QSpinBox* SE_Timeout_reaktivacii;
    QCheckBox* CB_Sync_oscill;
    QSpinBox* SE_MAX_SEND_BUFF;
};

// The state of the link as the state window shows it.
struct TReservState {
    bool use = false;
    std::int32_t role = 0;
    bool otherWorks = false;      // main: a partner is connected; reserve: the main server works
    std::string lastReceipt;      // date and time of the last command text
    std::vector<std::string> peers;  // "<address>:<port>" of each connection (main)
};

class TFrm_Show_reserv_sost final : public QDialog {
    Q_OBJECT
  public:
    explicit TFrm_Show_reserv_sost(const TReservState& state, QWidget* parent = nullptr);
    QLabel* L_role;
    QLabel* L_other;
    QLabel* L_last;
    QListWidget* LB_connections;
};

}  // namespace tarvik::conf
