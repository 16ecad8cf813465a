#include "configurator/ui/prop_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <climits>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/db_check.h"
#include "configurator/model/settings_rules.h"
#include "configurator/ui/ui_text.h"
#include "core/notify/sms_thread.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"

namespace tarvik::conf {

namespace {

const std::vector<std::string> kSmsSpeeds = {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "300"};

// A cell of the pop-up grid that is not typed into: the titles, and the yes/no column, which its
// list edits.
QTableWidgetItem* Fixed(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

}  // namespace

TDlg_retro_analog_prop::TDlg_retro_analog_prop(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TDlg_retro_analog_prop"));
    setWindowTitle(U8("Параметры архива аналоговых значений"));
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(U8("Интервал архивирования"), this), 0, 0);
    interval_ = Spin(this, "SE_Interval_arch", 1, 59, 1);
    grid->addWidget(interval_, 0, 1);
    unit_ = Named(new QComboBox(this), "CB_type_arch");
    unit_->addItems({U8("час"), U8("минут"), U8("секунд")});
    grid->addWidget(unit_, 0, 2);
    grid->addWidget(new QLabel(U8("Время хранения"), this), 1, 0);
    storage_ = Spin(this, "SE_Time_storage", 0, 766000, 1);
    grid->addWidget(storage_, 1, 1);
    grid->addWidget(new QLabel(U8("дней (если 0 - бесконечно)"), this), 1, 2);
    grid->addWidget(new QLabel(U8("Время хранения данных \nза недавнее время"), this), 2, 0);
    recent_ = Spin(this, "SE_Time_storage_last", 2, 70, 2);
    grid->addWidget(recent_, 2, 1);
    grid->addWidget(new QLabel(U8("дней "), this), 2, 2);
    auto* buttons = OkCancel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void TDlg_retro_analog_prop::Fill(const core::Tretrospektiva& r) {
    interval_->setValue(r.Interval_arch);
    unit_->setCurrentIndex(r.type_arch >= 0 && r.type_arch <= 2 ? r.type_arch : 0);
    storage_->setValue(r.Time_storage);
    recent_->setValue(r.Time_storage_last);
}

core::Tretrospektiva TDlg_retro_analog_prop::Result() const {
    core::Tretrospektiva r;
    r.Interval_arch = interval_->value();
    r.type_arch = unit_->currentIndex();
    r.Time_storage = storage_->value();
    r.Time_storage_last = recent_->value();
    return r;
}

Tdlg_prop_1::Tdlg_prop_1(TConfDialogs& dialogs, QWidget* parent)
    : QDialog(parent), dialogs_(dialogs), retro_(new TDlg_retro_analog_prop(this)) {
    setObjectName(QStringLiteral("Tdlg_prop_1"));
    setWindowTitle(U8("Общие свойства"));
    pages_ = Named(new QTabWidget(this), "PageControl1");

    // OPC DA (DCOM)
    auto* dcom = new QWidget(pages_);
    auto* dForm = new QFormLayout(dcom);
    authn_ = Named(new QComboBox(dcom), "CB_RPC_C_AUTHN_LEVEL");
    authn_->addItems({"DEFAULT      ", "NONE         ", "CONNECT      ", "CALL         ", "PKT          ",
                      "PKT_INTEGRITY", "PKT_PRIVACY  "});
    dForm->addRow(U8("Уровень аутентификации (RPC AUTHN LEVEL)"), authn_);
    imp_ = Named(new QComboBox(dcom), "CB_RPC_C_IMP_LEVEL");
    imp_->addItems({"DEFAULT    ", "ANONYMOUS  ", "IDENTIFY   ", "IMPERSONATE", "DELEGATE   "});
    dForm->addRow(U8("Уровень имперсонации (RPC IMP LEVEL)"), imp_);
    coInit_ = Named(new QComboBox(dcom), "CB_CoInitialize");
    coInit_->addItems({"MULTITHREADED", "NONE", "APARTMENTTHREADED"});
    coInit_->setVisible(false);
    auto* rights = new QGroupBox(U8("Настройка прав доступа"), dcom);
    auto* rGrid = new QGridLayout(rights);
    capNone_ = Named(new QCheckBox(QStringLiteral("NONE"), rights), "Cb_OAC_NONE_0");
    rGrid->addWidget(capNone_, 0, 0);
    for (std::size_t i = 0; i < caps_.size(); ++i) {
        caps_[i] = new QCheckBox(QString::fromLatin1(kCapabilitySwitches[i].caption), rights);
        caps_[i]->setObjectName(QStringLiteral("Cb_OAC_%1").arg(kCapabilitySwitches[i].bit));
        rGrid->addWidget(caps_[i], static_cast<int>(i + 1) % 8, static_cast<int>(i + 1) / 8);
    }
    dForm->addRow(rights);
    pages_->addTab(dcom, U8("OPC DA (настройка  DCOM)"));

    // SMS
    auto* sms = new QWidget(pages_);
    auto* sLayout = new QVBoxLayout(sms);
    useSms_ = Named(new QCheckBox(U8("Отправлять SMS сообщения через GSM-модем"), sms), "CB_Use_send_SMS");
    sLayout->addWidget(useSms_);
    auto* sForm = new QFormLayout;
    smsPort_ = Named(new QComboBox(sms), "Commport_");
    smsPort_->setEditable(true);
    for (int i = 1; i <= 38; ++i) smsPort_->addItem(QStringLiteral("\\\\.\\COM%1").arg(i));
    smsPort_->setMaxVisibleItems(16);
    smsPort_->setCurrentText(QStringLiteral("\\\\.\\COM12"));
    sForm->addRow(U8("COM-порт"), smsPort_);
    smsSpeed_ = Named(new QComboBox(sms), "Skorost");
    smsSpeed_->setEditable(true);
    smsSpeed_->addItems(Items(kSmsSpeeds));
    smsSpeed_->setCurrentText(QStringLiteral("9600"));
    sForm->addRow(U8("Скорость"), smsSpeed_);
    smsTimeout_ = Spin(sms, "MBtimout", 4000, 60000, 7000);
    sForm->addRow(U8("Таймаут (мсек)"), smsTimeout_);
    smsMode_ = Named(new QCheckBox(U8("Менять режимы"), sms), "CB_change_regim");
    sForm->addRow(smsMode_);
    sLayout->addLayout(sForm);
    auto* test = new QGroupBox(U8("Тестирование"), sms);
    auto* tForm = new QFormLayout(test);
    phone_ = Named(new QLineEdit(QStringLiteral("79001234567"), test), "Ed_nomer_telef");
    tForm->addRow(U8("Номер телефона"), phone_);
    smsText_ = Named(new QLineEdit(QStringLiteral("Test SMS"), test), "Ed_text_sms");
    tForm->addRow(U8("Текст сообщения"), smsText_);
    smsTest_ = Named(new QPushButton(U8("Тест"), test), "Button_test_sms");
    tForm->addRow(smsTest_);
    connect(smsTest_, &QPushButton::clicked, this, [this] { Sms_test_clicked(); });
    sLayout->addWidget(test);
    smsMemo_ = Named(new QPlainTextEdit(sms), "Memo_sms");
    smsMemo_->setReadOnly(true);
    sLayout->addWidget(smsMemo_);
    connect(useSms_, &QCheckBox::toggled, this, [this](bool on) { Click_Use_sms(on); });
    pages_->addTab(sms, U8("Отправка SMS"));

    // Archive database
    auto* db = new QWidget(pages_);
    auto* dbLayout = new QGridLayout(db);
    useArch_ = Named(new QCheckBox(U8("Использовать архивирование в базу данных"), db), "CB_Use_arch_db_zeos");
    dbLayout->addWidget(useArch_, 0, 0, 1, 2);
    auto* cForm = new QFormLayout;
    protocol_ = Named(new QComboBox(db), "cbxProtocol");
    protocol_->setEditable(true);
    protocol_->addItems({"mysql", "sqlite-3", "postgresql"});
    cForm->addRow(U8("Протокол:"), protocol_);
    host_ = Named(new QLineEdit(db), "edtHostName");
    cForm->addRow(U8("Сервер:"), host_);
    database_ = Named(new QLineEdit(db), "edtDatabase");
    cForm->addRow(U8("Имя базы данных (или файл для sqlite):"), database_);
    user_ = Named(new QLineEdit(db), "edtUserName");
    cForm->addRow(U8("Имя пользователя:"), user_);
    password_ = Named(new QLineEdit(db), "edtPassword");
    password_->setEchoMode(QLineEdit::Password);
    cForm->addRow(U8("Пароль:"), password_);
    port_ = Spin(db, "SE_port", INT_MIN, INT_MAX, 0);
    cForm->addRow(U8("Порт (0 - по умолчанию)"), port_);
    check_ = Named(new QPushButton(U8("Проверить соединение"), db), "Button_check_connection");
    cForm->addRow(check_);
    connect(check_, &QPushButton::clicked, this, [this] { Check_connection_clicked(); });
    storageDays_ = Spin(db, "SE_Time_storage_chg_tables", 1, 100000000, 5);
    auto* sd = new QHBoxLayout;
    sd->addWidget(new QLabel(U8("Хранить записи в таблицах по изменению\nзначения в течение "), db));
    sd->addWidget(storageDays_);
    sd->addWidget(new QLabel(U8("суток"), db));
    cForm->addRow(sd);
    forced_ = Spin(db, "SE_Time_prinudit_arch", 10, 1000000, 120);
    auto* fd = new QHBoxLayout;
    fd->addWidget(new QLabel(U8("Принудительно архивировать в таблицы \nпо изменению значения каждые "), db));
    fd->addWidget(forced_);
    fd->addWidget(new QLabel(U8("минут"), db));
    cForm->addRow(fd);
    logOut_ = Named(new QCheckBox(U8("Записывать в журнал  выход за авар и пред диапазоны"), db), "CB_Log_out_settings");
    cForm->addRow(logOut_);
    logKvitir_ = Named(new QCheckBox(U8("Записывать в журнал квитирование оператором"), db), "CB_log_kvitir_operator");
    cForm->addRow(logKvitir_);
    auto* note = new QLabel(U8("Время, в течение которого, не архивировать следующие изменения"), db);
    note->setWordWrap(true);
    cForm->addRow(note);
    dbLayout->addLayout(cForm, 1, 0);
    auto* listBox = new QVBoxLayout;
    listBox->addWidget(new QLabel(U8("Список архивов аналоговых значений"), db));
    retroList_ = Named(new QListWidget(db), "ListBox1");
    listBox->addWidget(retroList_);
    auto* rb = new QHBoxLayout;
    retroAdd_ = Named(new QPushButton(U8("Добавить"), db), "Button_add_retro");
    retroEdit_ = Named(new QPushButton(U8("Редактировать"), db), "Button_edit_retro");
    retroDelete_ = Named(new QPushButton(U8("Удалить"), db), "Button_delete_retro");
    for (QPushButton* b : {retroAdd_, retroEdit_, retroDelete_}) rb->addWidget(b);
    connect(retroAdd_, &QPushButton::clicked, this, [this] { Add_retro_clicked(); });
    connect(retroEdit_, &QPushButton::clicked, this, [this] { Edit_retro_clicked(); });
    connect(retroDelete_, &QPushButton::clicked, this, [this] { Delete_retro_clicked(); });
    listBox->addLayout(rb);
    dbLayout->addLayout(listBox, 1, 1);
    connect(useArch_, &QCheckBox::toggled, this, [this] { Zeos_click(); });
    pages_->addTab(db, U8("Базы данных"));

    // Pop-up messages
    auto* popup = new QWidget(pages_);
    auto* pLayout = new QVBoxLayout(popup);
    popup_ = Named(new QTableWidget(7, 3, popup), "StringGrid1");
    popup_->verticalHeader()->setVisible(false);
    popup_->horizontalHeader()->setVisible(false);
    popup_->setColumnWidth(0, 260);
    popup_->setColumnWidth(1, 220);
    pLayout->addWidget(popup_);
    yesNo_ = Named(new QComboBox(popup_->viewport()), "ComboBox_yes_no");
    yesNo_->addItems({U8("Нет"), U8("Да")});
    yesNo_->setVisible(false);
    connect(popup_, &QTableWidget::currentCellChanged, this, [this](int row, int col) { Show_yes_no(row, col); });
    connect(popup_, &QTableWidget::cellClicked, this, [this](int row, int col) { Show_yes_no(row, col); });
    connect(yesNo_, &QComboBox::activated, this, [this] { Put_yes_no(); });
    // Leaving the list writes its text too; a leave into the list's own pop-up is no leave.
    yesNo_->installEventFilter(this);
    pages_->addTab(popup, U8("Всплывающие сообщения"));

    // Theme
    auto* look = new QWidget(pages_);
    auto* lForm = new QFormLayout(look);
    theme_ = Named(new QComboBox(look), "CB_Theme");
    theme_->setEditable(true);
    theme_->addItems({"white", "gray", "pin", "user1"});
    lForm->addRow(U8("Имя темы"), theme_);
    pages_->addTab(look, U8("Внешний вид"));

    auto* buttons = OkCancel(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buttons);
    layout->addWidget(pages_);
    setFixedSize(740, 496);
}

Tdlg_prop_1::~Tdlg_prop_1() { yesNo_->removeEventFilter(this); }

void Tdlg_prop_1::Show_yes_no(int row, int col) {
    if (row < 1 || col != 2) {
        yesNo_->setVisible(false);
        return;
    }
    yesNo_->setGeometry(popup_->visualRect(popup_->model()->index(row, col)));
    const QTableWidgetItem* item = popup_->item(row, col);
    yesNo_->setCurrentText(item ? item->text() : U8("Нет"));
    yesNo_->setVisible(true);
    yesNo_->setFocus();
}

void Tdlg_prop_1::Put_yes_no() {
    if (yesNo_->isHidden()) return;
    const int row = popup_->currentRow();
    if (row >= 1) popup_->setItem(row, 2, Fixed(yesNo_->currentText()));
    yesNo_->setVisible(false);
    popup_->setFocus();
}

bool Tdlg_prop_1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == yesNo_ && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
        Put_yes_no();
    return QDialog::eventFilter(watched, event);
}

void Tdlg_prop_1::Click_Use_sms(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{smsPort_, smsSpeed_, smsTimeout_, smsMode_, phone_, smsText_, smsTest_})
        w->setEnabled(on);
}

