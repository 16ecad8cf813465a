// The settings dialogs offscreen, driven through their widgets from the main window's commands:
// the edge cases of opening, storing and cancelling, bad input, the round trip to
// tarviksrv (both web servers by curl, the Modbus TCP slave by mbpoll, load.ini), the connection
// test against SQLite, PostgreSQL and MariaDB, the SMS test on a fake modem and the OPC DA pick
// through opcpick.so with the simulation server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>

#include "configurator/model/cell_editors.h"
#include "configurator/model/settings_rules.h"
#include "configurator/ui/env_dialog.h"
#include "configurator/ui/prop_dialog.h"
#include "configurator/ui/settings_commands.h"
#include "configurator/ui/slave_dialogs.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/tests/settings_fixture.h"
#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/service/server_ini.h"
#include "core/store/store.h"
#include "platform/inifile.h"
#include "platform/opcda/registry.h"
#include "platform/opcda/sim_server.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/db/mariadb_server.h"
#include "tests/peers/db/pg_server.h"
#include "tests/peers/fake_modem.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Schemes "a" (group view off) and "b" (on) and the user page "p".
void AddSchemesAndPage(core::TStore& st) {
    st.Schemes.assign(3, core::TList_schemes{});
    st.Schemes[1].Name_sh = "a";
    st.Schemes[2].Name_sh = "b";
    st.Schemes[2].Show_by_group = true;
    st.Scheme_count = 2;
    st.User_schemes.assign(2, core::TList_users_schemes{});
    st.User_schemes[1].Name_sh = "p";
    st.User_scheme_count = 1;
}

