// The FT1.2 link of the slave in the secondary role, fed with frames that the independent test
// master builds, its answers decoded by that master.
#include "iec101_slave/link/ft12_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "iec101_slave/link/iec101_objects.h"
#include "tests/peers/iec101_master.h"

namespace tarvik::iec101 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kAddress = 5;
constexpr std::uint8_t kReset = 0x40, kClass1 = 0x5A, kClass2 = 0x5B, kFcb = 0x20, kSendConfirm = 0x53;

class Ft12Link : public ::testing::Test {
  protected:
    void SetUp() override {
        dev.SetParamDefault();
        dev.LinkAddress = kAddress;
        dev.sz_ASDUAddress = 1;
        dev.sz_PrichinaPeredachi = 1;
        link.only_class_1 = false;
        link.Max_kol_signals_in_packet_t = 15;
    }
    // Feeds bytes; the answer to the first frame taken (empty: none).
    Bytes Feed(const Bytes& bytes) {
        link.ReceivePut(bytes.data(), bytes.size());
        for (;;) {
            if (link.ReceiveGetKadr(dev)) {
                link.SetReseiveKadr();
                link.Work(dev, r, t, false);
                return link.TxBuf;
            }
            if (link.Last_error_st.empty()) return {};
            errors.push_back(link.Last_error_st);
        }
    }
    // A request whose FCB toggles like a primary station's.
    Bytes Request(std::uint8_t control) {
        if (control & 0x10) {
            control = static_cast<std::uint8_t>((control & ~kFcb) | (fcb ? kFcb : 0));
            fcb = !fcb;
        }
        return Feed(m.FixedFrame(control));
    }
    Bytes Send(const Bytes& asdu) {
        const auto c = static_cast<std::uint8_t>(kSendConfirm | (fcb ? kFcb : 0));
        fcb = !fcb;
        return Feed(m.VariableFrame(c, asdu));
    }
    peers::TIec101Asdu Decode(const Bytes& frame) {
        peers::TIec101Asdu a;
        EXPECT_GE(frame.size(), 8u);
        EXPECT_EQ(frame[0], 0x68);
        const Bytes asdu(frame.begin() + 6, frame.end() - 2);
        EXPECT_TRUE(m.DecodeAsdu(asdu, a));
        return a;
    }
    Tiec101_tag& Add(int kind, std::int32_t ioa, std::int32_t value, double measured = 0) {
        Tiec101_tag s;
        s.type_TS_TI = kind;
        s.type_TS_30_31 = kind == 2 ? 2 : 0;
        s.Adr_IOA = ioa;
        s.Adr_IOA_TU = ioa + 1000;
        s.Value_TS = value;
        s.Value_TI = measured;
        s.nom_tx = static_cast<std::int32_t>(link.iec101_tag.size());
        link.iec101_tag.push_back(s);
        return link.iec101_tag.back();
    }
    Bytes Fixed(std::uint8_t c) const { return m.FixedFrame(c); }

    TIecDevice dev;
    TIEC101 link;
    TASDUBuf r, t;
    peers::TIec101Master m{-1, kAddress};
    bool fcb = true;
    std::vector<std::string> errors;
};

TEST(Iec101Objects, SettingsQualifierBufferTimeTagAndTypeList) {
    TIecDevice d;
    d.LinkAddress = 7;
    d.SetParamDefault();
    EXPECT_EQ(d.LinkAddress, 100);
    EXPECT_EQ(d.sz_InfObjAddress, 2u);
    EXPECT_EQ(d.sz_LinkAddress, 1);
    EXPECT_FALSE(d.ParamOk());

    const TIEC_ASDU a(1, 1, 1, 0x83, 3, 4, 0);
    EXPECT_EQ(a.SQ, 1);
    EXPECT_EQ(a.nelem, 3);

    TASDUBuf buf;
    buf.Put(std::make_unique<TIEC_ASDU>(1, 1, 1, 1, 3, 0, 10));
    buf.Put(std::make_unique<TIEC_ASDU>(1, 1, 3, 1, 3, 0, 20));
    std::unique_ptr<TIEC_ASDU> got;
    ASSERT_TRUE(buf.Get(got));
    EXPECT_EQ(got->BlockAddress, 20);
    EXPECT_FALSE(buf.Get(got));

    std::uint8_t tag[7];
    DateTimeToCP56(tag, rtl::EncodeDateTime(2026, 12, 15, 10, 20, 30, 456));
    EXPECT_EQ(Bytes(tag, tag + 7), (Bytes{0xF8, 0x76, 0x14, 0x0A, 0x0F, 0x0C, 0x1A}));
    rtl::TDateTime back = 0;
    CP56ToDateTime(tag, back);
    EXPECT_NEAR(back, rtl::EncodeDateTime(2026, 12, 15, 10, 20, 30, 456), rtl::kOneSecond / 1000);

    EXPECT_EQ(TypeIdent101Count(), 59);
    for (int code : {58, 61, 64, 107, 200}) EXPECT_EQ(FindTypeIdent101(code), nullptr) << code;
    for (int code : {1, 45, 46, 70, 100, 152}) EXPECT_NE(FindTypeIdent101(code), nullptr) << code;
}

