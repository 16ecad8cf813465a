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
#include <QTcpSocket>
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
#include "configurator/ui/prozr_dialog.h"
#include "configurator/ui/reserv_dialogs.h"
#include "configurator/ui/reserv_server.h"
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include "configurator/ui/tag_table_model.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "modbus/frames.h"
#include "modbus/modbus_cfg.h"
#include "platform/rtl/numbers.h"
#include "platform/inifile.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/free_port.h"
#include "tests/peers/qt_modal.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/pty.h"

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

namespace tarvik::conf {
namespace {

using peers::TModbusTable;

// Register images of the word types and orders, registers 100..111 (wire addresses 99..110), and
// a register of bits at 120.
const std::vector<peers::TModbusWord> kImage = {
    {TModbusTable::Holding, 99, 0x0001},  {TModbusTable::Holding, 100, 0x0002}, {TModbusTable::Holding, 101, 0xFFFF},
    {TModbusTable::Holding, 102, 0xFFFE}, {TModbusTable::Holding, 103, 0x4048}, {TModbusTable::Holding, 104, 0xF5C3},
    {TModbusTable::Holding, 105, 0x8005}, {TModbusTable::Holding, 106, 0x0000}, {TModbusTable::Holding, 107, 0xFFFF},
    {TModbusTable::Holding, 108, 0xFFFF}, {TModbusTable::Holding, 109, 0xFFFE}, {TModbusTable::Holding, 110, 1234},
    {TModbusTable::Holding, 119, 0x8000},
};

struct TTagCase {
    std::int32_t kind, reg, type, order, bit, invers;
    double factor;
    std::string value, status;
};
// The groups in order: holding registers 100..111 (start + length = 112), bits of register 120,
// coils 1..4 (coil 1 and 4 are on in the server's data).
const std::vector<TTagCase> kCases = {
    {4, 100, 2, 1, 0, 1, 1, "131073", "Good"},
    {4, 100, 2, 2, 0, 1, 1, "65538", "Good"},
    {4, 102, 3, 2, 0, 1, 1, "-2", "Good"},
    {4, 104, 5, 2, 0, 1, 1, rtl::FloatToStr(static_cast<double>(3.14f)), "Good"},
    {4, 106, 4, 1, 0, 1, 1, "5", "Good"},
    {4, 107, 4, 1, 0, 1, 1, "-32768", "Good"},
    {4, 108, 2, 1, 0, 1, 1, "4294967295", "Good"},
    {4, 110, 1, 1, 0, 1, 1, "-2", "Good"},
    {4, 110, 0, 1, 0, 1, 1, "65534", "Good"},
    {4, 111, 0, 1, 0, 1, 0, "1234", "Good"},  // factor 0 shows the raw value
    {4, 112, 0, 1, 0, 1, 1, "0", "Bad"},  // start + length: the answer brought no word for it
    {5, 120, 0, 1, 1, 1, 1, "1", "Good"},
    {5, 120, 0, 1, 16, 1, 1, "0", "Good"},
    {5, 120, 0, 1, 0, 1, 1, "1", "Good"},
    {5, 120, 0, 1, 17, 1, 1, "1", "Good"},
    {0, 1, 0, 1, 0, 2, 1, "0", "Good"},  // inverted coil that reads 1
    {0, 4, 0, 1, 0, 1, 1, "1", "Good"},
};

modbus::TModBus_dev CaseDevice(const std::string& name) {
    modbus::TModBus_dev d;
    d.Name = name;
    d.AdressOfUstr = peers::kModbusTestSlave;
    d.skorost = 9600;
    d.KolBit = 8;
    d.OneOrTwo = 1;
    d.EON = "N";
    d.Group_of_REG.resize(42);
    d.Takt_Oprosa.assign(42, 1);
    const std::int32_t starts[] = {100, 120, 1}, lengths[] = {12, 1, 4}, kinds[] = {4, 5, 0};
    d.Kol_Groups_REG_MB = 3;
    for (int g = 1; g <= 3; ++g) {
        modbus::TREG_MB& group = d.Group_of_REG[static_cast<std::size_t>(g)];
        group.Name = "G" + std::to_string(g);
        group.NachReg_Xxxx = starts[g - 1];
        group.DlinaZaprosa_Xxxx = lengths[g - 1];
        group.Type_OF_REG = kinds[g - 1];
    }
    for (std::size_t k = 0; k < kCases.size(); ++k) {
        const TTagCase& c = kCases[k];
        const int g = c.kind == 4 ? 1 : c.kind == 5 ? 2 : 3;
        modbus::TREG_MB& group = d.Group_of_REG[static_cast<std::size_t>(g)];
        modbus::TTAG_REG& tag = group.TagS[++group.Kol_TagS];
        tag.Name_Tag = "T" + std::to_string(k);
        tag.Nomer_Regist = c.reg;
        tag.Type_4xxx = c.type;
        tag.Rasp_WORDS_r = c.order;
        tag.Nomer_bita = static_cast<std::uint8_t>(c.bit);
        tag.Invers = c.invers;
        tag.Mnogitel = c.factor;
    }
    return d;
}

class ModbusTestPollTest : public ModbusWindowTest {
  protected:
    // Modbus.cfg with the case device over TCP at `tcpPort` and over RTU on `serial`.
    void WriteDevices(int tcpPort, const std::string& serial) {
        auto t = std::make_unique<modbus::TModbusTables>();
        t->MBtimout = 1000;
        t->ModBus_dev[1] = CaseDevice("PLC_TCP");
        t->ModBus_dev[1].RTU_TCP = modbus::kModbusTcp;
        t->ModBus_dev[1].IP_adress = "127.0.0.1";
        t->ModBus_dev[1].PortTCP = tcpPort;
        t->Kol_ModBus_dev = 1;
        if (!serial.empty()) {
            t->ModBus_dev[2] = CaseDevice("PLC_RTU");
            t->ModBus_dev[2].Port = serial;
            t->Kol_ModBus_dev = 2;
        }
        ASSERT_TRUE(modbus::Save_Modbus_cfg(home / "Modbus.cfg", *t));
    }
    void StartPoll() {
        dialogs.answers = {TAnswer::Yes};
        form->Command(QStringLiteral("Button_poll"))->trigger();
        ASSERT_TRUE(form->Polling());
        EXPECT_EQ(form->Command(QStringLiteral("Button_poll"))->text(), QString::fromUtf8("Остановить опрос"));
        EXPECT_FALSE(form->Command(QStringLiteral("Button_add"))->isEnabled());
    }
    // Waits until the grid of the selected device shows `status` in every row of the cases.
    bool WaitForGrid(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(done, ms);
    }
    bool CasesShown() {
        for (std::size_t k = 0; k < kCases.size(); ++k)
            if (GridText(form->Grid(), static_cast<int>(k) + 2, 5) != kCases[k].status ||
                GridText(form->Grid(), static_cast<int>(k) + 2, 4) != kCases[k].value)
                return false;
        return true;
    }
    void ExpectCases(const char* device) {
        for (std::size_t k = 0; k < kCases.size(); ++k) {
            const int row = static_cast<int>(k) + 2;
            EXPECT_EQ(GridText(form->Grid(), row, 4), kCases[k].value) << device << " case " << k;
            EXPECT_EQ(GridText(form->Grid(), row, 5), kCases[k].status) << device << " case " << k;
        }
    }
};

std::string HexEscapes(const modbus::TBytes& bytes) {
    std::string out;
    char buf[8];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "\\%03o", b);
        out += buf;
    }
    return out;
}