// The edge cases of opening, storing and cancelling, one row each: the project as it was, what the
// dialog shows, OK or Cancel, the project afterwards.
TEST_F(SettingsDialogsTest, OpeningReplacesAndOkOrCancelStores) {
    OpenWithDialogs();
    core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& st = core::Store();
    struct TCase {
        const char* what;
        const char* command;
        std::function<void()> before;
        std::function<void(QDialog*)> inDialog;
        bool ok;
        std::function<void()> after;
    };
    const std::vector<TCase> cases = {
        {"t0 0 -> 30 after Cancel, t1 5 stays", "ToolButton8", [&] { ps.IEC104_t0 = 0, ps.IEC104_t1 = 5; },
         [](QDialog* dlg) { EXPECT_EQ(Find<QSpinBox>(dlg, "SE_T0")->value(), 30); }, false,
         [&] { EXPECT_EQ(ps.IEC104_t0, 30);
             EXPECT_EQ(ps.IEC104_t1, 5); }},
        {"IEC 104 port 80 shows 2404, Cancel keeps 80", "ToolButton8", [&] { ps.IEC104_port = 80; },
         [](QDialog* dlg) { EXPECT_EQ(Find<QSpinBox>(dlg, "IEC_104_Port")->value(), 2404); }, false,
         [&] { EXPECT_EQ(ps.IEC104_port, 80); }},
        {"IEC 104 port 80, OK stores 2404", "N607805104Modbusslave1", [&] { ps.IEC104_port = 80; }, [](QDialog*) {},
         true, [&] { EXPECT_EQ(ps.IEC104_port, 2404); }},
        {"ports stop at 65535", "ToolButton8", [] {},
         [](QDialog* dlg) {
             for (const char* port : {"MB_TCP_Port", "SE_MB_TCP_Port2", "IEC_104_Port", "SE_iec104_client_port",
                                      "SE_MBslave_client_port", "SE_MBslave_client_port2"})
                 EXPECT_EQ(Find<QSpinBox>(dlg, port)->maximum(), kPortMax) << port;
             EXPECT_EQ(Find<QSpinBox>(dlg, "IEC_104_K")->maximum(), kSettingsSpinMax);
         },
         false, [] {}},
        {"capability word 0x2001 shows MUTUAL_AUTH and NO_CUSTOM_MARSHAL", "N45", [&] { ps.Dcom_capabilities = 0x2001; },
         [](QDialog* dlg) {
             EXPECT_FALSE(Find<QCheckBox>(dlg, "Cb_OAC_NONE_0")->isChecked());
             EXPECT_TRUE(Find<QCheckBox>(dlg, "Cb_OAC_1")->isChecked());
             EXPECT_TRUE(Find<QCheckBox>(dlg, "Cb_OAC_8192")->isChecked());
             EXPECT_FALSE(Find<QCheckBox>(dlg, "Cb_OAC_16")->isChecked());
         },
         true, [&] { EXPECT_EQ(ps.Dcom_capabilities, 0x2001); }},
        {"capability word 0: NONE; MUTUAL_AUTH and DYNAMIC store 0x11", "N45", [&] { ps.Dcom_capabilities = 0; },
         [](QDialog* dlg) {
             EXPECT_TRUE(Find<QCheckBox>(dlg, "Cb_OAC_NONE_0")->isChecked());
             Find<QCheckBox>(dlg, "Cb_OAC_1")->setChecked(true);
             Find<QCheckBox>(dlg, "Cb_OAC_16")->setChecked(true);
         },
         true, [&] { EXPECT_EQ(ps.Dcom_capabilities, 0x11); }},
        {"forced archive interval 5 shows and stores 120", "N45", [&] { Archive_db_entry(st).Time_prinudit_arch = 5; },
         [](QDialog* dlg) { EXPECT_EQ(Find<QSpinBox>(dlg, "SE_Time_prinudit_arch")->value(), 120); }, true,
         [&] { EXPECT_EQ(st.Archive_dbs[0].Time_prinudit_arch, 120); }},
        {"start page list of schemes a (group view off), b (on) and page p", "Web1",
         [&] { AddSchemesAndPage(st); },
         [](QDialog* dlg) {
             auto* pages = Find<QComboBox>(dlg, "CB_first_sheme");
             ASSERT_EQ(pages->count(), 2);
             EXPECT_EQ(pages->itemText(0), "a.html");
             EXPECT_EQ(pages->itemText(1), "p");
         },
         false, [] {}},
        {"OPC UA port 0 shows 16660; an empty folder keeps the folder", "ToolButton31",
         [&] { ps.OpcUa_port = 0, ps.OpcUa_folder = "Plant"; },
         [](QDialog* dlg) {
             EXPECT_EQ(Find<QSpinBox>(dlg, "SE_Port")->value(), 16660);
             Find<QLineEdit>(dlg, "Ed_OPC_UA_Folder")->clear();
             Find<QCheckBox>(dlg, "CB_OPC_UA_use")->setChecked(true);
         },
         true,
         [&] {
             EXPECT_EQ(ps.OpcUa_folder, "Plant");
             EXPECT_TRUE(ps.OpcUa_server_enabled);
             EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Имя папки не должно быть пустым"});
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.before();
        Run(c.command, c.inDialog, c.ok);
        c.after();
    }
}

// The other controls of the dialogs reach the project on OK.
TEST_F(SettingsDialogsTest, OkStoresTheControls) {
    OpenWithDialogs();
    core::TProjectSettings& ps = core::ProjectSettings();
    core::TStore& st = core::Store();
    Run("ToolButton8", [](QDialog* dlg) {
        Find<QCheckBox>(dlg, "CB_iec104_client")->setChecked(true);
        Find<QCheckBox>(dlg, "Use_IEC_104")->setChecked(false);
        auto* grid = Find<QTableWidget>(dlg, "StringGrid_IP");
        EXPECT_EQ(grid->item(0, 1)->text(), QString::fromUtf8("IP-адрес"));
        auto* add = Find<QPushButton>(dlg, "BitBtn1");
        add->click();
        add->click();
        ASSERT_EQ(grid->rowCount(), 4);
        grid->setItem(1, 1, new QTableWidgetItem("10.0.0.1"));
        grid->setItem(3, 1, new QTableWidgetItem("10.0.0.3"));
        grid->setItem(3, 2, new QTableWidgetItem("c3"));
    });
    EXPECT_TRUE(ps.IEC104_client_mode);
    EXPECT_TRUE(ps.IEC104_enabled);
    ASSERT_EQ(st.Allowed_IP_count, 2);
    EXPECT_EQ(st.Allowed_IPs[1].IP_, "10.0.0.1");
    EXPECT_EQ(st.Allowed_IPs[2].IP_, "10.0.0.3");
    EXPECT_EQ(st.Allowed_IPs[2].comment, "c3");
    EXPECT_FALSE(ConfState().Saved());

    // "Удалить IP" on row 2 of 3: rows 1 and 2 hold the former rows 1 and 3.
    Run("ToolButton8", [](QDialog* dlg) {
        auto* grid = Find<QTableWidget>(dlg, "StringGrid_IP");
        Find<QPushButton>(dlg, "BitBtn1")->click();
        grid->setItem(3, 1, new QTableWidgetItem("10.0.0.4"));
        grid->setCurrentCell(2, 1);
        Find<QPushButton>(dlg, "BitBtn2")->click();
        EXPECT_EQ(grid->rowCount(), 3);
        EXPECT_EQ(grid->item(2, 1)->text(), "10.0.0.4");
    });
    ASSERT_EQ(st.Allowed_IP_count, 2);
    EXPECT_EQ(st.Allowed_IPs[2].IP_, "10.0.0.4");

    // General settings: archive entry, speed, pop-ups.
    ps.Sms_speed = 300;
    st.Archive_dbs.clear();
    st.Archive_db_count = 0;
    Run("N45", [](QDialog* dlg) {
        EXPECT_EQ(Find<QLineEdit>(dlg, "edtHostName")->text(), "127.0.0.1");
        EXPECT_EQ(Find<QSpinBox>(dlg, "SE_port")->value(), 0);
        EXPECT_EQ(Find<QComboBox>(dlg, "Skorost")->currentText(), "9600");
    }, false);
    EXPECT_EQ(ps.Sms_speed, 9600);
    EXPECT_EQ(st.Archive_db_count, 1);
    ps.History_alarm_classes[3].enabled = false;
    Run("N45", [](QDialog* dlg) {
        Find<QComboBox>(dlg, "Skorost")->setCurrentText("abc");
        auto* grid = Find<QTableWidget>(dlg, "StringGrid1");
        EXPECT_EQ(grid->item(1, 0)->text(), QString::fromUtf8("Возврат в норму"));
        grid->setItem(1, 1, new QTableWidgetItem("abc"));
        grid->setItem(1, 2, new QTableWidgetItem(QString::fromUtf8("да")));
        grid->setItem(2, 1, new QTableWidgetItem("700"));
        grid->setItem(2, 2, new QTableWidgetItem(QString::fromUtf8("Да")));
        // The yes/no list over a cell of column 2: leaving it without a choice writes its text.
        auto* yesNo = Find<QComboBox>(dlg, "ComboBox_yes_no");
        Find<QTabWidget>(dlg, "PageControl1")->setCurrentIndex(Tdlg_prop_1::kPagePopup);
        grid->setCurrentCell(3, 2);
        ASSERT_TRUE(yesNo->isVisible());
        EXPECT_EQ(yesNo->geometry(), grid->visualRect(grid->model()->index(3, 2)));
        yesNo->setCurrentIndex(1);
        grid->setFocus();
        EXPECT_FALSE(yesNo->isVisible());
        EXPECT_EQ(grid->item(3, 2)->text(), QString::fromUtf8("Да"));
        EXPECT_FALSE(grid->item(3, 0)->flags() & Qt::ItemIsEditable);
    });
    EXPECT_EQ(ps.Sms_speed, 9600);
    EXPECT_EQ(ps.History_alarm_classes[1].timeOut, 5000);
    EXPECT_FALSE(ps.History_alarm_classes[1].enabled);
    EXPECT_EQ(ps.History_alarm_classes[2].timeOut, 700);
    EXPECT_TRUE(ps.History_alarm_classes[2].enabled);
    EXPECT_TRUE(ps.History_alarm_classes[3].enabled);

    Run("OPCUA1", [](QDialog* dlg) { Find<QLineEdit>(dlg, "Ed_OPC_UA_Folder")->setText("Line"); });
    EXPECT_EQ(ps.OpcUa_folder, "Line");

    Run("N61850MMSSlave1", [](QDialog* dlg) {
        Find<QCheckBox>(dlg, "CB_USE_iec61850mms")->setChecked(true);
        Find<QLineEdit>(dlg, "Ed_ied_name")->setText("IED1");
        Find<QComboBox>(dlg, "CB_instmag")->setCurrentIndex(1);
    });
    EXPECT_TRUE(ps.Iec61850_enabled);
    EXPECT_EQ(ps.Iec61850_ied_name, "IED1");
    EXPECT_EQ(ps.Iec61850_mag, 1);
}

// On a Linux target (forlinux.txt) the slave lines list /dev/ttyS0..40 and the IEC 104
// connect-out and log controls are hidden.
TEST_F(SettingsDialogsTest, LinuxTargetPortsAndHiddenControls) {
    std::ofstream(home / "forlinux.txt") << "1";
    OpenWithDialogs();
    Run("ToolButton8", [](QDialog* dlg) {
        for (const char* name : {"ComboBoxCOM_Port", "ComboBoxCOM_Port2"}) {
            auto* ports = Find<QComboBox>(dlg, name);
            ASSERT_EQ(ports->count(), 41) << name;
            EXPECT_EQ(ports->itemText(0), "/dev/ttyS0");
            EXPECT_EQ(ports->itemText(40), "/dev/ttyS40");
        }
        for (const char* name : {"CB_iec104_client", "Ed_iec104_client_IP", "SE_iec104_client_port",
                                 "CB_IEC_104_Slave_log_min", "CB_IEC_104_Slave_log_max"})
            EXPECT_TRUE(Find<QWidget>(dlg, name)->isHidden()) << name;
        EXPECT_FALSE(Find<QWidget>(dlg, "CB_MBslave_client")->isHidden());
    }, false);
}

// Periodic archives act on the project at once: a deletion stays after Cancel.
TEST_F(SettingsDialogsTest, PeriodicArchivesAreEditedInPlace) {
    OpenWithDialogs();
    core::TStore& st = core::Store();
    for (int i = 1; i <= 3; ++i) Add_retro(st, core::Tretrospektiva{i, 1, 10, 2});
    core::ProjectSettings().Archive_enabled = true;
    Run("N45", [&](QDialog* dlg) {
        auto* list = Find<QListWidget>(dlg, "ListBox1");
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("архив 1 минут"));
        Find<QPushButton>(dlg, "Button_delete_retro")->click();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0], "Выберите пункт в списке слева");
        list->setCurrentRow(0);
        Find<QPushButton>(dlg, "Button_delete_retro")->click();
        EXPECT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QString::fromUtf8("архив 2 минут"));
    }, false);
    EXPECT_EQ(st.Retro_count, 2);
    EXPECT_EQ(st.Retro[1].Interval_arch, 2);
    EXPECT_EQ(st.Retro[2].Interval_arch, 3);
}

