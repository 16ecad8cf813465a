// Register words of write requests, and the start of polling: tag numbers and the placing of
// devices on poll threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modbus/polling.h"
#include "modbus/writes.h"

namespace tarvik::modbus {
namespace {

TEST(WriteRegisters, FormatsAndWordOrders) {
    struct Case {
        int format, order;
        double value;
        std::vector<int> expected;  // empty: not written
    };
    // 70000 is 0x00011170, so its words are 0x0001 and 0x1170, and order 2 puts the high one
    // first. Format 4 shifts by 32768: -32768 becomes 0, 0 becomes 0x8000, and 32768 is already
    // too large. 1.5 as a 32-bit float is 0x3FC00000.
    const Case cases[] = {
        {0, 0, 65535, {0xFFFF}},
        {0, 0, 65536, {}},
        {0, 0, -1, {}},
        {1, 0, -1, {0xFFFF}},
        {2, 2, 70000, {0x0001, 0x1170}},
        {2, 1, 70000, {0x1170, 0x0001}},
        {2, 0, -70000, {0x1170, 0x0001}},  // the magnitude
        {3, 2, -2, {0xFFFF, 0xFFFE}},
        {4, 0, -32768, {0x0000}},
        {4, 0, 0, {0x8000}},
        {4, 0, 32768, {}},
        {5, 2, 1.5, {0x3FC0, 0x0000}},
        {5, 1, 1.5, {0x0000, 0x3FC0}},
        {0, 0, 2.5, {2}},  // halves to the even neighbour
        {3, 2, 3e9, {}},   // beyond the signed 32-bit range
        {9, 0, 1, {}},
    };
    for (const Case& c : cases) {
        const auto words = EncodeWriteRegisters(c.format, c.order, c.value);
        // An empty list stands for nullopt, so the result is only tested for being absent.
        if (c.expected.empty()) {
            EXPECT_FALSE(words) << c.format << " " << c.value;
        } else {
            // ASSERT and not EXPECT, because the next line dereferences the result.
            ASSERT_TRUE(words) << c.format << " " << c.value;
            EXPECT_EQ(*words, c.expected) << c.format << " " << c.value;
        }
    }
}

// Builds a device with the fields that decide its poll thread: serial port, or IP address and TCP
// port.
TModBus_dev Device(const std::string& port, int rtuTcp, const std::string& ip, int portTcp, int groups = 0) {
    TModBus_dev d;
    d.Name = port + ip + std::to_string(portTcp);
    d.Port = port;
    d.RTU_TCP = rtuTcp;
    d.IP_adress = ip;
    d.PortTCP = portTcp;
    d.Kol_Groups_REG_MB = groups;
    // Groups count from 1, so the last one needs an index equal to `groups`; one more element is
    // left after it.
    d.Group_of_REG.resize(groups + 2);
    d.Takt_Oprosa.resize(groups + 2);
    return d;
}

// Each device takes two numbers, the second for its alarm, and each group takes one before its
// tags. Device 1 has 100 and 101, its groups start at 102 and 105, and their tags are 103..104 and
// 106..108. Device 2 goes on with 109 and 110, its group with 111 and the tag with 112.
TEST(StartPolling, NumbersTags) {
    TModbusTables t;
    t.Kol_ModBus_dev = 2;
    t.ModBus_dev[1] = Device("a", 0, "", 0, 2);
    t.ModBus_dev[1].Group_of_REG[1].Kol_TagS = 2;
    t.ModBus_dev[1].Group_of_REG[2].Kol_TagS = 3;
    t.ModBus_dev[2] = Device("b", 0, "", 0, 1);
    t.ModBus_dev[2].Group_of_REG[1].Kol_TagS = 1;
    NumberTags(t);
    EXPECT_EQ(t.ModBus_dev[1].Poz_Alarm, 101);
    EXPECT_EQ(t.ModBus_dev[1].Group_of_REG[1].Nachal_NOMER_REG, 103);
    EXPECT_EQ(t.ModBus_dev[1].Group_of_REG[1].Konec_NOMER_REG, 104);
    EXPECT_EQ(t.ModBus_dev[1].Group_of_REG[2].Nachal_NOMER_REG, 106);
    EXPECT_EQ(t.ModBus_dev[1].Group_of_REG[2].Konec_NOMER_REG, 108);
    EXPECT_EQ(t.ModBus_dev[2].Poz_Alarm, 110);
    EXPECT_EQ(t.ModBus_dev[2].Group_of_REG[1].TagS[1].Nomer_IN_Values, 112);
    // 107 lies within 106..108, the tags of group 2.
    EXPECT_EQ(t.Sootv_Tag_REG[107].Nomer_Group, 2);
}

TEST(StartPolling, NumbersBeyond15000GrowTheTables) {
    TModbusTables t;
    t.Kol_ModBus_dev = kMaxDevices;
    for (int i = 1; i <= kMaxDevices; ++i) {
        t.ModBus_dev[i] = Device("", 0, "", 0, 1);
        t.ModBus_dev[i].Group_of_REG[1].Kol_TagS = kMaxTagsInGroup;
    }
    NumberTags(t);
    // Numbering starts at 100, and each device here uses two numbers for itself, one for its group
    // and one for each tag.
    const int last = 99 + kMaxDevices * (2 + 1 + kMaxTagsInGroup);
    EXPECT_EQ(t.ModBus_dev[kMaxDevices].Group_of_REG[1].TagS[kMaxTagsInGroup].Nomer_IN_Values, last);
    // Checked with ASSERT because the next line indexes the table with `last`.
    ASSERT_GT(static_cast<int>(t.Sootv_Tag_REG.size()), last);
    EXPECT_EQ(t.Sootv_Tag_REG[last].Nomer_dev, kMaxDevices);
    // The two tables are indexed by the same tag numbers and have to grow together.
    EXPECT_EQ(t.Indent.size(), t.Sootv_Tag_REG.size());
}

TEST(StartPolling, StopDropsTheCurrentWriteAndTheQueue) {
    TModbusTables t;
    t.Kol_ModBus_dev = 1;
    t.ModBus_dev[1] = Device("/nonexistent/tty1", 0, "", 0);
    TPolling polling(t);
    std::string errors;
    polling.Start_Polling(errors, {});
    TBuferWrite w;
    w.Nomer_dev_WRITE = 99;  // no thread serves it
    ASSERT_TRUE(t.Writes.Put(w));
    // Put twice, so that one write can be the current one while another waits behind it.
    ASSERT_TRUE(t.Writes.Put(w));
    polling.Stop_Polling();
    // A slot device of 0 means that no write is current.
    EXPECT_EQ(t.Writes.SlotDevice(), 0);
    EXPECT_EQ(t.Writes.Kol_BuferWrite(), 0);
}

// Paths: serial ports that do not exist and TCP ports on loopback where nothing listens, so the
// threads start, fail their requests and stop.
TEST(StartPolling, PlacesDevicesOnPathsAndLeavesOutWhatDoesNotFit) {
    TModbusTables t;
    // Devices on the same path share a thread, and threads are numbered by the first device on
    // each path: 1 and 3 go to thread 1, 2 to thread 2, 4 and 5 to thread 3, 6 to thread 4. The
    // same IP address with another TCP port is another path.
    const std::vector<TModBus_dev> devices = {
        Device("/nonexistent/tty1", 0, "", 0), Device("/nonexistent/tty2", 0, "", 0), Device("/nonexistent/tty1", 0, "", 0),
        Device("", 1, "127.0.0.1", 1), Device("", 1, "127.0.0.1", 1), Device("", 1, "127.0.0.1", 2),
    };
    t.Kol_ModBus_dev = static_cast<int>(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        t.ModBus_dev[i + 1] = devices[i];
        // The last digit is the device number, which shows below whose phone reached which place.
        t.NomerTelefona_dev[i + 1].NomerTelefona = "+7900" + std::to_string(i + 1);
    }
    TPolling polling(t);
    std::string errors;
    polling.Start_Polling(errors, {});
    ASSERT_EQ(polling.Kol_Opros_threads(), 4);
    EXPECT_EQ(polling.Thread(1).Kol_Devices_In_Thread, 2);
    EXPECT_EQ(polling.Thread(2).Kol_Devices_In_Thread, 1);
    EXPECT_EQ(polling.Thread(3).Kol_Devices_In_Thread, 2);
    EXPECT_EQ(polling.Thread(3).Port_Name, "127.0.0.1:1");
    EXPECT_EQ(polling.Thread(4).Port_Name, "127.0.0.1:2");
    // NomerPC leads back from the place in the thread to the device's number in the table.
    EXPECT_EQ(polling.Thread(3).ModBus_dev_Thread[2].NomerPC, 5);
    // Each device's phone goes with it.
    EXPECT_EQ(polling.Thread(1).NomerTelefona_Thread[2].NomerTelefona, "+79003");
    EXPECT_EQ(polling.Thread(3).NomerTelefona_Thread[1].NomerTelefona, "+79004");
    EXPECT_EQ(polling.Thread(3).NomerTelefona_Thread[2].NomerTelefona, "+79005");
    polling.Stop_Polling();
    EXPECT_EQ(polling.Kol_Opros_threads(), 0);
}

TEST(StartPolling, TwentySixthDeviceIsLeftOutAndFortyThreadsRestart) {
    TModbusTables t;
    t.Kol_ModBus_dev = 26 + 39;
    // All 26 share one path, and a thread holds 25 devices. The last gets no second thread on that
    // path. The other 39 have a port each, which makes 40 threads.
    for (int i = 1; i <= 26; ++i) t.ModBus_dev[i] = Device("", 1, "127.0.0.1", 1);
    for (int i = 27; i <= t.Kol_ModBus_dev; ++i) t.ModBus_dev[i] = Device("", 1, "127.0.0.1", 100 + i);
    TPolling polling(t);
    std::string errors;
    for (int run = 0; run < 2; ++run) {  // a restart waits for the threads of the first run
        polling.Start_Polling(errors, {});
        EXPECT_EQ(polling.Kol_Opros_threads(), 40);
        EXPECT_EQ(polling.Thread(1).Kol_Devices_In_Thread, 25);
        // Still one entry after the second run: the list is made anew at each start, not added to.
        EXPECT_EQ(polling.NotPlaced(), std::vector<std::int32_t>{26});
    }
    polling.Stop_Polling();
    EXPECT_EQ(polling.Kol_Opros_threads(), 0);
}

}  // namespace
}  // namespace tarvik::modbus
