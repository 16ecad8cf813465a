// tarviksrv's operators' server against clients that try to exhaust it: slow headers, endless
// headers, huge bodies without a login, many connections from one address, pipelined requests;
// and a stop while slow clients are connected. On a copy of the demo project with one user.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/project/project_file.h"
#include "core/project/project_settings.h"
#include "core/service/service.h"
#include "core/store/store.h"
#include "platform/rtl/datetime.h"
#include "tests/e2e/server_runs.h"
#include "tests/e2e/test_home.h"
#include "tests/peers/free_port.h"
#include "tests/peers/loopback_http.h"
#include "tests/peers/raw_http.h"

namespace tarvik::e2e {
namespace {

namespace fs = std::filesystem;
using peers::AnswerLength;
using peers::AnswerStatus;
using peers::TRawConnection;

constexpr const char* kLogin = "Authorization: Basic b3A6cHc=\r\n";  // op:pw
constexpr const char* kGetval = "GET /getval.json?val%5B%5D=T1 HTTP/1.1\r\nHost: x\r\n";

class HostileClientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"main.gpr", "load.ini"})
            fs::copy_file(fs::path(TARVIK_DEMO_DIR) / name, home_ / name);
        webPort_ = peers::FreeLoopbackPort();
        WriteProject();
        daemon_ = std::make_unique<TDaemon>(TARVIKSRV_PATH, home_);
        ASSERT_TRUE(daemon_->WaitFullStart()) << ReadFileBytes(home_ / "log_service.txt");
    }

    // The servers on free ports and one user "op"/"pw" with every right.
    void WriteProject() {
        const fs::path file = home_ / "main.gpr";
        ASSERT_TRUE(core::ReadProjectFileAt(file, false).complete);
        core::ProjectSettings().Main_web_port = webPort_;
        core::ProjectSettings().Diag_web_port = peers::FreeLoopbackPort();
        auto& s = core::Store();
        s.Users.assign(2, {});
        s.Users[1] = {"op", "pw", "Оператор", {}, true, true, true, rtl::Now(), false, false};
        s.User_count = 1;
        const bool written = core::WriteProjectFileAt(file, false);
        core::Store().Reset();
        core::ProjectSettings().Reset();
        ASSERT_TRUE(written);
    }

    // A getval.json answer for the operator on a connection of its own.
    int OperatorGetval() const {
        httplib::Client client = peers::LoopbackClient(webPort_, 10);
        client.set_basic_auth("op", "pw");
        const auto reply = client.Get("/getval.json?val%5B%5D=T1");
        return reply ? reply->status : 0;
    }

    // `count` connections that have sent a request line and one header line and then stay
    // silent, spread over loopback addresses below the cap of one address.
    std::vector<std::unique_ptr<TRawConnection>> SlowClients(int count) const {
        std::vector<std::unique_ptr<TRawConnection>> slow;
        for (int i = 0; i < count; ++i) {
            const std::string from = "127.0.1." + std::to_string(1 + i / 50);
            auto c = std::make_unique<TRawConnection>(webPort_, from.c_str());
            if (c->Open()) c->Send("GET /getval.json HTTP/1.1\r\nHost: x\r\n");
            slow.push_back(std::move(c));
        }
        return slow;
    }

    const TTestHome home_{"hostile"};  // first member: outlives the server in it
    int webPort_ = 0;
    std::unique_ptr<TDaemon> daemon_;
};

// Each one held a worker of the old server for as long as it stayed; here they hold none.
TEST_F(HostileClientsTest, SlowHeadersDoNotStarveTheOperatorsAndTheStopDoesNotWaitForThem) {
    const auto slow = SlowClients(300);
    for (const auto& c : slow) ASSERT_TRUE(c->Open());
    for (int i = 0; i < 20; ++i) ASSERT_EQ(OperatorGetval(), 200) << i;
    for (const auto& c : slow) EXPECT_FALSE(c->Closed());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon_->Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);  // the old server waited 62 s
    for (const auto& c : slow) EXPECT_TRUE(c->ClosedWithin(1s));
}