// Start page list, archive interval fall-back, hidden fields written back as load.ini and the
// project held them; a load.ini that cannot be written stores nothing.
TEST_F(SettingsDialogsTest, EnvironmentSettings) {
    std::ofstream(home / "load.ini") << "[OPC]\r\nRashirenLog=1\r\nOPCUpdateRate=700\r\nDataCallback=0\r\n";
    OpenWithDialogs();
    core::TStore& st = core::Store();
    core::TProjectSettings& ps = core::ProjectSettings();
    AddSchemesAndPage(st);
    ps.Restart_interval_hours = 6;
    ps.Config_upload_password = "up";
    Run("Web1", [](QDialog* dlg) {
        auto* pages = Find<QComboBox>(dlg, "CB_first_sheme");
        ASSERT_EQ(pages->count(), 2);
        EXPECT_EQ(pages->itemText(0), "a.html");
        EXPECT_EQ(pages->itemText(1), "p");
        EXPECT_EQ(Find<QSpinBox>(dlg, "OPCUpdRt")->value(), 700);
        EXPECT_FALSE(Find<QCheckBox>(dlg, "DataCallback")->isChecked());
        EXPECT_FALSE(Find<QLineEdit>(dlg, "MaskEdit_pwd_upload_c")->isVisible());
        Find<QComboBox>(dlg, "CB_Arch_Zn_period")->setCurrentText("x");
        pages->setCurrentIndex(1);
    });
    EXPECT_EQ(ps.File_history_period, 10);
    EXPECT_EQ(ps.Web_start_page, "p");
    EXPECT_EQ(ps.Restart_interval_hours, 6);
    EXPECT_EQ(ps.Config_upload_password, "up");
    plat::TIniFile ini(home / "load.ini");
    EXPECT_TRUE(ini.ReadBool("OPC", "RashirenLog", false));
    EXPECT_EQ(ini.ReadInteger("OPC", "OPCUpdateRate", 0), 700);

    fs::remove(home / "load.ini");
    fs::create_directory(home / "load.ini");
    Run("ToolButton13", [](QDialog* dlg) { Find<QComboBox>(dlg, "CB_first_sheme")->setCurrentText("other"); });
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("load.ini"), std::string::npos) << dialogs.errors[0];
    EXPECT_EQ(ps.Web_start_page, "p");
}

