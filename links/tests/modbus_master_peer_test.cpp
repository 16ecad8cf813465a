// The server's Modbus master end to end, in process: the libmodbus test server polled over
// Modbus TCP, results handed to a main loop, tag values in the store, commands written back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/service/server_ini.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "core/values/value_consumers.h"
#include "links/modbus_master.h"
#include "platform/home.h"
#include "platform/mainloop.h"
#include "tests/e2e/register_tag_case.h"
#include "tests/peers/modbus_peer.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/pty.h"
#include "tests/peers/wait.h"

namespace tarvik::links {
namespace {

using e2e::k16O;
using e2e::kFloat32;
using e2e::kInt16;
using e2e::kInt32;
using e2e::kUint32;
using e2e::TTagCase;
using modbus::kCoils;
using modbus::kDiscreteInputs;
using modbus::kHoldingBits;
using modbus::kHoldingRegisters;
using modbus::kInputRegisters;

// Holding register k (1-based) of the test server holds (k - 1) * 7 + 1: 1, 8, 15, 22, 29, ...
// A tag without a text is not checked on reading.
// clang-format off
const TTagCase kTags[] = {
    {.name = "u16", .kind = kHoldingRegisters, .reg = 2, .text = "8"},
    {.name = "i16", .kind = kHoldingRegisters, .reg = 3, .type = kInt16, .text = "15"},
    {.name = "u32lo", .kind = kHoldingRegisters, .reg = 1, .type = kUint32, .order = 1, .text = "524289"},  // 8 * 65536 + 1
    {.name = "u32hi", .kind = kHoldingRegisters, .reg = 1, .type = kUint32, .order = 2, .text = "65544"},   // 1 * 65536 + 8
    {.name = "i32", .kind = kHoldingRegisters, .reg = 2, .type = kInt32, .order = 2, .text = "524303"},     // 8 * 65536 + 15
    {.name = "o16", .kind = kHoldingRegisters, .reg = 1, .type = k16O, .text = "-32767"},
    {.name = "scaled", .kind = kHoldingRegisters, .reg = 2, .factor = 2, .offset = 0.5, .text = "16.5"},
    {.name = "zero_factor", .kind = kHoldingRegisters, .reg = 2, .factor = 0, .offset = 1, .text = "9"},
    {.name = "beyond", .kind = kHoldingRegisters, .reg = 11, .text = "??"},  // one past the request: not in the answer
    {.name = "in1", .kind = kInputRegisters, .reg = 1, .text = "1000"},
    {.name = "coil1", .kind = kCoils, .reg = 1, .text = "1"},
    {.name = "coil2", .kind = kCoils, .reg = 2, .text = "0"},
    {.name = "coil1inv", .kind = kCoils, .reg = 1, .invers = 2, .text = "0"},
    {.name = "coil199", .kind = kCoils, .reg = 199, .text = "1"},  // a group of 200 coils: beyond 128 values
    {.name = "di2", .kind = kDiscreteInputs, .reg = 2, .text = "1"},
    {.name = "bit16", .kind = kHoldingBits, .reg = 3, .bit = 16, .text = "1"},  // 15 = 0x000F
    {.name = "bit12", .kind = kHoldingBits, .reg = 3, .bit = 12, .text = "0"},
    {.name = "bit1", .kind = kHoldingBits, .reg = 3, .bit = 1, .text = "0"},
    // Written by the test.
    {.name = "float", .kind = kHoldingRegisters, .reg = 5, .type = kFloat32, .order = 2},
    {.name = "int32", .kind = kHoldingRegisters, .reg = 7, .type = kInt32, .order = 1},
};
// clang-format on

class ModbusMasterPeerTest : public ::testing::Test {
  protected:
    ModbusMasterPeerTest() {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_mbpeer_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ResetValueConsumers();
        modbus::MB().Reset();
        server_ = std::make_unique<peers::TModbusPeer>(peers::TModbusPeerOptions{});
        port_ = server_->Port();
        rtuServer_ = std::make_unique<peers::TModbusPeer>(
            peers::TModbusPeerOptions{.tcpPorts = 0, .rtuDevice = link_.PathB()});
        rtuReady_ = rtuServer_->Running();
        loopThread_ = std::thread([this] { loop_.Run(); });
    }
    ~ModbusMasterPeerTest() override {
        master_.reset();
        loop_.Stop();
        loopThread_.join();
        modbus::MB().Reset();
        core::Store().Reset();
        core::Save_Obmen_v_File = false;
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }

