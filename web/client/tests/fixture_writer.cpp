// Writes the home folder of the browser test: main.gpr with two mimic schemes, two users and
// four tags bound to a Modbus TCP device, and Modbus.cfg naming that device on the loopback
// address. Both files come from the project's own writers, so they read back as the server
// expects.
//   web_client_fixture HOME WEB_PORT MODBUS_PORT
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"

namespace {

using namespace tarvik;

constexpr const char* kDevice = "PLC";

core::Tx2& AddTag(const std::string& name, const std::string& rusName, bool discrete) {
    core::TStore& s = core::Store();
    core::Tx2& t = s.Tags[++s.Total];
    t.perem = name;
    t.Rus_name = rusName;
    t.slot = core::kSlotModbus;
    t.AppName = kDevice;
    t.TopicName = name;
    t.diskr_perem = discrete;
    t.analog_perem = !discrete;
    t.Obj_Rus_Name = "Котельная";
    return t;
}

void AddScheme(const std::string& name, const std::string& comment, std::vector<std::string> svg) {
    core::TStore& s = core::Store();
    if (s.Schemes.size() < static_cast<std::size_t>(s.Scheme_file_count) + 2)
        s.Schemes.resize(s.Scheme_file_count + 2);
    core::TList_schemes& scheme = s.Schemes[++s.Scheme_file_count];
    scheme.Name_sh = name;
    scheme.comment = comment;
    scheme.comment_original = comment;  // the text that the file keeps
    scheme.SVG = std::move(svg);
    scheme.BackGroundColor = "#FFFFFF";
    s.Scheme_count = s.Scheme_file_count;
}

void AddUser(const std::string& name, const std::string& password, const std::string& comment, bool rights,
             std::vector<std::string> refused) {
    core::TStore& s = core::Store();
    if (s.Users.size() < static_cast<std::size_t>(s.User_count) + 2) s.Users.resize(s.User_count + 2);
    core::TUsers_prof& u = s.Users[++s.User_count];
    u.Name = name;
    u.passw = password;
    u.comment = comment;
    u.Use_TU = rights;
    u.Can_Kvitirov = rights;
    u.Can_set_new_parametr = rights;
    u.Sheme_permission = std::move(refused);
}

// Register tags of one group of the device.
struct TRegister {
    const char* tag;
    int reg;
    double factor;
};

void AddGroup(modbus::TModBus_dev& dev, int kind, std::vector<TRegister> regs) {
    const int g = ++dev.Kol_Groups_REG_MB;
    if (static_cast<int>(dev.Group_of_REG.size()) < g + 2) dev.Group_of_REG.resize(g + 2);
    if (static_cast<int>(dev.Takt_Oprosa.size()) < g + 2) dev.Takt_Oprosa.resize(g + 2);
    modbus::TREG_MB& group = dev.Group_of_REG[g];
    group.Name = kind == 0 ? "coils" : "holding";
    group.Type_OF_REG = kind;
    group.NachReg_Xxxx = 1;
    group.DlinaZaprosa_Xxxx = static_cast<int>(regs.size());
    for (const TRegister& r : regs) {
        modbus::TTAG_REG& t = group.TagS[++group.Kol_TagS];
        t.Name_Tag = r.tag;
        t.Nomer_Regist = r.reg;
        t.Mnogitel = r.factor;
    }
}

bool WriteProject(const std::filesystem::path& home, int webPort) {
    core::Store().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.Reset();

    // Markup in a display name must reach the operator as text.
    core::Tx2& t1 = AddTag("T1", "Температура <b>&</b>", false);
    core::Tx2& setp = AddTag("Setp1", "Уставка", false);
    t1.unit_of_measure = "°C";
    t1.format_v = "5:1:N";
    t1.is_format_v = true;
    t1.HiLevel = 50;  // warning above 50, alarm above 80
    t1.HiHiLevel = 80;
    // T1 and Setp1 go to the SQLite archive (changes and a periodic archive of 1 s) and to the
    // day file of the periodic history, for the chart pages.
    for (core::Tx2* t : {&t1, &setp}) {
        t->archiv_to_bd = true;
        t->archiv_to_bd_on_changing = true;
        t->Arch_Interval = true;
    }
    core::Tx2& pump = AddTag("Pump1", "Насос 1", true);
    pump.Upravlenie = 1;
    core::Tx2& valve = AddTag("Valve1", "Задвижка 1", true);
    valve.Kvitir1 = true;
    setp.Upravlenie = 1;

    AddScheme(
        "main", "Котельная",
        {
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="900" height="420" viewBox="0 0 900 420">)",
            R"( <text x="20" y="40" style="font-size:22px">Котельная</text>)",
            R"( <text id="T1_text" x="20" y="80" style="font-size:22px">{{val.T1}}</text>)",
            R"( <rect id="Pump1_off" x="20" y="110" width="60" height="40" style="fill:#c00000;opacity:1;"/>)",
            R"( <rect id="Pump1_on" x="20" y="110" width="60" height="40" style="fill:#00b000;opacity:1;"/>)",
            R"( <text x="95" y="137" style="font-size:18px">Насос 1</text>)",
            R"( <rect id="Valve1_on" x="20" y="170" width="60" height="40" style="fill:#0060ff;opacity:1;"/>)",
            R"( <text x="95" y="197" style="font-size:18px">Задвижка 1</text>)",
            R"( <text id="Setp1" x="20" y="250" style="font-size:22px">{{val.Setp1}}</text>)",
            R"( <rect id="alarms_foreignobject" x="380" y="20" width="500" height="300" style="fill:#ffffff"/>)",
            R"(</svg>)",
        });
    AddScheme(
        "second", "Вторая схема",
        {
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="600" height="200" viewBox="0 0 600 200">)",
            R"( <text id="second_marker" x="20" y="40" style="font-size:22px">SECOND-SCHEME {{val.T1}}</text>)",
            R"(</svg>)",
        });

    // The chart pages of the client, served as user pages of the project.
    core::TStore& st = core::Store();
    for (const char* page : {"chart.html", "chart_chg.html"}) {
        st.User_schemes.resize(st.User_scheme_count + 2);
        st.User_schemes[++st.User_scheme_count].Name_sh = page;
    }

    AddUser("oper", "pass1", "Оператор", true, {});
    AddUser("viewer", "pass2", "Наблюдатель", false, {"second.html"});

    ps.Main_web_enabled = true;
    ps.Main_web_port = webPort;
    ps.Diag_web_enabled = false;
    ps.Archive_enabled = true;
    ps.File_history_unit = 0;  // seconds
    ps.File_history_period = 1;
    core::TStore& s = core::Store();
    core::Tdatabase_connection_zeos db;
    db.Protocol = "sqlite-3";
    db.Database = "archive.db";
    s.Archive_dbs = {db};
    s.Archive_db_count = 1;
    s.Retro.resize(2);
    s.Retro[1].Interval_arch = 1;
    s.Retro[1].type_arch = 2;
    s.Retro[1].Time_storage_last = 1;
    s.Retro_count = 1;
    // Every kind of the recent-alarm ring pops up and stays until closed.
    for (int i = 1; i <= 6; ++i) ps.History_alarm_classes[i] = {0, true};

    core::Project_writer_role = core::TProjectWriterRole::Configurator;
    return core::WriteProjectFileAt(home / "main.gpr", false);
}

