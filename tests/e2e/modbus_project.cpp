/*
 * Turns a list of device descriptions into the files a test server starts from, and into the
 * register values its Modbus peer must hold. WriteHome saves the Modbus tables first, then fills
 * the process-wide tag store and settings, writes the project from them and empties both. The two
 * files meet through names, so a register tag needs a store tag with the same device and topic.
 * Devices, groups and tags are numbered from 1.
 */
#include "tests/e2e/modbus_project.h"

#include <fstream>
#include <memory>
#include <stdexcept>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "modbus/modbus_cfg.h"
#include "modbus/model.h"

namespace tarvik::e2e {
namespace {

// The group of each kind: one request from `start` over `length` registers or coils.
struct TGroupEntry {
    int kind;
    int start;
    int length;
};

// The bits have a range of their own, 101 and 102, clear of the holding group's 1 to 40.
constexpr TGroupEntry kGroups[] = {
    {modbus::kHoldingRegisters, 1, 40}, {modbus::kInputRegisters, 1, 10}, {modbus::kCoils, 1, 16},
    {modbus::kDiscreteInputs, 1, 16},   {modbus::kHoldingBits, 101, 2},
};

// Bits of holding registers live in the holding table, so kHoldingBits falls to the default
// together with kHoldingRegisters.
peers::TModbusTable TableOfKind(int kind) {
    switch (kind) {
        case modbus::kCoils:
            return peers::TModbusTable::Coil;
        case modbus::kDiscreteInputs:
            return peers::TModbusTable::DiscreteInput;
        case modbus::kInputRegisters:
            return peers::TModbusTable::InputRegister;
        default:
            return peers::TModbusTable::Holding;
    }
}

void AddDevice(modbus::TModbusTables& t, const TDeviceEntry& device, const THomeLayout& home) {
    modbus::TModBus_dev& dev = t.ModBus_dev.at(static_cast<std::size_t>(++t.Kol_ModBus_dev));
    dev.Name = device.name;
    dev.RTU_TCP = device.protocol;
    dev.Port = device.protocol == modbus::kModbusRtu ? device.serial : "";
    dev.IP_adress = device.protocol == modbus::kModbusRtu ? "" : "127.0.0.1";
    dev.PortTCP = device.tcpPort;
    dev.skorost = 9600;
    dev.EON = "N";
    dev.KolBit = 8;
    dev.OneOrTwo = 1;
    dev.AdressOfUstr = device.slave;
    dev.Timeout_Vosstan_Svyaz = home.reconnectSeconds;
    // Five kinds give 7 slots, 0 to 6; groups are stored from slot 1, so they reach slot 5 at
    // most.
    dev.Group_of_REG.resize(std::size(kGroups) + 2);
    dev.Takt_Oprosa.resize(std::size(kGroups) + 2);
    for (const TGroupEntry& g : kGroups) {
        modbus::TREG_MB group;
        group.Name = "g" + std::to_string(g.kind);
        group.Type_OF_REG = g.kind;
        group.NachReg_Xxxx = g.start;
        group.DlinaZaprosa_Xxxx = g.length;
        AddRegisterTags(group, device.tags);
        if (group.Kol_TagS == 0) continue;  // a group without tags would only cost a request
        const int j = ++dev.Kol_Groups_REG_MB;
        dev.Group_of_REG[static_cast<std::size_t>(j)] = std::move(group);
        dev.Takt_Oprosa[static_cast<std::size_t>(j)] = 1;
    }
}

core::Tx2& AddTag(const std::string& device, const std::string& topic) {
    core::TStore& store = core::Store();
    core::Tx2& tag = store.Tags[++store.Total];
    tag.perem = TagName(device, topic);
    tag.slot = core::kSlotModbus;
    tag.AppName = device;
    tag.TopicName = topic;
    tag.Text = "???";
    return tag;
}

}  // namespace

void WriteHome(const std::filesystem::path& home, const THomeLayout& layout) {
    std::filesystem::create_directories(home);

    auto tables = std::make_unique<modbus::TModbusTables>();
    tables->MBtimout = layout.answerTimeoutMs;
    for (const TDeviceEntry& d : layout.devices) AddDevice(*tables, d, layout);
    std::string error;
    // Saved before the store is touched, so a failure here leaves the tags and settings as they
    // were.
    if (!modbus::Save_Modbus_cfg(home / "Modbus.cfg", *tables, &error)) throw std::runtime_error(error);

    core::Store().Reset();
    core::ProjectSettings().Reset();
    for (const TDeviceEntry& d : layout.devices) {
        for (const TTagCase& c : d.tags) AddTag(d.name, c.name);
        AddTag(d.name, "Alarm");
    }
    core::ProjectSettings().Main_web_enabled = true;
    core::ProjectSettings().Main_web_port = layout.webPort;
    const bool written = core::WriteProjectFileAt(home / "main.gpr", false);
    // Emptied before the result is checked, so a failed write leaves nothing behind either.
    core::Store().Reset();
    core::ProjectSettings().Reset();
    if (!written) throw std::runtime_error("main.gpr not written");

    std::ofstream(home / "cnf.ini", std::ios::binary)
        << "[Save_Obmen_v_File]\r\nSave_Obmen_v_File=" << (layout.exchangeLog ? 1 : 0) << "\r\n";
}

// Tags count registers from 1, the image from 0: a tag at 101 with two words fills addresses 100
// and 101. Tags sharing a register each add their own entry.
std::vector<peers::TModbusWord> ImageOf(std::span<const TTagCase> tags) {
    std::vector<peers::TModbusWord> image;
    for (const TTagCase& c : tags)
        for (std::size_t i = 0; i < c.words.size(); ++i)
            image.push_back({TableOfKind(c.kind), c.reg - 1 + static_cast<int>(i), c.words[i]});
    return image;
}

}  // namespace tarvik::e2e
