// The Modbus device window offscreen, driven through its widgets and dialogs: a Modbus TCP device
// with a generated register group added through the device parameters dialog and the group tag
// editor, its tags copied into the tag table and saved, then polled by tarviksrv from the
// libmodbus test server; a modem's state; deleting a device; a partly read device list.
#include "configurator/ui/mb_window.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "configurator/model/conf_state.h"
#include "configurator/ui/tests/offscreen_app.h"
#include "configurator/model/tests/scripted_dialogs.h"
#include "configurator/ui/gsm_modem_dialog.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/mb_device_dialog.h"
#include "configurator/ui/mb_small_dialogs.h"
#include "configurator/ui/mb_tags_dialog.h"
#include "configurator/ui/tag_table_model.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "modbus/modbus_cfg.h"
#include "platform/inifile.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/qt_modal.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using peers::OnModal;

template <class W>
W* Child(QObject* parent, const char* name) {
    W* w = parent->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

class ModbusWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        App();
        home = fs::temp_directory_path() / ("tarvik_mbgui_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(home);
        fs::create_directories(home);
        std::ofstream(home / "f.ini") << "[first]\r\nfirst=0\r\n";
    }
    void TearDown() override {
        window.reset();
        StopConfigurator();
        if (!HasFailure()) fs::remove_all(home);
    }
    void Open() {
        window.reset();
        StopConfigurator();
        StartConfigurator(home);
        ConfState().Editor_port = peers::FreeLoopbackPort();  // tests run side by side
        window = std::make_unique<TMainWindow>(dialogs);
        form = InstallModbusWindow(*window);
        window->show();
        form->resize(1100, 500);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        QApplication::processEvents();
    }
    void Screenshot(QWidget* w, const char* name) {
        fs::create_directories(TARVIK_SCREENSHOT_DIR);
        EXPECT_TRUE(w->grab().save(QString::fromStdString((fs::path(TARVIK_SCREENSHOT_DIR) / name).string())));
    }
    std::vector<std::string> ListTexts() {
        std::vector<std::string> out;
        for (int i = 0; i < form->List()->count(); ++i) out.push_back(form->List()->item(i)->text().toStdString());
        return out;
    }
    std::string GridText(QTableWidget* grid, int row, int col) {
        const QTableWidgetItem* item = grid->item(row, col);
        return item ? item->text().toStdString() : std::string();
    }

    // Adds a Modbus TCP device at 127.0.0.1:port with one generated holding-register group
    // (start, length, format) through the dialogs, as the engineer does.
    void AddTcpDevice(const QString& name, int port, int start, int length, const QString& format,
                      const char* dialogShot = nullptr, const char* editorShot = nullptr) {
        OnModal<TParamPC6806>([=, this](TParamPC6806* d) {
            Child<QLineEdit>(d, "NamePC")->setText(name);
            Child<QComboBox>(d, "CB_RTU_TCP")->setCurrentIndex(1);
            Child<QLineEdit>(d, "E_IP")->setText(QStringLiteral("127.0.0.1"));
            Child<QSpinBox>(d, "SP_PORT_Tcp")->setValue(port);
            Child<QSpinBox>(d, "SpinEdit1")->setValue(peers::kModbusTestSlave);
            Child<QSpinBox>(d, "MBtimout")->setValue(1000);
            Child<QSpinBox>(d, "povtornZapros")->setValue(2);
            OnModal<TDlg_Mb_tags>([=, this](TDlg_Mb_tags* e) {
                Child<QRadioButton>(e, "RB_4xxxx")->setChecked(true);
                Child<QSpinBox>(e, "SE_Nach_reg")->setValue(start);
                Child<QSpinBox>(e, "SE_Dlina")->setValue(length);
                OnModal<TDlg_create_REG>([format](TDlg_create_REG* g) {
                    g->CB_Type_4xxx->setCurrentText(format);
                    g->accept();
                });
                e->Command("ToolButton4")->trigger();
                if (editorShot) Screenshot(e, editorShot);
                e->accept();
            });
            d->Command("AddGroup")->trigger();
            if (dialogShot) Screenshot(d, dialogShot);
            d->accept();
        });
        form->Command(QStringLiteral("Button_add"))->trigger();
    }

    fs::path home;
    TScriptedDialogs dialogs;
    std::unique_ptr<TMainWindow> window;
    TOPCForm* form = nullptr;
};

