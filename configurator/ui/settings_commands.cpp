#include "configurator/ui/settings_commands.h"

#include <QPushButton>
#include <QTableView>

#include "configurator/model/cell_editors.h"
#include "configurator/model/conf_dialogs.h"
#include "configurator/model/opc_pick.h"
#include "configurator/ui/env_dialog.h"
#include "configurator/ui/main_window.h"
#include "configurator/ui/prop_dialog.h"
#include "configurator/ui/slave_dialogs.h"
#include "configurator/ui/tag_table_model.h"
#include "configurator/ui/ui_text.h"
#include "core/project/project_settings.h"
#include "plg/dialogs/opcua_browser.h"

namespace tarvik::conf {

namespace {

constexpr int kBrowseColumn = 6;
bool gUacWarningShown = false;  // once per program run

}  // namespace

std::string PickOpcDaItem(TConfDialogs& dialogs, const std::string& server, const std::string& computer) {
    if (!gUacWarningShown) {
        gUacWarningShown = true;
        dialogs.Inform(
            "Внимание! Если вы используете Windows 7 или 8, при недостатке прав на запуск ОРС-сервера, приложение "
            "может зависнуть. Если такое происходит, отключите UAC или сначала запустите ОРС-сервер, а затем "
            "нажимайте кнопку обзор!");
    }
    try {
        return EditOpcConnectionViaDll(server, computer, dialogs);
    } catch (const std::exception& e) {
        dialogs.Error(std::string("Ошибка ") + e.what() + "  " + ExceptionClassName(e));
        return "";
    }
}

bool PickOpcUaNode(TConfDialogs& dialogs, QWidget* parent, const std::string& connection, std::int32_t& ns,
                   std::string& text) {
    const std::int32_t index = Find_OPC_UA_server_index(connection);
    if (index == 0) {
        dialogs.Inform("Нет UA сервера");
        return false;
    }
    const core::TOPCUA_clienst_drivers& c = core::ProjectSettings().OpcUa_clients[static_cast<std::size_t>(index)];
    plg::TOPC_UA_serv_browser browser(parent);
    std::int32_t type = 0;
    return browser.Get_1path(index, {c.user1, c.pwd1, c.IS_PWD, c.Type_of_server_dizaz_or_not == 1},
                             c.ConnectionString1, ns, text, type);
}

void Button_obzorClick(TMainWindow& main, int row) {
    TTagGrid& grid = main.Grid();
    if (row < 1 || row >= grid.RowCount()) return;
    const std::string source = grid.Cell(row, 2);
    TTagTableModel& model = *main.TagModel();
    if (source == "OPC UA") {
        std::int32_t ns = 0;
        std::string text;
        if (PickOpcUaNode(main.Dialogs(), &main, grid.Cell(row, 4), ns, text)) {
            model.setData(model.index(row - 1, 5), QString::fromStdString(text), Qt::EditRole);
            model.setData(model.index(row - 1, 3), QString::number(ns), Qt::EditRole);
        }
        return;
    }
    if (source != "OPC") return;
    const std::string item = PickOpcDaItem(main.Dialogs(), grid.Cell(row, 4), grid.Cell(row, 3));
    if (!item.empty()) model.setData(model.index(row - 1, 5), QString::fromStdString(item), Qt::EditRole);
}

TSettingsDialogs InstallSettingsDialogs(TMainWindow& main) {
    TSettingsDialogs d;
    TConfDialogs& dialogs = main.Dialogs();
    d.prop = new Tdlg_prop_1(dialogs, &main);
    d.environment = new TReshetka(dialogs, &main);
    d.slave = new Tmodbus_slave(dialogs, &main);
    d.iec61850 = new Tdlg_iec_61850(&main);
    d.opcUa = new TOPC_UA_Dlg(&main);

    main.SetCommand(QStringLiteral("N45"), [p = d.prop] { Edit_project_settings(*p); });
    for (const char* name : {"Web1", "ToolButton13", "ToolButton11"})
        main.SetCommand(QString::fromLatin1(name), [e = d.environment] { Edit_environment_settings(*e); });
    for (const char* name : {"N607805104Modbusslave1", "ToolButton8"})
        main.SetCommand(QString::fromLatin1(name), [s = d.slave] { Edit_slave_protocol_settings(*s); });
    main.SetCommand(QStringLiteral("N61850MMSSlave1"), [i = d.iec61850] { Edit_IEC61850_settings(*i); });
    for (const char* name : {"OPCUA1", "ToolButton31"})
        main.SetCommand(QString::fromLatin1(name),
                        [o = d.opcUa, &dialogs] { Edit_OPC_UA_server_settings(*o, dialogs); });
    if (auto* button = main.Page(TMainWindow::kPageDatabase)->findChild<QPushButton*>(QStringLiteral("BitBtn1"))) {
        button->setEnabled(true);
        QObject::connect(button, &QPushButton::clicked, &main,
                         [p = d.prop] { Edit_project_settings(*p, Tdlg_prop_1::kPageDatabase); });
    }
    QObject::connect(main.TagView(), &QTableView::pressed, &main, [&main](const QModelIndex& index) {
        if (index.column() == kBrowseColumn) Button_obzorClick(main, index.row() + 1);
    });
    return d;
}

}  // namespace tarvik::conf
