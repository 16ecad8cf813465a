// The client library opc_ua_cli4.so through the shared binding, as the bridge and the configurator
// call it, against a node-opcua server (values, log-ins, writes, loss and return, endpoints,
// browse), our own server library (a root browse that finds its folder) and servers that send
// garbage; tshark checks every frame of our client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <thread>

#include "links/opcua/opc_ua_client_binding.h"
#include "tests/peers/opcua_test_peer.h"

namespace {

using namespace tarvik;
using namespace tarvik::links;
using tarvik::peers::TOpcUaTestPeer;

// The peer's nodes: kind, numeric id, text, GUID.
struct TNode {
    std::int32_t kind;
    std::uint32_t numeric;
    std::string text;
};
const TUaGuidBytes kCounterGuid = {0x72, 0x96, 0x2B, 0x91, 0xFA, 0x75, 0x4A, 0xE6,
                                   0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63};
const std::vector<TNode> kNodes = {
    {kUaIdNumeric, 1001, ""},           // 0 Flag, Boolean
    {kUaIdString, 0, "Temperature"},    // 1 Double
    {kUaIdGuid, 0, ""},                 // 2 Counter, Int32
    {kUaIdNumeric, 1002, ""},           // 3 Level, Float
    {kUaIdString, 0, "Broken"},         // 4 Bad status
    {kUaIdNumeric, 1003, ""},           // 5 Setpoint, Double
    {kUaIdNumeric, 4242, ""},           // 6 no such node
};

class OpcUaClientLib : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dll_.Load(TARVIK_OPCUA_LIB_DIR)) << dll_.LastError();
        dll_.create_din_arrays_cli(2);
    }
    void TearDown() override {
        dll_.Delete_server_dll(0);
        dll_.Delete_server_dll(1);
    }

    void Register(std::int32_t cli) {
        dll_.create_din_array_tag(cli, static_cast<std::int32_t>(kNodes.size()));
        for (std::size_t j = 0; j < kNodes.size(); ++j)
            ASSERT_TRUE(dll_.AddTag(cli, static_cast<std::int32_t>(j), 1, kNodes[j].kind, kNodes[j].numeric,
                                    kNodes[j].text, kCounterGuid));
    }

    // Publishes until every tag has reported once; the state of the last call.
    std::int32_t PublishUntilAllChanged(std::int32_t cli, std::vector<bool>& seen) {
        std::int32_t state = 0;
        seen.assign(kNodes.size(), false);
        peers::WaitUntil([&] {
            state = dll_.Subscriptions_manuallySendPublishRequest_dll(cli);
            for (std::size_t j = 0; j < kNodes.size(); ++j)
                if (dll_.Get_is_changed_tag_dll(cli, static_cast<std::int32_t>(j))) seen[j] = true;
            return state > 1 || std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
        });
        return state;
    }

    TOpcUaClientDll dll_;
};

TEST_F(OpcUaClientLib, ValuesOfEveryIdKindAndTypeWithStatusAndTimes) {
    TOpcUaTestPeer peer;
    peers::TTsharkCapture capture(peer.Port());
    peer.Start();
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", peer.Endpoint(), false), 0);
    std::vector<bool> seen;
    ASSERT_LE(PublishUntilAllChanged(0, seen), 1);

    // type, status, value
    EXPECT_EQ(dll_.Get_type_tag_dll(0, 0), 0);
    EXPECT_EQ(dll_.Get_status_tag_dll(0, 0), 0);
    EXPECT_FALSE(dll_.Get_bool_val_tag_dll(0, 0));
    EXPECT_EQ(dll_.Get_type_tag_dll(0, 1), 10);
    EXPECT_DOUBLE_EQ(dll_.Get_double_val_tag_dll(0, 1), 21.5);
    EXPECT_EQ(dll_.Get_type_tag_dll(0, 2), 5);
    EXPECT_EQ(dll_.Get_type_tag_dll(0, 3), 10);  // Float delivers as a number
    EXPECT_DOUBLE_EQ(dll_.Get_double_val_tag_dll(0, 3), 2.25);
    EXPECT_EQ(dll_.Get_status_tag_dll(0, 4), 2);
    EXPECT_EQ(dll_.Get_status_tag_dll(0, 6), 2);  // a node the server does not have
    const std::int64_t source = dll_.Get_source_timesamp_tag_dll(0, 1);
    EXPECT_GT(source, 128794523337918512LL);
    EXPECT_GT(dll_.Get_server_timesamp_tag_dll(0, 1), 128794523337918512LL);
    EXPECT_NE(dll_.Get_monitor_id_tag_dll(0, 1), 0);

    // The counter goes on counting.
    const std::int32_t first = dll_.Get_int32_val_tag_dll(0, 2);
    ASSERT_TRUE(peers::WaitUntil([&] {
        dll_.Subscriptions_manuallySendPublishRequest_dll(0);
        return dll_.Get_is_changed_tag_dll(0, 2) && dll_.Get_int32_val_tag_dll(0, 2) > first;
    }));

    // Writes reach the nodes in the node's own type.
    dll_.write_tag_dll(0, 0, 0, 1.0, 1, true);
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1001"), true);
    dll_.write_tag_dll(0, 5, 10, 12.5, 12, false);
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1003"), 12.5);
    dll_.write_tag_dll(0, 3, 10, 7.5, 7, false);
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1002"), 7.5);
    dll_.Delete_server_dll(0);
    if (!capture.Capturing()) GTEST_SKIP() << capture.Why();
    capture.Stop();
    EXPECT_EQ(capture.BadProtocolFrames("opcua", peers::TTsharkCapture::kWarning), "");
}