bool WriteModbusCfg(const std::filesystem::path& home, int modbusPort) {
    modbus::TModbusTables& t = modbus::MB();
    t.Reset();
    t.MBtimout = 500;
    t.povtornZapros = 0;
    t.Kol_ModBus_dev = 1;
    modbus::TModBus_dev& dev = t.ModBus_dev[1];
    dev.Name = kDevice;
    dev.RTU_TCP = modbus::kModbusTcp;
    dev.IP_adress = "127.0.0.1";
    dev.PortTCP = modbusPort;
    dev.AdressOfUstr = 1;
    dev.Timeout_Vosstan_Svyaz = 1;
    AddGroup(dev, 4, {{"T1", 1, 0.1}, {"Setp1", 2, 1}});
    AddGroup(dev, 0, {{"Pump1", 1, 1}, {"Valve1", 2, 1}});
    std::string error;
    if (!modbus::Save_Modbus_cfg(home / "Modbus.cfg", t, &error)) {
        std::fprintf(stderr, "web_client_fixture: Modbus.cfg: %s\n", error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: web_client_fixture HOME WEB_PORT MODBUS_PORT\n");
        return 2;
    }
    const std::filesystem::path home = argv[1];
    try {
        return WriteProject(home, std::stoi(argv[2])) && WriteModbusCfg(home, std::stoi(argv[3])) ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_client_fixture: %s\n", e.what());
        return 1;
    }
}
