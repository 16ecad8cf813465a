// The poll thread over a scripted line: repeats and back-off of a silent device, the write
// request served between cycles, the extras of relays, and its devices grouped by phone number.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "modbus/frames.h"
#include "modbus/poll_thread.h"
#include "modbus/tests/test_helpers.h"
#include "platform/rtl/datetime.h"

namespace tarvik::modbus {
namespace {

// Records every frame sent; answers with what `answer` gives for it.
class TScriptedLine final : public TMbLine {
  public:
    explicit TScriptedLine(std::function<TBytes(const TBytes&)> answer, bool opens = true)
        : answer_(std::move(answer)), opens_(opens) {}
    bool Prepare(const TModBus_dev&) override { return opens_; }
    void Send(const TBytes& frame) override {
        std::lock_guard lock(mutex);
        sent.push_back(frame);
        last_ = frame;
    }
    TBytes Receive() override {
        TBytes answer = answer_(last_);
        settled_ = RtuAnswerComplete(last_, answer);
        return answer;
    }
    void Close() override {}

    static inline std::mutex mutex;
    static inline std::vector<TBytes> sent;

  private:
    std::function<TBytes(const TBytes&)> answer_;
    bool opens_;
    TBytes last_;
};

// Answers reads of holding registers with register k = k, and echoes writes.
TBytes Device17(const TBytes& request) {
    TBytes answer;
    if (request[1] == kReadHoldingRegisters) {
        const int first = (request[2] << 8 | request[3]) + 1, count = request[5];
        answer = {request[0], kReadHoldingRegisters, static_cast<std::uint8_t>(2 * count)};
        for (int k = first; k < first + count; ++k) {
            answer.push_back(static_cast<std::uint8_t>(k >> 8));
            answer.push_back(static_cast<std::uint8_t>(k & 0xFF));
        }
        return WithCrc(answer);
    }
    return request;  // the echo of a write
}

class PollThreadTest : public ::testing::Test {
  protected:
    PollThreadTest() {
        TScriptedLine::sent.clear();
        TModBus_dev dev = HoldingGroupDevice(17, 2);
        dev.Timeout_Vosstan_Svyaz = 3600;
        tables_.MBtimout = 10;
        tables_.Opros_is_Work = true;
        thread_.Tables = &tables_;
        thread_.Number_of_Thread = 1;
        thread_.AddDevice(dev, 7);
        thread_.Deliver = [this](std::vector<TGroupReadResult>&& visit) {
            std::lock_guard lock(mutex_);
            for (TGroupReadResult& r : visit) results_.push_back(std::move(r));
            return true;
        };
    }
    std::vector<TBytes> SentFrames() const {
        std::lock_guard lock(TScriptedLine::mutex);
        return TScriptedLine::sent;
    }
    std::vector<TGroupReadResult> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }
    void Stop() {
        thread_.Terminate();
        thread_.WaitFor();
    }
    std::size_t Sent() const {
        std::lock_guard lock(TScriptedLine::mutex);
        return TScriptedLine::sent.size();
    }

    TModbusTables tables_;
    TOpros_device thread_;
    std::mutex mutex_;
    std::vector<TGroupReadResult> results_;
};

TEST_F(PollThreadTest, SilentDeviceIsAskedThreeTimesThenLeftAloneWithOneFailedResult) {
    tables_.povtornZapros = 2;
    thread_.MakeLine = [] { return std::make_unique<TScriptedLine>([](const TBytes&) { return TBytes{}; }); };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return Sent() >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // cycles in back-off send nothing
    thread_.Terminate();
    thread_.WaitFor();
    EXPECT_EQ(Sent(), 3u);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].Tekush_Alarm);
    EXPECT_TRUE(results_[0].General_Alarm);
    EXPECT_EQ(results_[0].NomerPC, 7);
    EXPECT_EQ(results_[0].Kol_REG, 0);
}

