#include "extlibs/opcua/server/ua_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "extlibs/opcua/encoding/ua_limits.h"
#include "extlibs/opcua/lib/opc_ua_names.h"
#include "extlibs/opcua/tests/ua_test_frames.h"

namespace tarvik::opcua {
namespace {

using namespace test;

std::filesystem::path TempFolder() {
    char tmpl[] = "/tmp/opcua_test_XXXXXX";
    return ::mkdtemp(tmpl);
}

// One client connection to a server, in memory: Hello and OpenSecureChannel done.
class TClient {
  public:
    TClient(TUaServer& server, std::uint32_t channelId) : conn_(server, channelId), channel_(channelId) {
        Send(Hello("opc.tcp://127.0.0.1:4840"));
        Send(OpenChannel());
    }
    // The response body of a request.
    TBytes Call(const TBytes& body) {
        const auto frames = Send(Msg(channel_, 1, ++request_, body));
        return MsgBody(frames);
    }
    std::vector<TFrame> Send(const TBytes& bytes) {
        conn_.Receive(bytes.data(), bytes.size());
        TBytes out = conn_.TakeOutput();
        return Frames(out);
    }

  private:
    TUaConnection conn_;
    std::uint32_t channel_;
    std::uint32_t request_ = 0;
};

// A reader that keeps the bytes it reads.
struct THeld {
    TBytes bytes;
};
struct TOwnedReader : THeld, TUaReader {
    explicit TOwnedReader(TBytes b) : THeld{std::move(b)}, TUaReader(bytes) {}
};

// The service result of a response (its ResponseHeader), and the reader behind the header.
TStatusCode Result(TBytes body, std::uint32_t expectType, std::unique_ptr<TOwnedReader>* rest = nullptr) {
    auto r = std::make_unique<TOwnedReader>(std::move(body));
    const TNodeId type = r->NodeId();
    r->I64();
    r->U32();
    const TStatusCode st = r->U32();
    r->SkipDiagnosticInfo();
    r->StringArray();
    r->ExtensionObject();
    if (st == status::Good) {
        EXPECT_TRUE(type == TNodeId(0, expectType)) << type.numeric;
    }
    if (rest) *rest = std::move(r);
    return st;
}

struct TServerFixture : ::testing::Test {
    TUaAddressSpace space;
    std::filesystem::path folder = TempFolder();
    std::unique_ptr<TUaCertificate> cert;
    std::unique_ptr<TUaServer> server;