// Addresses that are no IPv4 address, and more than the list holds, keep the window open.
TEST_F(SettingsDialogsTest, BadAllowedAddressesKeepTheWindowOpen) {
    OpenWithDialogs();
    core::TStore& st = core::Store();
    Run("ToolButton8", [](QDialog* dlg) {
        auto* grid = Find<QTableWidget>(dlg, "StringGrid_IP");
        grid->setItem(1, 1, new QTableWidgetItem("10.0.0.300"));
    });
    EXPECT_TRUE(refused);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find("10.0.0.300"), std::string::npos);
    EXPECT_EQ(st.Allowed_IP_count, 0);
    refused = false;
    Run("ToolButton8", [](QDialog* dlg) {
        auto* grid = Find<QTableWidget>(dlg, "StringGrid_IP");
        grid->setRowCount(202);
        for (int r = 1; r <= 201; ++r)
            grid->setItem(r, 1, new QTableWidgetItem(QStringLiteral("10.0.%1.%2").arg(r / 200).arg(r % 200)));
    });
    EXPECT_TRUE(refused);
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_NE(dialogs.errors[1].find("200"), std::string::npos);
    EXPECT_EQ(st.Allowed_IP_count, 0);
    for (const auto& [text, ok] : std::vector<std::pair<std::string, bool>>{
             {"127.0.0.1", true}, {"255.255.255.255", true}, {"1.2.3", false}, {"1.2.3.4.5", false},
             {"a.b.c.d", false}, {"1..2.3", false}, {" 1.2.3.4", false}})
        EXPECT_EQ(Is_IPv4(text), ok) << text;
}

