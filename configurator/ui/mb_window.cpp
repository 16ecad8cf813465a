#include "configurator/ui/mb_window.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "configurator/model/conf_dialogs.h"
#include "configurator/model/conf_state.h"
#include "configurator/model/device_csv.h"
#include "configurator/model/mb_groups.h"
#include "configurator/ui/gsm_modem_dialog.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/mb_device_dialog.h"
#include "configurator/ui/prozr_dialog.h"
#include "configurator/ui/qt_main_loop.h"
#include "configurator/ui/reserv_dialogs.h"
#include "configurator/ui/reserv_server.h"
#include "platform/rtl/datetime.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/ui_text.h"
#include "modbus/gsm_list.h"

namespace tarvik::conf {

namespace {

constexpr int kModemStateMs = 500;
constexpr int kWriteTimerMs = 70;

// Controls of the window: name, caption, shortcut.
struct TControl {
    const char* name;
    const char* caption;
    const char* shortcut;
};

const TControl kButtons[] = {
    {"Button_add", "Добавить устройство", nullptr},
    {"Button_template", "Из шаблона", nullptr},
    {"Button_change", "Изменить", nullptr},
    {"Button_delete", "Удалить", nullptr},
    {"Button_poll", "Начать опрос", nullptr},
    {"Button_export", "Экспрорт всех тэгов в таблицу", nullptr},
    {"Button_channels", "Прозрачн. канал", nullptr},
};
const TControl kDeviceMenu[] = {
    {"N_add", "Добавить устройство", "Ctrl+N"},
    {"N_change", "Изменить параметры", "Ctrl+E"},
    {"N_delete", "Удалить", "Del"},
    {"N_add_gsm", "Добавить GSM-модем", nullptr},
    {"N_copy", "Cоздать копию устройства", "Ctrl+C"},
    {"N_save_csv", "Сохранить устройство в csv-файл", nullptr},
    {"N_save_all_csv", "Сохранить все устройства в csv-файл", nullptr},
    {"N_load_new_csv", "Загрузить новое устройство из csv-файла", nullptr},
    {"N_load_selected_csv", "Загрузить выделенное устройство из csv-файла", nullptr},
};
const TControl kListMenu[] = {
    {"P_copy", "Cоздать копию устройства", nullptr},
    {"P_save_csv", "Сохранить устройство в csv-файл", nullptr},
    {"P_load_selected_csv", "Загрузить выделенное устройство из csv-файла", nullptr},
};

}  // namespace

TOPCForm::TOPCForm(TMainWindow& main, TConfDialogs& dialogs)
    : QDialog(&main), main_(main), dialogs_(dialogs), devices_(ConfState().home) {
    setObjectName(QStringLiteral("TOPCForm"));
    setWindowTitle(U8("Настройка протокола ModBus"));
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);
    resize(1000, 600);

    auto* menuBar = new QMenuBar(this);
    QMenu* deviceMenu = menuBar->addMenu(U8("Устройство"));
    for (const TControl& c : kDeviceMenu) deviceMenu->addAction(AddCommand(c.name, c.caption));
    QMenu* channelMenu = menuBar->addMenu(U8("Прозрачные каналы"));
    channelMenu->addAction(AddCommand("N_channels", "Прозрачные каналы"));
    // Redundancy: created hidden; nothing in the configurator shows it.
    QMenu* reservMenu = menuBar->addMenu(U8("Резервирование серверов"));
    reservMenu->setObjectName(QStringLiteral("N_reserv"));
    reservMenu->menuAction()->setVisible(false);
    reservMenu->addAction(AddCommand("N_reserv_settings", "Настройка"));
    reservMenu->addAction(AddCommand("N_reserv_state", "Просмотр состояния"));

