// The server's TCP loop on loopback with raw clients: hostile connections are closed with an
// Error while the others go on, and pushes from several threads meet reads of the server thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "extlibs/opcua/server/ua_server.h"
#include "extlibs/opcua/tests/ua_test_frames.h"
#include "tests/peers/free_port.h"
#include "tests/peers/wait.h"

namespace tarvik::opcua {
namespace {

using namespace test;
using namespace std::chrono_literals;

class TRawClient {
  public:
    explicit TRawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~TRawClient() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const TBytes& b) {
        ASSERT_EQ(::send(fd_, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
    // The next whole message, or an empty frame when the server closed the connection (or
    // nothing came within the wait).
    TFrame Next() {
        while (true) {
            auto frames = Frames(pending_);
            if (!frames.empty()) {
                // Put back what follows the first message.
                TBytes rest;
                for (std::size_t i = 1; i < frames.size(); ++i) {
                    const TBytes f = Frame(frames[i].type.c_str(), frames[i].chunk, frames[i].payload);
                    rest.insert(rest.end(), f.begin(), f.end());
                }
                rest.insert(rest.end(), pending_.begin(), pending_.end());
                pending_ = std::move(rest);
                return frames.front();
            }
            if (!peers::WaitReadable(fd_)) return {};
            std::uint8_t buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return {};
            pending_.insert(pending_.end(), buf, buf + n);
        }
    }
    bool ClosedByServer() {
        if (!peers::WaitReadable(fd_)) return false;
        std::uint8_t b;
        return ::recv(fd_, &b, 1, 0) == 0;
    }
    // Hello and OpenSecureChannel; the channel id.
    std::uint32_t Open() {
        Send(Hello("opc.tcp://127.0.0.1"));
        EXPECT_EQ(Next().type, "ACK");
        Send(OpenChannel());
        const TFrame f = Next();
        EXPECT_EQ(f.type, "OPN");
        return f.payload.size() >= 4 ? TUaReader(f.payload).U32() : 0;
    }
    TBytes Call(std::uint32_t channel, const TBytes& body) {
        Send(Msg(channel, 1, ++request_, body));
        std::vector<TFrame> parts;
        do {
            parts.push_back(Next());
        } while (parts.back().type == "MSG" && parts.back().chunk == 'C');
        return MsgBody(parts);
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
    TBytes pending_;
    std::uint32_t request_ = 0;
};

struct TTcpFixture : ::testing::Test {
    TUaAddressSpace space;
    std::unique_ptr<TUaServer> server;
    std::unique_ptr<TUaTcpServer> tcp;
    std::atomic<bool> running{true};
    std::thread loop;
    int port = peers::FreeLoopbackPort();

    void SetUp() override {
        space.ResetOwn(1000, 1);
        space.AddFolder(80000, "All");
        for (std::uint32_t i = 1; i <= 1000; ++i)
            space.AddVariable(i, "T" + std::to_string(i), 10, 80000, false);
        TUaServerConfig c;
        c.port = port;
        c.helloTimeoutMs = 300;
        server = std::make_unique<TUaServer>(space, c, nullptr);
        tcp = std::make_unique<TUaTcpServer>(*server);
        std::string error;
        ASSERT_TRUE(tcp->Listen(port, error)) << error;
        loop = std::thread([this] { tcp->Run(running); });
    }
    void TearDown() override {
        running = false;
        if (loop.joinable()) loop.join();
    }
    // A session ready for reads on a new connection.
    std::pair<std::unique_ptr<TRawClient>, TNodeId> Session(std::uint32_t& channel) {
        auto c = std::make_unique<TRawClient>(port);
        channel = c->Open();
        TBytes created = c->Call(channel, CreateSessionBody());
        TUaReader r(created);
        r.NodeId();
        r.I64();
        r.U32();
        r.U32();
        r.SkipDiagnosticInfo();
        r.StringArray();
        r.ExtensionObject();
        r.NodeId();
        const TNodeId token = r.NodeId();
        c->Call(channel, ActivateSessionBody(token, AnonymousToken()));
        return {std::move(c), token};
    }
};

TEST_F(TTcpFixture, HostileConnectionsGetAnErrorAndCloseWhileOthersGoOn) {
    std::uint32_t channel = 0;
    auto [good, token] = Session(channel);

    TRawClient stalled(port);            // never says Hello
    TRawClient stalledAfterHello(port);  // says Hello, then never opens a channel
    stalledAfterHello.Send(Hello("opc.tcp://127.0.0.1"));
    EXPECT_EQ(stalledAfterHello.Next().type, "ACK");
    TRawClient oversized(port);
    oversized.Send(Hello("opc.tcp://127.0.0.1", 65536, 65536));
    EXPECT_EQ(oversized.Next().type, "ACK");
    oversized.Send(Frame("MSG", 'F', TBytes(200000, 0)));  // past the agreed buffer
    TRawClient garbage(port);
    garbage.Send(Hello("opc.tcp://127.0.0.1"));
    EXPECT_EQ(garbage.Next().type, "ACK");
    garbage.Send(OpenChannel());
    const std::uint32_t gch = TUaReader(garbage.Next().payload).U32();
    TBytes hostileRead;
    TUaWriter w(hostileRead);
    w.NodeId(TNodeId(0, enc::ReadRequest));
    TRequestHeader h;
    h.authenticationToken = token;
    w.RequestHeader(h);
    w.F64(0);
    w.U32(2);
    w.I32(0x7FFFFFFF);  // nodes to read: an array longer than the message
    w.U32(0);
    garbage.Send(Msg(gch, 1, 1, hostileRead));

    const struct {
        TRawClient* client;
        std::uint32_t error;
    } cases[] = {{&stalled, status::BadTimeout},
                 {&stalledAfterHello, status::BadTimeout},
                 {&oversized, status::BadTcpMessageTooLarge},
                 {&garbage, status::BadDecodingError}};
    for (const auto& c : cases) {
        const TFrame f = c.client->Next();
        ASSERT_EQ(f.type, "ERR");
        EXPECT_EQ(ErrorCode(f), c.error);
        EXPECT_TRUE(c.client->ClosedByServer());
    }
    const TBytes read = good->Call(channel, ReadBody(token, {{TNodeId(1, 1), 13, "", {}}}));
    EXPECT_TRUE(TUaReader(read).NodeId() == TNodeId(0, enc::ReadResponse));
}

TEST_F(TTcpFixture, PushesFromManyThreadsMeetReadsOfAllVariables) {
    std::uint32_t channel = 0;
    auto [client, token] = Session(channel);
    std::atomic<bool> pushing{true};
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&, t] {
            for (int round = 1; pushing; ++round)
                for (std::uint32_t i = 1 + t; i <= 1000; i += 4) {
                    space.PushNumber(i, round, round, 0, 0, 0);
                    if (i % 97 == 0) space.PushStatus(i, status::Bad, 0, 0);
                }
        });
    std::vector<TReadValueId> all;
    for (std::uint32_t i = 1; i <= 1000; ++i) all.push_back({TNodeId(1, i), 13, "", {}});
    for (int n = 0; n < 20; ++n) {
        const TBytes body = client->Call(channel, ReadBody(token, all));
        TUaReader r(body);
        ASSERT_TRUE(r.NodeId() == TNodeId(0, enc::ReadResponse));
        r.I64();
        r.U32();
        ASSERT_EQ(r.U32(), status::Good);
        r.SkipDiagnosticInfo();
        r.StringArray();
        r.ExtensionObject();
        ASSERT_EQ(r.I32(), 1000);
        for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.DataValue().value.type, TUaType::Double);
    }
    pushing = false;
    for (auto& p : pushers) p.join();
}

}  // namespace
}  // namespace tarvik::opcua