    void SetUp() override {
        std::string error;
        cert = TUaCertificate::LoadOrCreate(folder, "urn:test:server", error);
        ASSERT_TRUE(cert);
        space.ResetOwn(10, 2);
        space.AddFolder(80001, "Pumps");
        space.AddVariable(1, "Run", 0, 80001, false);
        space.AddVariable(2, "Count", 5, 80001, true);
        space.AddVariable(3, "Flow", 10, 80001, false);
        space.AddVariable(4, "Text", 11, 80001, false);
        space.AddVariable(5, "Stray", 10, 99999, false);  // no such folder: under Objects
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void Start(bool password) {
        TUaServerConfig c;
        c.passwordAccess = password;
        c.userName = "operator";
        c.password = "секрет1";
        server = std::make_unique<TUaServer>(space, c, cert.get());
    }
    // A created session's authentication token and server nonce.
    std::pair<TNodeId, TBytes> Create(TClient& client) {
        std::unique_ptr<TOwnedReader> r;
        EXPECT_EQ(Result(client.Call(CreateSessionBody()), enc::CreateSessionResponse, &r), status::Good);
        r->NodeId();
        const TNodeId token = r->NodeId();
        r->F64();
        const TBytes nonce = r->ByteString();
        EXPECT_EQ(nonce.size(), kNonceLength);
        EXPECT_EQ(r->ByteString(), cert->Der());
        return {token, nonce};
    }
    TExtensionObject UserToken(const std::string& user, const std::string& password, const TBytes& nonce,
                               const char* algorithm = kRsaOaepUri) {
        TBytes secret;
        TUaWriter sw(secret);
        sw.U32(static_cast<std::uint32_t>(password.size() + nonce.size()));
        sw.Raw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
        sw.Raw(nonce.data(), nonce.size());
        TExtensionObject e;
        e.typeId = TNodeId(0, enc::UserNameIdentityToken);
        e.encoding = 1;
        TUaWriter w(e.body);
        w.String("username_basic256sha256");
        w.String(user);
        w.ByteString(std::string(algorithm).empty() ? TBytes(password.begin(), password.end())
                                                    : *cert->EncryptOaep(secret));
        w.String(algorithm);
        return e;
    }
};

TEST_F(TServerFixture, EndpointsOfferPolicyNoneWithTheTokenOfTheAccessMode) {
    for (const bool password : {false, true}) {
        Start(password);
        TClient client(*server, 1);
        std::unique_ptr<TOwnedReader> r;
        ASSERT_EQ(
            Result(client.Call(GetEndpointsBody("opc.tcp://127.0.0.1:4840")), enc::GetEndpointsResponse, &r),
            status::Good);
        ASSERT_EQ(r->I32(), 1);
        EXPECT_EQ(r->String(), "opc.tcp://127.0.0.1:4840");
        r->String();
        r->String();
        r->LocalizedText();
        r->U32();
        r->String();
        r->String();
        r->StringArray();
        EXPECT_EQ(r->ByteString(), cert->Der());
        EXPECT_EQ(r->U32(), 1u);
        EXPECT_EQ(r->String(), kSecurityPolicyNone);
        ASSERT_EQ(r->I32(), 1);
        r->String();
        EXPECT_EQ(r->U32(), password ? 1u : 0u);
        r->String();
        r->String();
        EXPECT_EQ(r->String(), password ? kSecurityPolicyBasic256Sha256 : "");
    }
}

TEST_F(TServerFixture, PasswordAccessTakesOnlyTheConfiguredUserWithAnEncryptedPassword) {
    Start(true);
    struct TCase {
        const char* what;
        std::string user, password;
        const char* algorithm;
        bool anonymous;
        TStatusCode expect;
    };
    const std::vector<TCase> cases = {
        {"anonymous", "", "", kRsaOaepUri, true, status::BadIdentityTokenInvalid},
        {"wrong password", "operator", "секрет2", kRsaOaepUri, false, status::BadUserAccessDenied},
        {"wrong user", "admin", "секрет1", kRsaOaepUri, false, status::BadUserAccessDenied},
        {"password in clear", "operator", "секрет1", "", false, status::BadIdentityTokenInvalid},
        {"right user", "operator", "секрет1", kRsaOaepUri, false, status::Good},
    };
    std::uint32_t channel = 1;
    for (const auto& c : cases) {
        TClient client(*server, channel++);
        const auto [token, nonce] = Create(client);
        const TExtensionObject id =
            c.anonymous ? AnonymousToken() : UserToken(c.user, c.password, nonce, c.algorithm);
        EXPECT_EQ(Result(client.Call(ActivateSessionBody(token, id)), enc::ActivateSessionResponse), c.expect)
            << c.what;
        const TStatusCode read =
            Result(client.Call(ReadBody(token, {{TNodeId(1, 1), 13, "", {}}})), enc::ReadResponse);
        EXPECT_EQ(read, c.expect == status::Good ? status::Good : status::BadSessionNotActivated) << c.what;
    }
}

TEST_F(TServerFixture, ReadGivesPushedValuesStatusAndTimesOfEachType) {
    Start(false);
    TClient client(*server, 1);
    const auto [token, nonce] = Create(client);
    ASSERT_EQ(Result(client.Call(ActivateSessionBody(token, AnonymousToken())), enc::ActivateSessionResponse),
              status::Good);
    space.PushNumber(1, 1, 1.0, 0, 132000000000000000, 132000000000000001);
    space.PushNumber(2, 0, 41.6, 0, 132000000000000000, 132000000000000001);
    space.PushNumber(3, 12, 12.5, 0, 132000000000000000, 132000000000000001);
    space.PushString(4, "Насос", 0, 132000000000000000, 132000000000000001);
    space.PushStatus(3, status::Bad, 132000000000000002, 132000000000000003);
    std::unique_ptr<TOwnedReader> r;
    ASSERT_EQ(Result(client.Call(ReadBody(token, {{TNodeId(1, 1), 13, "", {}},
                                                  {TNodeId(1, 2), 13, "", {}},
                                                  {TNodeId(1, 3), 13, "", {}},
                                                  {TNodeId(1, 4), 13, "", {}},
                                                  {TNodeId(1, 77), 13, "", {}},
                                                  {TNodeId(1, 2), 17, "", {}},
                                                  {TNodeId(1, 2), 14, "", {}},
                                                  {TNodeId(1, 80001), 13, "", {}},
                                                  {TNodeId(0, node::NamespaceArray), 13, "", {}},
                                                  {TNodeId(0, node::ServerStatusType), 14, "", {}},
                                                  {TNodeId(0, node::BaseDataVariableType), 15, "", {}}})),
                     enc::ReadResponse, &r),
              status::Good);
    ASSERT_EQ(r->I32(), 11);
    TDataValue v = r->DataValue();
    EXPECT_EQ(std::get<bool>(v.value.values[0]), true);
    EXPECT_EQ(v.sourceTime, 132000000000000000);
    EXPECT_EQ(v.serverTime, 132000000000000001);
    EXPECT_FALSE(v.hasStatus);
    v = r->DataValue();
    EXPECT_EQ(v.value.type, TUaType::Int32);
    EXPECT_EQ(std::get<std::int64_t>(v.value.values[0]), 42);
    v = r->DataValue();
    EXPECT_EQ(std::get<double>(v.value.values[0]), 12.5);
    EXPECT_EQ(v.status, status::Bad);  // the status push keeps the value
    EXPECT_EQ(v.sourceTime, 132000000000000002);
    v = r->DataValue();
    EXPECT_EQ(std::get<std::string>(v.value.values[0]), "Насос");
    EXPECT_EQ(r->DataValue().status, status::BadNodeIdUnknown);
    EXPECT_EQ(std::get<std::int64_t>(r->DataValue().value.values[0]), 3);  // access level: read and write
    EXPECT_TRUE(std::get<TNodeId>(r->DataValue().value.values[0]) == TNodeId(0, 6));
    EXPECT_EQ(r->DataValue().status, status::BadAttributeIdInvalid);  // a folder has no value
    v = r->DataValue();
    EXPECT_EQ(std::get<std::string>(v.value.values[1]), TUaAddressSpace::kOwnNamespaceUri);
    // A variable type has a data type and a value rank too.
    EXPECT_TRUE(std::get<TNodeId>(r->DataValue().value.values[0]) == TNodeId(0, dtype::ServerStatusDataType));
    EXPECT_EQ(std::get<std::int64_t>(r->DataValue().value.values[0]), -2);  // any rank
}

TEST_F(TServerFixture, BrowseGoesOnWithContinuationPoints) {
    Start(false);
    TClient client(*server, 1);
    const auto [token, nonce] = Create(client);
    Result(client.Call(ActivateSessionBody(token, AnonymousToken())), enc::ActivateSessionResponse);
    std::vector<std::uint32_t> seen;
    TBytes cp;
    std::unique_ptr<TOwnedReader> r;
    ASSERT_EQ(Result(client.Call(BrowseBody(token, TNodeId(1, 80001), 3)), enc::BrowseResponse, &r),
              status::Good);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(r->I32(), 1);
        EXPECT_EQ(r->U32(), status::Good);
        cp = r->ByteString();
        const std::int32_t n = r->I32();
        for (std::int32_t i = 0; i < n; ++i) {
            r->NodeId();
            r->Bool();
            seen.push_back(r->ExpandedNodeId().id.numeric);
            r->QualifiedName();
            r->LocalizedText();
            r->I32();
            r->ExpandedNodeId();
        }
        if (cp.empty()) break;
        ASSERT_EQ(Result(client.Call(BrowseNextBody(token, cp)), enc::BrowseNextResponse, &r), status::Good);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3, 4}));
    // The used-up point is gone.
    ASSERT_EQ(
        Result(client.Call(BrowseNextBody(token, {1, 0, 0, 0, 0, 0, 0, 0})), enc::BrowseNextResponse, &r),
        status::Good);
    r->I32();
    EXPECT_EQ(r->U32(), status::BadContinuationPointInvalid);
}

