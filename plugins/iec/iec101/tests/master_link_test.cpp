// The link of the controlling station against the slave's link (the secondary role), frame by
// frame, and against answers built by hand.
#include "plugins/iec/iec101/master_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "iec101_slave/link/ft12_link.h"

namespace tarvik::iec101plug {
namespace {

using Bytes = std::vector<std::uint8_t>;
using iec101::Ft12Checksum;
using iec101::TACOMDATA;
using iec101::Tiec101_tag;
using iec101::TIEC_ASDU;

class Ft12Primary : public ::testing::Test {
  protected:
    void SetUp() override {
        for (TIecDevice* d : {&pdev, &sdev}) {
            d->SetParamDefault();
            d->LinkAddress = 9;
            d->sz_ASDUAddress = 1;
            d->sz_PrichinaPeredachi = 1;
            d->LinkTimeOut = 1000;
            d->Retries = 2;
        }
        secondary.only_class_1 = false;
        secondary.last_time_background_scan_101 = rtl::Now();
        primary.Start(pdev);
    }
    // One turn: the primary's request (its control field; -1 when it sends nothing), answered
    // by the secondary unless `lost`.
    int Turn(bool lost = false) {
        if (!primary.PrimaryNext(pdev, pt, now)) return -1;
        const Bytes request = primary.TxBuf;
        primary.ClearWaitSend(now);
        const int c = request[0] == 0x10 ? request[1] : request[4];
        if (lost) return c;
        secondary.ReceivePut(request.data(), request.size());
        EXPECT_TRUE(secondary.ReceiveGetKadr(sdev));
        secondary.SetReseiveKadr();
        secondary.Work(sdev, sr, st, false);
        const Bytes answer = secondary.TxBuf;
        primary.ReceivePut(answer.data(), answer.size());
        EXPECT_TRUE(primary.ReceiveGetKadr(pdev, false));
        primary.PrimaryAnswer(pdev, pr);
        return c;
    }

