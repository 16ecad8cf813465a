#include "extlibs/opcua/transport/ua_connection.h"

#include <gtest/gtest.h>

#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/tests/ua_test_frames.h"

namespace tarvik::opcua {
namespace {

using namespace test;

// Answers every request with its own body, or with `answer` when set; throws on "bad" bodies.
class TEchoSink : public TUaRequestSink {
  public:
    std::optional<TBytes> OnRequest(std::uint32_t, std::uint32_t, const TBytes& body) override {
        if (!body.empty() && body.front() == 0xEE) throw TUaDecodeError("bad body");
        ++requests;
        return answer.empty() ? body : answer;
    }
    void OnChannelClosed(std::uint32_t) override { ++closed; }
    int requests = 0;
    int closed = 0;
    TBytes answer;
};

struct TConnectionFixture : ::testing::Test {
    TEchoSink sink;
    TUaConnection conn{sink, 42};
    TBytes pending;

    std::vector<TFrame> Feed(const TBytes& b) {
        conn.Receive(b.data(), b.size());
        const TBytes out = conn.TakeOutput();
        pending.insert(pending.end(), out.begin(), out.end());
        return Frames(pending);
    }
    void Open(std::uint32_t receive = 65536, std::uint32_t maxChunks = 0) {
        ASSERT_EQ(Feed(Hello("opc.tcp://127.0.0.1:4840", receive, 65536, 0, maxChunks)).at(0).type, "ACK");
        ASSERT_EQ(Feed(OpenChannel()).at(0).type, "OPN");
    }
};

TEST_F(TConnectionFixture, HelloIsAcknowledgedWithTheSmallerBuffers) {
    const auto frames = Feed(Hello("opc.tcp://h:1", 8192, 1u << 20));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_EQ(frames[0].type, "ACK");
    TUaReader r(frames[0].payload);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), kReceiveBufferSize);  // ours: smaller than the peer's send buffer
    EXPECT_EQ(r.U32(), 8192u);               // the peer's receive buffer
    EXPECT_EQ(r.U32(), kMaxRequestMessageSize);
    EXPECT_EQ(r.U32(), kMaxRequestChunkCount);
    EXPECT_EQ(conn.EndpointUrl(), "opc.tcp://h:1");
}

TEST_F(TConnectionFixture, HostilePeersGetAnErrorAndTheConnectionCloses) {
    struct TCase {
        const char* what;
        std::function<TBytes()> bytes;
        int stage;  // 0 nothing before, 1 Hello before, 2 Hello and an open channel before
        std::uint32_t error;
    };
    const TBytes bigChunk = Msg(42, 1, 1, TBytes(70000, 0));
    const std::vector<TCase> cases = {
        {"message before Hello", [] { return OpenChannel(); }, 0, status::BadTcpMessageTypeInvalid},
        {"Hello with tiny buffers", [] { return Hello("opc.tcp://x", 1024, 1024); }, 0,
         status::BadTcpInternalError},
        {"endpoint URL past the limit", [] { return Hello(std::string(5000, 'u')); }, 0,
         status::BadTcpEndpointUrlInvalid},
        {"unknown message type", [] { return Frame("XYZ", 'F', {}); }, 2, status::BadTcpMessageTypeInvalid},
        {"chunk past the agreed buffer", [&] { return bigChunk; }, 2, status::BadTcpMessageTooLarge},
        {"MSG on an unknown channel",
         [] {
             return Msg(7, 1, 1, {1, 2});
         },
         2, status::BadTcpSecureChannelUnknown},
        {"MSG with an unknown token",
         [] {
             return Msg(42, 9, 1, {1, 2});
         },
         2, status::BadTcpSecureChannelUnknown},
        {"body that does not decode", [] { return Msg(42, 1, 1, {0xEE}); }, 2, status::BadDecodingError},
        {"secured policy", [] { return OpenChannel(0, 0, kSecurityPolicyBasic256Sha256); }, 1,
         status::BadSecurityPolicyRejected},
        {"signed mode", [] { return OpenChannel(0, 0, kSecurityPolicyNone, 2); }, 1,
         status::BadSecurityModeRejected},
        {"renewal of no channel", [] { return OpenChannel(1, 42); }, 1, status::BadTcpSecureChannelUnknown},
        {"message size below its header", [] { return TBytes{'M', 'S', 'G', 'F', 4, 0, 0, 0}; }, 2,
         status::BadTcpMessageTypeInvalid},
    };
    for (const auto& c : cases) {
        TEchoSink s;
        TUaConnection conn2(s, 42);
        TBytes out;
        const TBytes hello = Hello("opc.tcp://127.0.0.1:4840");
        const TBytes opn = OpenChannel();
        if (c.stage >= 1) conn2.Receive(hello.data(), hello.size());
        if (c.stage >= 2) conn2.Receive(opn.data(), opn.size());
        conn2.TakeOutput();
        const TBytes b = c.bytes();
        conn2.Receive(b.data(), b.size());
        out = conn2.TakeOutput();
        const auto frames = Frames(out);
        ASSERT_FALSE(frames.empty()) << c.what;
        EXPECT_EQ(frames.back().type, "ERR") << c.what;
        EXPECT_EQ(ErrorCode(frames.back()), c.error) << c.what;
        EXPECT_TRUE(conn2.Closing()) << c.what;
        EXPECT_EQ(s.requests, 0) << c.what;
    }
}