// A huge body is refused from its header (or chunk header): nothing of it is read and kept.
TEST_F(HostileClientsTest, HugeBodiesAreRefusedBeforeTheyAreRead) {
    struct TCase {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"chunked, no login", "Transfer-Encoding: chunked\r\n\r\n40000000\r\n", 401},
        {"chunked, logged in", std::string(kLogin) + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n", 413},
        {"small chunks past the cap, logged in",
         std::string(kLogin) + "Transfer-Encoding: chunked\r\n\r\n" +
             [] {
                 std::string chunks;
                 for (int i = 0; i < 20; ++i) chunks += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
                 return chunks;
             }(),
         413},
        {"length, no login", "Content-Length: 1073741824\r\n\r\n", 413},
        {"small length, no login", "Content-Length: 10\r\n\r\n", 401},
    };
    // Without users, loopback clients have every right: bodies are taken up to the cap, and what
    // follows one is the next request.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        TRawConnection client(webPort_);
        ASSERT_TRUE(client.Open());
        ASSERT_TRUE(client.Send("POST /control.php HTTP/1.1\r\nHost: x\r\n" + c.head));
        // The body goes on while the server allows; it answers and closes after a few MB at most.
        const std::string piece(64 * 1024, 'e');
        std::size_t sent = 0;
        while (sent < (64u << 20) && AnswerLength(client.Received()) == 0 && !client.Closed() &&
               client.Send(piece, 2s)) {
            sent += piece.size();
            client.Receive([](const std::string& r) { return AnswerLength(r) > 0; }, 0ms);
        }
        const std::string answer =
            client.Receive([](const std::string& r) { return AnswerLength(r) > 0; }, peers::kWaitBound);
        EXPECT_EQ(AnswerStatus(answer), c.status) << answer;
        EXPECT_LT(sent, 16u << 20);
        EXPECT_TRUE(client.ClosedWithin(10s));
    }
    EXPECT_EQ(OperatorGetval(), 200);
}

TEST_F(HostileClientsTest, EndlessHeadersAreRefused) {
    TRawConnection client(webPort_);
    ASSERT_TRUE(client.Open());
    ASSERT_TRUE(client.Send(kGetval));
    std::string lines;
    for (int i = 0; i < 1000; ++i) lines += "X-Line-" + std::to_string(i) + ": v\r\n";
    int sentLines = 0;
    while (sentLines < 500000 && AnswerLength(client.Received()) == 0 && !client.Closed() &&
           client.Send(lines, 2s)) {
        sentLines += 1000;
        client.Receive([](const std::string& r) { return AnswerLength(r) > 0; }, 0ms);
    }
    const std::string answer =
        client.Receive([](const std::string& r) { return AnswerLength(r) > 0; }, peers::kWaitBound);
    EXPECT_EQ(AnswerStatus(answer), 431) << answer;
    EXPECT_LT(sentLines, 500000);
    EXPECT_TRUE(client.ClosedWithin(10s));

    // Under the size bound, too many fields are refused as well.
    TRawConnection many(webPort_);
    std::string fields;
    for (int i = 0; i < 150; ++i) fields += "X" + std::to_string(i) + ":\r\n";
    ASSERT_TRUE(many.Send(std::string(kGetval) + fields + "\r\n"));
    EXPECT_EQ(AnswerStatus(
                  many.Receive([](const std::string& r) { return AnswerLength(r) > 0; }, peers::kWaitBound)),
              431);
    EXPECT_EQ(OperatorGetval(), 200);
}

