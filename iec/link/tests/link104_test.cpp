// The link engine on a recording transport, with the clock in the test's hand.
#include "iec/link/link104.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <vector>

#include "iec/base/tests/link_params_fixture.h"
#include "platform/rtl/codepage.h"

namespace tarvik::iec {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::atomic<double> gNow{0};
rtl::TDateTime TestNow() {
    return gNow.load();
}
void Advance(int ms) {
    gNow = gNow.load() + ms * rtl::kOneSecond / 1000;
}

class TRecordingTransport : public T104Transport {
  public:
    bool Connected() const override { return open; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        if (refuse > 0) {  // busy with earlier bytes
            --refuse;
            return false;
        }
        frames.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    void Close() override {
        open = false;
        ++closes;
    }
    std::string RemoteAddress() const override { return "127.0.0.1"; }
    int RemotePort() const override { return 50000; }

    bool open = true;
    int refuse = 0;
    int closes = 0;
    std::vector<Bytes> frames;
};

Bytes U(std::uint8_t control) {
    return {0x68, 4, control, 0, 0, 0};
}
Bytes S(int nr) {
    return {0x68, 4, 1, 0, static_cast<std::uint8_t>(nr << 1), static_cast<std::uint8_t>(nr >> 7)};
}
// An I frame carrying an interrogation command.
Bytes I(int ns, int nr) {
    return {0x68, 14, static_cast<std::uint8_t>(ns << 1), static_cast<std::uint8_t>(ns >> 7),
            static_cast<std::uint8_t>(nr << 1), static_cast<std::uint8_t>(nr >> 7), 100, 1, 6, 0, 1, 0, 0, 0, 0, 20};
}

class IecLink : public ::testing::Test {
  protected:
    void SetUp() override {
        gNow = rtl::EncodeDateTime(2024, 3, 15, 10, 0, 0, 0);
        rtl::SetNowSource(&TestNow);
        link.SetSocket(&transport);
        link.DoOnConnect();
        link.Last_date_time_104Server = rtl::Now();
    }
    void TearDown() override { rtl::SetNowSource(nullptr); }

    void Feed(const Bytes& bytes) { link.Receive(bytes); }
    // Interprets every stored frame; the ASDUs that came out.
    int Drain() {
        int asdus = 0;
        while (const T104APDU* a = link.r_APDUBuf.GetToSend())
            if (link.RaspakAPDU(*a)) ++asdus;
        link.r_APDUBuf.Reset(false);
        return asdus;
    }
    void Start() {
        Feed(U(0x07));
        Drain();
        transport.frames.clear();
    }
    void Queue(int n) {
        const TIEC_ASDUt asdu(1, 1, 3, 1, 100, Bytes{0x01}, Prm104());
        for (int i = 0; i < n; ++i) ASSERT_TRUE(link.SendBufPutASDU(&asdu));
    }

    TRecordingTransport transport;
    T104Server link{Prm104()};
};

TEST_F(IecLink, UFramesAreAnsweredAndMalformedOnesIgnored) {
    Feed(U(0x07));
    Feed(U(0x43));
    Feed(Bytes{0x68, 4, 0x07, 0, 1, 0});
    EXPECT_EQ(Drain(), 0);
    EXPECT_EQ(transport.frames, (std::vector<Bytes>{U(0x0B), U(0x83)}));
    EXPECT_TRUE(link.StartDT());
    Feed(U(0x13));
    Drain();
    EXPECT_EQ(transport.frames.back(), U(0x23));
    EXPECT_FALSE(link.StartDT());
}

TEST_F(IecLink, AnIFrameBeforeStartDtYieldsNothing) {
    Feed(I(0, 0));
    EXPECT_EQ(Drain(), 0);
    EXPECT_EQ(link.vr(), 0);
}

TEST_F(IecLink, AnAcknowledgementReleasesOnlyTheFramesItCovers) {
    Start();
    Queue(3);
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 3u);
    EXPECT_EQ(link.s_APDUBuf.Count(), 3);
    Feed(S(1));
    Drain();
    EXPECT_EQ(link.s_APDUBuf.Count(), 2);  // frames 1 and 2 are still unacknowledged
    EXPECT_EQ(link.k, 2);
    Feed(S(7));  // acknowledges frames never sent: ignored
    Drain();
    EXPECT_EQ(link.s_APDUBuf.Count(), 2);
    Feed(S(3));
    Drain();
    EXPECT_TRUE(link.s_APDUBuf.Empty());
    EXPECT_EQ(link.k, 0);
}

TEST_F(IecLink, FramesAreCutAcrossReadsAndAfterGarbage) {
    Start();
    const Bytes a = I(0, 0), b = I(1, 0);
    Bytes stream = {0x00, 0x13};
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), {0x68, 0x01, 0x55});  // a start byte with an impossible length
    stream.insert(stream.end(), b.begin(), b.begin() + 5);
    Feed(stream);
    EXPECT_EQ(link.r_APDUBuf.Count(), 1);
    Feed(Bytes(b.begin() + 5, b.end()));
    EXPECT_EQ(Drain(), 2);
    EXPECT_EQ(link.vr(), 2);
    EXPECT_EQ(link.SkippedBytes(), 5);
}