    TIecDevice pdev, sdev;
    TIEC101 primary;
    iec101::TIEC101 secondary;
    TASDUBuf pt, pr, sr, st;
    rtl::TDateTime now = rtl::EncodeDateTime(2026, 12, 15, 10, 0, 0, 0);
};

TEST_F(Ft12Primary, StartsTheLinkThenPollsWithTheFrameCountBitOfTheStandard) {
    EXPECT_EQ(primary.TxBuf, Bytes{});
    EXPECT_EQ(Turn(), 0x40);  // reset of remote link
    EXPECT_EQ(Turn(), 0x49);  // request status of link
    EXPECT_TRUE(primary.LinkUp());
    EXPECT_EQ(Turn(), 0x7B);  // class 2, FCB 1 first after the reset
    std::unique_ptr<TIEC_ASDU> asdu;
    ASSERT_TRUE(pr.Get(asdu));
    EXPECT_EQ(asdu->typeCode, 70);  // end of initialisation
    EXPECT_EQ(Turn(), 0x5B);
    EXPECT_EQ(Turn(), 0x7B);
}

TEST_F(Ft12Primary, SendsAnAsduAndFollowsTheAccessDemandToClassOne) {
    secondary.only_class_1 = true;
    Tiec101_tag s;
    s.type_TS_TI = 1;
    s.Adr_IOA = 10;
    s.Value_TS = 1;
    secondary.iec101_tag.push_back(s);
    Turn();
    Turn();
    EXPECT_EQ(Turn(), 0x7B);   // end of initialisation
    TACOMDATA data{0, 0, 20};  // object address 0, qualifier 20
    pt.Put(std::make_unique<TIEC_ASDU>(9, 9, 100, 1, 6, 3, 0, data));
    EXPECT_EQ(Turn(), 0x53);  // user data with confirmation, FCB 0
    EXPECT_EQ(secondary.TxBuf, (Bytes{0x10, 0x00, 9, 9, 0x16}));
    EXPECT_EQ(Turn(), 0x7B);  // class 2: the interrogation confirmation
    std::unique_ptr<TIEC_ASDU> asdu;
    ASSERT_TRUE(pr.Get(asdu));
    EXPECT_EQ(asdu->typeCode, 100);
    EXPECT_EQ(asdu->COT, 7);
    EXPECT_EQ(Turn(), 0x5B);  // class 2: no data, but access demand (ACD) for class 1
    EXPECT_TRUE(primary.acd);
    EXPECT_FALSE(pr.Get(asdu));
    pt.Put(std::make_unique<TIEC_ASDU>(9, 9, 100, 1, 6, 3, 0, data));
    EXPECT_EQ(Turn(), 0x7A);  // class 1 first: the value, cause 20, while the ASDU waits
    EXPECT_TRUE(pt.Holds());
    ASSERT_TRUE(pr.Get(asdu));
    EXPECT_EQ(asdu->typeCode, 1);
    EXPECT_EQ(asdu->COT, 20);
    EXPECT_EQ(secondary.TxBuf[4], 0x28);
    EXPECT_TRUE(primary.acd);
    EXPECT_EQ(Turn(), 0x5A);  // class 1 again: nothing left, ACD off
    EXPECT_FALSE(primary.acd);
    EXPECT_EQ(Turn(), 0x73);  // now the waiting ASDU
    EXPECT_EQ(Turn(), 0x5B);
}

TEST_F(Ft12Primary, AnUnansweredRequestIsRepeatedThenTheLinkStartsAgain) {
    Turn();
    Turn();
    const int c = Turn(true);
    const Bytes sent = primary.TxBuf;
    EXPECT_FALSE(primary.PrimaryNext(pdev, pt, now));  // still within the time-out
    for (int repeat = 0; repeat < 2; ++repeat) {
        now += 2 * rtl::kOneSecond;
        ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
        EXPECT_EQ(primary.Last_error_st, "Нет подтверждения на посылку!");
        EXPECT_EQ(primary.TxBuf, sent) << c;
    }
    now += 2 * rtl::kOneSecond;
    ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
    EXPECT_EQ(primary.Last_error_st, "Старт соединения");
    EXPECT_EQ(primary.TxBuf[1], 0x40);
    EXPECT_FALSE(primary.LinkUp());
    // An answer that no request waits for is reported.
    primary.ClearWaitSend(now);
    const Bytes status{0x10, 0x0B, 9, 0x14, 0x16};
    primary.ReceivePut(status.data(), status.size());
    ASSERT_TRUE(primary.ReceiveGetKadr(pdev, false));
    primary.PrimaryAnswer(pdev, pr);
    EXPECT_EQ(primary.Last_error_st, "Получен кадр, спорадически!");
}

TEST_F(Ft12Primary, TheSingleCharacterE5IsAnAcknowledgementOrNoData) {
    // The primary answers itself here: E5h stands for ACK after a reset and user data, for "no
    // data" after a class request; after a status request it answers nothing.
    const Bytes e5{0xE5};
    auto answer = [&](const Bytes& bytes) {
        ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
        primary.ClearWaitSend(now);
        primary.ReceivePut(bytes.data(), bytes.size());
        ASSERT_TRUE(primary.ReceiveGetKadr(pdev));
        primary.PrimaryAnswer(pdev, pr);
    };
    answer(e5);  // the reset, confirmed by E5
    EXPECT_EQ(primary.TxBuf[1], 0x40);
    answer(e5);  // the status request: E5 is no status
    EXPECT_EQ(primary.Last_error_st, "Получен кадр, спорадически!");
    now += 2 * rtl::kOneSecond;
    answer(Bytes{0x10, 0x0B, 9, 0x14, 0x16});  // the status request again, now answered
    EXPECT_EQ(primary.TxBuf[1], 0x49);
    EXPECT_TRUE(primary.LinkUp());
    primary.Last_error_st.clear();
    answer(Bytes{0x00, 0xE5});  // class 2, then "no data" behind a stray byte
    EXPECT_EQ(primary.TxBuf[1], 0x7B);
    EXPECT_EQ(primary.Last_error_st, "");
    answer(e5);
    EXPECT_EQ(primary.TxBuf[1], 0x5B);  // the previous request was confirmed: FCB toggled
    // E5 between frames of a secondary is a frame of its own; in the secondary role it is noise.
    const Bytes two{0xE5, 0x10, 0x09, 9, 0x12, 0x16};
    primary.ReceivePut(two.data(), two.size());
    EXPECT_TRUE(primary.ReceiveGetKadr(pdev));
    EXPECT_EQ(primary.RxBuf2, e5);
    EXPECT_TRUE(primary.ReceiveGetKadr(pdev));
    EXPECT_EQ(primary.RxBuf2, Bytes(two.begin() + 1, two.end()));
    secondary.ReceivePut(e5.data(), e5.size());
    EXPECT_FALSE(secondary.ReceiveGetKadr(sdev));
}

TEST_F(Ft12Primary, TheFirstQueuedAsduMayGoBeforeTheLinkIsUp) {
    bool first = true;
    TACOMDATA data{0, 0, 20};
    pt.Put(std::make_unique<TIEC_ASDU>(9, 9, 100, 1, 6, 3, 0, data));
    ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now, &first));
    EXPECT_EQ(primary.TxBuf[0], 0x68);
    EXPECT_EQ(primary.TxBuf[4], 0x53);  // user data in place of the reset
    EXPECT_FALSE(first);
    EXPECT_FALSE(pt.Holds());
    primary.ClearWaitSend(now);
    const Bytes ack{0x10, 0x00, 9, 9, 0x16};
    primary.ReceivePut(ack.data(), ack.size());
    ASSERT_TRUE(primary.ReceiveGetKadr(pdev));
    primary.PrimaryAnswer(pdev, pr);
    // Once only: the next ASDU waits for the link.
    pt.Put(std::make_unique<TIEC_ASDU>(9, 9, 100, 1, 6, 3, 0, data));
    EXPECT_EQ(Turn(), 0x40);
    EXPECT_EQ(Turn(), 0x49);
    EXPECT_EQ(Turn(), 0x73);
}

