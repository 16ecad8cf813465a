// The change handler across threads: consumers that write each other's tags from two threads
// must not wait for each other (run under ThreadSanitizer too).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "core/values/source_path.h"
#include "core/values/tests/value_paths_fixture.h"

namespace tarvik::core::test {
namespace {

using namespace std::chrono_literals;

using ChangeHandlerThreadsTest = ValuePathsTest;

// The history consumer of tag 1 writes tag 2 and the other way round, once per thread. Both
// threads first meet inside their consumers, so each is inside its own tag's handler when it
// writes the other tag.
class TCrossWriter : public TRecorder {
  public:
    void Write_history_file(const std::string& name, std::int32_t nomer, bool, double) override {
        if (tDepth > 0) return;
        ++tDepth;
        Meet();
        const std::int32_t other = nomer == 1 ? 2 : 1;
        SetNewValueToPeremNomer(other == 1 ? "m" : "q", other, "from " + name, 0, 0, 192, 45000, 45000);
        --tDepth;
    }

  private:
    void Meet() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        met_.notify_all();
        met_.wait_for(lock, 2s, [this] { return arrived_ >= 2; });  // bounded: never waits for ever
    }
    static thread_local int tDepth;
    std::mutex mutex_;
    std::condition_variable met_;
    int arrived_ = 0;
};
thread_local int TCrossWriter::tDepth = 0;

TEST_F(ChangeHandlerThreadsTest, ConsumersWritingEachOthersTagsFromTwoThreadsFinish) {
    TCrossWriter writer;
    writer.Wire();
    AddTag("m", kSlotModbus).Arch_Izmen = true;
    AddTag("q", kSlotMqtt).Arch_Izmen = true;
    auto both = std::async(std::launch::async, [] {
        std::thread a([] { SetNewValueToPeremNomer("m", 1, "1", 0, 0, 192, 45000, 45000); });
        std::thread b([] { SetNewValueToPeremNomer("q", 2, "2", 0, 0, 192, 45000, 45000); });
        a.join();
        b.join();
    });
    if (both.wait_for(20s) != std::future_status::ready) {
        std::fputs("the change handlers of two tags wait for each other for ever\n", stderr);
        std::_Exit(1);  // the threads cannot be joined
    }
    const std::string m = Store().Tags[1].GetText();
    const std::string q = Store().Tags[2].GetText();
    EXPECT_TRUE(m == "1" || m == "from q") << m;
    EXPECT_TRUE(q == "2" || q == "from m") << q;
    ResetValueConsumers();
}

}  // namespace
}  // namespace tarvik::core::test