// "Начать опрос" → Yes against the libmodbus server over TCP and as RTU slave on a pseudo-terminal:
// every word type and order of the register images, the bits and the inverted coil, a tag at
// start + length shown "Bad"; a raw RTU request through the transparent channel set in the dialog
// gets the slave's answer; the stopped TCP server shows "1" on the Alarm row and "Bad" with the
// error text.
TEST_F(ModbusTestPollTest, PollsBothPeersThroughTheChannelAndShowsTheAlarm) {
    peers::TPtyLink line;
    peers::TModbusPeer peer({.tcpPorts = 1, .rtuDevice = line.PathA(), .baud = 9600, .image = kImage});
    WriteDevices(peer.Port(), line.PathB());
    Open();
    ASSERT_EQ(ListTexts(), (std::vector<std::string>{"PLC_TCP", "PLC_RTU"}));

    // A channel from an outside port to the RTU poll port, chosen in the dialog.
    const int outside = peers::FreeLoopbackPort();
    OnModal<Tprozr_ch_frm>([&](Tprozr_ch_frm* d) {
        QTableWidget* g = d->Grid();
        EXPECT_EQ(g->rowCount(), 1);  // the heading only
        d->AddRow();
        g->setItem(1, 1, new QTableWidgetItem(QString::number(outside)));
        g->setItem(1, 2, new QTableWidgetItem(QString::fromStdString(line.PathB())));
        g->setItem(1, 3, new QTableWidgetItem(QStringLiteral("5000")));
        d->AddRow();
        g->setItem(2, 1, new QTableWidgetItem(QStringLiteral("70000")));  // refused with its row named
        d->accept();
        ASSERT_EQ(dialogs.errors.size(), 1u);
        EXPECT_NE(dialogs.errors[0].find("Строка 2"), std::string::npos) << dialogs.errors[0];
        EXPECT_TRUE(d->isVisible());
        d->DeleteRow();  // the current row is none: nothing moves
        g->setCurrentCell(2, 1);
        d->DeleteRow();
        d->accept();
    });
    form->Command(QStringLiteral("Button_channels"))->trigger();
    ASSERT_EQ(modbus::MB().Kol_List_Of_Sootv, 1);
    EXPECT_EQ(modbus::MB().List_Of_Sootv[1].TCPPort_OUT, outside);

    // Declining the question leaves everything as it was.
    dialogs.answers = {TAnswer::No};
    form->Command(QStringLiteral("Button_poll"))->trigger();
    EXPECT_FALSE(form->Polling());
    EXPECT_EQ(form->Command(QStringLiteral("Button_poll"))->text(), QString::fromUtf8("Начать опрос"));
    EXPECT_TRUE(form->Command(QStringLiteral("Button_add"))->isEnabled());

    StartPoll();
    form->List()->setCurrentRow(1);
    ASSERT_TRUE(WaitForGrid([&] { return CasesShown(); })) << GridText(form->Grid(), 2, 4) << " " << GridText(form->Grid(), 2, 6);
    ExpectCases("RTU");
    EXPECT_EQ(GridText(form->Grid(), 12, 6), "нет данных в ответе");
    Screenshot(form, "tarvikconf_test_poll_rtu.png");

    // socat sends a raw RTU request to the channel's outside port; the slave answers through it.
    const modbus::TBytes request = *modbus::BuildReadRequest(peers::kModbusTestSlave, 3, 1, 1);
    const std::string command = "printf '" + HexEscapes(request) + "' | timeout 20 socat -t 5 - TCP:127.0.0.1:" +
                                std::to_string(outside) + " | od -An -tx1";
    std::string answer;
    for (int attempt = 0; attempt < 3 && answer.find("11 03 02") == std::string::npos; ++attempt) {
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        // Keep the window's loop going while socat waits.
        std::string out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
        ::pclose(pipe);
        answer = out;
        QTest::qWait(200);
    }
    EXPECT_NE(answer.find("11 03 02 00 01"), std::string::npos) << answer;  // register 1 holds 1

    form->List()->setCurrentRow(0);
    ASSERT_TRUE(WaitForGrid([&] { return CasesShown(); }));
    ExpectCases("TCP");
    EXPECT_EQ(modbus::MB().ModBus_dev[1].Group_of_REG[1].TagS[10].Mnogitel, 1);  // factor 0 stored as 1
    Screenshot(form, "tarvikconf_test_poll_tcp.png");

    peer.Stop();
    ASSERT_TRUE(WaitForGrid([&] { return GridText(form->Grid(), 1, 4) == "1" && GridText(form->Grid(), 2, 5) == "Bad"; }));
    EXPECT_EQ(GridText(form->Grid(), 2, 6), "нет ответа");
    EXPECT_EQ(GridText(form->Grid(), 2, 4), kCases[0].value);  // the last value stays
    Screenshot(form, "tarvikconf_test_poll_alarm.png");

    form->Command(QStringLiteral("Button_poll"))->trigger();
    EXPECT_FALSE(form->Polling());
    EXPECT_TRUE(form->Command(QStringLiteral("Button_add"))->isEnabled());
}