bool Have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Shell(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    std::array<char, 512> buf{};
    while (std::fgets(buf.data(), buf.size(), p) != nullptr) out += buf.data();
    ::pclose(p);
    return out;
}

// Ports, start page, the Modbus TCP slave with its allowed address and the OPC keys set in the
// dialogs and saved; tarviksrv answers curl on both web ports and mbpoll on the slave.
TEST_F(SettingsDialogsTest, RoundTripWithTheServer) {
    if (!Have("mbpoll") || !Have("curl")) GTEST_SKIP() << "mbpoll or curl is missing (scripts/install-deps.sh)";
    const int webPort = peers::FreeLoopbackPort();
    const int diagPort = peers::FreeLoopbackPort();
    const int tcpPort = peers::FreeLoopbackPort();
    OpenWithDialogs();
    window->Command(QStringLiteral("ToolButton5"))->trigger();
    SetRow(1, {{1, "Nasos_1"}, {2, QString::fromUtf8("Константа")}, {8, QString::fromUtf8("ТИ (4xxxx)")}, {9, "5"}});
    Run("Web1", [&](QDialog* dlg) {
        Find<QCheckBox>(dlg, "CB_UseWebServer")->setChecked(true);
        Find<QSpinBox>(dlg, "SE_Port_WebServ")->setValue(diagPort);
        Find<QCheckBox>(dlg, "CB_UseWebServer_svg")->setChecked(true);
        Find<QSpinBox>(dlg, "SE_Port_WebServ_svg")->setValue(webPort);
        Find<QComboBox>(dlg, "CB_first_sheme")->setCurrentText("start.html");
        Find<QCheckBox>(dlg, "AdviceCallback")->setChecked(true);
        Find<QCheckBox>(dlg, "ReadSynchronously")->setChecked(true);
        Find<QSpinBox>(dlg, "OPCUpdRt")->setValue(1500);
    });
    Run("N607805104Modbusslave1", [&](QDialog* dlg) {
        Find<QSpinBox>(dlg, "SpinEdit_MB_adr")->setValue(1);
        Find<QCheckBox>(dlg, "Use_MB_TCP")->setChecked(true);
        Find<QSpinBox>(dlg, "MB_TCP_Port")->setValue(tcpPort);
        Find<QCheckBox>(dlg, "CB_razresh_IP")->setChecked(true);
        Find<QTableWidget>(dlg, "StringGrid_IP")->setItem(1, 1, new QTableWidgetItem("127.0.0.1"));
    });
    ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    window->Command(QStringLiteral("ToolButton7"))->trigger();
    ASSERT_TRUE(ConfState().Saved());
    window.reset();
    StopConfigurator();

    plat::TIniFile ini(home / "load.ini");
    EXPECT_TRUE(ini.ReadBool("OPC", "AdviceCallback", false));
    EXPECT_TRUE(ini.ReadBool("OPC", "DataCallback", false));
    EXPECT_TRUE(ini.ReadBool("OPC", "ReadSynchronously", false));
    EXPECT_EQ(ini.ReadInteger("OPC", "OPCUpdateRate", 0), 1500);
    EXPECT_TRUE(ini.ValueExists("OPC", "RashirenLog"));

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    const auto status = [](int port, const char* path) {
        return Shell("curl -s -o /dev/null -w '%{http_code}' --max-time 10 http://127.0.0.1:" + std::to_string(port) +
                     path);
    };
    EXPECT_EQ(status(webPort, "/getval.json"), "200");
    EXPECT_EQ(status(diagPort, "/"), "200");
    ASSERT_EQ(e2e::PostCommand(webPort, "Nasos_1", "42"), 200);
    std::string out;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            out = Shell("timeout 20 mbpoll -1 -0 -o 2 -a 1 -m tcp -p " + std::to_string(tcpPort) +
                        " -t 4 -r 5 -c 1 127.0.0.1 2>&1");
            return std::regex_search(out, std::regex(R"(\[5\]:\s+42)"));
        },
        20000))
        << out;
    EXPECT_EQ(daemon.Stop(), 0);
}

