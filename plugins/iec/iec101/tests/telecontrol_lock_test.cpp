// Commands started from the host's thread while the poll thread visits the station: the link's
// telecontrol fields are shared under its lock.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugins/iec/iec101/station_visit.h"
#include "plugins/iec/iec101/tests/fd_transport.h"
#include "tests/peers/iec101_station.h"
#include "tests/peers/pty.h"

namespace tarvik::iec101plug {
namespace {

TEST(Iec101Telecontrol, CommandsFromTheHostThreadMeetTheVisitsUnderTheLinksLock) {
    peers::TPtyPair line;
    peers::TIec101Station station({});
    station.AddStation(7, 7);
    station.Serve(line.Master());
    TFdTransport port(line.Slave());
    std::atomic<std::int64_t> ms{0};
    TIec101Poller poller(
        port,
        [&ms] { return rtl::EncodeDateTime(2026, 12, 15, 10, 0, 0, 0) + ms.load() * rtl::kOneSecond / 1000; },
        nullptr);
    TIecDevice dev;
    dev.SetParamDefault();
    dev.Name = "КП";
    dev.LinkAddress = 7;
    dev.sz_ASDUAddress = 1;
    dev.sz_PrichinaPeredachi = 1;
    dev.Retries = 5;
    dev.opros_na_ustr = 10;
    dev.Interval_opros_100 = 60;
    poller.AddStation(dev);
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (int k = 0; !done; ++k) {
            poller.StartTelecontrol(1, 7, 0x20 + k % 4, k % 2 == 0, k % 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int v = 0; v < 6; ++v) {
        poller.PollStation(1);
        ms += 5000;
    }
    done = true;
    host.join();
    station.Stop();
    EXPECT_FALSE(station.Executed().empty());
}

}  // namespace
}  // namespace tarvik::iec101plug