    // One device with a group per kind, a tag of the store for each register tag and an alarm tag.
    void Configure() {
        modbus::TModbusTables& t = modbus::MB();
        t.Kol_ModBus_dev = 1;
        t.MBtimout = 60;
        t.povtornZapros = 0;
        modbus::TModBus_dev& dev = t.ModBus_dev[1];
        dev.Name = "PLC";
        dev.RTU_TCP = modbus::kModbusTcp;
        dev.IP_adress = "127.0.0.1";
        dev.PortTCP = port_;
        dev.AdressOfUstr = peers::kModbusTestSlave;
        dev.Timeout_Vosstan_Svyaz = 1;
        const int kinds[] = {kHoldingRegisters, kInputRegisters, kCoils, kDiscreteInputs, kHoldingBits};
        dev.Kol_Groups_REG_MB = 5;
        dev.Group_of_REG.resize(7);
        dev.Takt_Oprosa.resize(7);
        for (int g = 1; g <= 5; ++g) {
            auto& group = dev.Group_of_REG[g];
            group.Type_OF_REG = kinds[g - 1];
            group.NachReg_Xxxx = 1;
            group.DlinaZaprosa_Xxxx = group.Type_OF_REG == kCoils ? 200 : 10;
            e2e::AddRegisterTags(group, kTags);
        }
        for (const TTagCase& c : kTags) AddTag(c.name);
        AddTag("Alarm");

        // A second path: Modbus RTU on a pseudo-terminal, polled by a thread of its own.
        t.Kol_ModBus_dev = 2;
        modbus::TModBus_dev& rtu = t.ModBus_dev[2];
        rtu.Name = "RTU";
        rtu.Port = link_.PathA();
        rtu.skorost = 9600;
        rtu.EON = "N";
        rtu.KolBit = 8;
        rtu.OneOrTwo = 1;
        rtu.AdressOfUstr = peers::kModbusTestSlave;
        rtu.Kol_Groups_REG_MB = 1;
        rtu.Group_of_REG.resize(3);
        rtu.Takt_Oprosa.resize(3);
        auto& group = rtu.Group_of_REG[1];
        group.Type_OF_REG = kHoldingRegisters;
        group.NachReg_Xxxx = 1;
        group.DlinaZaprosa_Xxxx = 4;
        group.Kol_TagS = 1;
        group.TagS[1].Name_Tag = "r4";
        group.TagS[1].Nomer_Regist = 4;
        group.TagS[1].Mnogitel = 1;
        AddTag("r4", "RTU");
        AddTag("Alarm", "RTU");
    }
    static void AddTag(const std::string& topic, const std::string& device = "PLC") {
        core::TStore& s = core::Store();
        core::Tx2& t = s.Tags[++s.Total];
        t.perem = device + "." + topic;
        t.slot = core::kSlotModbus;
        t.AppName = device;
        t.TopicName = topic;
    }
    static std::string Text(const std::string& topic, const std::string& device = "PLC") {
        const auto n = core::FindTagNomer(device + "." + topic);
        return n > 0 ? core::Store().Tags[n].GetText() : "<no tag>";
    }
    // Waits (bounded, generous) until `done` holds.
    static bool WaitFor(const std::function<bool()>& done) { return peers::WaitUntil(done); }
    void Start() {
        master_ = std::make_unique<TServerModbusMaster>(loop_);
        master_->BindModbusRegistersToTags();
        std::string errors;
        master_->Start_Polling(errors);
        EXPECT_EQ(errors, "");
        // The write timer of the service.
        writeTimer_ = std::thread([this] {
            while (!stopTimer_) {
                loop_.Post([this] {
                    if (master_) master_->ApplyModbusSettings();
                });
                std::this_thread::sleep_for(std::chrono::milliseconds(70));
            }
        });
    }
    void StopTimer() {
        stopTimer_ = true;
        if (writeTimer_.joinable()) writeTimer_.join();
    }

