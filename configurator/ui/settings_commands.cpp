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

namespace tarvik::conf {

namespace {

constexpr int kBrowseColumn = 6;
bool gUacWarningShown = false;  // once per program run

}  // namespace

void Button_obzorClick(TMainWindow& main, int row) {
    TTagGrid& grid = main.Grid();
    if (row < 1 || row >= grid.RowCount()) return;
    const std::string source = grid.Cell(row, 2);
    if (source == "OPC UA") {
        if (Find_OPC_UA_server_index(grid.Cell(row, 4)) == 0) main.Dialogs().Inform("Нет UA сервера");
        return;
    }
    if (source != "OPC") return;
    if (!gUacWarningShown) {
        gUacWarningShown = true;
        main.Dialogs().Inform(
            "Внимание! Если вы используете Windows 7 или 8, при недостатке прав на запуск ОРС-сервера, приложение "
            "может зависнуть. Если такое происходит, отключите UAC или сначала запустите ОРС-сервер, а затем "
            "нажимайте кнопку обзор!");
    }
    try {
        const std::string item = EditOpcConnectionViaDll(grid.Cell(row, 4), grid.Cell(row, 3), main.Dialogs());
        if (!item.empty())
            main.TagModel()->setData(main.TagModel()->index(row - 1, 5), QString::fromStdString(item), Qt::EditRole);
    } catch (const std::exception& e) {
        main.Dialogs().Error(std::string("Ошибка ") + e.what() + "  " + ExceptionClassName(e));
    }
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