// FLOAT32 from register 10, length 4: two tags of two registers each; the window shows them, the
// dialog's OK kept the other keys of cnf.ini; a modem's state grid.
TEST_F(ModbusWindowTest, GeneratedGroupOfANewDeviceAndAModemState) {
    std::ofstream(home / "cnf.ini") << "[Zasch]\r\nInteval_Zasch=7\r\nGet_Zach_Par=1\r\n[PQ_avg]\r\nCalc_PQ_avg=1\r\n";
    Open();
    OnModal<TParamPC6806>([this](TParamPC6806* d) {
        OnModal<TDlg_Mb_tags>([this](TDlg_Mb_tags* e) {
            Child<QRadioButton>(e, "RB_4xxxx")->setChecked(true);
            Child<QSpinBox>(e, "SE_Nach_reg")->setValue(10);
            Child<QSpinBox>(e, "SE_Dlina")->setValue(4);
            Child<QLineEdit>(e, "Edit_name_group")->setText(QStringLiteral("G"));
            OnModal<TDlg_create_REG>([](TDlg_create_REG* g) {
                g->CB_Type_4xxx->setCurrentText(QStringLiteral("FLOAT32"));
                g->accept();
            });
            e->Command("ToolButton4")->trigger();
            QTableWidget* grid = e->Grid();
            EXPECT_EQ(grid->rowCount(), 2);
            EXPECT_EQ(GridText(grid, 0, 1), "G_400010_400011");
            EXPECT_EQ(GridText(grid, 0, 3), "10");
            EXPECT_EQ(GridText(grid, 1, 1), "G_400012_400013");
            EXPECT_EQ(GridText(grid, 1, 3), "12");
            EXPECT_EQ(GridText(grid, 1, 4), "FLOAT32");
            EXPECT_EQ(grid->horizontalHeaderItem(4)->text(), QString::fromUtf8("Тип данных"));
            e->resize(900, 400);
            Screenshot(e, "tarvikconf_group_editor.png");
            e->accept();
        });
        Child<QLineEdit>(d, "NamePC")->setText(QString::fromUtf8("Котёл 1"));
        d->Command("AddGroup")->trigger();
        EXPECT_EQ(d->Groups()->count(), 1);
        Screenshot(d, "tarvikconf_device_dialog.png");
        d->accept();
    });
    form->Command(QStringLiteral("Button_add"))->trigger();
    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    ASSERT_EQ(ListTexts(), std::vector<std::string>{"Котёл 1"});
    const modbus::TREG_MB& g = modbus::MB().ModBus_dev[1].Group_of_REG[1];
    EXPECT_EQ(g.Kol_TagS, 2);
    EXPECT_EQ(g.TagS[2].Type_4xxx, 5);
    EXPECT_EQ(g.DlinaZaprosa_Xxxx, 4);

    plat::TIniFile ini(home / "cnf.ini");
    EXPECT_EQ(ini.ReadInteger("Zasch", "Inteval_Zasch", 0), 7);
    EXPECT_EQ(ini.ReadInteger("PQ_avg", "Calc_PQ_avg", 0), 1);
    EXPECT_TRUE(ini.ValueExists("Povtor_Zapros", "Povtor_Zapros"));

    form->List()->setCurrentRow(0);
    EXPECT_EQ(form->DisplayedDevice(), 1);
    EXPECT_EQ(GridText(form->Grid(), 1, 1), "Alarm");
    EXPECT_EQ(GridText(form->Grid(), 2, 1), "G_400010_400011");
    Screenshot(form, "tarvikconf_modbus_devices.png");

    OnModal<TParGSMmodem>([](TParGSMmodem* m) {
        Child<QLineEdit>(m, "Name_modem")->setText(QStringLiteral("GSM1"));
        m->accept();
    });
    form->Command(QStringLiteral("N_add_gsm"))->trigger();
    modbus::MB().Spisok_GSMmodem[1].Errors = "Соединение прошло удачно! CONNECT 9600";
    modbus::MB().Spisok_GSMmodem[1].Connected = true;
    form->List()->setCurrentRow(3);
    EXPECT_EQ(form->DisplayedModem(), 1);
    QTest::qWait(600);  // the 500 ms state refresh
    EXPECT_EQ(GridText(form->Grid(), 1, 3), "GSM1");
    EXPECT_EQ(GridText(form->Grid(), 5, 3), "Есть");
    Screenshot(form, "tarvikconf_modbus_modem_state.png");
}