TEST_F(OpcUaClientLib, LogInAnonymousRightAndWrongUser) {
    TOpcUaTestPeer peer;
    peer.Start();
    struct TCase {
        const char* what;
        bool usePassword;
        std::string user, password;
        std::int32_t result;
    };
    const TCase cases[] = {
        {"anonymous", false, "", "", 0},
        {"right user (password encrypted for the server)", true, "operator", "секрет1", 0},
        {"wrong password", true, "operator", "секрет2", 6},
        {"unknown user", true, "admin", "секрет1", 6},
    };
    for (const auto& c : cases) {
        Register(1);
        EXPECT_EQ(dll_.CreateClient(1, c.user, c.password, peer.Endpoint(), c.usePassword), c.result) << c.what;
        dll_.Delete_server_dll(1);
    }
}

TEST_F(OpcUaClientLib, LostConnectionIsReportedAndComesBack) {
    TOpcUaTestPeer peer;
    peer.Start();
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", peer.Endpoint(), false), 0);
    std::vector<bool> seen;
    ASSERT_LE(PublishUntilAllChanged(0, seen), 1);
    peer.Stop();
    ASSERT_TRUE(peers::WaitUntil([&] { return dll_.Subscriptions_manuallySendPublishRequest_dll(0) > 1; }));
    dll_.Delete_server_dll(0);
    EXPECT_EQ(dll_.CreateClient(0, "", "", peer.Endpoint(), false), 2);  // refused while it is down
    peer.Start();
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", peer.Endpoint(), false), 0);
    EXPECT_LE(PublishUntilAllChanged(0, seen), 1);
}

// The server and a plug-in share one loaded library: the plug-in's start, which makes room for
// its own numbers, keeps the server's connection (and its tags) as they are.
TEST_F(OpcUaClientLib, ANewRangeOfConnectionsKeepsTheConnectionsInUse) {
    TOpcUaTestPeer peer;
    peer.Start();
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", peer.Endpoint(), false), 0);
    std::vector<bool> seen;
    ASSERT_LE(PublishUntilAllChanged(0, seen), 1);
    dll_.create_din_arrays_cli(kUaPluginClientFirst + 1);
    dll_.create_din_arrays_cli(1);  // a smaller count drops nothing
    Register(kUaPluginClientFirst);
    ASSERT_EQ(dll_.CreateClient(kUaPluginClientFirst, "", "", peer.Endpoint(), false), 0);
    EXPECT_LE(PublishUntilAllChanged(kUaPluginClientFirst, seen), 1);
    EXPECT_DOUBLE_EQ(dll_.Get_double_val_tag_dll(kUaPluginClientFirst, 1), 21.5);
    dll_.Delete_server_dll(kUaPluginClientFirst);
    // The first connection still runs, with its tags.
    const std::int32_t first = dll_.Get_int32_val_tag_dll(0, 2);
    EXPECT_TRUE(peers::WaitUntil([&] {
        return dll_.Subscriptions_manuallySendPublishRequest_dll(0) <= 1 && dll_.Get_is_changed_tag_dll(0, 2) &&
               dll_.Get_int32_val_tag_dll(0, 2) > first;
    }));
    EXPECT_DOUBLE_EQ(dll_.Get_double_val_tag_dll(0, 1), 21.5);
    dll_.write_tag_dll(0, 5, 10, 6.5, 6, false);
    EXPECT_EQ(peer.WaitWrite("ns=1;i=1003"), 6.5);
}

