// The device dialogs of plg_anyplug offscreen, through the editing exports as the configurator
// calls them: adding an SNMP device, changing a Mercury 200 and an OPC UA client device, Cancel,
// copy and delete at the ends of the list, the settings check at OK, the catalogue dialog's
// settings in cnf.ini, and the table dialog's CSV file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <fstream>

#include "platform/inifile.h"
#include "platform/rtl/codepage.h"
#include "plg/dialogs/device_dialogs.h"
#include "plg/dialogs/grid_parts.h"
#include "plg/dialogs/opcua_client_form.h"
#include "plg/tests/dialogs_fixture.h"
#include "tests/peers/golden.h"

namespace tarvik::plg::test {
namespace {

// The value-list row of a setting by its comment.
int ValueRow(const QTableWidget& list, const std::string& comment) {
    for (int row = 0; row < list.rowCount(); ++row)
        if (CellText(list, row, 0) == comment) return row;
    ADD_FAILURE() << "no setting " << comment;
    return 0;
}

// A dialog that OK should have closed: a failure, and closed so the test goes on.
void CloseIfOpen(QDialog* dialog) {
    if (!dialog->isVisible()) return;
    ADD_FAILURE() << "still open after OK";
    dialog->reject();
}

std::vector<std::string> CatalogueLines(std::int32_t kind) {
    std::vector<std::string> lines;
    const TJson description = DescriptionOfKind(kind);
    for (const TJson& tag : description["tags"]) lines.push_back(CatalogueLine(tag));
    return lines;
}

std::vector<std::string> TagNames(const TJson& device) {
    std::vector<std::string> names;
    for (const TJson& tag : device["tags"]) names.push_back(TextMember(tag, "Name"));
    return names;
}

TJson Devices() {
    return TJson::parse(SavedConfig())["devices"];
}

TEST_F(DialogsTest, AddedSnmpDeviceWithTwoRowsStoresTheRowWithAnOid) {
    OnModal<Tdlg_choice>([](Tdlg_choice* choice) {
        ASSERT_EQ(choice->windowTitle(), "Выберите протокол");
        ASSERT_EQ(choice->ListBox1->count(), 7);
        EXPECT_EQ(choice->ListBox1->item(3)->text(), "------------------------");
        choice->ListBox1->setCurrentRow(5);
        OnModal<Tdlg_param_table>([](Tdlg_param_table* table) {
            EXPECT_EQ(table->windowTitle(), "Параметры связи с устройством SNMP");
            EXPECT_EQ(table->name_driver_dlg_param, 205);
            ASSERT_EQ(table->StringGrid->columnCount(), 3);
            EXPECT_EQ(table->StringGrid->horizontalHeaderItem(1)->text(), "OID");
            QTableWidget& values = *table->ValueListEditor_pl;
            SetCellText(values, ValueRow(values, "Имя (англ)"), 1, "switch1");
            qobject_cast<QComboBox*>(values.cellWidget(ValueRow(values, "Версия"), 1))->setCurrentText("ver_02");
            SetCellText(*table->StringGrid, 0, 0, "uptime");
            SetCellText(*table->StringGrid, 0, 1, "1.3.6.1.2.1.1.3.0");
            SetCellText(*table->StringGrid, 0, 2, "int32");
            QTest::mouseClick(table->Btn_add_row, Qt::LeftButton);
            SetCellText(*table->StringGrid, 1, 0, "no_oid");
            SetCellText(*table->StringGrid, 1, 2, "double");
            QTest::mouseClick(table->ButtonOK, Qt::LeftButton);
            EXPECT_EQ(table->name_driver_dlg_param, 0);
            CloseIfOpen(table);
        });
        choice->accept();
    });
    _AddDev();
    const std::string saved = SavedConfig();
    peers::ExpectGolden(PLG_GOLDEN_DIR, "dialog_snmp_device.json", TJson::parse(saved).dump(2) + "\n");
    EXPECT_TRUE(dialogs_.informed.empty());
}

TEST_F(DialogsTest, ChoiceOfTheSeparatorOrCancelAddsNothing) {
    for (const int row : {3, -1}) {
        OnModal<Tdlg_choice>([row](Tdlg_choice* choice) {
            choice->ListBox1->setCurrentRow(row);
            if (row < 0) choice->ListBox1->clearSelection();
            choice->accept();
        });
        _AddDev();
    }
    OnModal<Tdlg_choice>([](Tdlg_choice* choice) {
        choice->ListBox1->setCurrentRow(0);
        OnModal<TParamDevicefrm>([](TParamDevicefrm* form) { QTest::mouseClick(form->ButtonCancel, Qt::LeftButton); });
        choice->accept();
    });
    _AddDev();
    EXPECT_EQ(Devices().size(), 0u);
}

TEST_F(DialogsTest, ChangedMercuryKeepsTheCatalogueOrderAndCancelChangesNothing) {
    const std::vector<std::string> catalogue = CatalogueLines(kKindMercury200);
    ASSERT_GT(catalogue.size(), 10u);
    TJson config = {{"devices", TJson::array()}, {"Conf", TJson::object()}};
    config["devices"].push_back(StoreCatalogueDevice(kKindMercury200, ValueListOf(DescriptionOfKind(kKindMercury200), false),
                                                   {catalogue[9], catalogue[0]}));
    LoadConfig(config.dump());
    const std::string before = SavedConfig();

    OnModal<TParamDevicefrm>([](TParamDevicefrm* form) {
        form->ListBoxPar->setCurrentRow(4);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        QTest::mouseClick(form->ButtonCancel, Qt::LeftButton);
    });
    _ChangeDev(0);
    EXPECT_EQ(SavedConfig(), before);

    OnModal<TParamDevicefrm>([&](TParamDevicefrm* form) {
        EXPECT_EQ(form->windowTitle(), "Параметры связи с устройством Mercury_200");
        EXPECT_EQ(form->ListBoxPar->count(), static_cast<int>(catalogue.size()));
        EXPECT_EQ(form->ChosenLines(), (std::vector<std::string>{catalogue[0], catalogue[9]}));
        // The chosen lines in another order, one added twice, one removed and added again.
        form->SetChosenLines({catalogue[9], catalogue[0]});
        form->ListBoxPar->setCurrentRow(4);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        form->ListBoxPar->setCurrentRow(9);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        form->ListBoxParDED4TM->setCurrentRow(1);
        QTest::mouseClick(form->Button3, Qt::LeftButton);
        form->ListBoxPar->setCurrentRow(0);
        QTest::mouseClick(form->Button2, Qt::LeftButton);
        EXPECT_EQ(form->ChosenLines().size(), 3u);
        QTableWidget& values = *form->ValueListEditor_pl;
        SetCellText(values, ValueRow(values, "Адрес устройства"), 1, "171");
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        CloseIfOpen(form);
    });
    _ChangeDev(0);
    const TJson device = Devices()[0];
    const TJson cat = DescriptionOfKind(kKindMercury200)["tags"];
    EXPECT_EQ(TagNames(device), (std::vector<std::string>{cat[0]["Name"], cat[4]["Name"], cat[9]["Name"]}));
    EXPECT_EQ(DeviceParam(device, "Address"), "171");

    _ChangeDev(1);  // no such device: no dialog
    _ChangeDev(-1);
    EXPECT_EQ(Devices().size(), 1u);
}

TEST_F(DialogsTest, CopyAndDeleteAtTheEndsOfTheList) {
    LoadConfig(R"({"devices":[{"Driver_Name":"ping","Params":[{"Name":"Name_dev","Value":"a"}]},)"
               R"({"Driver_Name":"ping","Params":[{"Name":"Name_dev","Value":"b"}]},)"
               R"({"Driver_Name":"ping","Params":[{"Name":"Name_dev","Value":"c"}]}],"Conf":{}})");
    const auto names = [] {
        std::string out;
        for (const TJson& d : Devices()) out += DeviceParam(d, "Name_dev");
        return out;
    };
    _CopyDev(3);  // one past the end
    _CopyDev(-1);
    EXPECT_EQ(names(), "abc");
    _CopyDev(2);
    EXPECT_EQ(names(), "abcc");
    _CopyDev(0);
    EXPECT_EQ(names(), "abcca");
    _DeleteDev(5);
    _DeleteDev(-1);
    EXPECT_EQ(names(), "abcca");
    _DeleteDev(4);
    EXPECT_EQ(names(), "abcc");
    _DeleteDev(0);
    EXPECT_EQ(names(), "bcc");
    EXPECT_TRUE(dialogs_.informed.empty());

    PlgModule().initialised = false;
    _DeleteDev(0);
    _AddDev();
    _CopyDev(0);
    EXPECT_EQ(dialogs_.informed, (std::vector<std::string>{"Dll не инициализирована!", "Dll не инициализирована!"}));
}

TEST_F(DialogsTest, OpcUaRowsStoreTheirTypeAndSkipIncompleteRows) {
    LoadConfig(R"({"devices":[{"Driver_Name":"OPC UA","Driver_type":2,"Params":[)"
               R"({"Name":"Name_dev","Value":"UA1"},{"Name":"Connection_String","Value":"opc.tcp://10.0.0.1:4840"},)"
               R"({"Name":"Use_Password","Value":"True"},{"Name":"Login","Value":"op"}],)"
               R"("tags":[{"Name":"t1","NameSpace":2,"Ident":"n=5","Type":0}]}],"Conf":{}})");
    OnModal<TfrmOPCUAcliProp>([](TfrmOPCUAcliProp* form) {
        EXPECT_EQ(form->windowTitle(), "Свойства OPC UA сервера (приём данных)");
        EXPECT_FALSE(form->TabSheet_list->isVisible());
        EXPECT_EQ(form->Ed_name->text(), "UA1");
        EXPECT_TRUE(form->CB_OPC_UA_by_pwd->isChecked());
        EXPECT_EQ(form->StringGrid1->horizontalHeaderItem(2)->text(), "Идентификатор");
        QTableWidget& grid = *form->StringGrid1;
        EXPECT_EQ(CellText(grid, 0, 3), "Дискретн");
        QTest::mouseClick(form->Btn_add_row, Qt::LeftButton);
        EXPECT_EQ(CellText(grid, 1, 1), "2");  // the namespace of the row above
        SetCellText(grid, 1, 0, "Давление");
        SetCellText(grid, 1, 2, "ns=2;s=P1");
        SetCellText(grid, 1, 3, "Аналог.");
        QTest::mouseClick(form->Btn_add_row, Qt::LeftButton);
        SetCellText(grid, 2, 0, "incomplete");
        form->Ed_OPC_UA_username->setText("operator");
        form->accept();
    });
    _ChangeDev(0);
    const TJson device = Devices()[0];
    EXPECT_EQ(DeviceParam(device, "Login"), "operator");
    EXPECT_EQ(DeviceParam(device, "Use_Password"), "True");
    EXPECT_EQ(device["tags"].dump(), R"([{"Name":"t1","NameSpace":2,"Ident":"n=5","Type":0},)"
                                     R"({"Name":"Davlenie","NameSpace":2,"Ident":"ns=2;s=P1","Type":1}])");
}

TEST_F(DialogsTest, SettingsOutsideTheirRangeAreRefusedAtOk) {
    LoadConfig(R"({"devices":[{"Driver_Name":"SNMP","Driver_type":1,"Params":[{"Name":"Port","Value":"161"}],"tags":[]}],"Conf":{}})");
    const std::string before = SavedConfig();
    OnModal<Tdlg_param_table>([this](Tdlg_param_table* table) {
        QTableWidget& values = *table->ValueListEditor_pl;
        for (const char* bad : {"abc", "-1", "4294967296", "", " 5"}) {
            SetCellText(values, ValueRow(values, "UDP порт"), 1, bad);
            QTest::mouseClick(table->ButtonOK, Qt::LeftButton);
            EXPECT_TRUE(table->isVisible()) << bad;
        }
        ASSERT_EQ(dialogs_.informed.size(), 5u);
        EXPECT_EQ(dialogs_.informed[0], "Параметр \"UDP порт\": нужно целое число от 0 до 4294967295");
        table->reject();
    });
    _ChangeDev(0);
    EXPECT_EQ(SavedConfig(), before);
}

TEST_F(DialogsTest, CatalogueOkWritesThePlugInSettingsToCnfIni) {
    LoadConfig(R"({"devices":[{"Driver_Name":"Milur_307","Driver_type":0,"Params":[],"tags":[]}],"Conf":{}})");
    OnModal<TParamDevicefrm>([](TParamDevicefrm* form) {
        EXPECT_EQ(form->SE_Port_WebServ->value(), 80);
        EXPECT_FALSE(form->CB_UseWebServer->isChecked());
        form->CB_UseWebServer->setChecked(true);
        form->SE_Port_WebServ->setValue(8081);
        form->CB_Save_short_log->setChecked(true);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        CloseIfOpen(form);
    });
    _ChangeDev(0);
    plat::TIniFile ini(folder_ / "cnf.ini");
    EXPECT_EQ(ini.ReadString("UseWebServer", "UseWebServer", ""), "1");
    EXPECT_EQ(ini.ReadString("Port_WebServ", "Port_WebServ", ""), "8081");
    EXPECT_EQ(ini.ReadString("Save_Short_log_to_file", "Save_Short_log_to_file", ""), "1");
    EXPECT_EQ(ini.ReadString("Save_Obmen_v_File", "Save_Obmen_v_File", ""), "0");
    EXPECT_TRUE(PlgModule().use_web_server);
    // Read back when the plug-in starts again.
    PlgModule().Reset();
    _Initdll(rtl::Utf8ToUtf16(folder_.string() + "/").c_str());
    EXPECT_TRUE(PlgModule().use_web_server);
    EXPECT_EQ(PlgModule().port_web_serv, 8081);
    EXPECT_TRUE(PlgModule().short_log);
}

// "Вставить строку где курсор" opens an empty row at the cursor, "Удалить строку" takes the cursor
// row out (with no rows left it does nothing), "Добавить строку" appends.
TEST_F(DialogsTest, TableRowCommandsActAtTheCursor) {
    Tdlg_param_table table;
    table.Build(kKindSnmp);
    const auto row = [&](const std::string& name) {
        std::vector<std::string> cells(static_cast<std::size_t>(table.StringGrid->columnCount()));
        cells[0] = name;
        return cells;
    };
    using TRows = std::vector<std::vector<std::string>>;
    table.SetRows({row("a"), row("b"), row("c")});
    table.StringGrid->setCurrentCell(1, 0);
    QTest::mouseClick(table.Btn_insert_row, Qt::LeftButton);
    EXPECT_EQ(table.Rows(), (TRows{row("a"), row(""), row("b"), row("c")}));
    table.StringGrid->setCurrentCell(2, 0);
    QTest::mouseClick(table.Btn_delete_row, Qt::LeftButton);
    EXPECT_EQ(table.Rows(), (TRows{row("a"), row(""), row("c")}));
    QTest::mouseClick(table.Btn_add_row, Qt::LeftButton);
    EXPECT_EQ(table.Rows(), (TRows{row("a"), row(""), row("c"), row("")}));
    table.SetRows({row("only")});
    table.StringGrid->setCurrentCell(0, 0);
    QTest::mouseClick(table.Btn_delete_row, Qt::LeftButton);
    EXPECT_EQ(table.Rows(), TRows{});
    QTest::mouseClick(table.Btn_delete_row, Qt::LeftButton);
    EXPECT_EQ(table.Rows(), TRows{});
}

// Selecting a cell of the SNMP type column opens the list of its types over the cell; a choice
// lands in the cell.
TEST_F(DialogsTest, TypeCellShowsItsListWhenSelected) {
    Tdlg_param_table table;
    table.Build(kKindSnmp);
    table.show();
    table.StringGrid->setCurrentCell(0, 2);
    QComboBox* list = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (list = table.StringGrid->findChild<QComboBox*>()) != nullptr; }, 10000));
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    EXPECT_EQ(items, (QStringList{"double", "bool", "int32"}));
    list->setCurrentIndex(2);
    emit list->activated(2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return CellText(*table.StringGrid, 0, 2) == "int32"; }, 10000));
    table.StringGrid->setCurrentCell(0, 0);
    table.reject();
}

