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

#include "core/store.h"
#include "core/tx2.h"
#include "core/value_consumers.h"
#include "links/modbus_master.h"
#include "platform/home.h"
#include "platform/mainloop.h"
#include "tests/peers/modbus_test_data.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/pty.h"

namespace tarvik::links {
namespace {

using modbus::TTAG_REG;

// Holding register k (1-based) of the test server holds (k - 1) * 7 + 1: 1, 8, 15, 22, 29, ...
struct TagCase {
    const char* name;
    int kind;  // group kind
    int reg;
    int type = 0, order = 0, bit = 0, invers = 0;
    double factor = 1, offset = 0;
    const char* expected = "";
};

const TagCase kTags[] = {
    {"u16", 4, 2, 0, 0, 0, 0, 1, 0, "8"},
    {"i16", 4, 3, 1, 0, 0, 0, 1, 0, "15"},
    {"u32lo", 4, 1, 2, 1, 0, 0, 1, 0, "524289"},  // 8 * 65536 + 1
    {"u32hi", 4, 1, 2, 2, 0, 0, 1, 0, "65544"},   // 1 * 65536 + 8
    {"i32", 4, 2, 3, 2, 0, 0, 1, 0, "524303"},    // 8 * 65536 + 15
    {"o16", 4, 1, 4, 0, 0, 0, 1, 0, "-32767"},
    {"scaled", 4, 2, 0, 0, 0, 0, 2, 0.5, "16.5"},
    {"zero_factor", 4, 2, 0, 0, 0, 0, 0, 1, "9"},
    {"beyond", 4, 11, 0, 0, 0, 0, 1, 0, "??"},  // one past the request: not in the answer
    {"in1", 3, 1, 0, 0, 0, 0, 1, 0, "1000"},
    {"coil1", 0, 1, 0, 0, 0, 0, 1, 0, "1"},
    {"coil2", 0, 2, 0, 0, 0, 0, 1, 0, "0"},
    {"coil1inv", 0, 1, 0, 0, 0, 2, 1, 0, "0"},
    {"coil199", 0, 199, 0, 0, 0, 0, 1, 0, "1"},  // a group of 200 coils: beyond 128 values
    {"di2", 1, 2, 0, 0, 0, 0, 1, 0, "1"},
    {"bit16", 5, 3, 0, 0, 16, 0, 1, 0, "1"},  // 15 = 0x000F
    {"bit12", 5, 3, 0, 0, 12, 0, 1, 0, "0"},
    {"bit1", 5, 3, 0, 0, 1, 0, 1, 0, "0"},
    // Written by the test.
    {"float", 4, 5, 5, 2, 0, 0, 1, 0, ""},
    {"int32", 4, 7, 3, 1, 0, 0, 1, 0, ""},
};

class ModbusMasterPeerTest : public ::testing::Test {
  protected:
    ModbusMasterPeerTest() {
        home_ = std::filesystem::temp_directory_path() / ("tarvik_mbpeer_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        plat::SetHomeDir(home_);
        core::Store().Reset();
        core::ResetValueConsumers();
        modbus::MB().Reset();
        server_ = std::make_unique<peers::TPeerProcess>(peers::ModbusTestServerPath(), std::vector<std::string>{"--tcp"});
        const std::string line = server_->ReadLine(5000);
        port_ = line.rfind("PORT ", 0) == 0 ? std::stoi(line.substr(5)) : 0;
        rtuServer_ = std::make_unique<peers::TPeerProcess>(peers::ModbusTestServerPath(),
                                                           std::vector<std::string>{"--rtu", link_.PathB(), "9600"});
        rtuReady_ = rtuServer_->ReadLine(5000) == "READY";
        loopThread_ = std::thread([this] { loop_.Run(); });
    }
    ~ModbusMasterPeerTest() override {
        master_.reset();
        loop_.Stop();
        loopThread_.join();
        modbus::MB().Reset();
        core::Store().Reset();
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
        const int kinds[] = {4, 3, 0, 1, 5};
        dev.Kol_Groups_REG_MB = 5;
        dev.Group_of_REG.resize(7);
        dev.Takt_Oprosa.resize(7);
        for (int g = 1; g <= 5; ++g) {
            auto& group = dev.Group_of_REG[g];
            group.Type_OF_REG = kinds[g - 1];
            group.NachReg_Xxxx = 1;
            group.DlinaZaprosa_Xxxx = group.Type_OF_REG == 0 ? 200 : 10;
            for (const TagCase& c : kTags) {
                if (c.kind != group.Type_OF_REG) continue;
                TTAG_REG& r = group.TagS[++group.Kol_TagS];
                r.Name_Tag = c.name;
                r.Nomer_Regist = c.reg;
                r.Type_4xxx = c.type;
                r.Rasp_WORDS_r = c.order;
                r.Nomer_bita = static_cast<std::uint8_t>(c.bit);
                r.Invers = c.invers;
                r.Mnogitel = c.factor;
                r.Smeshenie = c.offset;
            }
        }
        for (const TagCase& c : kTags) AddTag(c.name);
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
        group.Type_OF_REG = 4;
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
    // Waits (at most 10 s) until every tag shows its text.
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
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
    std::unique_ptr<peers::TPeerProcess> server_;
    int port_ = 0;
    peers::TPtyLink link_;
    std::unique_ptr<peers::TPeerProcess> rtuServer_;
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
    modbus::MB().Save_Obmen_v_File = true;
    Start();
    EXPECT_EQ(master_->Polling().Kol_Opros_threads(), 2);
    const bool all = WaitFor([] {
        for (const TagCase& c : kTags)
            if (*c.expected && Text(c.name) != c.expected) return false;
        return Text("Alarm") == "0" && Text("r4", "RTU") == "22" && Text("Alarm", "RTU") == "0";
    });
    EXPECT_EQ(Text("r4", "RTU"), "22");
    EXPECT_EQ(Text("Alarm", "RTU"), "0");
    for (const TagCase& c : kTags)
        if (*c.expected) {
            EXPECT_EQ(Text(c.name), c.expected) << c.name;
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