// The redundancy link opened on 127.0.0.1 by the test, the reserve's address being 127.0.0.1:
// a write line reaches the register, a check is answered, a pushed file is stored, and names
// that leave the oscillogram folder get nothing.
TEST_F(ModbusTestPollTest, RedundancyLinkWritesChecksAndStoresFiles) {
    peers::TModbusPeer peer({.tcpPorts = 1, .image = kImage});
    WriteDevices(peer.Port(), "");
    std::ofstream(home / "main.gpr") << "secret";
    Open();
    const fs::path osc = home / "osc";
    fs::create_directories(osc);
    TReservSettings settings;
    settings.IP_adr_Reserv_komp = "127.0.0.1";
    form->ReservLink().SetSettings(settings);
    form->ReservLink().SetFolder(osc);
    ASSERT_TRUE(form->Reserv().Listen(QHostAddress::LocalHost, 0));
    StartPoll();
    form->List()->setCurrentRow(0);
    ASSERT_TRUE(WaitForGrid([&] { return CasesShown(); }));

    QTcpSocket partner;
    partner.connectToHost(QHostAddress::LocalHost, form->Reserv().Port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return partner.state() == QAbstractSocket::ConnectedState; }, 5000));
    QByteArray got;
    const auto send = [&](const QByteArray& bytes) {
        partner.write(bytes);
        partner.flush();
    };
    const auto until = [&](const std::function<bool()>& done) {
        return QTest::qWaitFor([&] {
            got += partner.readAll();
            return done();
        }, 10000);
    };

    send("c");
    EXPECT_TRUE(until([&] { return got.contains("c->\r\n"); })) << got.toStdString();

    // FLOAT32 at register 104, high word first: 1.5 is 0x3FC0 0x0000.
    const std::int32_t slot = modbus::MB().ModBus_dev[1].Group_of_REG[1].TagS[4].Nomer_IN_Values;
    send(QByteArray("t,") + QByteArray::number(slot) + ",1.5\r\nt,15001,7\r\n");
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.ReadHolding(103, 2) == std::vector<std::uint16_t>{0x3FC0, 0x0000}; }, 10000));
    EXPECT_TRUE(WaitForGrid([&] { return GridText(form->Grid(), 5, 4) == "1.5"; }));

    send("!!abcd!!xyz!END!");
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(osc / "abcd"); }, 5000));
    std::ifstream stored(osc / "abcd");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), "xyz");

    got.clear();
    send("#GET#../main.gpr\r\n");
    send("!!../x!!evil!END!");
    QTest::qWait(1500);  // three steps of the link
    got += partner.readAll();
    EXPECT_FALSE(got.contains("secret")) << got.toStdString();
    EXPECT_FALSE(got.contains("main.gpr")) << got.toStdString();
    EXPECT_FALSE(fs::exists(home / "x"));
    EXPECT_FALSE(fs::exists(osc / "x"));

    // A file of the folder is sent in one piece with its header.
    std::ofstream(osc / "data.cfg") << "abc";
    got.clear();
    send("#GET#data.cfg\r\n");
    EXPECT_TRUE(until([&] { return got.contains("#data.cfg^3#\r\nabc#END#"); })) << got.toStdString();
}