TEST_F(Ft12Link, ResetIsAcknowledgedAndEndOfInitialisationFollows) {
    EXPECT_EQ(Request(kReset), (Bytes{0x10, 0x00, kAddress, kAddress, 0x16}));
    const Bytes ei = Request(kClass2);
    const auto a = Decode(ei);
    EXPECT_EQ(ei[4], 0x08);
    EXPECT_EQ(a.type, 70);
    EXPECT_EQ(a.cause, 4);
    ASSERT_EQ(a.objects.size(), 1u);
    EXPECT_EQ(a.objects[0].value, 2);
    // Nothing more to say: the fixed "no data" answer (function 9).
    EXPECT_EQ(Request(kClass2), (Bytes{0x10, 0x09, kAddress, 0x0E, 0x16}));
    // Request status of link: status of link (11).
    EXPECT_EQ(Request(0x49), (Bytes{0x10, 0x0B, kAddress, 0x10, 0x16}));
}

TEST_F(Ft12Link, InterrogationIsConfirmedThenSinglesDoublesAndMeasuredWithCause20) {
    Add(1, 10, 1);
    Add(0, 30, 0, 12.5);
    Add(2, 20, 2);
    Add(1, 11, 0).Quality = 0x80;
    Request(kReset);
    Request(kClass2);  // end of initialisation
    EXPECT_EQ(Send(m.Interrogation()), Fixed(0x00));
    const auto confirm = Decode(Request(kClass2));
    EXPECT_EQ(confirm.type, 100);
    EXPECT_EQ(confirm.cause, 7);
    EXPECT_EQ(confirm.objects.at(0).value, 20);

    const auto singles = Decode(Request(kClass2));
    EXPECT_EQ(singles.type, 1);
    EXPECT_EQ(singles.cause, 20);
    ASSERT_EQ(singles.objects.size(), 2u);
    EXPECT_EQ(singles.objects[0].address, 10u);
    EXPECT_EQ(singles.objects[0].value, 1);
    EXPECT_EQ(singles.objects[1].address, 11u);
    EXPECT_EQ(singles.objects[1].quality, 0x80);
    const auto doubles = Decode(Request(kClass1));
    EXPECT_EQ(doubles.type, 3);
    EXPECT_EQ(doubles.cause, 20);
    EXPECT_EQ(doubles.objects.at(0).value, 2);
    const auto measured = Decode(Request(kClass2));
    EXPECT_EQ(measured.type, 13);
    EXPECT_EQ(measured.cause, 20);
    EXPECT_EQ(measured.objects.at(0).address, 30u);
    EXPECT_EQ(measured.objects.at(0).value, 12.5);
    EXPECT_EQ(Request(kClass2), Fixed(0x09));
}

TEST_F(Ft12Link, OnlyClassOneTellsTheMasterToAskClassOne) {
    link.only_class_1 = true;
    Add(1, 10, 1).otvet_sporadik = true;
    link.new_data = true;
    EXPECT_EQ(Request(kClass2), Fixed(0x29));
    const Bytes data = Request(kClass1);
    EXPECT_EQ(data.at(4), 0x28);
    const auto a = Decode(data);
    EXPECT_EQ(a.type, 30);  // spontaneous, with time tag
    EXPECT_EQ(a.cause, 3);
    ASSERT_TRUE(a.objects.at(0).time.has_value());
}

TEST_F(Ft12Link, FrameLimitWithTimeTagsIsFifteen) {
    link.Max_kol_signals_in_packet_t = 40;
    for (int i = 0; i < 20; ++i) Add(1, 100 + i, i & 1).otvet_sporadik = true;
    link.new_data = true;
    const auto first = Decode(Request(kClass2));
    const auto second = Decode(Request(kClass2));
    EXPECT_EQ(first.objects.size(), 15u);
    EXPECT_EQ(second.objects.size(), 5u);
    EXPECT_EQ(second.objects.back().address, 119u);
    EXPECT_EQ(Request(kClass2), Fixed(0x09));
}