TEST_F(PollThreadTest, GoodReadsAreHandedOverAndAWriteIsServedOnce) {
    tables_.povtornZapros = 0;
    thread_.MakeLine = [] {
        return std::make_unique<TScriptedLine>([](const TBytes& request) {
            TBytes answer;
            if (request[1] == kReadHoldingRegisters) {
                answer = {17, 3, 4, 0x12, 0x34, 0xAB, 0xCD};
            } else {
                answer.assign(request.begin(), request.end() - 2);  // the echo of a write
            }
            Add_CRC16(answer);
            return answer;
        });
    };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] {
        std::lock_guard lock(mutex_);
        return !results_.empty();
    }));
    TBuferWrite w;
    w.Nomer_dev_WRITE = 7;
    w.Type_REG_WRITE = kCoils;
    w.NOMER_REG_WRITE = 1;
    w.VALUE_TO_WRITE = 1;
    ASSERT_TRUE(tables_.Writes.Put(w));
    ASSERT_TRUE(WaitFor([this] { return tables_.Writes.SlotDevice() == 0; }));
    thread_.Terminate();
    thread_.WaitFor();

    std::lock_guard lock(mutex_);
    EXPECT_FALSE(results_[0].Tekush_Alarm);
    EXPECT_EQ(results_[0].Kol_REG, 2);
    EXPECT_EQ(results_[0].REG_TO_OPC[1], 0x1234);
    EXPECT_EQ(results_[0].REG_TO_OPC[2], 0xABCD);
    TBytes coil = {17, 5, 0, 0, 0xFF, 0};
    Add_CRC16(coil);
    int writes = 0;
    for (const TBytes& frame : TScriptedLine::sent) writes += frame == coil;
    EXPECT_EQ(writes, 1);
}

TEST_F(PollThreadTest, CyclesThatReadNothingKeepTheirPausesSoAPollDivisorStillSpacesTheReads) {
    thread_.ModBus_dev_Thread[1].Takt_Oprosa[1] = 10;  // read in cycles 1, 10, 20, ...
    thread_.MakeLine = [] { return std::make_unique<TScriptedLine>(Device17); };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return !Results().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a slower machine only reads less
    Stop();
    // Nine cycles without a read take at least 9 x 9 ms: at most a handful of reads in 0.5 s.
    EXPECT_LT(Results().size(), 10u);
}

TEST_F(PollThreadTest, ShortAnswerHandsOverTheValuesItCarriedOnly) {
    thread_.MakeLine = [] {
        return std::make_unique<TScriptedLine>([](const TBytes&) { return WithCrc({17, 3, 2, 0x12, 0x34}); });
    };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return !Results().empty(); }));
    Stop();
    const TGroupReadResult r = Results()[0];
    EXPECT_FALSE(r.Tekush_Alarm);
    EXPECT_EQ(r.Kol_REG, 1);
    EXPECT_EQ(r.REG_TO_OPC[1], 0x1234);
}

TEST_F(PollThreadTest, GroupThatCannotBeAskedForIsHandedOverAsNotSentAndTheDeviceStaysPolled) {
    TModBus_dev& dev = thread_.ModBus_dev_Thread[1];
    dev.Kol_Groups_REG_MB = 2;
    dev.Group_of_REG[2] = dev.Group_of_REG[1];
    dev.Group_of_REG[1].DlinaZaprosa_Xxxx = 300;  // the count does not fit its byte
    thread_.MakeLine = [] { return std::make_unique<TScriptedLine>(Device17); };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return Results().size() >= 4; }));
    Stop();
    const auto results = Results();
    EXPECT_TRUE(results[0].NotSent);
    EXPECT_FALSE(results[0].Tekush_Alarm);
    EXPECT_EQ(results[0].Kol_REG, 0);
    EXPECT_EQ(results[1].Tekush_Nomer_REGISTRA_MB, 2);
    EXPECT_FALSE(results[1].Tekush_Alarm);  // no back-off: the next cycle reads again
    EXPECT_EQ(results[3].Tekush_Nomer_REGISTRA_MB, 2);
    for (const TBytes& frame : SentFrames()) EXPECT_EQ(frame[5], 2);  // only the good group went out
}

TEST_F(PollThreadTest, GroupOf255CoilsHandsOverEveryCoil) {
    TREG_MB& group = thread_.ModBus_dev_Thread[1].Group_of_REG[1];
    group.Type_OF_REG = kCoils;
    group.DlinaZaprosa_Xxxx = kMaxReadValues;
    thread_.MakeLine = [] {
        return std::make_unique<TScriptedLine>([](const TBytes&) {
            TBytes answer{17, kReadCoils, 32};
            for (int i = 0; i < 32; ++i) answer.push_back(0x55);  // coils 1, 3, 5, ...
            return WithCrc(answer);
        });
    };
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return !Results().empty(); }));
    Stop();
    const TGroupReadResult r = Results()[0];
    ASSERT_EQ(r.Kol_REG, 255);
    EXPECT_EQ(r.REG_TO_OPC[121], 1);
    EXPECT_EQ(r.REG_TO_OPC[200], 0);
    EXPECT_EQ(r.REG_TO_OPC[255], 1);
}

