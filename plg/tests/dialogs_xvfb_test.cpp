// The catalogue dialog of a Mercury 200 device and the table dialog of an SNMP device under Xvfb,
// saved as build/screenshots/plg_catalogue_dialog.png and plg_table_dialog.png.
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QWindow>

#include "plg/dialogs/device_dialogs.h"
#include "plg/dialogs/grid_parts.h"
#include "plg/tests/dialogs_fixture.h"
#include "tests/peers/xvfb.h"

namespace tarvik::plg::test {
namespace {

void Shoot(QDialog* dialog, const std::string& name) {
    const fs::path shot = fs::path(TARVIK_SCREENSHOT_DIR) / name;
    fs::create_directories(shot.parent_path());
    fs::remove(shot);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    QTest::qWait(300);  // let the window paint once more before it is taken
    EXPECT_TRUE(dialog->screen()->grabWindow(dialog->winId()).save(QString::fromStdString(shot.string())));
    EXPECT_TRUE(fs::exists(shot));
    dialog->reject();
}

TEST(PlgDialogsXvfbTest, CatalogueAndTableDialogs) {
    peers::TXvfb xvfb("1280x900x24");
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    App("xcb");
    const fs::path folder = fs::temp_directory_path() / ("tarvik_plg_dialogs_xvfb_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    PlgModule().Reset();
    _Initdll(rtl::Utf8ToUtf16(folder.string() + "/").c_str());
    TJson config = {{"devices", TJson::array()}, {"Conf", TJson::object()}};
    const TJson catalogue = DescriptionOfKind(kKindMercury200);
    std::vector<std::string> chosen;
    for (const int n : {0, 4, 9, 10, 14}) chosen.push_back(CatalogueLine(catalogue["tags"][static_cast<std::size_t>(n)]));
    config["devices"].push_back(StoreCatalogueDevice(kKindMercury200, ValueListOf(catalogue, false), chosen));
    TJson snmp = StoreTableDevice(kKindSnmp, ValueListOf(DescriptionOfKind(kKindSnmp), false),
                                  {{"uptime", "1.3.6.1.2.1.1.3.0", "int32"}, {"ifInOctets", "1.3.6.1.2.1.2.2.1.10.1", "double"}});
    config["devices"].push_back(snmp);
    LoadConfig(config.dump());

    OnModal<TParamDevicefrm>([](TParamDevicefrm* form) {
        form->ListBoxPar->setCurrentRow(14);
        Shoot(form, "plg_catalogue_dialog.png");
    });
    _ChangeDev(0);
    OnModal<Tdlg_param_table>([](Tdlg_param_table* table) { Shoot(table, "plg_table_dialog.png"); });
    _ChangeDev(1);
    PlgModule().Reset();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tarvik::plg::test