TEST_F(TServerFixture, AnswerLargerThanTheClientTakesIsResponseTooLarge) {
    Start(false);
    TClient client(*server, 1);
    std::unique_ptr<TOwnedReader> r;
    ASSERT_EQ(Result(client.Call(CreateSessionBody(300)), enc::CreateSessionResponse, &r), status::Good);
    r->NodeId();
    const TNodeId token = r->NodeId();
    Result(client.Call(ActivateSessionBody(token, AnonymousToken())), enc::ActivateSessionResponse);
    const std::vector<TReadValueId> one = {{TNodeId(1, 1), 13, "", {}}};
    std::vector<TReadValueId> many;
    for (int i = 0; i < 20; ++i) many.push_back({TNodeId(0, node::NamespaceArray), 13, "", {}});
    EXPECT_EQ(Result(client.Call(ReadBody(token, many)), enc::ReadResponse), status::BadResponseTooLarge);
    EXPECT_EQ(Result(client.Call(BrowseBody(token, TNodeId(0, node::Server), 0)), enc::BrowseResponse),
              status::BadResponseTooLarge);
    EXPECT_EQ(Result(client.Call(ReadBody(token, one)), enc::ReadResponse), status::Good);
}

TEST_F(TServerFixture, SessionsAreBoundToTheirChannelAndUnknownServicesFault) {
    Start(false);
    TClient a(*server, 1);
    TClient b(*server, 2);
    const auto [token, nonce] = Create(a);
    Result(a.Call(ActivateSessionBody(token, AnonymousToken())), enc::ActivateSessionResponse);
    EXPECT_EQ(Result(b.Call(ReadBody(token, {{TNodeId(1, 1), 13, "", {}}})), enc::ReadResponse),
              status::BadSecureChannelIdInvalid);
    EXPECT_EQ(Result(a.Call(ReadBody(TNodeId(0, 5), {{TNodeId(1, 1), 13, "", {}}})), enc::ReadResponse),
              status::BadSessionIdInvalid);
    EXPECT_EQ(Result(a.Call(ReadBody(token, {})), enc::ReadResponse), status::BadNothingToDo);
    TBytes write;
    TUaWriter w(write);
    w.NodeId(TNodeId(0, 712));  // Call
    w.RequestHeader({});
    EXPECT_EQ(Result(a.Call(write), 0), status::BadServiceUnsupported);
    // A request that is cut short closes the connection with BadDecodingError.
    TBytes cut = ReadBody(token, {{TNodeId(1, 1), 13, "", {}}});
    cut.resize(cut.size() - 3);
    const auto frames = a.Send(Msg(1, 1, 50, cut));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, "ERR");
    EXPECT_EQ(ErrorCode(frames[0]), status::BadDecodingError);
    // The other channel goes on.
    EXPECT_EQ(Result(b.Call(GetEndpointsBody("")), enc::GetEndpointsResponse), status::Good);
}