TEST_F(PollThreadTest, RawCommandOnALineThatCannotOpenIsDroppedAfterAFewPasses) {
    thread_.MakeLine = [] { return std::make_unique<TScriptedLine>([](const TBytes&) { return TBytes{}; }, false); };
    TBuferWrite w;
    w.Nomer_dev_WRITE = 7;
    w.Type_REG_WRITE = kCoils;
    w.NOMER_REG_WRITE = 1;
    w.VALUE_TO_WRITE = 1;
    w.Data_for_On_WRITE_buff = {'0', '5', '0', '0', '0', '1', 'F', 'F', '0', '0'};
    ASSERT_TRUE(tables_.Writes.Put(w));
    thread_.Start();
    EXPECT_TRUE(WaitFor([this] { return tables_.Writes.SlotDevice() == 0; }));
    Stop();
    EXPECT_EQ(Sent(), 0u);
}

TEST_F(PollThreadTest, RawCommandTextsSendAtMostTenCommandsAndNoShortRemainder) {
    thread_.MakeLine = [] { return std::make_unique<TScriptedLine>(Device17); };
    struct Case {
        std::string text;
        std::size_t frames;
    };
    std::string twelve;
    for (int i = 1; i <= 12; ++i) twelve += " 0500" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "FF00;";
    const Case cases[] = {{twelve, 10}, {"050001FF00;0502", 1}, {"050001FF00;  050002FF00", 2}};
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return !Results().empty(); }));
    // A request for a device of another thread is left alone.
    TBuferWrite other;
    other.Nomer_dev_WRITE = 8;
    ASSERT_TRUE(tables_.Writes.Put(other));
    const std::size_t seen = Results().size();
    ASSERT_TRUE(WaitFor([&] { return Results().size() >= seen + 2; }));  // cycles that passed it by
    EXPECT_EQ(tables_.Writes.SlotDevice(), 8);
    tables_.Writes.FreeSlot();
    for (const Case& c : cases) {
        const std::size_t before = SentFrames().size();
        TBuferWrite w;
        w.Nomer_dev_WRITE = 7;
        w.VALUE_TO_WRITE = 1;
        w.Data_for_On_WRITE_buff.assign(c.text.begin(), c.text.end());
        ASSERT_TRUE(tables_.Writes.Put(w));
        ASSERT_TRUE(WaitFor([this] { return tables_.Writes.SlotDevice() == 0; }));
        std::size_t commands = 0;
        const auto frames = SentFrames();
        for (std::size_t k = before; k < frames.size(); ++k) commands += frames[k][1] == kWriteSingleCoil;
        EXPECT_EQ(commands, c.frames) << c.text;
    }
    Stop();
}