TEST_F(IecLink, AFullReceiveListKeepsTheRestOfTheRead) {
    Start();
    Bytes stream;
    for (int i = 0; i < 25; ++i) {
        const Bytes f = I(i, 0);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    Feed(stream);
    EXPECT_EQ(link.r_APDUBuf.Count(), 20);  // k + 8
    int asdus = Drain();
    EXPECT_TRUE(link.CutFrames());
    asdus += Drain();
    EXPECT_EQ(asdus, 25);
    EXPECT_EQ(link.vr(), 25);
    EXPECT_EQ(link.PendingBytes(), 0u);
}

TEST_F(IecLink, ASequenceGapYieldsNothingAndClosesTheConnection) {
    Start();
    Feed(I(0, 0));
    Feed(I(2, 0));
    EXPECT_EQ(Drain(), 1);
    EXPECT_TRUE(link.flag.Yes(TBit104Subj::bsb_ERRSEQAPDU));
    EXPECT_EQ(link.vr(), 1);
    link.ConnectService();
    EXPECT_EQ(transport.closes, 1);
    EXPECT_EQ(link.LastFault(), TLinkFault::SequenceGap);
}

TEST_F(IecLink, WFramesAreAcknowledgedAtOnceAndFewerAfterT2) {
    Start();
    for (int i = 0; i < 8; ++i) Feed(I(i, 0));
    Drain();
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 1u);
    EXPECT_EQ(transport.frames[0], S(8));
    Feed(I(8, 0));
    Drain();
    link.ConnectService();
    EXPECT_EQ(transport.frames.size(), 1u);
    Advance(10001);
    link.Last_date_time_104Server = rtl::Now();
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 2u);
    EXPECT_EQ(transport.frames[1], S(9));
}

TEST_F(IecLink, TestFrAfterT3AndUnansweredItClosesAfterT1) {
    Start();
    Advance(20001);
    link.Last_date_time_104Server = rtl::Now();
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 1u);
    EXPECT_EQ(transport.frames[0], U(0x43));
    Feed(U(0x83));  // answered: the link stays
    Drain();
    Advance(15001);
    link.ConnectService();
    EXPECT_EQ(transport.closes, 0);
    Advance(20001);
    link.Last_date_time_104Server = rtl::Now();
    link.ConnectService();  // a second TESTFR, never answered
    Advance(15001);
    link.ConnectService();
    EXPECT_EQ(transport.closes, 1);
    EXPECT_EQ(link.LastFault(), TLinkFault::TestFrUnanswered);
}

TEST_F(IecLink, AnUnacknowledgedFrameClosesTheConnectionAfterT1WithoutResending) {
    Start();
    Queue(2);
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 2u);
    Advance(14000);
    link.ConnectService();
    EXPECT_EQ(transport.closes, 0);
    Advance(1001);
    link.ConnectService();
    EXPECT_EQ(transport.closes, 1);
    EXPECT_EQ(link.LastFault(), TLinkFault::T1Expired);
    EXPECT_EQ(transport.frames.size(), 2u);  // nothing was sent again
}

TEST_F(IecLink, AFrameTheBusyTransportRefusesStaysFirstForTheNextPass) {
    Start();
    Queue(2);
    transport.refuse = 1;
    link.ConnectService();
    EXPECT_TRUE(transport.frames.empty());
    EXPECT_EQ(link.s_APDUBuf.Send(), 0);
    EXPECT_EQ(link.Vs(), 0);
    link.ConnectService();
    ASSERT_EQ(transport.frames.size(), 2u);
    EXPECT_EQ(transport.frames[0][2], 0);  // N(S) 0, then 1: nothing was skipped
    EXPECT_EQ(transport.frames[1][2], 2);
    EXPECT_EQ(link.s_APDUBuf.Send(), 2);
}