TEST_F(Ft12Primary, AnswersWithOtherCodesAreUsedAndOnlyTheirOwnCodesConfirmTheStartUp) {
    auto answer = [&](const Bytes& bytes) {
        ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
        primary.ClearWaitSend(now);
        primary.Last_error_st.clear();
        primary.ReceivePut(bytes.data(), bytes.size());
        ASSERT_TRUE(primary.ReceiveGetKadr(pdev));
        primary.PrimaryAnswer(pdev, pr);
    };
    answer(Bytes{0x10, 0x01, 9, 0x0A, 0x16});  // NACK to the reset
    EXPECT_EQ(primary.TxBuf[1], 0x40);
    answer(Bytes{0x10, 0x00, 9, 0x09, 0x16});
    EXPECT_EQ(primary.TxBuf[1], 0x40);  // the reset again, now confirmed
    answer(Bytes{0x10, 0x0B, 9, 0x14, 0x16});
    EXPECT_TRUE(primary.LinkUp());
    answer(Bytes{0x10, 0x00, 9, 0x09, 0x16});  // ACK to a class 2 request
    EXPECT_EQ(primary.TxBuf[1], 0x7B);
    EXPECT_EQ(primary.Last_error_st, "Получен кадр, спорадически!");
    ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
    EXPECT_EQ(primary.TxBuf[1], 0x5B);  // taken as the answer: no repeat, FCB toggled
}

TEST_F(Ft12Primary, OnceAFrameHasComeRepeatsDoNotRestartTheLink) {
    Turn();
    Turn();
    primary.SetReseiveKadr();
    Turn(true);
    const Bytes sent = primary.TxBuf;
    for (int repeat = 0; repeat < 5; ++repeat) {
        now += 2 * rtl::kOneSecond;
        ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
        EXPECT_EQ(primary.TxBuf, sent);
        primary.ClearWaitSend(now);
    }
    EXPECT_TRUE(primary.LinkUp());
}

TEST_F(Ft12Primary, MoreThanFiveHundredTwelveCollectedBytesAreDropped) {
    Bytes noise(600, 0x33);
    noise[0] = 0x68;
    primary.ReceivePut(noise.data(), noise.size());
    EXPECT_FALSE(primary.ReceiveGetKadr(pdev));
    EXPECT_NE(primary.Last_error_st.find("512"), std::string::npos);
    EXPECT_TRUE(primary.RxBuf1.empty());
    const Bytes ack{0x10, 0x00, 9, 9, 0x16};
    primary.ReceivePut(ack.data(), ack.size());
    EXPECT_TRUE(primary.ReceiveGetKadr(pdev));
}

TEST_F(Ft12Primary, AClockSynchronisationCarriesTheTimeOfSending) {
    Turn();
    Turn();
    Turn();
    pt.Put(std::make_unique<TIEC_ASDU>(9, 9, 103, 1, 6, 9, 0, TACOMDATA{}));
    ASSERT_TRUE(primary.PrimaryNext(pdev, pt, now));
    primary.FillTime(pdev, rtl::EncodeDateTime(2026, 12, 15, 10, 20, 30, 456));
    const Bytes& f = primary.TxBuf;
    ASSERT_EQ(f.size(), 6u + f[1]);
    EXPECT_EQ(Bytes(f.end() - 9, f.end() - 2), (Bytes{0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x0C, 0x1A}));
    EXPECT_EQ(f[f.size() - 2], Ft12Checksum(&f[4], f[1]));
}

}  // namespace
}  // namespace tarvik::iec101plug
