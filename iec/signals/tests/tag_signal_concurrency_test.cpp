// Values written by several threads while another collects and reads them, as the change
// handler and the station do.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "iec/signals/tag_signal_list.h"

namespace tarvik::iec {
namespace {

TEST(IecTagSignalConcurrency, EveryReadSeesOneWholeWriteAndNoChangeIsLost) {
    TTagSignalList list;
    constexpr int kSignals = 8;
    for (int i = 0; i < kSignals; ++i) {
        TTagSignal s;
        s.Init("T" + std::to_string(i), 1, i + 1, IecTagClasses().GetPtc(TagCategName::tcn_TIT), i);
        list.AddTag(s);
    }
    constexpr int kWrites = 20000;
    std::atomic<int> writersLeft{kSignals};
    std::atomic<bool> torn{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < kSignals; ++i) {
        writers.emplace_back([&, i] {
            TTagSignal* s = list.GetTag(i);
            // value k goes with quality k mod 128 and time k: a reader must see the three together
            for (int k = 1; k <= kWrites; ++k) s->SetArmValueTIT(k, k % 128, k);
            --writersLeft;
        });
    }
    std::vector<double> last(kSignals, 0);
    auto collect = [&] {
        TTagSignal* s = nullptr;
        while (list.GetChangedTag(s)) {
            std::int32_t iv = 0, q = 0;
            double f = 0;
            rtl::TDateTime dt = 0;
            s->GetArmValue(iv, q, f, dt);
            if (q != static_cast<int>(f) % 128 || dt != f) torn = true;
            last[static_cast<std::size_t>(s->IndArm())] = f;
        }
    };
    while (writersLeft > 0) collect();
    for (std::thread& t : writers) t.join();
    collect();
    EXPECT_FALSE(torn);
    for (int i = 0; i < kSignals; ++i) EXPECT_EQ(last[static_cast<std::size_t>(i)], kWrites) << i;
}

}  // namespace
}  // namespace tarvik::iec