TEST_F(IecLink, TheSidesDifferInIFramesBeforeStartDtAndInRepeatedOnes) {
    struct Case {
        bool acceptBeforeStartDt, onlyExpected;
        int first, repeated;  // ASDUs out of I(0) before STARTDT, then of I(0) once more
    };
    for (const Case c : {Case{false, false, 0, 1}, Case{true, false, 1, 1}, Case{true, true, 1, 0}}) {
        SetUp();
        link.AcceptIBeforeStartDt = c.acceptBeforeStartDt;
        link.UnpackOnlyExpected = c.onlyExpected;
        Feed(I(0, 0));
        EXPECT_EQ(Drain(), c.first);
        if (!c.acceptBeforeStartDt) {
            Start();
            Feed(I(0, 0));
            EXPECT_EQ(Drain(), 1);
        }
        EXPECT_TRUE(link.StartDT());
        Feed(I(0, 0));
        EXPECT_EQ(Drain(), c.repeated) << c.acceptBeforeStartDt << c.onlyExpected;
        EXPECT_EQ(link.vr(), 1);
        EXPECT_FALSE(link.flag.Yes(TBit104Subj::bsb_ERRSEQAPDU));
    }
}

TEST_F(IecLink, HeldBytesNeverPassTheHold) {
    Start();
    link.MaxHeldBytes = 100;
    Bytes head = {0x68, 253};
    head.resize(60, 0x11);
    Feed(head);
    Feed(Bytes(60, 0x22));
    EXPECT_EQ(link.PendingBytes(), 100u);
    EXPECT_EQ(link.SkippedBytes(), 20);
}

TEST_F(IecLink, TheWindowKBoundsTheSendList) {
    Start();
    Queue(12);
    const TIEC_ASDUt asdu(1, 1, 3, 1, 100, Bytes{0x01}, Prm104());
    EXPECT_FALSE(link.SendBufPutASDU(&asdu));
}

TEST_F(IecLink, SilenceBeyondT0MarksThePeerForDisconnect) {
    Start();
    Advance(29000);
    link.ConnectService();
    EXPECT_FALSE(link.Must_disconnect);
    Advance(1001);
    link.ConnectService();
    EXPECT_TRUE(link.Must_disconnect);
}

}  // namespace
}  // namespace tarvik::iec