TEST_F(Ft12Link, ObjectsWithAndWithoutTimeTagNeverShareAFrame) {
    Add(1, 10, 1);
    Add(1, 11, 1);
    Add(1, 12, 0);
    link.Set_opros();
    link.Opros_100 = false;
    {
        std::lock_guard lock(link.tags_lock);
        link.iec101_tag[2].otvet_opros = false;
        link.iec101_tag[2].otvet_sporadik = true;  // changed: spontaneous, with time tag
    }
    std::vector<std::pair<int, int>> seen;  // (type, address)
    for (int i = 0; i < 3; ++i) {
        const Bytes f = Request(kClass2);
        if (f.size() == 5) break;
        const auto a = Decode(f);
        for (const auto& o : a.objects) seen.emplace_back(a.type, static_cast<int>(o.address));
        for (const auto& o : a.objects) EXPECT_EQ(o.time.has_value(), a.type == 30);
        EXPECT_EQ(a.cause, a.type == 30 ? 3 : 20);
    }
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 10}, {1, 12}, {30, 11}}));
}

TEST_F(Ft12Link, RefusedFramesGetNoAnswerAndTheNextFrameIsStillTaken) {
    const Bytes good = m.FixedFrame(kReset);
    Bytes badSum = good;
    badSum[3] ^= 1;
    Bytes badEnd = good;
    badEnd[4] = 0x17;
    const Bytes var = m.VariableFrame(0x73, m.Interrogation());
    Bytes badRepeat = var;
    badRepeat[2] = static_cast<std::uint8_t>(var[2] + 1);
    Bytes badSecondStart = var;
    badSecondStart[3] = 0x69;
    Bytes badVarEnd = var;
    badVarEnd.back() = 0x00;
    const Bytes foreign = peers::TIec101Master(-1, kAddress + 1).FixedFrame(kReset);
    const struct {
        const char* name;
        Bytes frame;
        const char* error;
    } cases[] = {
        {"checksum", badSum, "**** ERROR: Ошибка контрольной суммы"},
        {"end byte of a fixed frame", badEnd, "**** ERROR: Ошибка формата кадра"},
        {"length repeat", badRepeat, "**** ERROR: Ошибка формата кадра"},
        {"second start byte", badSecondStart, "**** ERROR: Ошибка формата кадра"},
        {"end byte of a variable frame", badVarEnd, "**** ERROR: Ошибка формата кадра"},
        {"foreign address", foreign, "**** ERROR: Не тот адрес КП = 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        link.RxBuf1.clear();
        link.fl101 = 0;
        EXPECT_TRUE(Feed(c.frame).empty());
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), c.error);
        // The same bad frame with a good one behind it: the good one is answered.
        errors.clear();
        Bytes both = c.frame;
        both.insert(both.end(), good.begin(), good.end());
        EXPECT_EQ(Feed(both), Fixed(0x00));
    }
}

TEST_F(Ft12Link, CommandsAreConfirmedAndOnlyAnExecuteIsCarriedOut) {
    Add(1, 7, 0).Adr_IOA_TU = 7;
    Add(2, 8, 1).Adr_IOA_TU = 8;
    const auto select = Decode(Send(m.SingleCommand(7, true, true)));
    EXPECT_EQ(select.type, 45);
    EXPECT_EQ(select.cause, 7);
    EXPECT_FALSE(select.negative);
    EXPECT_TRUE(select.objects.at(0).select);
    EXPECT_EQ(link.exec_ntx, 0);

    const auto exec = Decode(Send(m.SingleCommand(7, true, false)));
    EXPECT_EQ(exec.cause, 7);
    EXPECT_FALSE(exec.objects.at(0).select);
    EXPECT_EQ(exec.objects.at(0).value, 1);
    EXPECT_EQ(link.exec_ntx, 1);
    EXPECT_EQ(link.exec_addr_tu, 7);
    EXPECT_EQ(link.exec_tu_value, "1");

    link.exec_ntx = 0;
    const auto off = Decode(Send(m.DoubleCommand(8, false, false)));
    EXPECT_EQ(off.type, 46);
    EXPECT_EQ(off.objects.at(0).value, 1);
    EXPECT_EQ(link.exec_ntx, 2);
    EXPECT_EQ(link.exec_tu_value, "0");

    // An unknown object address: cause 47 with P/N, the command byte repeated, L counting it
    // (the decoder checks the length against the object count).
    link.exec_ntx = 0;
    const Bytes answer = Send(m.SingleCommand(99, true, false));
    const auto neg = Decode(answer);
    EXPECT_TRUE(neg.negative);
    EXPECT_EQ(neg.cause, 47);
    ASSERT_EQ(neg.objects.size(), 1u);
    EXPECT_EQ(neg.objects[0].address, 99u);
    EXPECT_EQ(neg.objects[0].value, 1);
    EXPECT_EQ(answer[1], answer.size() - 6);
    EXPECT_EQ(link.exec_ntx, 0);

    // A tag without a command address takes no command, even one for object address 0.
    Add(1, 9, 0).Adr_IOA_TU = 0;
    const auto zero = Decode(Send(m.SingleCommand(0, true, false)));
    EXPECT_TRUE(zero.negative);
    EXPECT_EQ(zero.cause, 47);
    EXPECT_EQ(link.exec_ntx, 0);
}

