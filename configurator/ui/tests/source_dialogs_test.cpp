// The data-source dialogs under Xvfb: the MQTT broker and IEC 101 slave lists, the plug-in device
// list over plg_anyplug.so and a failing plug-in, the OPC UA connection list, its properties and
// the browser against node-opcua servers (with and without the tag folder 80001, with a name too
// long for the reference buffer, one that closes at once), the tag properties dialog, and the
// screenshots of build/screenshots/.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <atomic>
#include <thread>

#include "configurator/ui/source_lists.h"
#include "configurator/ui/tag_prop_dialog.h"
#include "configurator/ui/tests/settings_fixture.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "links/plugin_host/plugin_host.h"
#include "platform/opcda/registry.h"
#include "plg/dialogs/opcua_browser.h"
#include "plg/dialogs/opcua_client_form.h"
#include "tests/e2e/server_runs.h"
#include "tests/peers/mosquitto_peer.h"
#include "tests/peers/opcua_test_peer.h"
#include "configurator/ui/tests/xvfb_environment.h"

namespace tarvik::conf {
namespace {

namespace fs = std::filesystem;

// The constant only forces the registration during static initialisation, before any test runs.
// GoogleTest takes ownership of the environment object, so nothing here deletes it.
const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment);

// Runs `fn` on the next modal dialog other than `outer`; a dialog still open afterwards is
// rejected.
void OnNextModal(QWidget* outer, std::function<void(QDialog*)> fn) {
    // A zero timer only fires once an event loop runs, which is normally the nested loop of the
    // modal dialog opened by the next click or command. So this has to be called before the action
    // that opens the dialog. `outer` and `fn` are copied because this function has returned by
    // then; whatever `fn` itself captured by reference must still be alive.
    QTimer::singleShot(0, [outer, fn] {
        QDialog* d = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                // When dialogs are nested, the active modal widget is at first still `outer`, so a
                // non-null result is not enough. With `outer` null, any modal dialog will do.
                return d != nullptr && d != outer;
            },
            20000);
        // The result of the wait is ignored and the pointer tested again, so a timeout after 20
        // seconds ends here as a recorded failure and `fn` is not run on the wrong dialog.
        if (d == nullptr || d == outer) return ADD_FAILURE() << "no second modal dialog";
        fn(d);
        // A dialog left open would keep its nested event loop running, and the click that opened
        // it would not return to the test.
        if (d->isVisible()) d->reject();
    });
}

// Adds the source lists and the tag dialog to the settings fixture. The tests share two queues of
// `dialogs`: `shown` collects the messages put up, and `answers` is filled ahead of a step that
// will ask a question. Since `shown` accumulates, a test clears it before comparing the whole
// vector, or looks only at its last entry.
class SourceDialogsTest : public SettingsDialogsTest {
  protected:
    // Tests that need a project on disk write it before calling this, while those that fill the
    // store or the settings directly do it afterwards. The OPC UA library folder is set for the
    // whole process and not per window, so a test that points it elsewhere has to put it back.
    void OpenAll() {
        Open();
        InstallSourceLists(*window);
        tagProp = InstallTagPropDialog(*window);
        plg::SetOpcUaLibraryFolder(TARVIK_OPCUA_LIB_DIR);
    }
    // The list dialog of a command, not shown: for direct calls.
    template <class D>
    D* Dialog() {
        D* d = window->findChild<D*>();
        // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_NE(d, nullptr);
        return d;
    }
    std::vector<std::string> Lines(QListWidget* list) {
        std::vector<std::string> lines;
        for (int i = 0; i < list->count(); ++i) lines.push_back(list->item(i)->text().toStdString());
        return lines;
    }
    // The browser line of the node with that browse name, -1 when none.
    static int BrowseIndex(const plg::TOPC_UA_serv_browser* browser, const std::string& name) {
        // The position in the references is also the line in `ListBox1` and the argument of
        // `Enter_to_path`, so one index serves for all three. The first match wins.
        const auto& refs = browser->References();
        for (std::size_t i = 0; i < refs.size(); ++i)
            if (refs[i].browseName == name) return static_cast<int>(i);
        return -1;
    }
    // Steps into "Tags" and picks "Pressure" (i=123 of namespace 2).
    void PickPressure(QDialog* b) {
        auto* browser = qobject_cast<plg::TOPC_UA_serv_browser*>(b);
        ASSERT_NE(browser, nullptr);
        // Entering the folder replaces the references, so the index of "Pressure" can only be
        // looked up after this step.
        browser->Enter_to_path(BrowseIndex(browser, "Tags"));
        // Queued beforehand because the question comes up inside the `Enter_to_path` call below,
        // which gives the test no chance to answer in between.
        dialogs.answers.push_back(TAnswer::Yes);
        browser->Enter_to_path(BrowseIndex(browser, "Pressure"));
    }
    Tfrm_perem_prop* tagProp = nullptr;
};

