// The poll thread over a scripted line: repeats and back-off of a silent device, and the write
// request served between cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "modbus/frames.h"
#include "modbus/poll_thread.h"

namespace tarvik::modbus {
namespace {

// Records every frame sent; answers with what `answer` gives for it.
class TScriptedLine final : public TMbLine {
  public:
    explicit TScriptedLine(std::function<TBytes(const TBytes&)> answer) : answer_(std::move(answer)) {}
    bool Prepare(const TModBus_dev&) override { return true; }
    void Send(const TBytes& frame) override {
        std::lock_guard lock(mutex);
        sent.push_back(frame);
        last_ = frame;
    }
    TBytes Receive() override { return answer_(last_); }
    void Close() override {}

    static inline std::mutex mutex;
    static inline std::vector<TBytes> sent;

  private:
    std::function<TBytes(const TBytes&)> answer_;
    TBytes last_;
};

class PollThreadTest : public ::testing::Test {
  protected:
    PollThreadTest() {
        TScriptedLine::sent.clear();
        TModBus_dev dev;
        dev.Name = "dev";
        dev.AdressOfUstr = 17;
        dev.Timeout_Vosstan_Svyaz = 3600;
        dev.Kol_Groups_REG_MB = 1;
        dev.Group_of_REG.resize(3);
        dev.Takt_Oprosa.resize(3);
        dev.Group_of_REG[1].Type_OF_REG = kHoldingRegisters;
        dev.Group_of_REG[1].NachReg_Xxxx = 1;
        dev.Group_of_REG[1].DlinaZaprosa_Xxxx = 2;
        tables_.MBtimout = 10;
        tables_.Opros_is_Work = true;
        thread_.Tables = &tables_;
        thread_.Number_of_Thread = 1;
        thread_.AddDevice(dev, 7);
        thread_.Deliver = [this](const TGroupResult& r) {
            std::lock_guard lock(mutex_);
            results_.push_back(r);
            return true;
        };
    }
    std::size_t Sent() const {
        std::lock_guard lock(TScriptedLine::mutex);
        return TScriptedLine::sent.size();
    }
    static bool WaitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 250 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    }

    TModbusTables tables_;
    TOpros_device thread_;
    std::mutex mutex_;
    std::vector<TGroupResult> results_;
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

}  // namespace
}  // namespace tarvik::modbus