namespace tarvik::iec {
namespace {

class TRecordingClientSocket : public T104ClientSocket {
  public:
    bool Connected() const override { return connected; }
    bool Send(std::span<const std::uint8_t> bytes) override {
        frames.emplace_back(bytes.begin(), bytes.end());
        return true;
    }
    void Close() override { active = connected = false; }
    std::string RemoteAddress() const override { return host; }
    int RemotePort() const override { return port; }
    void Open(const std::string& h, int p) override {
        host = h;
        port = p;
        active = true;
        ++opens;
    }
    bool active = false, connected = false;
    int opens = 0, port = 0;
    std::string host;
    std::vector<Bytes> frames;
};

TEST(IecLinkClient, ConnectsStartsInterrogatesAndStepsACommandThroughSelectAndExecute) {
    rtl::SetNowSource(nullptr);
    TRecordingClientSocket sock;
    TPrmn prm = Prm104();
    prm.CommonAsduAddress = 4;
    T104Client client(&sock, prm);
    client.setWork(true);
    client.ClSFlag.Op(TFlagOperation::FSet, TBitClient::bclb_AutoConnect);
    client.Connecting();
    ASSERT_EQ(sock.opens, 1);
    EXPECT_EQ(sock.host, "127.0.0.1");
    EXPECT_TRUE(client.WaitConnect());
    sock.connected = true;
    client.DoOnConnect();
    client.Connecting();
    ASSERT_EQ(sock.frames.size(), 1u);
    EXPECT_EQ(sock.frames[0], U(0x07));
    client.Receive(U(0x0B));
    client.RaspakReceiveBufferAPDU();
    EXPECT_TRUE(client.StartDT());
    client.Connecting();  // queues the interrogation
    client.ConnectService();
    ASSERT_EQ(sock.frames.size(), 2u);
    EXPECT_EQ(sock.frames[1], (Bytes{0x68, 14, 0, 0, 0, 0, 100, 1, 6, 0, 4, 0, 0, 0, 0, 20}));

    client.ElemTU.Init(TTUCommand::tuCommand_On, 4, 5001, prm, true);
    client.TuService1();
    client.ConnectService();
    ASSERT_EQ(sock.frames.size(), 3u);
    EXPECT_EQ(sock.frames[2][6], 45);
    EXPECT_EQ(sock.frames[2].back(), 0x85);  // select, short pulse, on
    // The station confirms the select.
    Bytes con = {0x68, 14, 0, 0, 4, 0, 45, 1, 7, 0, 4, 0, 0x89, 0x13, 0, 0x85};
    client.Receive(con);
    client.RaspakReceiveBufferAPDU();
    EXPECT_EQ(client.ElemTU.step1, TStepTU::stuActSelect);
    client.TuService1();
    client.ConnectService();
    ASSERT_EQ(sock.frames.size(), 4u);
    EXPECT_EQ(sock.frames[3].back(), 0x05);  // execute
    client.setWork(false);
    client.Connecting();
    EXPECT_FALSE(sock.active);
}

class IecLinkClientSteps : public ::testing::Test {
  protected:
    void SetUp() override {
        gNow = rtl::EncodeDateTime(2024, 3, 15, 10, 0, 0, 0);
        rtl::SetNowSource(&TestNow);
        prm.CommonAsduAddress = 4;
    }
    void TearDown() override { rtl::SetNowSource(nullptr); }
    // Connected, STARTDT sent and confirmed.
    void Started(T104Client& client) {
        sock.connected = true;
        client.DoOnConnect();
        client.Connecting();
        client.Receive(U(0x0B));
        client.RaspakReceiveBufferAPDU();
        sock.frames.clear();
    }
    Bytes Sent(T104Client& client) {
        client.Connecting();
        client.ConnectService();
        return sock.frames.empty() ? Bytes{} : sock.frames.back();
    }

