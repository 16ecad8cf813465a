// The general settings Tdlg_prop_1 ("Общие свойства"): DCOM security of the OPC DA client, the
// GSM modem of the SMS sender with its test, the archive database with its connection test and
// periodic archives, the operators' pop-up messages and the theme; and the periodic archive
// dialog TDlg_retro_analog_prop.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "core/store/records.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTabWidget;

namespace tarvik::core {
class TThread_send_SMS;
}

namespace tarvik::conf {

class TConfDialogs;

class TDlg_retro_analog_prop final : public QDialog {
    Q_OBJECT
  public:
    explicit TDlg_retro_analog_prop(QWidget* parent = nullptr);
    void Fill(const core::Tretrospektiva& r);
    core::Tretrospektiva Result() const;
    QSpinBox* Storage() const { return storage_; }

  private:
    QSpinBox* interval_;
    QComboBox* unit_;
    QSpinBox* storage_;
    QSpinBox* recent_;
};

class Tdlg_prop_1 final : public QDialog {
    Q_OBJECT
  public:
    Tdlg_prop_1(TConfDialogs& dialogs, QWidget* parent = nullptr);
    ~Tdlg_prop_1() override;

    enum TPageIndex { kPageDcom = 0, kPageSms, kPageDatabase, kPagePopup, kPageTheme };
    QTabWidget* Pages() const { return pages_; }
    TDlg_retro_analog_prop& RetroDialog() { return *retro_; }

    // Filling from the project (Edit_project_settings before the showing): puts the SMS speed
    // 9600 for 300 or less and an archive database entry into the project.
    void Load();
    // Storing after OK.
    void Store();

    void Click_Use_sms(bool on);
    void Refresh_list_box();
    void Zeos_click();

    // The buttons.
    void Add_retro_clicked();
    void Edit_retro_clicked();
    void Delete_retro_clicked();
    void Check_connection_clicked();
    void Sms_test_clicked();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Put_to_memo(const QString& line);
    // The yes/no list of the pop-up grid: shown over a cell of column 2 below the titles; its
    // text goes into the cell when an entry is chosen or the list is left.
    void Show_yes_no(int row, int col);
    void Put_yes_no();
    int Selected_retro() const;  // 1..count, 0 without a selected line

    TConfDialogs& dialogs_;
    QTabWidget* pages_;
    TDlg_retro_analog_prop* retro_;
    // DCOM
    QComboBox* authn_;
    QComboBox* imp_;
    QComboBox* coInit_;
    QCheckBox* capNone_;
    std::array<QCheckBox*, 14> caps_{};
    // SMS
    QCheckBox* useSms_;
    QComboBox* smsPort_;
    QComboBox* smsSpeed_;
    QSpinBox* smsTimeout_;
    QCheckBox* smsMode_;
    QLineEdit* phone_;
    QLineEdit* smsText_;
    QPushButton* smsTest_;
    QPlainTextEdit* smsMemo_;
    // Archive database
    QCheckBox* useArch_;
    QComboBox* protocol_;
    QLineEdit* host_;
    QLineEdit* database_;
    QLineEdit* user_;
    QLineEdit* password_;
    QSpinBox* port_;
    QSpinBox* storageDays_;
    QSpinBox* forced_;
    QCheckBox* logOut_;
    QCheckBox* logKvitir_;
    QListWidget* retroList_;
    QPushButton* retroAdd_;
    QPushButton* retroEdit_;
    QPushButton* retroDelete_;
    QPushButton* check_;
    // Pop-up messages and theme
    QTableWidget* popup_;
    QComboBox* yesNo_;
    QComboBox* theme_;

    std::unique_ptr<core::TThread_send_SMS> smsThread_;
};

// Fills the dialog (on `page` when >= 0), shows it and stores it on OK; true on OK.
bool Edit_project_settings(Tdlg_prop_1& dlg, int page = -1);

}  // namespace tarvik::conf