TEST_F(Ft12Link, AnUnknownTypeIsConfirmedDroppedAndReported) {
    for (std::uint8_t type : {std::uint8_t{200}, std::uint8_t{58}}) {
        SCOPED_TRACE(static_cast<int>(type));
        Bytes asdu = m.SingleCommand(7, true, false);
        asdu[0] = type;
        EXPECT_EQ(Send(asdu), Fixed(0x00));
        EXPECT_EQ(link.Last_error_st, "**** ERROR: Неизвестный тип ASDU = " + std::to_string(type));
        EXPECT_EQ(link.unknown_type, type);
        EXPECT_EQ(link.exec_ntx, 0);
    }
    // A frame too short to hold an ASDU head is confirmed as well and reported.
    EXPECT_EQ(Feed(m.VariableFrame(0x73, Bytes{45})), Fixed(0x00));
}

TEST_F(Ft12Link, AnAnswerIsAlwaysBuiltForTheRequestAtHand) {
    link.last_time_background_scan_101 = rtl::Now();  // no background scan due
    Add(1, 10, 1).otvet_sporadik = true;
    link.new_data = true;
    EXPECT_EQ(Decode(Request(kClass2)).type, 30);
    // A known type that the slave does not serve (clock synchronisation): a link confirmation,
    // not the data frame sent before.
    Bytes clock{103, 1, 6, kAddress, 0, 0};
    clock.insert(clock.end(), 7, 0);
    EXPECT_EQ(Send(clock), Fixed(0x00));
    EXPECT_EQ(Request(kClass2), Fixed(0x09));
    EXPECT_EQ(Request(kClass1), Fixed(0x09));
}

TEST_F(Ft12Link, AnIdleLinkStartsABackgroundScanThatAnInterrogationSupersedes) {
    Add(1, 10, 1);
    EXPECT_EQ(Request(kClass2), Fixed(0x09));  // idle: the background scan begins
    EXPECT_EQ(Decode(Request(kClass2)).cause, 2);
    link.Set_background_scan();
    EXPECT_EQ(Send(m.Interrogation()), Fixed(0x00));
    EXPECT_EQ(Decode(Request(kClass2)).type, 100);
    EXPECT_EQ(Decode(Request(kClass2)).cause, 20);
}

TEST_F(Ft12Link, ARepeatedFrameCountBitGetsTheSameAnswerAgain) {
    Add(1, 10, 1).otvet_sporadik = true;
    Add(1, 11, 0).otvet_sporadik = true;
    link.new_data = true;
    Request(kReset);
    Request(kClass2);  // end of initialisation
    const Bytes frame = m.FixedFrame(static_cast<std::uint8_t>(kClass2 | (fcb ? kFcb : 0)));
    const Bytes first = Feed(frame);
    EXPECT_EQ(Decode(first).objects.size(), 2u);
    EXPECT_FALSE(link.fcb_repeated);
    EXPECT_EQ(Feed(frame), first);  // the master missed it: the same frame again
    EXPECT_TRUE(link.fcb_repeated);
    // A repeated command is not carried out twice.
    link.iec101_tag[1].Adr_IOA_TU = 7;
    fcb = !fcb;
    const Bytes cmd = m.VariableFrame(static_cast<std::uint8_t>(kSendConfirm | (fcb ? kFcb : 0)),
                                      m.SingleCommand(7, true, false));
    const Bytes confirmation = Feed(cmd);
    EXPECT_EQ(link.exec_ntx, 1);
    link.exec_ntx = 0;
    EXPECT_EQ(Feed(cmd), confirmation);
    EXPECT_EQ(link.exec_ntx, 0);
    // The next request toggles FCB: a new answer (nothing left to send).
    fcb = !fcb;
    EXPECT_EQ(Request(kClass2), Fixed(0x09));
}

}  // namespace
}  // namespace tarvik::iec101