    auto* panel = Named(new QToolBar(this), "Panel1");
    panel->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const TControl& c : kButtons) panel->addAction(AddCommand(c.name, c.caption));
    for (const TControl& c : kDeviceMenu)
        if (c.shortcut) Command(QString::fromLatin1(c.name))->setShortcut(QKeySequence(QString::fromLatin1(c.shortcut)));

    list_ = Named(new QListWidget(this), "ListBox1");
    list_->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (const TControl& c : kListMenu) list_->addAction(AddCommand(c.name, c.caption));
    grid_ = Named(new QTableWidget(2, 8, this), "StringGrid1");
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->horizontalHeader()->setVisible(false);
    grid_->verticalHeader()->setVisible(false);
    const int widths[] = {20, 169, 68, 244, 81, 90, 85, 51};
    for (int c = 0; c < 8; ++c) grid_->setColumnWidth(c, widths[c]);

    auto* split = new QSplitter(this);
    split->addWidget(list_);
    split->addWidget(grid_);
    split->setStretchFactor(1, 1);
    split->setSizes({220, 780});
    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar);
    layout->addWidget(panel);
    bufferLabel_ = Named(new QLabel(U8("Буфер 0"), this), "Label_buffer");
    panel->addWidget(bufferLabel_);
    layout->addWidget(split, 1);

    device_ = new TParamPC6806(devices_.Tables(), dialogs_, this);
    modem_ = new TParGSMmodem(this);

    const auto add = [this] { Run([this] { Add_PC(); }); };
    SetCommand(QStringLiteral("N_add"), add);
    SetCommand(QStringLiteral("Button_add"), [this] {
        Run([this] {
            Add_PC();
            grid_->clearContents();
            SaveFiles();
        });
    });
    const auto change = [this] {
        Run([this] {
            Change_DED4();
            grid_->clearContents();
        });
    };
    for (const char* name : {"Button_change", "N_change"}) SetCommand(QString::fromLatin1(name), change);
    for (const char* name : {"Button_delete", "N_delete"})
        SetCommand(QString::fromLatin1(name), [this] { Run([this] { Delete_selected(); }); });
    SetCommand(QStringLiteral("Button_export"), [this] { Run([this] { Export_tags(); }); });
    SetCommand(QStringLiteral("N_add_gsm"), [this] { Run([this] { Add_GSM_modem(); }); });
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0) Run([this, row] { ListBox_Click(row); });
    });

    SetCommand(QStringLiteral("Button_poll"), [this] {
        Opros_is_Work = !Opros_is_Work;
        Run([this] { Begin_Opros(); });
    });
    const auto selected = [this] { return SelectedDevice(); };
    for (const char* name : {"N_save_csv", "P_save_csv"})
        SetCommand(QString::fromLatin1(name), [this, selected] { Run([&] { Save_One_device_to_file(selected()); }); });
    SetCommand(QStringLiteral("N_save_all_csv"), [this] { Run([this] { Save_All_device_to_file(); }); });
    SetCommand(QStringLiteral("N_load_new_csv"), [this] { Run([this] { Load_One_device_from_file(0, true, false); }); });
    SetCommand(QStringLiteral("Button_template"), [this] { Run([this] { Load_One_device_from_file(0, true, true); }); });
    for (const char* name : {"N_load_selected_csv", "P_load_selected_csv"})
        SetCommand(QString::fromLatin1(name),
                   [this, selected] { Run([&] { Load_One_device_from_file(selected(), false, false); }); });
    for (const char* name : {"N_copy", "P_copy"})
        SetCommand(QString::fromLatin1(name), [this, selected] { Run([&] { Make_Copy_Dev(selected()); }); });
    for (const char* name : {"Button_channels", "N_channels"})
        SetCommand(QString::fromLatin1(name), [this] { Run([this] { Edit_Prozr_channels(); }); });

    SetCommand(QStringLiteral("N_reserv_settings"), [this] { Run([this] { Show_reserv_settings(); }); });
    SetCommand(QStringLiteral("N_reserv_state"), [this] { Run([this] { Show_reserv_sost(); }); });

    loop_ = new TQtMainLoop(this);
    writeTimer_ = new QTimer(this);
    writeTimer_->setInterval(kWriteTimerMs);
    connect(writeTimer_, &QTimer::timeout, this, [this] { poll_.TakeQueuedWrite(); });
    reservLink_ = std::make_unique<TReservLink>(
        TReservSettings{}, std::filesystem::path(),
        [this](std::int32_t slot, double value) {
            const auto& indent = devices_.Tables().Indent;
            const std::uint16_t type = static_cast<std::size_t>(slot) < indent.size() ? indent[static_cast<std::size_t>(slot)].vtDataType : 0;
            poll_.Write_From_reserv(slot, value, type);
        },
        ConfState().home, [this] { return devices_.Tables().Save_Obmen_v_File.load(); });
    reserv_ = new TReservServer(*reservLink_, this);

    modemTimer_ = new QTimer(this);
    connect(modemTimer_, &QTimer::timeout, this, [this] { Tick(); });
    modemTimer_->start(kModemStateMs);

    // Tray: hiding the configurator into the notification area where the desktop has one.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(main_.windowIcon(), this);
        tray_->setToolTip(QApplication::applicationName());
        trayMenu_ = new QMenu(this);
        QAction* restore = trayMenu_->addAction(U8("&Восстановить"), this, [this] { RestoreMainForm(); });
        restore->setObjectName(QStringLiteral("N_restore"));
        restore->setEnabled(false);
        QAction* hideAll = trayMenu_->addAction(U8("&Скрыть"), this, [this] { HideMainForm(); });
        hideAll->setObjectName(QStringLiteral("N_hide"));
        hideAll->setEnabled(false);
        trayMenu_->addAction(U8("В&ыход"), this, [this] { close(); });
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger) trayMenu_->popup(QCursor::pos());
            if (why == QSystemTrayIcon::DoubleClick) RestoreMainForm();
        });
    }

    const std::string partial = devices_.Load();
    reservLink_->SetFolder(devices_.Tables().Papka_oscill_sepam);
    Refresh_ListBox();
    if (devices_.Tables().Kol_ModBus_dev > 0) {
        list_->setCurrentRow(0);
    }
    if (!partial.empty()) QTimer::singleShot(0, this, [this, partial] { dialogs_.Error(partial); });
}