// The redundancy menu is hidden; its settings window reads reserv.ini only when opened and
// writes every key on OK; before that redundancy counts as off.
TEST_F(ModbusWindowTest, RedundancySettingsFromTheHiddenMenu) {
    std::ofstream(home / "reserv.ini") << "[reserv]\r\nUse_Reserv=1\r\nRole_reserv=0\r\n";
    Open();
    EXPECT_FALSE(form->findChild<QMenu*>(QStringLiteral("N_reserv"))->menuAction()->isVisible());
    form->Command(QStringLiteral("N_reserv_state"))->trigger();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], "Нет резервирования");
    OnModal<TDlg_reserv>([](TDlg_reserv* d) {
        EXPECT_TRUE(d->CB_Use_Reserv->isChecked());
        EXPECT_EQ(d->Ed_IP_Addr_reserv_serv->text(), QString());  // no reserve trusted by default
        d->Ed_IP_Addr_reserv_serv->setText(QStringLiteral("10.0.0.2"));
        d->accept();
    });
    form->Command(QStringLiteral("N_reserv_settings"))->trigger();
    plat::TIniFile ini(home / "reserv.ini");
    EXPECT_EQ(ini.ReadString("reserv", "IP_adr_Reserv_komp", ""), "10.0.0.2");
    EXPECT_EQ(ini.ReadInteger("reserv", "MAX_SEND_BUFF", 0), 15000);
    EXPECT_TRUE(modbus::MB().Use_Reserv);
    OnModal<TFrm_Show_reserv_sost>([this](TFrm_Show_reserv_sost* w) {
        EXPECT_EQ(w->L_role->text(), QString::fromUtf8("Основной"));
        EXPECT_EQ(w->L_other->text(), QString::fromUtf8("Неисправен"));
        Screenshot(w, "tarvikconf_reserv_state.png");
        w->accept();
    });
    form->Command(QStringLiteral("N_reserv_state"))->trigger();
}

}  // namespace
}  // namespace tarvik::conf