// Three requests sent at once get three answers, in their order, on the same connection.
TEST_F(HostileClientsTest, PipelinedRequestsAreAnsweredInOrder) {
    TRawConnection client(webPort_);
    ASSERT_TRUE(client.Open());
    const std::string login(kLogin);
    ASSERT_TRUE(client.Send("GET /getval.json?val%5B%5D=T1 HTTP/1.1\r\nHost: x\r\n" + login + "\r\n" +
                            "GET /no-such-file.png HTTP/1.1\r\nHost: x\r\n" + login + "\r\n" +
                            "POST /control.php HTTP/1.1\r\nHost: x\r\n" + login +
                            "Content-Length: 6\r\n\r\nT1&4.5" +
                            "GET /getval.json?val%5B%5D=P1 HTTP/1.1\r\nHost: x\r\n" + login + "\r\n"));
    const auto four = [](const std::string& r) {
        std::size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            const std::size_t n = AnswerLength(r, at);
            if (n == 0) return false;
            at += n;
        }
        return true;
    };
    const std::string answers = client.Receive(four, peers::kWaitBound);
    ASSERT_TRUE(four(answers)) << answers;
    std::size_t at = 0;
    std::vector<int> statuses;
    std::vector<std::string> bodies;
    for (int i = 0; i < 4; ++i) {
        const std::size_t n = AnswerLength(answers, at);
        statuses.push_back(AnswerStatus(answers, at));
        const std::size_t body = answers.find("\r\n\r\n", at) + 4;
        bodies.push_back(answers.substr(body, at + n - body));
        at += n;
    }
    EXPECT_EQ(statuses, (std::vector<int>{200, 404, 200, 200}));
    EXPECT_NE(bodies[0].find("\"T1\""), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[3].find("\"P1\""), std::string::npos) << bodies[3];
    EXPECT_FALSE(client.Closed());
}

// One address gets a bounded share of the connections; the others are still served.
TEST_F(HostileClientsTest, OneAddressCannotTakeEveryConnection) {
    std::vector<std::unique_ptr<TRawConnection>> held;
    for (std::size_t i = 0; i < core::kHttpConnectionsPerAddress; ++i) {
        held.push_back(std::make_unique<TRawConnection>(webPort_, "127.0.2.1"));
        ASSERT_TRUE(held.back()->Open());
    }
    // Accepted ones wait for their header; the one over the cap is closed at once.
    TRawConnection over(webPort_, "127.0.2.1");
    EXPECT_TRUE(over.ClosedWithin(5s));
    EXPECT_EQ(over.Received(), "");
    EXPECT_FALSE(held.front()->ClosedWithin(200ms));
    EXPECT_EQ(OperatorGetval(), 200);
    held.pop_back();
    EXPECT_TRUE(peers::WaitUntil(
        [&] {
            TRawConnection again(webPort_, "127.0.2.1");
            return again.Send(std::string(kGetval) + kLogin + "\r\n") &&
                   AnswerStatus(again.Receive([](const std::string& r) { return AnswerLength(r) > 0; },
                                              peers::kWaitBound)) == 200;
        },
        peers::kWaitBound, 20ms));
}

// The listen backlog is the system's largest (the old one was 5): `ss` shows it as Send-Q.
TEST_F(HostileClientsTest, TheBacklogIsTheSystemsLargest) {
    FILE* ss = ::popen(("ss -Hltn 'sport = :" + std::to_string(webPort_) + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(ss, nullptr);
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, ss) != nullptr;
    ::pclose(ss);
    if (!got) GTEST_SKIP() << "ss (iproute2) shows no listener";
    std::istringstream fields(line);
    std::string state;
    long queued = 0, backlog = 0;
    fields >> state >> queued >> backlog;
    long system = SOMAXCONN;
    std::ifstream("/proc/sys/net/core/somaxconn") >> system;
    EXPECT_EQ(backlog, std::min<long>(SOMAXCONN, system)) << line;
}

// A POST without a length has an empty body and is answered at once.
TEST_F(HostileClientsTest, APostWithoutLengthIsAnsweredAtOnce) {
    TRawConnection client(webPort_);
    ASSERT_TRUE(client.Send(std::string("POST /kvitir.php HTTP/1.1\r\nHost: x\r\n") + kLogin + "\r\n"));
    EXPECT_EQ(AnswerStatus(client.Receive([](const std::string& r) { return AnswerLength(r) > 0; },
                                          peers::kWaitBound)),
              200);
}

}  // namespace
}  // namespace tarvik::e2e