TOPCForm::~TOPCForm() { poll_.Stop_Polling(); }

std::int32_t TOPCForm::SelectedDevice() const {
    const TListItem it = devices_.ItemAt(list_->currentRow());
    return list_->currentRow() >= 0 && it.kind == TListItem::Device ? it.number : 0;
}

void TOPCForm::Enable_Buttons(bool enabled) {
    for (const char* name : {"Button_add", "Button_change", "Button_delete", "Button_template", "N_add", "N_change", "N_delete"})
        Command(QString::fromLatin1(name))->setEnabled(enabled);
}

void TOPCForm::Begin_Opros() {
    QAction* button = Command(QStringLiteral("Button_poll"));
    if (Opros_is_Work) {
        if (dialogs_.Ask("Вы действительно хотите запустить опрос? Если запущен сервис tarvikscada, он будет ему мешать.",
                         true) != TAnswer::Yes) {
            Opros_is_Work = false;
            return;
        }
        button->setText(U8("Остановить опрос"));
        Enable_Buttons(false);
        std::string errors;  // listeners that could not listen: the poll goes on without them
        loop_->SetActive(true);
        poll_.Start_Polling(loop_->Loop(), *this, errors);
        writeTimer_->start();
    } else {
        button->setText(U8("Начать опрос"));
        Enable_Buttons(true);
        writeTimer_->stop();
        poll_.Stop_Polling();
        loop_->SetActive(false);
        threadLines_.clear();
    }
}

void TOPCForm::done(int result) {
    if (Opros_is_Work) {
        Opros_is_Work = false;
        Begin_Opros();
    }
    QDialog::done(result);
}

void TOPCForm::Out_To_OPC_ce6850(const modbus::TGroupReadResult& result, std::string_view text) {
    if (text == "#SEPAMNEW#") return poll_.SepamNew();
    if (!poll_.Take(result)) return;
    if (!isMinimized() && result.NomerPC == displayedDevice_ && grid_->rowCount() > 1) {
        const QString alarm = result.General_Alarm ? QStringLiteral("1") : QStringLiteral("0");
        if (QTableWidgetItem* item = grid_->item(1, 4)) item->setText(alarm);
        else grid_->setItem(1, 4, new QTableWidgetItem(alarm));
    }
}