// "Проверить соединение": SQLite, PostgreSQL with its password, MariaDB; a wrong password gives
// the error text without the password; a host that never answers ends within the bound.
TEST_F(SettingsDialogsTest, ConnectionTest) {
    OpenWithDialogs();
    const auto check = [&](const std::string& protocol, const std::string& host, int port, const std::string& db,
                           const std::string& user, const std::string& password) {
        dialogs.shown.clear();
        Run("N45", [&](QDialog* dlg) {
            Find<QCheckBox>(dlg, "CB_Use_arch_db_zeos")->setChecked(true);
            Find<QComboBox>(dlg, "cbxProtocol")->setCurrentText(QString::fromStdString(protocol));
            Find<QLineEdit>(dlg, "edtHostName")->setText(QString::fromStdString(host));
            Find<QSpinBox>(dlg, "SE_port")->setValue(port);
            Find<QLineEdit>(dlg, "edtDatabase")->setText(QString::fromStdString(db));
            Find<QLineEdit>(dlg, "edtUserName")->setText(QString::fromStdString(user));
            Find<QLineEdit>(dlg, "edtPassword")->setText(QString::fromStdString(password));
            Find<QPushButton>(dlg, "Button_check_connection")->click();
        }, false);
        return dialogs.shown.empty() ? std::string("<nothing shown>") : dialogs.shown.back();
    };
    std::string m = check("sqlite-3", "", 0, (home / "arch.db").string(), "", "");
    EXPECT_EQ(m, "Соединение успешно\r\nsqlite-3://:0/" + (home / "arch.db").string());

    peers::TPgServer pg("Pg-Secret-7");
    ASSERT_TRUE(pg.Ok()) << pg.Error();
    m = check("postgresql", pg.Host(), pg.Port(), pg.Database(), pg.User(), "Pg-Secret-7");
    EXPECT_EQ(m, "Соединение успешно\r\npostgresql://127.0.0.1:" + std::to_string(pg.Port()) + "/tarvik_test");
    m = check("postgresql", pg.Host(), pg.Port(), pg.Database(), pg.User(), "Wrong-Secret-9");
    EXPECT_EQ(m.rfind("Ошибка соединения с базой данных \r\n", 0), 0u) << m;
    EXPECT_EQ(m.find("Wrong-Secret-9"), std::string::npos) << m;
    EXPECT_NE(m.find("postgresql://127.0.0.1:"), std::string::npos) << m;

    peers::TMariaDbServer maria;
    ASSERT_TRUE(maria.Ok()) << maria.Error();
    m = check("mysql", maria.Host(), maria.Port(), maria.Database(), maria.User(), "");
    EXPECT_EQ(m, "Соединение успешно\r\nmysql://127.0.0.1:" + std::to_string(maria.Port()) + "/tarvik_test");
    m = check("mysql", maria.Host(), maria.Port(), maria.Database(), maria.User(), "Maria-Wrong-3");
    EXPECT_EQ(m.rfind("Ошибка соединения с базой данных \r\n", 0), 0u) << m;
    EXPECT_EQ(m.find("Maria-Wrong-3"), std::string::npos) << m;

    const auto start = std::chrono::steady_clock::now();
    m = check("postgresql", "10.255.255.1", 5432, "x", "u", "p");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(m.rfind("Ошибка соединения с базой данных \r\n", 0), 0u) << m;
}