// Three brokers are added, the middle one is deleted and the first is edited. Stored brokers count
// from 1 and close the gap: after mqtt2 goes, mqtt1 stays at index 1 and mqtt3 moves from 3 to 2,
// which is why `Mqtt_brokers[2]` is expected to hold 10.0.0.3.
TEST_F(SourceDialogsTest, BrokersAddEditDeleteWithPortsStoppedAt65535) {
    OpenAll();
    Run("MQTT1", [&](QDialog* dlg) {
        auto* list = qobject_cast<Tfrm_mqtt_brokers*>(dlg);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->windowTitle(), "Список MQTT брокеров");
        EXPECT_FALSE(list->Btn_cancel->isVisible());
        for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
            // Armed once per round, as each call serves a single dialog. The click on "add" below
            // blocks until this handler has closed the properties dialog.
            OnNextModal(list, [ip](QDialog* p) {
                auto* prop = qobject_cast<Tdlg_mqtt_conf_frm*>(p);
                ASSERT_NE(prop, nullptr);
                prop->Ed_IP->setText(ip);
                // A spin box clamps a value set beyond its maximum, so 66000 becomes 65535. That
                // is the port seen when the first broker is reopened, and the one stored for
                // mqtt3, which is not edited again.
                prop->SE_Port->setValue(66000);  // typed beyond the range
                prop->accept();
            });
            QTest::mouseClick(list->Btn_add, Qt::LeftButton);
        }
        EXPECT_EQ(Lines(list->ListBox_drivers), (std::vector<std::string>{"mqtt1", "mqtt2", "mqtt3"}));
        // Adding leaves no line selected, so the edit button answers with a hint and opens no
        // dialog; no handler is armed for it.
        QTest::mouseClick(list->Btn_edit, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown.back(), "Выделите в списке слева");
        // List rows count from 0, so row 1 is mqtt2.
        list->ListBox_drivers->setCurrentRow(1);
        QTest::mouseClick(list->Btn_delete, Qt::LeftButton);
        EXPECT_EQ(Lines(list->ListBox_drivers), (std::vector<std::string>{"mqtt1", "mqtt3"}));
        Screenshot(list, "mqtt_brokers.png");
        list->ListBox_drivers->setCurrentRow(0);
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<Tdlg_mqtt_conf_frm*>(p);
            EXPECT_EQ(prop->Ed_IP->text(), "10.0.0.1");
            EXPECT_EQ(prop->SE_Port->value(), 65535);
            prop->SE_Port->setValue(1884);
            Screenshot(prop, "mqtt_broker_prop.png");
            prop->accept();
        });
        QTest::mouseClick(list->Btn_edit, Qt::LeftButton);
    });
    const core::TProjectSettings& ps = core::ProjectSettings();
    ASSERT_EQ(ps.Mqtt_broker_count, 2);
    EXPECT_EQ(ps.Mqtt_brokers[1].Port, 1884);
    EXPECT_EQ(ps.Mqtt_brokers[2].IP_addr, "10.0.0.3");
    EXPECT_EQ(ps.Mqtt_brokers[2].Port, 65535);
    // The keep-alive was not touched in the dialog, so 10 is the default a new broker gets.
    EXPECT_EQ(ps.Mqtt_brokers[2].Keep_alive, 10);
}