TEST_F(TConnectionFixture, RequestsArriveWholeFromTheirChunksAndAnswersAreCutToTheBuffer) {
    Open(8192);
    Feed(Msg(42, 1, 5, {1, 2, 3}, 'C'));
    Feed(Msg(42, 1, 6, {9}, 'C'));
    Feed(Msg(42, 1, 6, {}, 'A'));  // request 6 dropped
    sink.answer = TBytes(20000, 0x5A);
    const auto frames = Feed(Msg(42, 1, 5, {4, 5}));
    EXPECT_EQ(sink.requests, 1);
    ASSERT_EQ(frames.size(), 3u);  // 20000 bytes in chunks of 8192 - 24
    for (const auto& f : frames) EXPECT_LE(f.payload.size() + 8, 8192u);
    EXPECT_EQ(frames[0].chunk, 'C');
    EXPECT_EQ(frames[2].chunk, 'F');
    EXPECT_EQ(MsgBody(frames), sink.answer);
}

TEST_F(TConnectionFixture, RequestPastTheChunkCountIsRefused) {
    Open();
    std::vector<TFrame> frames;
    for (std::uint32_t i = 0; i <= kMaxRequestChunkCount && !conn.Closing(); ++i)
        frames = Feed(Msg(42, 1, 3, {1}, 'C'));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ErrorCode(frames.back()), status::BadTcpMessageTooLarge);
    EXPECT_EQ(sink.closed, 1);
}

TEST_F(TConnectionFixture, TooManyRequestsInChunksAtOnceAreRefused) {
    Open();
    std::vector<TFrame> frames;
    for (std::uint32_t id = 1; id <= kMaxPendingRequests + 1 && !conn.Closing(); ++id)
        frames = Feed(Msg(42, 1, id, {}, 'C'));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(ErrorCode(frames.back()), status::BadTcpMessageTooLarge);
}

TEST_F(TConnectionFixture, AnswerPastThePeersChunkCountBecomesResponseTooLarge) {
    Open(8192, 2);
    sink.answer = TBytes(30000, 1);
    TBytes request = GetEndpointsBody("x");
    const auto frames = Feed(Msg(42, 1, 9, request));
    ASSERT_EQ(frames.size(), 1u);
    TBytes body = MsgBody(frames);
    TUaReader r(body);
    EXPECT_TRUE(r.NodeId() == TNodeId(0, enc::ServiceFault));
    r.I64();
    EXPECT_EQ(r.U32(), 7u);  // the request handle
    EXPECT_EQ(r.U32(), status::BadResponseTooLarge);
}

TEST_F(TConnectionFixture, ChannelWhoseTokenIsNotRenewedInTimeCloses) {
    const auto opened = std::chrono::steady_clock::now();
    Open();                                                // asks for 600 s
    conn.CheckExpiry(opened + std::chrono::seconds(700));  // within the quarter of grace
    EXPECT_FALSE(conn.Closing());
    Feed(OpenChannel(1, 42));  // renewed
    conn.CheckExpiry(std::chrono::steady_clock::now() + std::chrono::seconds(760));
    const auto frames = Feed({});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(ErrorCode(frames[0]), status::BadSecureChannelTokenUnknown);
    EXPECT_TRUE(conn.Closing());
}

TEST_F(TConnectionFixture, RenewedChannelTakesTheNewTokenAndStillTheOld) {
    Open();
    const auto frames = Feed(OpenChannel(1, 42));
    ASSERT_EQ(frames.at(0).type, "OPN");
    TUaReader r(frames[0].payload);
    EXPECT_EQ(r.U32(), 42u);
    r.String();
    r.ByteString();
    r.ByteString();
    r.U32();
    r.U32();
    r.NodeId();
    r.I64();
    r.U32();
    r.U32();
    r.SkipDiagnosticInfo();
    r.StringArray();
    r.ExtensionObject();
    r.U32();
    EXPECT_EQ(r.U32(), 42u);  // channel
    EXPECT_EQ(r.U32(), 2u);   // token
    // Answers carry the old token until the peer uses the new one, then the new one; the old
    // one is still taken until it expires.
    const auto answerToken = [&](std::uint32_t token, std::uint32_t requestId) {
        pending.clear();
        const auto f = Feed(Msg(42, token, requestId, {1}));
        if (f.size() != 1 || f[0].type != "MSG") return 0u;
        TUaReader h(f[0].payload);
        h.U32();
        return h.U32();
    };
    EXPECT_EQ(answerToken(1, 1), 1u);
    EXPECT_EQ(answerToken(2, 2), 2u);
    EXPECT_EQ(answerToken(1, 3), 2u);
    EXPECT_FALSE(conn.Closing());
    Feed(Frame("CLO", 'F', {}));
    EXPECT_TRUE(conn.Closing());
    EXPECT_EQ(sink.closed, 1);
}

}  // namespace
}  // namespace tarvik::opcua