// The SMS test on a fake modem: the exchange in the memo; a second test meanwhile is refused.
TEST_F(SettingsDialogsTest, SmsTestOnAFakeModem) {
    peers::TFakeModem modem;
    OpenWithDialogs();
    QPlainTextEdit* memo = nullptr;
    Run("N45", [&](QDialog* dlg) {
        Find<QCheckBox>(dlg, "CB_Use_send_SMS")->setChecked(true);
        Find<QComboBox>(dlg, "Commport_")->setCurrentText(QString::fromStdString(modem.Path()));
        Find<QComboBox>(dlg, "Skorost")->setCurrentText("9600");
        Find<QSpinBox>(dlg, "MBtimout")->setValue(4000);
        Find<QLineEdit>(dlg, "Ed_nomer_telef")->setText("79001234567");
        auto* test = Find<QPushButton>(dlg, "Button_test_sms");
        test->click();
        test->click();
        memo = Find<QPlainTextEdit>(dlg, "Memo_sms");
        EXPECT_TRUE(QTest::qWaitFor([&] { return memo->toPlainText().contains("+CMGS: 7"); }, 30000))
            << memo->toPlainText().toStdString();
    }, false);
    ASSERT_NE(memo, nullptr);
    const QString text = memo->toPlainText();
    EXPECT_TRUE(text.contains("->AT+CMGF=0")) << text.toStdString();
    EXPECT_TRUE(std::regex_search(text.toStdString(), std::regex(R"(->AT\+CMGS=\d+)"))) << text.toStdString();
    EXPECT_TRUE(text.contains("<-OK")) << text.toStdString();
    EXPECT_TRUE(text.contains("<-+CMGS: 7 OK")) << text.toStdString();
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_EQ(dialogs.shown[0], "Поток тестирования уже запущен!");
    EXPECT_EQ(modem.Messages(), 1u);

    // A port that does not open: the thread says so on the window's thread.
    dialogs.errors.clear();
    Run("N45", [&](QDialog* dlg) {
        Find<QCheckBox>(dlg, "CB_Use_send_SMS")->setChecked(true);
        Find<QComboBox>(dlg, "Commport_")->setCurrentText(QString::fromStdString((home / "no-such-tty").string()));
        // Clicked until the first test's thread has ended and this one has reported.
        auto* test = Find<QPushButton>(dlg, "Button_test_sms");
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                if (dialogs.errors.empty()) test->click();
                QTest::qWait(200);
                return !dialogs.errors.empty();
            },
            30000));
    }, false);
    ASSERT_FALSE(dialogs.errors.empty());
    EXPECT_EQ(dialogs.errors[0], "Ошибка открытия СОМ-порта!");
}

