// The environment settings TReshetka ("Параметры окружения"): section "OPC" of load.ini and the
// project's web servers, start page, periodic history files, upload password and restart
// interval. Its OK writes load.ini at once and then the project settings.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tarvik::conf {

class TConfDialogs;

class TReshetka final : public QDialog {
    Q_OBJECT
  public:
    TReshetka(TConfDialogs& dialogs, QWidget* parent = nullptr);
    // From load.ini and the project (Edit_environment_settings without the showing).
    void Load();
    // OKBtnClick: load.ini, then the project; false (error shown, project untouched) when
    // load.ini cannot be written.
    bool Store();
    void accept() override;

  private:
    TConfDialogs& dialogs_;
    QCheckBox* advice_;
    QCheckBox* data_;
    QCheckBox* readSync_;
    QSpinBox* updateRate_;
    QCheckBox* extendedLog_;
    QCheckBox* diagWeb_;
    QSpinBox* diagPort_;
    QCheckBox* web_;
    QSpinBox* webPort_;
    QComboBox* startPage_;
    QComboBox* period_;
    QComboBox* unit_;
    QLabel* uploadLabel_;
    QLineEdit* uploadPassword_;
    QSpinBox* restart_;
};

// Fills the dialog and shows it; the dialog's result is not used.
void Edit_environment_settings(TReshetka& dlg);

}  // namespace tarvik::conf