void Tdlg_prop_1::Refresh_list_box() {
    retroList_->clear();
    retroList_->addItems(Items(Retro_list_lines(core::Store())));
}

void Tdlg_prop_1::Zeos_click() {
    const bool on = useArch_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{retroList_, retroAdd_, retroEdit_, retroDelete_, check_, protocol_,
                                                      host_, database_, user_, password_, port_, storageDays_, forced_})
        w->setEnabled(on);
}

void Tdlg_prop_1::Load() {
    core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& st = core::Store();
    // SMS
    if (ps.Sms_speed <= 300) ps.Sms_speed = 9600;
    useSms_->setChecked(ps.Sms_enabled);
    smsPort_->setCurrentText(U8(ps.Sms_port));
    smsSpeed_->setCurrentText(QString::number(ps.Sms_speed));
    smsTimeout_->setValue(ps.Sms_timeout);
    smsMode_->setChecked(ps.Sms_change_mode);
    if (ps.Reserved.Sms_text.size() > 9) phone_->setText(U8(ps.Reserved.Sms_text));
    Click_Use_sms(ps.Sms_enabled);
    // DCOM
    authn_->setCurrentIndex(ps.Dcom_authn_level);
    imp_->setCurrentIndex(ps.Dcom_imp_level);
    coInit_->setCurrentIndex(ps.Reserved.Dcom_int);
    capNone_->setChecked(ps.Dcom_capabilities == 0);
    for (std::size_t i = 0; i < caps_.size(); ++i)
        caps_[i]->setChecked((ps.Dcom_capabilities & kCapabilitySwitches[i].bit) != 0);
    // Archive database
    const bool existed = st.Archive_db_count >= 1 && !st.Archive_dbs.empty();
    const core::Tdatabase_connection_zeos& db = Archive_db_entry(st);
    host_->setText(U8(db.HostName));
    database_->setText(existed ? U8(db.Database) : QString());
    user_->setText(existed ? U8(db.User) : QString());
    password_->setText(existed ? U8(db.Password) : QString());
    port_->setValue(existed ? db.Port : 0);
    if (existed) {
        protocol_->setCurrentText(U8(db.Protocol));
        storageDays_->setValue(db.Time_storage_chg_tables <= 1 ? 5 : db.Time_storage_chg_tables);
        forced_->setValue(db.Time_prinudit_arch < 10 ? 120 : db.Time_prinudit_arch);
        logOut_->setChecked(db.Log_out_settings);
        logKvitir_->setChecked(db.Log_kvitir);
    }
    useArch_->setChecked(ps.Archive_enabled);
    Refresh_list_box();
    Zeos_click();
    // Pop-up messages
    popup_->setItem(0, 1, Fixed(U8("Время показа, мс (0 - бесконечно)")));
    popup_->setItem(0, 2, Fixed(U8("Показывать")));
    for (int r = 1; r <= 6; ++r) {
        const core::THistory_alarm_class& c = ps.History_alarm_classes[static_cast<std::size_t>(r)];
        popup_->setItem(r, 0, Fixed(U8(kPopupRowTitles[static_cast<std::size_t>(r - 1)])));
        popup_->setItem(r, 1, new QTableWidgetItem(QString::number(c.timeOut)));
        popup_->setItem(r, 2, Fixed(c.enabled ? U8("Да") : U8("Нет")));
    }
    theme_->setCurrentText(U8(ps.Web_theme));
}