// A БЗП-03 relay: its password goes to register 761 before a raw command and before its clock.
TEST_F(PollThreadTest, RelayGetsItsPasswordBeforeARawCommandAndItsClock) {
    rtl::SetNowSource([] { return rtl::EncodeDateTime(2024, 3, 7, 10, 15, 30, 0); });
    TModBus_dev& dev = thread_.ModBus_dev_Thread[1];
    dev.Type_device = 5;
    dev.pwd_bzp = "1234";
    thread_.MakeLine = [] {
        return std::make_unique<TScriptedLine>([](const TBytes& request) {
            if (request[1] == kReadHoldingRegisters && request[3] == 9) {  // the clock, register 266
                return WithCrc({17, 3, 14, 0, 30, 0, 15, 0, 10, 0, 5, 0, 7, 0, 3, 0x07, 0xE7});  // 2023
            }
            return Device17(request);
        });
    };
    TBuferWrite w;
    w.Nomer_dev_WRITE = 7;
    w.Type_REG_WRITE = kCoils;
    w.VALUE_TO_WRITE = 1;
    w.Data_for_On_WRITE_buff = {'0', '5', '0', '0', '0', '1', 'F', 'F', '0', '0'};
    thread_.Start();
    ASSERT_TRUE(WaitFor([this] { return !Results().empty(); }));
    ASSERT_TRUE(tables_.Writes.Put(w));
    ASSERT_TRUE(WaitFor([this] { return tables_.Writes.SlotDevice() == 0; }));
    Stop();
    rtl::SetNowSource(nullptr);

    std::vector<std::string> frames;
    for (const TBytes& f : SentFrames()) frames.push_back(Hex_dump(TBytes(f.begin(), f.end() - 2)));
    const auto at = [&](const std::string& f) { return std::find(frames.begin(), frames.end(), f) - frames.begin(); };
    const std::string password = "11 06 02 F8 04 D2 ";  // 1234 to register 761
    ASSERT_LT(at(password), static_cast<long>(frames.size()));
    // The clock: the password, then second, minute, hour, day of week (Thursday 4), day, month, year.
    const std::vector<std::string> clock = {password,
                                            "11 06 01 09 00 1E ", "11 06 01 0A 00 0F ", "11 06 01 0B 00 0A ",
                                            "11 06 01 0C 00 04 ", "11 06 01 0D 00 07 ", "11 06 01 0E 00 03 ",
                                            "11 06 01 0F 07 E8 "};
    const auto first = at("11 03 01 09 00 07 ") + 1;
    ASSERT_LE(first + clock.size(), frames.size());
    for (std::size_t k = 0; k < clock.size(); ++k) EXPECT_EQ(frames[first + k], clock[k]) << k;
    // The raw command after its own password write.
    const auto command = at("11 05 00 01 FF 00 ");
    ASSERT_LT(command, static_cast<long>(frames.size()));
    EXPECT_EQ(frames[command - 1], password);
}

// The thread fills its zone table at start: a relay of kind 6 has its record list (37 registers
// from 0xD205) read after its poll.
TEST_F(PollThreadTest, RecordListOfARelayIsReadFromTheZoneOfItsKind) {
    TModBus_dev& dev = thread_.ModBus_dev_Thread[1];
    dev.Type_device = 6;
    dev.Download_oscill = true;
    thread_.MakeLine = [] {
        // The device's group is answered; the relay's list read is not, which ends the download.
        return std::make_unique<TScriptedLine>(
            [](const TBytes& r) { return r[2] == 0 ? Device17(r) : TBytes{}; });
    };
    const TBytes listRead = *BuildReadRequest(17, kReadHoldingRegisters, 0xD205, 37);
    thread_.Start();
    EXPECT_TRUE(WaitFor([&] {
        const auto sent = SentFrames();
        return std::find(sent.begin(), sent.end(), listRead) != sent.end();
    }));
    Stop();
}

// A transparent channel that takes the line while a write is being sent relays its bytes but does
// not cancel that write; a command given meanwhile waits behind it and is sent too.
TEST_F(PollThreadTest, ChannelDuringAWriteKeepsItAndACommandGivenMeanwhileIsSentToo) {
    auto coil = [](int reg) {
        TBuferWrite w;
        w.Nomer_dev_WRITE = 7;
        w.Type_REG_WRITE = kCoils;
        w.NOMER_REG_WRITE = reg;
        w.VALUE_TO_WRITE = 1;
        return w;
    };
    auto frame = [](int reg) { return WithCrc({17, 5, 0, static_cast<std::uint8_t>(reg - 1), 0xFF, 0}); };
    tables_.Kol_List_Of_Sootv = 1;
    TList_Of_Sootv& channel = tables_.List_Of_Sootv[1];
    channel.kol_bytes_to_dev = 3;  // a tool's request waits when the write begins
    channel.bytes_to_dev[1] = 0xAA;
    thread_.Nomer_List_Of_Sootv_prozr = 1;
    thread_.Timeout_Prozr = 50;
    ASSERT_TRUE(tables_.Writes.Put(coil(1)));
    const TBytes first = frame(1);
    thread_.MakeLine = [this, first, coil] {
        return std::make_unique<TScriptedLine>([this, first, coil](const TBytes& request) {
            if (request == first) tables_.Writes.Put(coil(2));  // given while coil 1 is on the wire
            return Device17(request);
        });
    };
    thread_.Start();
    const auto count = [this](const TBytes& f) {
        const auto frames = SentFrames();
        return std::count(frames.begin(), frames.end(), f);
    };
    EXPECT_TRUE(WaitFor([&] {
        tables_.Writes.MoveOldestToSlot();  // the write timer
        return count(frame(2)) > 0;
    }));
    EXPECT_TRUE(WaitFor([this] { return tables_.Writes.SlotDevice() == 0; }));
    Stop();
    EXPECT_EQ(count(first), 1);
    EXPECT_EQ(count(frame(2)), 1);
    EXPECT_EQ(count(TBytes{0xAA, 0, 0}), 1);  // the channel's bytes went out as well
}

