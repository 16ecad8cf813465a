#include "iec/base/messages.h"

#include <gtest/gtest.h>

#include "iec/base/link_params.h"

namespace tarvik::iec {
namespace {

TEST(IecErrList, GivesNumberedTextsAndTheUnknownText) {
    const TErrLstArm& list = IecErrList();
    EXPECT_EQ(list.Count(), 9);
    EXPECT_EQ(list.GetMess(1001), "1001: Мала константа MAX_KPLIST");
    EXPECT_EQ(list.GetMess(5), "Неизвестный код сообщения");
    EXPECT_EQ(list.GetMess(1004, "main.txt"), "1004: Ошибка открытия файла\rmain.txt");
    TErrLstArm own;
    EXPECT_FALSE(own.Add(2000, "no room"));  // the constructor fills every place
}

TEST(IecMessBuff, AlwaysExistsAndKeepsNothing) {
    TMessBuff& buff = IecMessBuff();
    buff.Put(kMessError, "(err) x", 1);
    rtl::TDateTime dt = 5;
    EXPECT_EQ(buff.Get(), "");
    EXPECT_EQ(buff.Get(dt), "");
    EXPECT_EQ(dt, 5);
    EXPECT_EQ(buff.Count(), 0);
    EXPECT_EQ(buff.Size(), 10000);
}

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