TEST_F(SourceDialogsTest, Iec101SlavesTakeTheirDefaultsAndFallBacks) {
    OpenAll();
    core::TStore& st = core::Store();
    core::TIEC101_slave_cfg stored;
    stored.Name1 = "a";
    stored.Com_port = "\\\\.\\COM2";
    stored.sz_InfObjAddress = 3;
    stored.Baud_r = 19200;
    // Slaves count from 1: index 0 stays unused, 1 and 2 take the two stored devices, and 3 is
    // free for the one added below.
    st.IEC101_slaves.assign(4, {});
    st.IEC101_slaves[1] = stored;
    st.IEC101_slaves[2] = stored;
    st.IEC101_slave_count = 2;
    Run("N607805101slave1", [&](QDialog* dlg) {
        auto* list = qobject_cast<TfrmIEC101_slaves*>(dlg);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(Lines(list->ListBox_drivers)[0], "a  \\\\.\\COM2");
        // Nothing is selected yet, so delete must only show the hint; the count of 3 at the end
        // confirms that neither stored device was lost.
        QTest::mouseClick(list->Btn_delete, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown.back(), "Выберите пункт в списке слева");
        OnNextModal(list, [](QDialog* p) {
            auto* prop = qobject_cast<Tfrm_iec101_slave_prop*>(p);
            // With two slaves present the proposed name carries the next number, 3. The address
            // size of 2 and the 10 signals are the defaults of a new device, unlike the 3 set in
            // the stored ones.
            EXPECT_EQ(prop->Name_dev_e->text(), "iec_101_slave3");
            EXPECT_EQ(prop->sbObjAddress->currentText(), "2");
            EXPECT_EQ(prop->SE_max_signals_in_packet->value(), 10);
            // This text is not a number, and the stored speed is expected to fall back to 9600.
            prop->Skorost->setCurrentText("fast");
            prop->accept();
        });
        QTest::mouseClick(list->Btn_add, Qt::LeftButton);
        list->ListBox_drivers->setCurrentRow(0);
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<Tfrm_iec101_slave_prop*>(p);
            // Row 0 is the slave at index 1, so the dialog has to show its stored values and not
            // the defaults seen when adding. It is then cancelled, and the address size of 3 is
            // checked again at the end.
            EXPECT_EQ(prop->sbObjAddress->currentText(), "3");
            EXPECT_EQ(prop->Skorost->currentText(), "19200");
            Screenshot(prop, "iec101_slave_prop.png");
            prop->reject();
        });
        QTest::mouseClick(list->Btn_edit, Qt::LeftButton);
    });
    ASSERT_EQ(st.IEC101_slave_count, 3);
    EXPECT_EQ(st.IEC101_slaves[3].Baud_r, 9600);
    EXPECT_EQ(st.IEC101_slaves[3].sz_InfObjAddress, 2);
    EXPECT_EQ(st.IEC101_slaves[1].sz_InfObjAddress, 3);
}

// plg_anyplug in slot 4 with one SNMP device, the failing plug-in in slot 1, nothing in slot 2.
TEST_F(SourceDialogsTest, PluginDeviceListGoesThroughTheHost) {
    fs::create_directories(home / "plg");
    fs::copy_file(PLG_ANYPLUG_PATH, home / "plg" / "plg_anyplug.so");
    fs::copy_file(FAILING_PLUGIN_PATH, home / "plg" / "plg_iec104.so");
    std::ifstream golden(std::string(PLG_GOLDEN_DIR) + "/dialog_snmp_device.json");
    // The device configuration goes into slot 4 and out to the project file, and the settings are
    // reset before the window opens. What the dialog later lists therefore does not come from this
    // assignment in memory but from the saved project.
    core::ProjectSettings().Plugin_conf_str[4] =
        std::string(std::istreambuf_iterator<char>(golden), std::istreambuf_iterator<char>());
    ASSERT_TRUE(core::WriteProjectFileAt(home / "main.gpr", false));
    core::ProjectSettings().Reset();
    OpenAll();
    auto* list = Dialog<Tfrmdll_plugins_spisok>();

    list->Open_driver_list(2);
    // Cleared after the slot is chosen, so the comparison below covers only the messages of the
    // refresh. Slot 2 has no plug-in file and must give exactly one message and an empty list.
    dialogs.shown.clear();
    list->REfresh_list_box_drivers();
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Не загружен драйвер"});
    EXPECT_EQ(list->ListBox_drivers->count(), 0);

    list->Open_driver_list(4);
    list->REfresh_list_box_drivers();
    EXPECT_EQ(Lines(list->ListBox_drivers), std::vector<std::string>{"switch1   "});
    // "Добавить устройство" opens the plug-in's own choice; cancelled, the list refills as it was.
    bool asked = false;
    OnNextModal(list, [&](QDialog* p) {
        asked = p->windowTitle() == "Выберите протокол";
        p->reject();
    });
    QTest::mouseClick(list->Btn_add, Qt::LeftButton);
    EXPECT_TRUE(asked);
    // The refill after the cancelled choice left no line selected, so copy asks for one first.
    // With row 0 selected, the same button turns one device into two.
    QTest::mouseClick(list->Btn_copy, Qt::LeftButton);
    EXPECT_EQ(dialogs.shown.back(), "Выберите устройство в списке");
    list->ListBox_drivers->setCurrentRow(0);
    QTest::mouseClick(list->Btn_copy, Qt::LeftButton);
    EXPECT_EQ(list->ListBox_drivers->count(), 2);
    list->show();
    Screenshot(list, "plugin_devices.png");
    list->hide();

    // Every editing export that answers non-zero is "Ошибка драйвера"; the list is not refilled.
    list->Open_driver_list(1);
    list->REfresh_list_box_drivers();
    ASSERT_EQ(Lines(list->ListBox_drivers), std::vector<std::string>{"Dev   addr"});
    list->ListBox_drivers->setCurrentRow(0);
    // The marker is known to the list box only, not to the plug-in. A refill would drop it, so a
    // count of 2 (the device and the marker) after each button shows that the list was left alone.
    list->ListBox_drivers->addItem("marker");
    for (QPushButton* b : {list->Btn_add, list->Btn_edit, list->Btn_delete, list->Btn_copy}) {
        // A line has to be selected each time, otherwise edit, delete and copy could stop at the
        // "select a device" hint and never reach the failing export. Clearing the messages lets
        // the exact comparison prove one error per button.
        list->ListBox_drivers->setCurrentRow(0);
        dialogs.shown.clear();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Ошибка драйвера"}) << b->text().toStdString();
        EXPECT_EQ(list->ListBox_drivers->count(), 2);
    }
}