TEST_F(TServerFixture, AFullSessionTableGivesWayOnlyToSessionsNeverActivated) {
    Start(false);
    TClient client(*server, 1);
    const auto [first, nonce] = Create(client);
    ASSERT_EQ(Result(client.Call(ActivateSessionBody(first, AnonymousToken())), enc::ActivateSessionResponse),
              status::Good);
    std::vector<TNodeId> idle;
    for (std::size_t i = 1; i < kMaxSessions; ++i) idle.push_back(Create(client).first);
    const TNodeId late = Create(client).first;  // the oldest idle one gave way
    EXPECT_EQ(Result(client.Call(ActivateSessionBody(idle.front(), AnonymousToken())), 0),
              status::BadSessionIdInvalid);
    for (std::size_t i = 1; i < idle.size(); ++i)
        ASSERT_EQ(
            Result(client.Call(ActivateSessionBody(idle[i], AnonymousToken())), enc::ActivateSessionResponse),
            status::Good);
    ASSERT_EQ(Result(client.Call(ActivateSessionBody(late, AnonymousToken())), enc::ActivateSessionResponse),
              status::Good);
    // Every session is active now: the table is full.
    std::unique_ptr<TOwnedReader> r;
    EXPECT_EQ(Result(client.Call(CreateSessionBody()), 0, &r), status::BadTooManySessions);
    EXPECT_EQ(Result(client.Call(ReadBody(first, {{TNodeId(1, 1), 13, "", {}}})), enc::ReadResponse),
              status::Good);
}