TEST(PhoneListTest, DevicesAreGroupedByEqualNumbersAndAtMost20NumbersAreKept) {
    using TGroups = std::vector<std::pair<std::string, std::vector<std::int32_t>>>;  // number, devices
    std::vector<std::string> many;  // 21 numbers, then the third again
    for (int k = 1; k <= 21; ++k) many.push_back("+7900" + std::to_string(k));
    many.push_back(many[2]);
    TGroups manyGroups;
    for (int k = 1; k <= 20; ++k) manyGroups.push_back({many[static_cast<std::size_t>(k - 1)], {k}});
    manyGroups[2].second.push_back(22);
    const struct {
        std::vector<std::string> phones;  // of devices 1, 2, ...
        TGroups groups;
    } cases[] = {
        {{"111"}, {{"111", {1}}}},
        {{"111", "222", "111", "", "222", ""}, {{"111", {1, 3}}, {"222", {2, 5}}, {"", {4, 6}}}},
        {many, manyGroups},  // the 21st number is left out, a known one still gathers its device
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        TOpros_device thread;
        const std::vector<std::string>& phones = cases[n].phones;
        for (std::size_t i = 0; i < phones.size(); ++i)
            ASSERT_TRUE(thread.AddDevice(TModBus_dev{}, static_cast<std::int32_t>(i + 1), {phones[i]}));
        thread.Build_phone_list();
        thread.Build_phone_list();  // built anew, not added to
        const TGroups& expected = cases[n].groups;
        ASSERT_EQ(thread.Kol_Array_nom_telef, static_cast<std::int32_t>(expected.size())) << n;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const TGroupTelefons& g = thread.Array_nom_telef[k + 1];
            EXPECT_EQ(g.NomerTelefona, expected[k].first) << n << " " << k;
            EXPECT_EQ(std::vector<std::int32_t>(g.arr.begin() + 1, g.arr.begin() + 1 + g.Kol_dev_on_telefon),
                      expected[k].second)
                << n << " " << k;
        }
    }
}

// The phone list is built at thread start only when GSM data calls are on (the configurator) and
// a modem of the list is on the thread's port.
TEST(PhoneListTest, ThreadBuildsItForAModemOnItsPortWithGsmCallsOn) {
    const struct {
        bool gsm;
        std::string modemPort;
        std::int32_t groups;
    } cases[] = {{true, "/dev/ttyS7", 2}, {true, "/dev/ttyS8", 0}, {false, "/dev/ttyS7", 0}};
    for (const auto& c : cases) {
        {
            std::lock_guard lock(TScriptedLine::mutex);
            TScriptedLine::sent.clear();
        }
        TModbusTables tables;
        tables.MBtimout = 10;
        tables.Opros_is_Work = true;
        tables.Kol_GSMmodem = 2;
        tables.Spisok_GSMmodem[2].ComPort = c.modemPort;
        TOpros_device thread;
        thread.Tables = &tables;
        thread.Port = "/dev/ttyS7";
        thread.Gsm_data_calls = c.gsm;
        thread.AddDevice(HoldingGroupDevice(17, 1), 1, {"111"});
        thread.AddDevice(HoldingGroupDevice(17, 1), 2, {"222"});
        thread.MakeLine = [] { return std::make_unique<TScriptedLine>(Device17); };
        thread.Start();
        EXPECT_TRUE(WaitFor([] {
            std::lock_guard lock(TScriptedLine::mutex);
            return !TScriptedLine::sent.empty();
        }));
        thread.Terminate();
        thread.WaitFor();
        EXPECT_EQ(thread.Kol_Array_nom_telef, c.groups) << c.gsm << " " << c.modemPort;
    }
}

}  // namespace
}  // namespace tarvik::modbus