// "Обзор" on an OPC DA tag: without opcpick.so, with a library lacking the export, and with the
// picker and the simulation server, whose item lands in column 5.
TEST_F(SettingsDialogsTest, BrowseOpcDaItem) {
    auto sim = std::make_shared<plat::opcda::TSimServer>();
    sim->Register("", "Tarvik.Sim.1", {0x5A11E000, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}});
    sim->SetItem("Pump1", plat::opcda::TOpcVariant::Int(1));
    OpenWithDialogs();
    window->Command(QStringLiteral("ToolButton5"))->trigger();
    SetRow(1, {{1, "t1"}, {2, "OPC"}, {5, "old"}});
    const auto items = CellEditorItems(window->Grid(), 1, 4);
    EXPECT_NE(std::find(items.begin(), items.end(), "Tarvik.Sim.1"), items.end());
    SetRow(1, {{4, "Tarvik.Sim.1"}});
    QTableView* view = window->TagView();
    const auto click = [&](std::function<void()> drive = {}) {
        // Apart from the one before, so that the view sees no double click.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        if (drive) QTimer::singleShot(0, drive);
        const QModelIndex index = view->model()->index(0, 6);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    };
    click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], "Не найден файл opcpick.dll");
    ASSERT_EQ(dialogs.shown.size(), 1u);  // the warning, once per run
    EXPECT_EQ(window->Grid().Cell(1, 5), "old");

    fs::copy_file(NO_EXPORT_LIB_PATH, home / "opcpick.so");
    click();
    ASSERT_EQ(dialogs.errors.size(), 2u);
    EXPECT_EQ(dialogs.errors[1], "Ошибка загрузки opcpick.dll");

    fs::remove(home / "opcpick.so");
    fs::copy_file(OPCPICK_PATH, home / "opcpick.so");
    click([] {
        (void)QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, 20000);
        QWidget* form = QApplication::activeModalWidget();
        ASSERT_NE(form, nullptr);
        auto* list = form->findChild<QListWidget*>(QStringLiteral("ListBox1"));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return !list->findItems("Pump1", Qt::MatchExactly).isEmpty(); }, 30000));
        const auto found = list->findItems("Pump1", Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.front()).center());
        QTest::mouseClick(form->findChild<QPushButton*>(QStringLiteral("BitBtn1")), Qt::LeftButton);
        while (QWidget* open = QApplication::activeModalWidget()) {
            open->close();
            QApplication::processEvents();
        }
    });
    EXPECT_EQ(dialogs.errors.size(), 2u) << dialogs.errors.back();
    EXPECT_EQ(window->Grid().Cell(1, 5), "Pump1");
    EXPECT_EQ(dialogs.shown.size(), 1u);
    window.reset();
    plat::opcda::ClearServerRegistry();
}

}  // namespace
}  // namespace tarvik::conf