    TRecordingClientSocket sock;
    TPrmn prm = Prm104();
};

TEST_F(IecLinkClientSteps, TheStartUpActionSynchronisesTheClockWithItsSendingTimeThenInterrogates) {
    T104Client client(&sock, prm);
    client.setWork(true);
    client.FSyncFirst = true;
    client.FOprosAfterSync = true;
    client.ClockCorrHours = 3;
    Started(client);
    ASSERT_TRUE(client.flag.Yes(TBit104Subj::bsb_STARTDT_Next));
    client.Connecting();  // queues the clock synchronisation with the time of now
    Advance(1500);        // it leaves later: the time written is that of its sending
    client.ConnectService();
    ASSERT_EQ(sock.frames.size(), 1u);
    EXPECT_EQ(sock.frames[0], (Bytes{0x68, 20, 0, 0, 0, 0, 103, 1, 6, 0, 4, 0, 0, 0, 0,  //
                                     0xF0, 0x05, 0, 7, 15, 3, 24}));                      // 07:00:01.520
    EXPECT_EQ(Sent(client), sock.frames[0]);  // nothing more until the station confirms
    Bytes con = sock.frames[0];
    con[2] = 0;
    con[4] = 2;  // N(R) 1
    con[8] = 7;
    client.Receive(con);
    client.RaspakReceiveBufferAPDU();
    EXPECT_EQ(Sent(client), (Bytes{0x68, 14, 2, 0, 2, 0, 100, 1, 6, 0, 4, 0, 0, 0, 0, 20}));
    EXPECT_FALSE(client.FOprosAfterSync);

    // The counter interrogation the schedule asks for.
    client.FReqOpros101 = true;
    EXPECT_EQ(Sent(client), (Bytes{0x68, 14, 4, 0, 2, 0, 101, 1, 6, 0, 4, 0, 0, 0, 0, 5}));
}

TEST_F(IecLinkClientSteps, WithoutClockSyncTheStartUpInterrogatesAndAStopDtHoldsRequestsBack) {
    T104Client client(&sock, prm);
    client.setWork(true);
    Started(client);
    EXPECT_EQ(Sent(client), (Bytes{0x68, 14, 0, 0, 0, 0, 100, 1, 6, 0, 4, 0, 0, 0, 0, 20}));
    client.Receive(U(0x13));
    client.RaspakReceiveBufferAPDU();
    EXPECT_EQ(sock.frames.back(), U(0x23));
    client.FReqOpros = true;
    client.FReqStartAction = true;
    const std::size_t before = sock.frames.size();
    Sent(client);
    EXPECT_EQ(sock.frames.size(), before);  // dropped outside data transfer
    // An I frame of the station starts data transfer again, without the start-up action.
    client.Receive(Bytes{0x68, 14, 0, 0, 2, 0, 100, 1, 7, 0, 4, 0, 0, 0, 0, 20});
    client.RaspakReceiveBufferAPDU();
    EXPECT_TRUE(client.StartDT());
    EXPECT_FALSE(client.flag.Yes(TBit104Subj::bsb_STARTDT_Next));
}

TEST_F(IecLinkClientSteps, ConnectRequestsArePacedAndPassiveStationsAreNeitherOpenedNorStartedUnasked) {
    T104Client client(&sock, prm);
    client.setWork(true);
    client.ClSFlag.Op(TFlagOperation::FSet, TBitClient::bclb_AutoConnect);
    client.Connecting();
    EXPECT_EQ(sock.opens, 1);
    Advance(1999);
    client.Connecting();
    EXPECT_EQ(sock.opens, 1);
    Advance(2);
    client.Connecting();
    EXPECT_EQ(sock.opens, 2);
    EXPECT_EQ(client.ConnectAttempts, 2);

    struct TPassive : TRecordingClientSocket {
        bool Outgoing() const override { return false; }
    } passive;
    T104Client station(&passive, prm);
    station.setWork(true);
    station.ClSFlag.Op(TFlagOperation::FSet, TBitClient::bclb_AutoConnect);
    station.SendStartDt = false;
    station.Connecting();
    EXPECT_EQ(passive.opens, 0);
    passive.connected = true;
    station.DoOnConnect();
    station.Connecting();
    EXPECT_TRUE(passive.frames.empty());
}

TEST_F(IecLinkClientSteps, TheExchangeLogShowsReadsSendsAndFaults) {
    const std::string file = ::testing::TempDir() + "Socket0.txt";
    std::remove(file.c_str());
    T104Client client(&sock, prm);
    client.ClientLogFile = file;
    client.setWork(true);
    Started(client);
    client.Receive(Bytes{0x00, 0x68, 4, 0x43, 0, 0});  // a bad start byte, then TESTFR act in two reads
    client.Receive(Bytes{0});
    client.RaspakReceiveBufferAPDU();
    client.Receive(Bytes{0x68, 14, 4, 0, 0, 0, 100, 1, 7, 0, 4, 0, 0, 0, 0, 20});  // N(S) 2: a gap
    client.RaspakReceiveBufferAPDU();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = rtl::AnsiToUtf8(text);
    for (const char* line : {"From KP ", "  Count =6", "ERROR: 1-й байт APDU не равен 68H. Байт=00", "Data ",
                             " Data >         68 04 43 00 00 00 ", "То KP ", "68 04 83 00 00 00 ",
                             "Error Нарушена последовательность APDU_I. vr=0 меньше vsSecond=4 Разрыв соедин!"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(IecLinkClientSteps, BadInputIsLoggedAndTheLinkStays) {
    const std::string file = ::testing::TempDir() + "Socket1.txt";
    std::remove(file.c_str());
    T104Client client(&sock, prm);
    client.ClientLogFile = file;
    client.setWork(true);
    Started(client);
    client.Receive(Bytes{0x68, 5, 0x43, 0, 0, 0, 0});  // a U frame of the wrong length
    client.Receive(Bytes{0x68, 14, 0, 0, 0, 0, 120, 1, 3, 0, 1, 0, 5, 0, 0, 1});  // an unknown type
    client.Receive(Bytes{0x68, 14, 2, 0, 0, 0, 1, 5, 3, 0, 1, 0, 1, 0, 0, 0});    // a count of 5 for one object
    client.RaspakReceiveBufferAPDU();
    EXPECT_EQ(client.vr(), 2);  // both I frames taken in sequence
    EXPECT_FALSE(client.flag.Yes(TBit104Subj::bsb_ERRSEQAPDU));
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = rtl::AnsiToUtf8(text);
    for (const char* line : {"ERROR: U-кадр неверного вида пропущен: 68 05 43 00 00 00 00 ",
                             "ERROR: Нет обработки принятого кадра с типом=120",
                             "ERROR: (err) ReceiveRaspak() ошибка в размере блока"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace tarvik::iec