TEST_F(OpcUaClientLib, TextsPastTheBufferAndBadAddressesAreRefused) {
    EXPECT_EQ(dll_.CreateClient(0, std::string(200, 'u'), std::string(200, 'p'), "opc.tcp://127.0.0.1:4840", true),
              kUaTextsTooLong);
    EXPECT_EQ(dll_.CreateClient(0, "", "", "http://127.0.0.1:4840", false), 1);
    EXPECT_EQ(dll_.CreateClient(0, "", "", "opc.tcp://127.0.0.1:99999", false), 1);
    dll_.create_din_array_tag(0, 1);
    EXPECT_FALSE(dll_.AddTag(0, 0, 1, kUaIdString, 0, std::string(350, 'x'), {}));
    std::vector<std::string> list;
    EXPECT_EQ(GetOpcUaEndpoints(dll_, "", "", std::string(351, 'a'), false, list), kUaTextsTooLong);
    // Calls for connections and tags that do not exist answer harmlessly.
    EXPECT_EQ(dll_.Subscriptions_manuallySendPublishRequest_dll(7), 3);
    EXPECT_FALSE(dll_.Get_is_changed_tag_dll(0, 5));
    EXPECT_EQ(dll_.Get_status_tag_dll(-1, 0), 2);
}

TEST_F(OpcUaClientLib, EndpointsAndRootBrowseOfNodeOpcua) {
    TOpcUaTestPeer peer;
    peer.Start();
    std::vector<std::string> list;
    ASSERT_EQ(GetOpcUaEndpoints(dll_, "", "", peer.Endpoint(), false, list), 0);
    ASSERT_FALSE(list.empty());
    bool none = false, secure = false;
    for (const auto& e : list) {
        none |= e.find("None None") != std::string::npos;
        secure |= e.find("SignAndEncrypt Basic256Sha256") != std::string::npos;
    }
    EXPECT_TRUE(none && secure) << list.front();

    ASSERT_EQ(ConnectAndBrowseOpcUa(dll_, "", "", peer.Endpoint(), false, 0, 0, kUaIdNumeric, "", {}), 0);
    bool folder = true;
    const auto refs = ReadUaBrowseResults(dll_, folder);
    EXPECT_FALSE(folder);
    auto plant = std::find_if(refs.begin(), refs.end(), [](const auto& r) { return r.browseName == "Plant"; });
    ASSERT_NE(plant, refs.end());
    EXPECT_EQ(plant->nodeId_numeric, 2000);
    EXPECT_EQ(plant->namespaceIndex, 1);

    // One level down: variables of every id kind with their types.
    ASSERT_EQ(ConnectAndBrowseOpcUa(dll_, "", "", peer.Endpoint(), false, 1, 2000, kUaIdNumeric, "", {}), 0);
    const auto vars = ReadUaBrowseResults(dll_, folder);
    auto find = [&](const std::string& name) {
        return std::find_if(vars.begin(), vars.end(), [&](const auto& r) { return r.browseName == name; });
    };
    ASSERT_NE(find("Temperature"), vars.end());
    EXPECT_EQ(find("Temperature")->UA_NODEIDTYPE, 3);
    EXPECT_EQ(find("Temperature")->nodeId_identifier_string, "Temperature");
    EXPECT_EQ(find("Temperature")->UA_VARIABLE_TYPE_t, 10);
    ASSERT_NE(find("Counter"), vars.end());
    EXPECT_EQ(find("Counter")->UA_NODEIDTYPE, 4);
    EXPECT_EQ(find("Counter")->GUID, kCounterGuid);
    ASSERT_NE(find("Flag"), vars.end());
    EXPECT_EQ(find("Flag")->UA_VARIABLE_TYPE_t, 0);

    // The GUID node browses by its GUID (it has no children).
    EXPECT_EQ(ConnectAndBrowseOpcUa(dll_, "", "", peer.Endpoint(), false, 1, 0, kUaIdGuid, "Counter", kCounterGuid), 0);
}