void Tdlg_prop_1::Store() {
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Web_theme = theme_->currentText().toStdString();
    for (int r = 1; r <= 6; ++r) {
        core::THistory_alarm_class& c = ps.History_alarm_classes[static_cast<std::size_t>(r)];
        const QTableWidgetItem* shown = popup_->item(r, 2);
        const QTableWidgetItem* time = popup_->item(r, 1);
        c.enabled = shown != nullptr && shown->text() == U8("Да");
        c.timeOut = Int_or(time ? time->text().toStdString() : std::string(), 5000);
    }
    ps.Archive_enabled = useArch_->isChecked();
    core::Tdatabase_connection_zeos& db = Archive_db_entry(core::Store());
    db.Port = port_->value();
    db.HostName = host_->text().toStdString();
    db.Database = database_->text().toStdString();
    db.User = user_->text().toStdString();
    db.Password = password_->text().toStdString();
    db.Protocol = protocol_->currentText().toStdString();
    db.Time_storage_chg_tables = storageDays_->value();
    db.Time_prinudit_arch = forced_->value();
    db.Log_out_settings = logOut_->isChecked();
    db.Log_kvitir = logKvitir_->isChecked();
    ps.Sms_enabled = useSms_->isChecked();
    ps.Sms_port = smsPort_->currentText().toStdString();
    ps.Sms_speed = Int_or(smsSpeed_->currentText().toStdString(), 9600);
    ps.Sms_timeout = smsTimeout_->value();
    ps.Sms_change_mode = smsMode_->isChecked();
    ps.Reserved.Sms_text = phone_->text().toStdString();
    ps.Dcom_authn_level = authn_->currentIndex();
    ps.Dcom_imp_level = imp_->currentIndex();
    ps.Reserved.Dcom_int = coInit_->currentIndex();
    std::int32_t mask = 0;
    for (std::size_t i = 0; i < caps_.size(); ++i)
        if (caps_[i]->isChecked()) mask += kCapabilitySwitches[i].bit;
    ps.Dcom_capabilities = mask;
}