// A device at the libmodbus test server, its generated group copied into the tag table and
// saved; tarviksrv on the folder polls the server and serves the values.
TEST_F(ModbusWindowTest, ExportedTagsAreSavedAndPolledByTheServer) {
    peers::TModbusPeer peer({});
    const int webPort = peers::FreeLoopbackPort();
    {
        core::TProjectSettings& ps = core::ProjectSettings();
        ps.Reset();
        ps.Main_web_enabled = true;
        ps.Main_web_port = webPort;
        ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
        ps.Reset();
    }
    Open();
    AddTcpDevice(QStringLiteral("PLC"), peer.Port(), 1, 4, QStringLiteral("UINT16"));
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    form->List()->setCurrentRow(0);
    const int before = window->TagModel()->rowCount();
    form->Command(QStringLiteral("Button_export"))->trigger();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown.back(), "Добавлено тэгов: 4. Внизу таблицы ");
    ASSERT_EQ(window->TagModel()->rowCount(), before + 4);
    EXPECT_EQ(window->TagModel()->index(before, 1).data().toString(), QStringLiteral("PLC_REG1_400001"));
    EXPECT_EQ(window->TagModel()->index(before, 2).data().toString(), QStringLiteral("ModBus"));
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    ASSERT_TRUE(ConfState().Saved());
    window.reset();
    StopConfigurator();

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    std::map<std::string, std::string> want;
    for (int r = 1; r <= 4; ++r)
        want["PLC_REG1_40000" + std::to_string(r)] = std::to_string(peers::TestHoldingRegister(r - 1));
    EXPECT_EQ(e2e::WaitForTexts(webPort, want, 20s), "");
    EXPECT_EQ(daemon.Stop(), 0);
}

// Deleting device 2 of 5 through the window; the first save after a partly read list asks.
TEST_F(ModbusWindowTest, DeletingADeviceAndAPartlyReadList) {
    Open();
    TModbusDevices& devices = form->Devices();
    for (int i = 1; i <= 5; ++i) {
        devices.PrepareNewDevice();
        TDeviceParams p;
        p.Name = "d" + std::to_string(i);
        ASSERT_EQ(devices.AddDevice(p), "");
    }
    form->Refresh_ListBox();
    form->List()->setCurrentRow(1);
    dialogs.answers = {TAnswer::Yes};
    form->Command(QStringLiteral("N_delete"))->trigger();
    EXPECT_EQ(dialogs.asked.back(), "Вы действительно хотите удалить?");
    EXPECT_EQ(ListTexts(), (std::vector<std::string>{"d1", "d5", "d3", "d4"}));
    modbus::TModbusTables back;
    ASSERT_TRUE(modbus::Load_Modbus_cfg(home / "Modbus.cfg", back));
    ASSERT_EQ(back.Kol_ModBus_dev, 4);
    EXPECT_EQ(back.ModBus_dev[2].Name, "d5");

    // Export without a selection.
    form->Command(QStringLiteral("Button_export"))->trigger();
    EXPECT_EQ(dialogs.shown.back(), "Выделите устройство");

    // A damaged list: said on opening; the first save asks and No keeps the file.
    std::ofstream(home / "Modbus.cfg", std::ios::trunc) << "3\r\nd1\r\n0\r\nCOM1\r\nxx\r\n";
    dialogs.errors.clear();
    Open();
    QApplication::processEvents();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("Modbus.cfg прочитан не полностью"), std::string::npos) << dialogs.errors[0];
    form->List()->setCurrentRow(0);
    dialogs.answers = {TAnswer::Yes, TAnswer::No};  // delete: yes; replace the file: no
    form->Command(QStringLiteral("N_delete"))->trigger();
    std::ifstream in(home / "Modbus.cfg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "3\r\nd1\r\n0\r\nCOM1\r\nxx\r\n");
}

}  // namespace
}  // namespace tarvik::conf
