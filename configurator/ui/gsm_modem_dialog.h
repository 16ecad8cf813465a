// The GSM modem dialog TParGSMmodem ("Параметры GSM-модема"): one modem of the Modbus master's
// modem list, each control named after the field it edits.
#pragma once

#include <QDialog>

#include "modbus/model.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

namespace tarvik::conf {

class TParGSMmodem final : public QDialog {
    Q_OBJECT
  public:
    explicit TParGSMmodem(QWidget* parent = nullptr);
    void Fill(const modbus::TGSMmodem& modem);
    // `base` with the dialog's values; its run-time state stays.
    modbus::TGSMmodem Result(const modbus::TGSMmodem& base) const;

  private:
    QLineEdit* name_;
    QComboBox* port_;
    QComboBox* type_;
    QLineEdit* phone_;
    QCheckBox* several_;
    QLineEdit* init_;
    QCheckBox* disconnect_;
    QSpinBox* interval_;
    QSpinBox* attempts_;
    QSpinBox* attemptPause_;
    QSpinBox* answerTimeout_;
    QSpinBox* gatewayPort_;
    QComboBox* speed_;
    QSpinBox* packetTimeout_;
    QSpinBox* packetPause_;
    QCheckBox* exchangeType_;
};

}  // namespace tarvik::conf
