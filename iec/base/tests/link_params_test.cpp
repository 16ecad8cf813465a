#include "iec/base/link_params.h"

#include <gtest/gtest.h>

#include <tuple>

namespace tarvik::iec {
namespace {

TEST(IecLinkParams, DefaultsOfBothKinds) {
    TPrmn p;
    p.LinkAddress1 = 9, p.PollingCycle = 8, p.prWork1 = 1;
    FillDefaultPrmn(p, 104, "host-with-a-very-long-name-over-32-characters", 2404, 12, 8, 30, 15, 10, 20);
    EXPECT_EQ(p.Name, "Client104");
    EXPECT_EQ(p.Host, "host-with-a-very-long-name-over-");
    EXPECT_EQ(p.Port, 2404);
    EXPECT_EQ(p.t0, 30000);
    EXPECT_EQ(p.t1, 15000);
    EXPECT_EQ(p.t2, 10000);
    EXPECT_EQ(p.t3, 20000);
    EXPECT_EQ(p.kMax, 12);
    EXPECT_EQ(p.wMax, 8);
    EXPECT_EQ(p.ReceiveBufferLength, 100);
    EXPECT_EQ(std::tuple(p.sz_InfObjAddress, p.sz_LinkAddress, p.sz_ASDUAddress, p.sz_COT),
              std::tuple(3, 0, 2, 2));
    EXPECT_EQ(std::tuple(p.RetryCount, p.RetryTimeOut), std::tuple(3, 20000));
    EXPECT_EQ(
        std::tuple(p.ConfirmationTimeout, p.TerminationTimeout, p.CommonAsduAddress, p.OriginatorAddress),
        std::tuple(5000, 30000, 3, 0));
    EXPECT_FALSE(p.ClockSinhronizationCheck);
    EXPECT_EQ(p.ClockSinhronizationTime, 30);
    EXPECT_EQ(std::tuple(p.LinkAddress1, p.PollingCycle, p.prWork1), std::tuple(9, 8, 1));  // untouched

    TPrmn m = p;
    FillDefaultPrmn(m, 101, "other", 1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(m.Name, "Master101");
    EXPECT_EQ(std::tuple(m.sz_InfObjAddress, m.sz_LinkAddress, m.sz_ASDUAddress, m.sz_COT),
              std::tuple(2, 1, 1, 1));
    EXPECT_EQ(std::tuple(m.RetryCount, m.RetryTimeOut), std::tuple(3, 2000));
    // host, port, time-outs and windows stay as they were
    EXPECT_EQ(std::tuple(m.Host, m.Port, m.t1, m.kMax), std::tuple(p.Host, 2404, 15000, 12));
}

}  // namespace
}  // namespace tarvik::iec