void TOPCForm::Out_To_String_thread(std::int32_t threadNumber, const modbus::TBytes& text) {
    if (threadNumber > 0 && threadNumber <= poll_.Polling().Kol_Opros_threads()) threadLines_[threadNumber] = text;
}

void TOPCForm::OutStingGrig_reg() {
    const std::vector<TTagState> states = poll_.TagStates(SelectedDevice());
    for (std::size_t k = 0; k < states.size(); ++k) {
        const int row = static_cast<int>(k) + 2;
        if (row >= grid_->rowCount()) break;
        const QString texts[3] = {U8(states[k].value), U8(states[k].status), U8(states[k].error)};
        for (int c = 0; c < 3; ++c) {
            if (QTableWidgetItem* item = grid_->item(row, 4 + c)) item->setText(texts[c]);
            else grid_->setItem(row, 4 + c, new QTableWidgetItem(texts[c]));
        }
    }
}

void TOPCForm::Tick() {
    bufferLabel_->setText(U8("Буфер ") + QString::number(devices_.Tables().Writes.Kol_BuferWrite()));
    modemTimer_->stop();
    try {
        reserv_->Send_to_reserv(poll_.TakeReservText());
    } catch (const std::exception&) {
        // A file that cannot be read is not sent; the link goes on.
    }
    modemTimer_->start();
    if (displayedModem_ > 0 && displayedDevice_ == 0) ShowRows(devices_.ModemRows(displayedModem_));
    if (Opros_is_Work) OutStingGrig_reg();
}

void TOPCForm::Save_One_device_to_file(std::int32_t device) {
    if (device < 1) return;
    const std::filesystem::path folder = Template_folder(devices_.Home());
    const std::string proposed = ((folder.empty() ? devices_.Home() : folder) / "Modbus_dev.csv").string();
    const std::string picked = dialogs_.SaveFileName("*.csv", proposed);
    if (picked.empty()) return;  // cancelled: nothing is written
    try {
        Save_devices_to_file(Csv_file_name(picked), devices_.Tables(), {device});
    } catch (const std::exception&) {
        dialogs_.Error("Ошибка записи в файл");
    }
}

void TOPCForm::Save_All_device_to_file() {
    const std::string picked = dialogs_.SaveFileName("*.csv", (devices_.Home() / "Modbus_dev.csv").string());
    if (picked.empty()) return;
    std::vector<std::int32_t> all;
    for (std::int32_t d = 1; d <= devices_.Tables().Kol_ModBus_dev; ++d) all.push_back(d);
    try {
        Save_devices_to_file(Csv_file_name(picked), devices_.Tables(), all);
    } catch (const std::exception&) {
        dialogs_.Error("Ошибка записи в файл");
    }
}

void TOPCForm::Load_One_device_from_file(std::int32_t device, bool isNew, bool fromTemplate) {
    if (!isNew && device < 1) return dialogs_.Inform("Не выделено устройство в списке");
    if (Opros_is_Work) return;
    const std::string file =
        dialogs_.OpenFileName("*.csv", fromTemplate ? Template_folder(devices_.Home()).string() : std::string());
    if (file.empty()) return;
    if (isNew && devices_.Tables().Kol_ModBus_dev >= modbus::kMaxDevices) return dialogs_.Inform("много устройств");
    conf::Load_device_from_file(devices_.Tables(), isNew ? 0 : device, file, fromTemplate);
    Refresh_ListBox();
}

void TOPCForm::Make_Copy_Dev(std::int32_t device) {
    if (Opros_is_Work || device < 1) return;
    if (devices_.Tables().Kol_ModBus_dev >= modbus::kMaxDevices) return dialogs_.Inform("много устройств");
    if (!conf::Make_Copy_Dev(devices_.Tables(), device, random_))
        return dialogs_.Inform("Копия не создана: имена копий с _copy_0 по _copy_98 уже заняты");
    Refresh_ListBox();
    SaveFiles();
}