    std::filesystem::path home_;
    std::unique_ptr<peers::TModbusPeer> server_;
    int port_ = 0;
    peers::TPtyLink link_;
    std::unique_ptr<peers::TModbusPeer> rtuServer_;
    bool rtuReady_ = false;
    plat::TMainLoop loop_;
    std::thread loopThread_;
    std::unique_ptr<TServerModbusMaster> master_;
    std::thread writeTimer_;
    std::atomic<bool> stopTimer_{false};
};

TEST_F(ModbusMasterPeerTest, PollsWritesAndMarksALostDevice) {
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(rtuReady_);
    Configure();
    core::Save_Obmen_v_File = true;  // the exchange log switch of cnf.ini
    Start();
    EXPECT_EQ(master_->Polling().Kol_Opros_threads(), 2);
    const bool all = WaitFor([] {
        for (const TTagCase& c : kTags)
            if (*c.text && Text(c.name) != c.text) return false;
        return Text("Alarm") == "0" && Text("r4", "RTU") == "22" && Text("Alarm", "RTU") == "0";
    });
    EXPECT_EQ(Text("r4", "RTU"), "22");
    EXPECT_EQ(Text("Alarm", "RTU"), "0");
    for (const TTagCase& c : kTags)
        if (*c.text) {
            EXPECT_EQ(Text(c.name), c.text) << c.name;
        }
    EXPECT_TRUE(all);
    EXPECT_EQ(Text("Alarm"), "0");

    // Commands: a FLOAT32 (high word first), an INT32 (low word first) and one bit of a register;
    // each is read back in the order the tag reads it, and the bit command leaves the others.
    auto command = [&](const char* topic, const char* value) {
        loop_.Post([this, topic = std::string(topic), value = std::string(value)] {
            master_->WriteModbusTag(core::FindTagNomer("PLC." + topic), value);
        });
    };
    command("float", "1.5");
    command("int32", "-100000");
    command("bit1", "1");
    EXPECT_TRUE(WaitFor([] {
        return Text("float") == "1.5" && Text("int32") == "-100000" && Text("bit1") == "1";
    }));
    EXPECT_EQ(Text("float"), "1.5");
    EXPECT_EQ(Text("int32"), "-100000");
    EXPECT_EQ(Text("bit1"), "1");
    EXPECT_EQ(Text("bit16"), "1");
    EXPECT_EQ(Text("bit12"), "0");
    EXPECT_EQ(Text("i16"), "-32753");  // register 3: 0x000F became 0x800F, its other bits kept

    // The peer goes: the alarm tag rises, the tags turn bad.
    server_->Stop();
    EXPECT_TRUE(WaitFor([] { return Text("Alarm") == "1" && Text("u16") == "??"; }));
    EXPECT_EQ(Text("Alarm"), "1");
    EXPECT_EQ(Text("u16"), "??");

    EXPECT_EQ(Text("r4", "RTU"), "22");  // the other path goes on

    StopTimer();
    master_->Stop_Polling();
    EXPECT_EQ(master_->Polling().Kol_Opros_threads(), 0);

    // Exchange logging: each thread's requests and answers in its own file.
    for (const char* file : {"Thread1.txt", "Thread2.txt"}) {
        std::ifstream in(home_ / file);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("Start Thread"), std::string::npos) << file;
        EXPECT_NE(text.find(" -> "), std::string::npos) << file;
        EXPECT_NE(text.find("11 03 00 00 00 "), std::string::npos) << file;  // a read of register 1
        EXPECT_NE(text.find(" <- 11 03 "), std::string::npos) << file;
    }
}

// Two quick commands to bits of one register while a read that began before them is still
// being handed over: the second builds on the first, so both bits end set on the device.
TEST_F(ModbusMasterPeerTest, TwoQuickBitCommandsWithAReadInFlightKeepBothBits) {
    ASSERT_GT(port_, 0);
    Configure();
    // After the first cycle only the bit register is read, so the read held back is one of it.
    for (int g = 1; g <= 4; ++g) modbus::MB().ModBus_dev[1].Takt_Oprosa[g] = 60000;
    Start();
    ASSERT_TRUE(WaitFor([] { return Text("bit16") == "1" && Text("bit1") == "0"; }));
    // The first command runs while the main loop holds the poll thread's next read result back;
    // that result, with bit 1 still clear, is stored after it, and the second command after that.
    loop_.Post([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        master_->WriteModbusTag(core::FindTagNomer("PLC.bit1"), "1");
        loop_.Post([this] { master_->WriteModbusTag(core::FindTagNomer("PLC.bit12"), "1"); });
    });
    EXPECT_TRUE(WaitFor([] { return Text("bit1") == "1" && Text("bit12") == "1"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // later reads keep both
    EXPECT_EQ(Text("bit1"), "1");
    EXPECT_EQ(Text("bit12"), "1");
    EXPECT_EQ(Text("bit16"), "1");
    StopTimer();
    master_->Stop_Polling();
}

}  // namespace
}  // namespace tarvik::links