TEST_F(DialogsTest, TableCsvRoundTripsAndDamagedFilesLoadWhatTheyCan) {
    Tdlg_param_table table;
    table.Build(kKindMqtt);
    const std::vector<std::vector<std::string>> rows = {
        {"Температура", "plant/t", "plant/t/set", "analog", "", "", "value"},
        {"door", "plant/door", "", "discrete", "open", "closed", ""}};
    table.SetRows(rows);
    dialogs_.save = (folder_ / "mqtt").string();
    QTest::mouseClick(table.Btn_save_csv, Qt::LeftButton);
    ASSERT_EQ(dialogs_.informed, (std::vector<std::string>{"Сохранено в " + dialogs_.save + ".csv"}));
    std::string first;
    std::ifstream(folder_ / "mqtt.csv") >> first;
    EXPECT_EQ(first, rtl::Utf8ToAnsi("Имя;Topic"));  // the titles' line, in Windows-1251 on disk
    Tdlg_param_table loaded;
    loaded.Build(kKindMqtt);
    dialogs_.open = (folder_ / "mqtt.csv").string();
    QTest::mouseClick(loaded.Btn_load_csv, Qt::LeftButton);
    EXPECT_EQ(loaded.Rows(), rows);

    // Blanks after ";" dropped, missing fields "0", short lines and an empty file loaded as far as
    // they go.
    std::ofstream(folder_ / "damaged.csv") << "titles\r\nname; a/b;  c\r\nshort\r\nx;y;z;analog;1;0;k;extra\r\n";
    loaded.LoadCsv((folder_ / "damaged.csv").string());
    ASSERT_EQ(loaded.StringGrid->rowCount(), 3);
    EXPECT_EQ(loaded.Rows()[0], (std::vector<std::string>{"name", "a/b", "c", "0", "0", "0", "0"}));
    EXPECT_EQ(loaded.Rows()[1], rows[1]);  // a short line leaves its row as it was
    EXPECT_EQ(loaded.Rows()[2], (std::vector<std::string>{"x", "y", "z", "analog", "1", "0", "k"}));
    std::ofstream(folder_ / "empty.csv").flush();
    loaded.LoadCsv((folder_ / "empty.csv").string());
    EXPECT_EQ(loaded.StringGrid->rowCount(), 1);
    loaded.LoadCsv((folder_ / "missing.csv").string());
    EXPECT_EQ(dialogs_.informed.back(), "Ошибка чтения " + (folder_ / "missing.csv").string());
}

}  // namespace
}  // namespace tarvik::plg::test
