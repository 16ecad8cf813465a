// The change handler's calls from other threads while the station sends, stops and starts again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "core/store/store.h"
#include "core/store/tx2.h"
#include "iec/signals/tag_signal_list.h"
#include "iec104_slave/iec104_slave.h"

namespace tarvik::iec104_slave {
namespace {

TEST(Iec104SlaveConcurrency, WritersMeetSendsStopsAndStarts) {
    core::Store().Reset();
    core::ProjectSettings().Reset();
    core::TProjectSettings& ps = core::ProjectSettings();
    ps.IEC104_enabled = true;
    ps.Slave_address = 1;
    ps.IEC104_k = 12;
    ps.IEC104_w = 8;
    core::TStore& st = core::Store();
    constexpr int kSignals = 200;
    st.TS_map.resize(kSignals + 1);
    st.TS_map_count = kSignals;
    for (int i = 1; i <= kSignals; ++i) {
        core::Tx2& t = st.Tags[++st.Total];
        t.perem = "t" + std::to_string(i);
        t.MB_TypeReg = 1;
        t.MB_NomerReg = i;
        st.TS_map[static_cast<std::size_t>(i)].Name_Perem = t.perem;
        st.TS_map[static_cast<std::size_t>(i)].Nomer_Reg = i;
    }
    core::Opros_is_Work = true;
    TIec104Slave slave(nullptr, [](const std::string&, const std::string&) {});
    slave.StartIec104Slave();

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w) {
        writers.emplace_back([&, w] {
            for (int n = 0; !stop; ++n) {
                // As the change handler: look the signal up, write the value, mark it.
                void* s = slave.FindTag(1, 1 + (n * 7 + w) % kSignals);
                slave.SetArmValueTS(s, n & 1, 0, 1, 45000.0);
                slave.SetNewTsTitMask(s);
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        for (int tick = 0; tick < 5; ++tick) slave.Iec104CommandTimer();
        slave.StopIec104Slave();
        slave.StartIec104Slave();
    }
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_TRUE(slave.SignalsExist());
    EXPECT_EQ(slave.Station()->nSignal(), kSignals);
    slave.StopIec104Slave();
    core::Opros_is_Work = false;
    core::Store().Reset();
    core::ProjectSettings().Reset();
}

}  // namespace
}  // namespace tarvik::iec104_slave