TEST_F(OpcUaClientLib, RootBrowseOfOurServerFindsItsFolder) {
    plat::TDynLib server;
    ASSERT_TRUE(server.Load(std::filesystem::path(TARVIK_OPCUA_LIB_DIR) / "opc_ua4.so")) << server.LastError();
    auto create = server.Get<void(std::int32_t, std::int32_t)>("create_din_arrays");
    auto addGroup = server.Get<void(std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t)>("add_new_group");
    auto addPerem = server.Get<void(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                    const std::uint8_t*, std::int32_t)>("Add_new_perem");
    auto serve = server.Get<std::int32_t(std::int32_t, std::int32_t, std::int32_t, std::int32_t, void (*)(std::int32_t),
                                         const std::uint8_t*, std::int32_t)>("UA_ServerNetworkLayerTCP_dll");
    auto running = server.Get<bool(std::int32_t)>("getrunning_bool");
    auto setRunning = server.Get<void(std::int32_t)>("setrunning_bool");
    ASSERT_TRUE(create && addGroup && addPerem && serve && running && setRunning);
    std::uint8_t name[100] = {'A', 'l', 'l'};
    create(4, 3);
    addGroup(3, 80000, name, 100);
    std::uint8_t tag[100] = {'T', '1'};
    addPerem(2, 1, 10, 80000, 1, 0, tag, 100);
    const int port = peers::FreeLoopbackPort();
    std::atomic<bool> returned{false};
    std::uint8_t credentials[100] = {};
    std::thread serving([&] {
        serve(port, 0, 0, 0, +[](std::int32_t) {}, credentials, 100);
        returned = true;
    });
    ASSERT_TRUE(peers::WaitUntil([&] { return running(1) || returned; }));
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // Running is told before the port listens (the certificate is made first).
    EXPECT_TRUE(peers::WaitUntil(
        [&] { return returned || ConnectAndBrowseOpcUa(dll_, "", "", url, false, 0, 0, kUaIdNumeric, "", {}) == 0; }));
    bool folder = false;
    ReadUaBrowseResults(dll_, folder);
    EXPECT_TRUE(folder);
    setRunning(0);
    serving.join();
}