void TOPCForm::Show_reserv_settings() {
    TDlg_reserv dialog(this);
    const TReservSettings read = Load_reserv_ini(devices_.Home(), devices_.Tables());
    dialog.Fill(read);
    reservLink_->SetSettings(read);
    reservShown_ = true;
    if (dialog.exec() != QDialog::Accepted) return;
    Save_reserv_ini(devices_.Home(), dialog.Settings(), devices_.Tables());
    reservLink_->SetSettings(dialog.Settings());
}

void TOPCForm::Show_reserv_sost() {
    const TReservSettings& s = reservLink_->Settings();
    if (!reservShown_ || !s.Use_Reserv) return dialogs_.Inform("Нет резервирования");
    TReservState state;
    state.use = true;
    state.role = s.Role_reserv;
    if (s.Role_reserv == 1) {
        state.otherWorks = devices_.Tables().Main_server_is_Work_m;
    } else {
        state.otherWorks = reserv_->ActiveConnections() > 0;
        for (const QString& p : reserv_->Peers()) state.peers.push_back(p.toStdString());
        if (reservLink_->LastCommand() != TReservLink::TClock::time_point{}) {
            const auto ago = std::chrono::duration<double>(TReservLink::TClock::now() - reservLink_->LastCommand()).count();
            state.lastReceipt = rtl::FormatDateTime("dd.mm.yyyy hh:nn:ss", rtl::Now() - ago / 86400.0);
        }
    }
    TFrm_Show_reserv_sost window(state, this);
    window.exec();
}

void TOPCForm::Edit_Prozr_channels() {
    if (conf::Edit_Prozr_channels(devices_.Tables(), dialogs_, this)) SaveFiles();
}

QAction* TOPCForm::AddCommand(const char* name, const char* caption) {
    auto* action = Named(new QAction(U8(caption), this), name);
    action->setEnabled(false);  // until a handler is connected
    return action;
}

QAction* TOPCForm::Command(const QString& name) const {
    return findChild<QAction*>(name);
}

void TOPCForm::SetCommand(const QString& name, std::function<void()> handler) {
    QAction* action = Command(name);
    if (action == nullptr) return;
    action->setEnabled(true);
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
}

void TOPCForm::Run(const std::function<void()>& command) {
    RunCommand(dialogs_, command);
}

void TOPCForm::ShowRows(const std::vector<TGridRow>& rows) {
    grid_->setRowCount(static_cast<int>(rows.size()));
    grid_->setColumnCount(8);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r)
        for (int c = 0; c < 8; ++c) {
            const QString text = U8(rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
            if (QTableWidgetItem* item = grid_->item(r, c))
                item->setText(text);
            else
                grid_->setItem(r, c, new QTableWidgetItem(text));
        }
}

void TOPCForm::Refresh_ListBox() {
    const QSignalBlocker block(list_);
    list_->clear();
    list_->addItems(Items(devices_.ListLines()));
    list_->setCurrentRow(-1);
}

void TOPCForm::ListBox_Click(int item) {
    const TListItem it = devices_.ItemAt(item);
    if (it.kind == TListItem::Device) {
        grid_->clearContents();
        displayedDevice_ = it.number;
        displayedModem_ = 0;
        ShowRows(devices_.DeviceRows(it.number));
    } else if (it.kind == TListItem::Modem) {
        grid_->clearContents();
        displayedDevice_ = 0;
        displayedModem_ = it.number;
        ShowRows(devices_.ModemRows(it.number));
    }
}

void TOPCForm::SaveFiles() {
    devices_.SaveFiles(dialogs_);
}

void TOPCForm::Add_PC() {
    const std::int32_t slot = devices_.PrepareNewDevice();
    if (slot == 0) {
        dialogs_.Inform("много устройств");
        return;
    }
    device_->ClearGroups();
    device_->TEK_NOMER_MB_DEV = slot;
    if (device_->exec() == QDialog::Accepted) {
        const std::string bad = devices_.AddDevice(device_->Params());
        if (!bad.empty()) dialogs_.Error(bad);
    }
    Refresh_ListBox();
    SaveFiles();
}