void Tdlg_prop_1::Add_retro_clicked() {
    retro_->Storage()->setValue(0);
    if (retro_->exec() == QDialog::Accepted) Add_retro(core::Store(), retro_->Result());
    Refresh_list_box();
}

int Tdlg_prop_1::Selected_retro() const {
    return retroList_->selectedItems().isEmpty() ? 0 : retroList_->currentRow() + 1;
}

void Tdlg_prop_1::Edit_retro_clicked() {
    const int index = Selected_retro();
    if (index < 1) {
        dialogs_.Inform("Выберите пункт в списке слева");
        return;
    }
    core::TStore& st = core::Store();
    retro_->Fill(st.Retro[static_cast<std::size_t>(index)]);
    if (retro_->exec() == QDialog::Accepted) st.Retro[static_cast<std::size_t>(index)] = retro_->Result();
    Refresh_list_box();
}

void Tdlg_prop_1::Delete_retro_clicked() {
    const int index = Selected_retro();
    if (index < 1) {
        dialogs_.Inform("Выберите пункт в списке слева");
        return;
    }
    Delete_retro(core::Store(), index);
    Refresh_list_box();
}

void Tdlg_prop_1::Check_connection_clicked() {
    core::Tdatabase_connection_zeos db;
    db.Protocol = protocol_->currentText().toStdString();
    db.HostName = host_->text().toStdString();
    db.Database = database_->text().toStdString();
    db.User = user_->text().toStdString();
    db.Password = password_->text().toStdString();
    db.Port = port_->value();
    setCursor(Qt::WaitCursor);
    const std::string message = Check_db_connection(db);
    unsetCursor();
    dialogs_.Inform(message);
}