// A server that answers the Hello with `answer` and then keeps the connection open.
class TGarbageServer {
  public:
    explicit TGarbageServer(std::vector<std::uint8_t> answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        port_ = peers::FreeLoopbackPort();
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            throw std::runtime_error("listen failed");
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::uint8_t buf[4096];
            if (::recv(c, buf, sizeof buf, 0) > 0) (void)!::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            ::recv(c, buf, sizeof buf, 0);  // until the client gives up
            ::close(c);
        });
    }
    ~TGarbageServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

  private:
    std::vector<std::uint8_t> answer_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(OpcUaClientLib, GarbageAndLyingLengthsDropTheConnection) {
    const std::vector<std::vector<std::uint8_t>> answers = {
        {'A', 'C', 'K', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},   // a size past every limit
        {'A', 'C', 'K', 'F', 0x1C, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {'X', 'Y', 'Z', 'F', 12, 0, 0, 0, 1, 2, 3, 4},              // no such message type
        {'E', 'R', 'R', 'F', 16, 0, 0, 0, 0, 0, 0x7E, 0x80, 0xFF, 0xFF, 0xFF, 0x0F},  // reason longer than the message
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        TGarbageServer server(answers[i]);
        EXPECT_EQ(dll_.CreateClient(0, "", "", server.Url(), false), 2) << i;
        std::vector<std::string> list;
        EXPECT_NE(GetOpcUaEndpoints(dll_, "", "", server.Url(), false, list), 0) << i;
    }
}

// A relay between the client and the node-opcua server that, when asked, sends the client a
// message with a lying length in the middle of its session; later connections relay plainly.
class TInjectingRelay {
  public:
    explicit TInjectingRelay(int serverPort) : serverPort_(serverPort) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        port_ = peers::FreeLoopbackPort();
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("listen failed");
        thread_ = std::thread([this] { Run(); });
    }
    ~TInjectingRelay() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    std::atomic<bool> inject{false};

  private:
    void Run() {
        while (!stop_) {
            pollfd l{fd_, POLLIN, 0};
            if (::poll(&l, 1, 50) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
            if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) Relay(c, s);
            ::close(s);
            ::close(c);
        }
    }
    void Relay(int c, int s) {
        std::uint8_t buf[65536];
        while (!stop_) {
            if (inject.exchange(false)) {
                const std::uint8_t lie[] = {'M', 'S', 'G', 'F', 0xFF, 0xFF, 0xFF, 0x00, 1, 2, 3, 4};
                (void)!::send(c, lie, sizeof lie, MSG_NOSIGNAL);
            }
            pollfd p[2] = {{c, POLLIN, 0}, {s, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int k = 0; k < 2; ++k) {
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[k].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                if (::send(p[1 - k].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }
    int serverPort_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(OpcUaClientLib, ALyingLengthInTheSessionDropsTheConnectionWhichComesBack) {
    TOpcUaTestPeer peer;
    peer.Start();
    TInjectingRelay relay(peer.Port());
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", relay.Url(), false), 0);
    std::vector<bool> seen;
    ASSERT_LE(PublishUntilAllChanged(0, seen), 1);
    relay.inject = true;
    ASSERT_TRUE(peers::WaitUntil([&] { return dll_.Subscriptions_manuallySendPublishRequest_dll(0) > 1; }));
    dll_.Delete_server_dll(0);
    Register(0);
    ASSERT_EQ(dll_.CreateClient(0, "", "", relay.Url(), false), 0);
    EXPECT_LE(PublishUntilAllChanged(0, seen), 1);
}

}  // namespace

// A library whose replies claim more than their buffers hold: the endpoint reply's length word
// past its 350 words and a reference whose name lengths run past its 2500 integers are never read
// beyond the buffer; the reference is left out and counted.
namespace fake_lib {
std::int32_t Endpoints(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t* count,
                       std::uint16_t* buffer, std::int32_t size) {
    for (std::int32_t i = 0; i < size; ++i) buffer[i] = 'a';
    buffer[0] = 60000;  // length word far beyond the buffer
    *count = 1;
    return 0;
}
std::int32_t Results(std::int32_t) { return 1; }
std::int32_t References(std::int32_t) { return 2; }
std::int32_t Reference(std::int32_t, std::int32_t j, std::int32_t* nodeClass, std::int32_t* dataType, std::int32_t,
                       std::int32_t* out, std::int32_t size) {
    std::fill(out, out + size, 'x');
    out[0] = j == 0 ? 3 : 0;  // string, then numeric
    out[1] = 2;
    out[2] = j == 0 ? 2400 : 7;  // 2400 identifier characters fit; then a name length beyond the end
    if (j == 0) out[3 + 2400] = 100;
    if (j == 1) out[3] = 1, out[4] = 'N', out[5] = 1, out[6] = 'D';
    *nodeClass = 2;
    *dataType = 0;
    return 0;
}
void Free(std::int32_t) {}
}  // namespace fake_lib

TEST(OpcUaClientBinding, RepliesLongerThanTheirBuffersAreBounded) {
    TOpcUaClientDll dll;
    dll.UA_getEndpoints_dll = &fake_lib::Endpoints;
    std::vector<std::string> list;
    EXPECT_EQ(GetOpcUaEndpoints(dll, "", "", "opc.tcp://x", false, list), 0);
    EXPECT_TRUE(list.empty());

    dll.UA_get_bresp_resultssize_dll = &fake_lib::Results;
    dll.UA_get_bresp_results_referencessize_dll = &fake_lib::References;
    dll.UA_get_info_ref_dll = &fake_lib::Reference;
    dll.UA_free_breq_dll = &fake_lib::Free;
    bool folder = false;
    std::int32_t skipped = 0;
    const auto refs = ReadUaBrowseResults(dll, folder, &skipped);
    EXPECT_EQ(skipped, 1);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].nodeId_numeric, 7);
    EXPECT_EQ(refs[0].browseName, "N");
    EXPECT_EQ(refs[0].displayName, "D");

    // Every cut of a good reference array is refused, never read past.
    const std::vector<std::int32_t> good = {3, 2, 2, 'i', 'd', 1, 'B', 1, 'D'};
    for (std::size_t n = 0; n < good.size(); ++n) {
        TUA_ReferenceDescription r;
        EXPECT_FALSE(DecodeUaReference(good.data(), n, r)) << n;
    }
    TUA_ReferenceDescription r;
    EXPECT_TRUE(DecodeUaReference(good.data(), good.size(), r));
    EXPECT_EQ(r.nodeId_identifier_string, "id");
}