// A listener that takes connections and closes them at once.
class TClosingServer {
  public:
    TClosingServer() {
        // The address is bound with port 0, so the kernel picks a free port; `getsockname` then
        // reads it back for `Url`. The thread starts last, once the socket is listening.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 4);
        thread_ = std::thread([this] {
            while (!stop_) {
                // Blocks until a client connects or the destructor shuts the socket down. In the
                // second case it returns -1, nothing is closed, and the loop condition ends the
                // thread.
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) ::close(c);
            }
        });
    }
    // The flag is set before the shutdown, so the loop sees it as soon as the blocked `accept`
    // wakes up. Closing the descriptor alone would not reliably wake it on Linux. The join is
    // required: destroying a joinable `std::thread` terminates the program.
    ~TClosingServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on the test's thread while the accepting thread
    // reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SourceDialogsTest, OpcUaConnectionTestAndTagListAgainstNodeOpcua) {
    // This peer offers the tag folder with id 80001, the plain one below does not. The second is
    // needed for the "list not supported" answer of an otherwise working server.
    peers::TOpcUaTestPeer listing(nlohmann::json{{"listing", true}});
    listing.Start();
    peers::TOpcUaTestPeer plain;
    plain.Start();
    OpenAll();
    window->FillTagGrid();
    Run("N17", [&](QDialog* dlg) {
        auto* list = qobject_cast<TfrmOPCUAcli*>(dlg);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->windowTitle(), "Список OPC UA серверов");
        QTest::mouseClick(list->Btn_edit, Qt::LeftButton);
        EXPECT_EQ(dialogs.shown.back(), "Выделите в списке слева");
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<plg::TfrmOPCUAcliProp*>(p);
            ASSERT_NE(prop, nullptr);
            EXPECT_EQ(prop->Ed_name->text(), "OPC_UA1");
            prop->Ed_connectionstr->setText(QString::fromStdString(listing.Endpoint()));
            prop->SE_Timeout_nedostov->setValue(30);
            prop->accept();
        });
        QTest::mouseClick(list->Btn_add, Qt::LeftButton);
        Screenshot(list, "opcua_connections.png");

        list->ListBox_drivers->setCurrentRow(0);
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<plg::TfrmOPCUAcliProp*>(p);
            // The tag grid page belongs to the plug-in mode, so it must be hidden when the form is
            // opened from the connection list.
            EXPECT_FALSE(prop->PageControl->isTabVisible(prop->PageControl->indexOf(prop->TabSheet_grid)));
            dialogs.shown.clear();
            QTest::mouseClick(prop->Btn_test, Qt::LeftButton);
            ASSERT_EQ(dialogs.shown.size(), 1u);
            // `rfind` with position 0 tests for a prefix. The rest of the message is left open
            // because the endpoint differs from run to run.
            EXPECT_EQ(dialogs.shown[0].rfind("Соединение успешно \nopc.tcp://", 0), 0u) << dialogs.shown[0];
            EXPECT_NE(dialogs.shown[0].find("None"), std::string::npos) << dialogs.shown[0];

            QTest::mouseClick(prop->Btn_get_all, Qt::LeftButton);
            const std::vector<std::string> lines = Lines(prop->CheckListBox1);
            const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
            // Entries with a numeric identifier are listed in the folder form with their id, even
            // the variable "Pressure" with 123. Other identifiers appear as a namespace and a
            // text, and only those can become tag rows.
            EXPECT_TRUE(has("Папка  Plant  id=2000"));
            EXPECT_TRUE(has("Папка  Tags  id=80001"));
            EXPECT_TRUE(has("Папка  Pressure  id=123"));
            EXPECT_TRUE(has("ns=2 Valve.Open"));
            EXPECT_TRUE(has("ns=1 Temperature"));
            Screenshot(prop, "opcua_connection_prop.png");
            QTest::mouseClick(prop->Btn_select_all, Qt::LeftButton);
            // The rows go into the main window's tag table right away. They stay there even though
            // this dialog is cancelled at the end, and are checked after the list has closed.
            QTest::mouseClick(prop->Btn_add_to_table, Qt::LeftButton);

            // A server that closes at once and one without the folder keep the list as it is.
            const int before = prop->CheckListBox1->count();
            // Listens only until the handler ends, which covers both clicks against it. Both the
            // tag list and the connection test must report the same error prefix, and the count
            // taken above shows later that no entry was lost.
            TClosingServer closing;
            prop->Ed_connectionstr->setText(QString::fromStdString(closing.Url()));
            dialogs.shown.clear();
            QTest::mouseClick(prop->Btn_get_all, Qt::LeftButton);
            ASSERT_EQ(dialogs.shown.size(), 1u);
            EXPECT_EQ(dialogs.shown[0].rfind("Ошибка соединения ", 0), 0u);
            QTest::mouseClick(prop->Btn_test, Qt::LeftButton);
            EXPECT_EQ(dialogs.shown.back().rfind("Ошибка соединения ", 0), 0u);
            prop->Ed_connectionstr->setText(QString::fromStdString(plain.Endpoint()));
            QTest::mouseClick(prop->Btn_get_all, Qt::LeftButton);
            EXPECT_EQ(dialogs.shown.back(), "Получение тэгов списком в данном ОРС-сервере не поддерживается");
            EXPECT_EQ(prop->CheckListBox1->count(), before);

            // Without the library nothing changes.
            plg::SetOpcUaLibraryFolder(home);
            QTest::mouseClick(prop->Btn_get_all, Qt::LeftButton);
            EXPECT_EQ(dialogs.shown.back(), "Не загружена библиотека");
            EXPECT_EQ(prop->CheckListBox1->count(), before);
            // The folder is process-wide, so leaving it at `home` would make later OPC UA tests in
            // this program fail to load the library.
            plg::SetOpcUaLibraryFolder(TARVIK_OPCUA_LIB_DIR);
            // The address field now holds the plain server's endpoint. Cancelling must drop that
            // edit, so the settings are expected to keep the listing server's address entered when
            // the connection was added.
            prop->reject();
        });
        QTest::mouseClick(list->Btn_edit, Qt::LeftButton);
    });
    const core::TProjectSettings& ps = core::ProjectSettings();
    ASSERT_EQ(ps.OpcUa_client_count, 1);
    EXPECT_EQ(ps.OpcUa_clients[1].ConnectionString1, listing.Endpoint());
    EXPECT_EQ(ps.OpcUa_clients[1].Timeout_nedostovern, 30);
    // The ticked candidates with an identifier text became rows with their namespace; a GUID node
    // is named by its GUID; folders and numeric nodes gave no row.
    const TTagGrid& g = window->Grid();
    // Row 0 of the grid is the header, so the data starts at 1. The cells taken are name, source
    // kind, namespace, connection name and identifier, in that order.
    std::vector<std::vector<std::string>> rows;
    for (int r = 1; r < g.RowCount(); ++r) {
        rows.push_back({g.Cell(r, 1), g.Cell(r, 2), g.Cell(r, 3), g.Cell(r, 4), g.Cell(r, 5)});
        EXPECT_NE(g.Cell(r, 5), "Pressure");
        EXPECT_NE(g.Cell(r, 5), "Tags");
    }
    for (const std::vector<std::string>& expected :
         {std::vector<std::string>{"Valve_Open", "OPC UA", "2", "OPC_UA1", "Valve.Open"},
          std::vector<std::string>{"Mode", "OPC UA", "2", "OPC_UA1", "{0E3A7C52-1D44-4B8E-9F10-22A3B4C5D6E7}"}})
        EXPECT_EQ(std::count(rows.begin(), rows.end(), expected), 1) << expected[0];
}