void TOPCForm::Edit_PC(std::int32_t device) {
    device_->Fill(devices_.ParamsOf(device));
    device_->TEK_NOMER_MB_DEV = device;
    device_->RefreshListBox_GROUPS_MB();
    if (devices_.Tables().ModBus_dev[static_cast<std::size_t>(device)].Kol_Groups_REG_MB > 0) device_->SelectGroup(1);
    if (device_->exec() != QDialog::Accepted) return;
    const std::string bad = devices_.EditDevice(device, device_->Params());
    if (!bad.empty()) dialogs_.Error(bad);
}

void TOPCForm::Change_DED4() {
    const TListItem it = devices_.ItemAt(list_->currentRow());
    if (it.kind == TListItem::Device) Edit_PC(it.number);
    if (it.kind == TListItem::Modem) Edit_GSM_modem(it.number);
    Refresh_ListBox();
    SaveFiles();
}

void TOPCForm::Delete_selected() {
    const TListItem it = devices_.ItemAt(list_->currentRow());
    if (it.kind == TListItem::Device && dialogs_.Ask("Вы действительно хотите удалить?", true) == TAnswer::Yes)
        devices_.DeleteDevice(it.number);
    if (it.kind == TListItem::Modem) Delete_GSM_modem(it.number);
    Refresh_ListBox();
    SaveFiles();
}

void TOPCForm::Add_GSM_modem() {
    if (devices_.Tables().Kol_GSMmodem >= modbus::kMaxGsmModems) {
        dialogs_.Inform(TModbusDevices::TooManyModems());
        return;
    }
    const modbus::TGSMmodem fresh = New_GSM_modem();
    modem_->Fill(fresh);
    if (modem_->exec() == QDialog::Accepted && !devices_.AddModem(modem_->Result(fresh)))
        dialogs_.Inform(TModbusDevices::TooManyModems());
    Refresh_ListBox();
    SaveFiles();
}

void TOPCForm::Edit_GSM_modem(std::int32_t modem) {
    const modbus::TGSMmodem current = devices_.Tables().Spisok_GSMmodem[static_cast<std::size_t>(modem)];
    modem_->Fill(current);
    if (modem_->exec() != QDialog::Accepted) return;
    devices_.EditModem(modem, modem_->Result(current));
    Refresh_ListBox();
}

void TOPCForm::Delete_GSM_modem(std::int32_t modem) {
    const std::string& name = devices_.Tables().Spisok_GSMmodem[static_cast<std::size_t>(modem)].Name;
    if (dialogs_.Ask("Вы действительно хотите удалить GSM-модем " + name + "?", true) == TAnswer::Yes)
        modbus::Delete_GSM_modem(devices_.Tables(), modem);
}

void TOPCForm::Export_tags() {
    const TListItem it = devices_.ItemAt(list_->currentRow());
    if (list_->currentRow() < 0 || it.kind != TListItem::Device) {
        dialogs_.Inform("Выделите устройство");
        return;
    }
    std::int32_t added = 0;
    main_.TagModel()->Change([&](TTagGrid& grid) { added = devices_.ExportTags(it.number, grid); });
    dialogs_.Inform("Добавлено тэгов: " + std::to_string(added) + ". Внизу таблицы ");
}

void TOPCForm::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ != nullptr) HideMainForm();
}

void TOPCForm::HideMainForm() {
    // The configurator goes into the notification area; this modal window stays minimised so its
    // command loop keeps running.
    main_.hide();
    tray_->show();
    Command(QStringLiteral("N_hide"))->setEnabled(false);
    Command(QStringLiteral("N_restore"))->setEnabled(true);
}

void TOPCForm::RestoreMainForm() {
    main_.show();
    showNormal();
    ShownOnce = true;
    tray_->hide();
    Command(QStringLiteral("N_restore"))->setEnabled(false);
    Command(QStringLiteral("N_hide"))->setEnabled(true);
}

TOPCForm* InstallModbusWindow(TMainWindow& main) {
    auto* form = new TOPCForm(main, main.Dialogs());
    const auto show = [form] { form->exec(); };
    main.SetCommand(QStringLiteral("Modbus1"), show);
    main.SetCommand(QStringLiteral("ToolButton26"), show);
    return form;
}

}  // namespace tarvik::conf