TEST(UaCertificate, IsMadeOnceAndItsKeyIsPrivateToTheOwner) {
    const auto folder = TempFolder();
    std::string error;
    const auto first = TUaCertificate::LoadOrCreate(folder, "urn:x", error);
    ASSERT_TRUE(first) << error;
    EXPECT_EQ(error, "");
    struct stat st {};
    ASSERT_EQ(::stat((folder / TUaCertificate::kKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto again = TUaCertificate::LoadOrCreate(folder, "urn:x", error);
    EXPECT_EQ(again->Der(), first->Der());
    const TBytes secret = {1, 2, 3};
    EXPECT_EQ(*again->DecryptOaep(*first->EncryptOaep(secret)), secret);
    std::filesystem::remove_all(folder);
}

TEST(UaNames, NeverReadPastTheBufferSizeTheCallGives) {
    // Exactly as large as the call says, so that a read past it is caught by the sanitizers.
    auto buffer = std::make_unique<std::uint8_t[]>(100);
    std::fill_n(buffer.get(), 100, std::uint8_t{'a'});
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), 150, 100), std::string(99, 'a'));
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), 5, 100), "aaaaa");
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), -3, 100), "");
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), 50, 20), std::string(20, 'a'));
    // A multi-byte character cut by the limit is dropped; bytes that are no UTF-8 are replaced.
    const std::string pump = "Насос";
    std::copy(pump.begin(), pump.end(), buffer.get());
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), 9, 100), "Насо");
    EXPECT_EQ(UaNameFromBuffer(buffer.get(), 7, 100), "Нас");
    const std::uint8_t latin1[] = {'T', 0xE9, 's'};
    EXPECT_EQ(UaNameFromBuffer(latin1, 3, 3), "T\xEF\xBF\xBDs");

    const std::string both = "operatorsecret";
    std::copy(both.begin(), both.end(), buffer.get());
    TUaCredentials c = UaCredentialsFromBuffer(buffer.get(), 8, 6, 100);
    EXPECT_EQ(c.userName, "operator");
    EXPECT_EQ(c.password, "secret");
    c = UaCredentialsFromBuffer(buffer.get(), 99, 99, 100);  // together past the buffer
    EXPECT_EQ(c.userName.size(), 99u);
    EXPECT_EQ(c.password.size(), 1u);
}

}  // namespace
}  // namespace tarvik::opcua