void Tdlg_prop_1::Put_to_memo(const QString& line) { smsMemo_->appendPlainText(line); }

void Tdlg_prop_1::Sms_test_clicked() {
    if (smsThread_ && !smsThread_->Finished()) {
        dialogs_.Inform("Поток тестирования уже запущен!");
        return;
    }
    smsThread_.reset();
    core::TSmsSettings s;
    s.enabled = true;
    s.port = smsPort_->currentText().toStdString();
    s.speed = Int_or(smsSpeed_->currentText().toStdString(), 9600);
    s.timeout = smsTimeout_->value();
    s.change_mode = smsMode_->isChecked();
    core::TSmsExchangeSink sink;
    // The thread's reports reach the widgets on the window's thread only.
    QPlainTextEdit* memo = smsMemo_;
    sink.Line = [this, memo](const std::string& line) {
        // An answer's lines go on one memo line after its arrow.
        QString text = QString::fromStdString(line);
        if (text.startsWith(QStringLiteral("<-")))
            text = QStringLiteral("<-") + text.mid(2).simplified();
        QMetaObject::invokeMethod(memo, [this, text] { Put_to_memo(text); }, Qt::QueuedConnection);
    };
    sink.Port_not_opened = [this, memo] {
        QMetaObject::invokeMethod(memo, [this] { dialogs_.Error("Ошибка открытия СОМ-порта!"); }, Qt::QueuedConnection);
    };
    smsThread_ = std::make_unique<core::TThread_send_SMS>(s, phone_->text().toStdString(), smsText_->text().toStdString(),
                                                         std::move(sink));
    smsThread_->Start();
}

bool Edit_project_settings(Tdlg_prop_1& dlg, int page) {
    dlg.Load();
    if (page >= 0) dlg.Pages()->setCurrentIndex(page);
    if (dlg.exec() != QDialog::Accepted) return false;
    dlg.Store();
    ConfState().MarkChanged();
    return true;
}

}  // namespace tarvik::conf