TEST_F(SourceDialogsTest, BrowserPicksANumericVariableOfNamespace2ForTheTagDialog) {
    peers::TOpcUaTestPeer peer(nlohmann::json{{"listing", true}, {"longName", true}});
    peer.Start();
    OpenAll();
    core::TProjectSettings& ps = core::ProjectSettings();
    // The connection is written straight into the settings, so the test does not go through the
    // list dialog. Index 0 is unused, as connections count from 1.
    ps.OpcUa_clients.assign(4, {});
    ps.OpcUa_clients[1].Name = "ua1";
    ps.OpcUa_clients[1].ConnectionString1 = peer.Endpoint();
    ps.OpcUa_client_count = 1;
    window->FillTagGrid();

    // No dialog is open yet, hence the null `outer`. The handler waits for the tag dialog that
    // command N27 opens further down.
    OnNextModal(nullptr, [&](QDialog* dlg) {
        auto* d = qobject_cast<Tfrm_perem_prop*>(dlg);
        ASSERT_NE(d, nullptr);
        // The source kind and the connection name have to be in place before the browse button is
        // clicked, because they decide which browser opens and to which server it connects.
        d->SetText(2, "OPC UA");
        d->SetText(4, "ua1");
        // Here `d` is already the active modal dialog, so it is passed as `outer`; otherwise the
        // handler would take the tag dialog for the browser.
        OnNextModal(d, [&](QDialog* b) {
            auto* browser = qobject_cast<plg::TOPC_UA_serv_browser*>(b);
            ASSERT_NE(browser, nullptr);
            const auto index = [&](const std::string& name) { return BrowseIndex(browser, name); };
            ASSERT_GE(index("Tags"), 0);
            dialogs.shown.clear();
            browser->Enter_to_path(index("Tags"));
            // The variable whose name does not fit the reference buffer is left out and told.
            EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Не прочитано ссылок сервера: 1"});
            // Three references are readable and one is reported as unread, so the folder gave four
            // in all.
            ASSERT_EQ(browser->References().size(), 3u);
            const int pressure = index("Pressure");
            ASSERT_GE(pressure, 0);
            const std::string line = browser->ListBox1->item(pressure)->text().toStdString();
            // The line is padded into columns: 8 characters of name plus 32 spaces put the
            // identifier at 40, its 5 characters plus 43 spaces put the node class at 88, and 8
            // plus 10 put the namespace at 106.
            EXPECT_EQ(line, std::string("Pressure") + std::string(32, ' ') + "n=123" + std::string(43, ' ') +
                                "VARIABLE" + std::string(10, ' ') + "2");
            const std::string guidLine = browser->ListBox1->item(index("Mode"))->text().toStdString();
            EXPECT_NE(guidLine.find("{0E3A7C52-1D44-4B8E-9F10-22A3B4C5D6E7}"), std::string::npos);
            browser->ListBox1->setCurrentRow(pressure);
            Screenshot(browser, "opcua_browser.png");
            dialogs.answers.push_back(TAnswer::Yes);
            browser->Enter_to_path(pressure);
        });
        // The click returns only after the browser has closed, so the fields can be checked
        // directly below: the identifier goes to field 5 and the namespace to field 3.
        QTest::mouseClick(d->Btn_obzor, Qt::LeftButton);
        EXPECT_EQ(d->Text(5), "n=123");
        EXPECT_EQ(d->Text(3), "2");
        d->Ed_formul->setText("X*10");
        d->accept();
    });
    window->Command("N27")->trigger();
    const TTagGrid& g = window->Grid();
    // The row count includes the header, so the new tag, appended at the end, sits at count minus
    // one.
    const int last = g.RowCount() - 1;
    EXPECT_EQ(g.Cell(last, 5), "n=123");
    EXPECT_EQ(g.Cell(last, 3), "2");
    EXPECT_EQ(g.Cell(last, 14), "X*10");
    EXPECT_EQ(g.Cell(last, 38), "0");
    EXPECT_EQ(g.Cell(last, 49), "11:2:N");

    // The plug-in's tag grid browses the dialog's own server: a named row keeps its name and kind.
    plg::TfrmOPCUAcliProp form;
    form.PreparePluginMode();
    form.Ed_connectionstr->setText(QString::fromStdString(peer.Endpoint()));
    // Each row holds name, namespace, identifier and kind. The first is blank and the second
    // already has a name and a kind, which gives the two cases compared below.
    form.SetTagRows({{"", "", "", ""}, {"p1", "", "", "Дискретн"}});
    for (int row : {0, 1}) {
        form.StringGrid1->setCurrentCell(row, 2);
        OnNextModal(&form, [&](QDialog* b) { PickPressure(b); });
        QTest::mouseClick(form.Btn_obzor, Qt::LeftButton);
    }
    // Both rows receive namespace 2 and the identifier n=123. The blank one also takes the
    // identifier as its name and the analogue kind, while p1 stays discrete.
    EXPECT_EQ(form.TagRows(), (std::vector<std::vector<std::string>>{{"n=123", "2", "n=123", "Аналог."},
                                                                      {"p1", "2", "n=123", "Дискретн"}}));
    // The plug-in form works on its own address and rows; browsing from it must not add a
    // connection to the project.
    EXPECT_EQ(ps.OpcUa_client_count, 1);

    // A connection without the server's name: "Нет UA сервера".
    plg::TOPC_UA_serv_browser browser;
    dialogs.shown.clear();
    browser.Get_0path(0, {}, peer.Endpoint());
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"Нет UA сервера"});
}

TEST_F(SourceDialogsTest, TagDialogRelabelsForMqttAndKeepsTheFormula) {
    OpenAll();
    window->FillTagGrid();
    const int rows = window->Grid().RowCount();
    // An invalid index takes the current row away from the view, so the edit command has nothing
    // to work on and must say so.
    window->TagView()->setCurrentIndex(QModelIndex());
    window->Command("N28")->trigger();
    EXPECT_EQ(dialogs.shown.back(), "Выберите строку в таблице");
    // The model leaves out the header, so its row 0 is row 1 of the grid, the one checked at the
    // end.
    window->TagView()->setCurrentIndex(window->TagModel()->index(0, 1));
    OnNextModal(nullptr, [&](QDialog* dlg) {
        auto* d = qobject_cast<Tfrm_perem_prop*>(dlg);
        ASSERT_NE(d, nullptr);
        d->SetText(2, "mqtt");
        EXPECT_EQ(d->Lbl_comp2->text(), "Json-ключ");
        EXPECT_EQ(d->Lbl_dev->text(), "Имя mqtt брокера");
        EXPECT_EQ(d->Lbl_tag->text(), "mqtt topic (sub)");
        EXPECT_FALSE(d->Btn_obzor->isVisible());
        EXPECT_TRUE(d->Field(33)->isVisible());
        d->SetText(5, "plant/t1");
        d->SetText(33, "plant/t1/set");
        d->SetText(34, "ON");
        d->SetText(35, "OFF");
        d->Ed_formul->setText("X/2");
        Screenshot(d, "tag_prop_mqtt.png");
        // Changing the source kind relabels the dialog at once and hides the MQTT fields. Their
        // values must survive, as the kind is set back to mqtt before OK and field 33 is expected
        // in the row.
        d->SetText(2, "OPC");
        EXPECT_EQ(d->Lbl_dev->text(), "OPC-сервер или имя устройства");
        EXPECT_TRUE(d->Btn_obzor->isVisible());
        EXPECT_FALSE(d->Field(33)->isVisible());
        // The OPC DA servers of the computer field: an unknown computer is told and lists nothing;
        // once the list holds more than one line it is not enumerated again.
        for (const char* progId : {"Plant.Da.1", "Plant.Da.2"})
            plat::opcda::RegisterServerClass(
                "PLANTPC", {plat::opcda::TGUID{static_cast<std::uint32_t>(progId[9]), 0, 0, {}}, progId, "", "",
                            {plat::opcda::CATID_OPCDAServer20}, {}});
        // Servers are registered only under PLANTPC, so this name gives the message and an empty
        // list. An empty list does not block the next attempt, and PLANTPC then fills it with two
        // lines.
        d->SetText(3, "NOHOST");
        d->FillDevices();
        EXPECT_EQ(dialogs.shown.back(), "Не найден компьютер NOHOST");
        EXPECT_EQ(d->cb_name_dev->count(), 0);
        d->SetText(3, "PLANTPC");
        d->FillDevices();
        ASSERT_EQ(d->cb_name_dev->count(), 2);
        EXPECT_EQ(d->cb_name_dev->itemText(1), "Plant.Da.2");
        // The list now has two lines, so the unknown computer is not looked up: no message appears
        // and the lines stay. With at most one line the lookup would run again and complain about
        // NOHOST.
        d->SetText(3, "NOHOST");
        dialogs.shown.clear();
        d->FillDevices();
        EXPECT_TRUE(dialogs.shown.empty());
        EXPECT_EQ(d->cb_name_dev->count(), 2);
        // Takes the test's computer name out again so that it does not end up in the accepted MQTT
        // row.
        d->SetText(3, "");
        d->SetText(2, "mqtt");
        d->accept();
    });
    window->Command("N28")->trigger();
    const TTagGrid& g = window->Grid();
    // Editing writes back into the same row, so the count matches the one taken before the dialog
    // opened.
    EXPECT_EQ(g.RowCount(), rows);
    EXPECT_EQ(g.Cell(1, 2), "mqtt");
    EXPECT_EQ(g.Cell(1, 33), "plant/t1/set");
    EXPECT_EQ(g.Cell(1, 34), "ON");
    EXPECT_EQ(g.Cell(1, 35), "OFF");
    EXPECT_EQ(g.Cell(1, 14), "X/2");
    // The formula comes back on the next opening; Cancel of a new tag adds no row.
    window->TagView()->setCurrentIndex(window->TagModel()->index(0, 1));
    OnNextModal(nullptr, [&](QDialog* dlg) {
        EXPECT_EQ(qobject_cast<Tfrm_perem_prop*>(dlg)->Ed_formul->text(), "X/2");
        dlg->reject();
    });
    window->Command("N28")->trigger();
    // A handler serves one dialog only, so the new-tag command needs its own. Rejecting it must
    // leave the row count unchanged.
    OnNextModal(nullptr, [&](QDialog* dlg) { dlg->reject(); });
    window->Command("N27")->trigger();
    EXPECT_EQ(g.RowCount(), rows);
}

// A broker from the list and an MQTT tag from the tag dialog, an OPC UA connection and a tag picked
// from node-opcua through "Обзор", saved: tarviksrv takes the MQTT value that mosquitto_pub sends
// and follows the OPC UA variable.
TEST_F(SourceDialogsTest, SavedMqttAndOpcUaTagsAreServedByTarviksrv) {
    using namespace std::chrono_literals;
    peers::TMosquittoPeer broker;
    peers::TOpcUaTestPeer ua(nlohmann::json{{"listing", true}, {"tickMs", 200}});
    ua.Start();
    const int webPort = peers::FreeLoopbackPort();
    // Written before the window opens, so that the project being edited and saved already has the
    // web port through which the tags are read at the end.
    ASSERT_TRUE(WriteWebProject(webPort));
    OpenAll();
    Run("MQTT1", [&](QDialog* dlg) {
        auto* list = qobject_cast<Tfrm_mqtt_brokers*>(dlg);
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<Tdlg_mqtt_conf_frm*>(p);
            prop->Ed_IP->setText("127.0.0.1");
            prop->SE_Port->setValue(broker.AnonymousPort());
            prop->accept();
        });
        QTest::mouseClick(list->Btn_add, Qt::LeftButton);
    });
    Run("N17", [&](QDialog* dlg) {
        auto* list = qobject_cast<TfrmOPCUAcli*>(dlg);
        OnNextModal(list, [&](QDialog* p) {
            auto* prop = qobject_cast<plg::TfrmOPCUAcliProp*>(p);
            prop->Ed_connectionstr->setText(QString::fromStdString(ua.Endpoint()));
            // The GUID variable goes to the table through the server's tag list.
            QTest::mouseClick(prop->Btn_get_all, Qt::LeftButton);
            // The variable with the GUID identifier is listed under its name, and the exact match
            // keeps other entries of namespace 2 out. Only this one is ticked, so only "Mode" is
            // added to the table.
            const auto found = prop->CheckListBox1->findItems("ns=2 Mode", Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            found[0]->setCheckState(Qt::Checked);
            QTest::mouseClick(prop->Btn_add_to_table, Qt::LeftButton);
            // Unlike in the listing test, the form is accepted: the "ua_p" tag below refers to
            // this connection by its name OPC_UA1, and the service needs it in the saved project.
            p->accept();
        });
        QTest::mouseClick(list->Btn_add, Qt::LeftButton);
    });
    OnNextModal(nullptr, [&](QDialog* dlg) {
        auto* d = qobject_cast<Tfrm_perem_prop*>(dlg);
        d->SetText(1, "mq_t");
        d->SetText(2, "mqtt");
        d->SetText(4, "mqtt1");
        d->SetText(5, "plant/t1");
        d->accept();
    });
    window->Command("N27")->trigger();
    OnNextModal(nullptr, [&](QDialog* dlg) {
        auto* d = qobject_cast<Tfrm_perem_prop*>(dlg);
        d->SetText(1, "ua_p");
        d->SetText(2, "OPC UA");
        d->SetText(4, "OPC_UA1");
        // Armed from inside the tag dialog's handler with that dialog as `outer`, and before the
        // browse click that opens the browser.
        OnNextModal(d, [&](QDialog* b) { PickPressure(b); });
        QTest::mouseClick(d->Btn_obzor, Qt::LeftButton);
        d->accept();
    });
    window->Command("N27")->trigger();
    window->Command("ToolButton7")->trigger();
    ASSERT_TRUE(ConfState().Saved());
    // The window goes before the configurator is stopped, and both before the service starts on
    // the same folder. What the service serves then rests on the saved project.
    window.reset();
    StopConfigurator();

    e2e::TDaemon daemon(TARVIKSRV_PATH, home);
    ASSERT_TRUE(daemon.WaitFullStart());
    EXPECT_TRUE(peers::WaitUntil([&] {
        // Published again on every poll: the message is not retained, so one sent before the
        // service has subscribed would be lost.
        broker.Pub({"-t", "plant/t1", "-m", "42.5"});
        return e2e::GetTagTexts(webPort, {"mq_t"})["mq_t"] == "42.5";
    }));
    std::string first;
    EXPECT_TRUE(peers::WaitUntil([&] {
        first = e2e::GetTagTexts(webPort, {"ua_p"})["ua_p"];
        // An empty text or one with a question mark does not count as a value yet. Taking it as
        // the starting point would let the change check below pass on the first real reading
        // alone.
        return !first.empty() && first.find('?') == std::string::npos;
    })) << first;
    // The peer was started with a tick of 200 ms, so a text different from the first shows that
    // the service follows the variable and did not read it just once.
    EXPECT_TRUE(peers::WaitUntil([&] { return e2e::GetTagTexts(webPort, {"ua_p"})["ua_p"] != first; }));
    std::string mode;
    // The last reading is kept in `mode` so that a timeout prints what the service returned in
    // place of 3.
    EXPECT_TRUE(peers::WaitUntil([&] { return (mode = e2e::GetTagTexts(webPort, {"Mode"})["Mode"]) == "3"; })) << mode;
    EXPECT_EQ(daemon.Stop(), 0);
}

}  // namespace
}  // namespace tarvik::conf
