// The HTTP server on loopback with small limits, against raw clients.
#include "platform/http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "tests/peers/raw_http.h"
#include "tests/peers/wait.h"

namespace tarvik::plat::http {
namespace {

using namespace std::chrono_literals;
using peers::AnswerLength;
using peers::AnswerStatus;
using peers::TRawConnection;

bool Whole(const std::string& r) {
    return AnswerLength(r) > 0;
}

// The statuses and bodies of the whole answers in `text`, in order.
std::vector<std::pair<int, std::string>> Answers(const std::string& text) {
    std::vector<std::pair<int, std::string>> out;
    for (std::size_t at = 0, n; (n = AnswerLength(text, at)) > 0; at += n) {
        const std::size_t body = text.find("\r\n\r\n", at) + 4;
        out.emplace_back(AnswerStatus(text, at), text.substr(body, at + n - body));
    }
    return out;
}

class HttpServerTest : public ::testing::Test {
  protected:
    ~HttpServerTest() override {
        if (server_) loop_.Synchronize([this] { server_->Shut(); });
        if (server_) server_->Join();
        loop_.Stop();
        if (thread_.joinable()) thread_.join();
    }

    // Starts a server whose handler answers the target (after `/sleep<ms>` sleeps that long).
    void Start(THttpLimits limits, THttpHandlers handlers = {}) {
        if (!handlers.handle) {
            handlers.handle = [this](THttpRequest& rq, THttpAnswer& a) {
                ++handled_;
                if (rq.target.starts_with("/sleep"))
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rq.target.substr(6))));
                if (rq.target == "/wait") {
                    std::unique_lock lock(mutex_);
                    release_.wait(lock, [this] { return released_; });
                }
                if (rq.target == "/stream") {
                    a.stream_length = 200'000;
                    a.stream = [](std::size_t offset, std::size_t length, std::string& out) {
                        for (std::size_t i = 0; i < length; ++i)
                            out += static_cast<char>('a' + (offset + i) % 26);
                        return true;
                    };
                    return;
                }
                a.body = rq.method + " " + rq.target + " " + rq.body;
            };
        }
        thread_ = std::thread([this] { loop_.Run(); });
        ASSERT_TRUE(peers::WaitUntil([this] { return loop_.Running(); }, peers::kWaitBound, 1ms));
        loop_.Synchronize([&] {
            server_ = std::make_unique<THttpServer>(loop_, std::move(handlers), limits);
            std::string error;
            ASSERT_TRUE(server_->Open("127.0.0.1", 0, error)) << error;
        });
        port_ = server_->Port();
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        release_.notify_all();
    }

    plat::TMainLoop loop_;
    std::thread thread_;
    std::unique_ptr<THttpServer> server_;
    int port_ = 0;
    std::atomic<int> handled_{0};
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
};

TEST_F(HttpServerTest, ConnectionsAreCappedInAllAndPerAddress) {
    THttpLimits limits;
    limits.connections = 3;
    limits.per_address = 2;
    Start(limits);
    TRawConnection a1(port_, "127.0.0.1"), a2(port_, "127.0.0.1"), a3(port_, "127.0.0.1");
    EXPECT_TRUE(a3.ClosedWithin(5s));  // a third from one address
    TRawConnection b1(port_, "127.0.0.2");
    EXPECT_FALSE(b1.ClosedWithin(100ms));
    TRawConnection c1(port_, "127.0.0.3");
    EXPECT_TRUE(c1.ClosedWithin(5s));  // a fourth in all
    for (TRawConnection* c : {&a1, &a2, &b1}) {
        ASSERT_TRUE(c->Send("GET /x HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(Answers(c->Receive(Whole, 5s)),
                  (std::vector<std::pair<int, std::string>>{{200, "GET /x "}}));
    }
}

TEST_F(HttpServerTest, HeadersAndBodiesHaveADeadline) {
    THttpLimits limits;
    limits.header_time = 200ms;
    limits.body_time = 200ms;
    Start(limits);
    TRawConnection idle(port_), header(port_), body(port_);
    ASSERT_TRUE(header.Send("GET / HTTP/1.1\r\nX: 1\r\n"));
    ASSERT_TRUE(body.Send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"));
    for (TRawConnection* c : {&idle, &header, &body}) {
        EXPECT_TRUE(c->ClosedWithin(peers::kWaitBound));
        EXPECT_EQ(c->Received(), "");
    }
    EXPECT_EQ(handled_, 0);
}

// Answers go in the order of the requests, whichever handler ends first; a streamed answer goes
// whole; a broken request after good ones is answered 400 and closes the connection.
TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrderThenABrokenOneCloses) {
    Start({});
    TRawConnection c(port_);
    ASSERT_TRUE(
        c.Send("GET /sleep300 HTTP/1.1\r\n\r\n"
               "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"
               "GET /stream HTTP/1.1\r\n\r\n"
               "GET /sleep0 HTTP/1.1\r\n\r\n"
               "this is no request\r\n\r\n"));
    EXPECT_TRUE(c.ClosedWithin(peers::kWaitBound));
    const auto answers = Answers(c.Received());
    ASSERT_EQ(answers.size(), 5u) << c.Received();
    std::string stream;
    for (std::size_t i = 0; i < 200'000; ++i) stream += static_cast<char>('a' + i % 26);
    EXPECT_EQ(answers[0], (std::pair<int, std::string>{200, "GET /sleep300 "}));
    EXPECT_EQ(answers[1], (std::pair<int, std::string>{200, "POST /p abcde"}));
    EXPECT_EQ(answers[2].first, 200);
    EXPECT_TRUE(answers[2].second == stream);
    EXPECT_EQ(answers[3], (std::pair<int, std::string>{200, "GET /sleep0 "}));
    EXPECT_EQ(answers[4].first, 400);

    // HTTP/1.0 keeps the connection only when it asks to, and is told so.
    TRawConnection old(port_);
    ASSERT_TRUE(old.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(old.ClosedWithin(peers::kWaitBound));
    EXPECT_EQ(old.Received(),
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: keep-alive\r\n\r\nGET /a "
              "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\nGET /b ");

    // A HEAD gets the length of its answer without the body; the server goes on.
    TRawConnection head(port_);
    ASSERT_TRUE(head.Send("HEAD /h HTTP/1.1\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(head.ClosedWithin(peers::kWaitBound));
    EXPECT_EQ(head.Received(), "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n");
}

// The head check sees the header before any body byte; its cap also bounds chunked bodies.
TEST_F(HttpServerTest, TheHeadCheckRefusesOrCapsTheBodyBeforeItIsRead) {
    THttpHandlers handlers;
    handlers.head = [](const THttpRequest& head, THttpAnswer& refusal, std::size_t& cap) {
        cap = 8;
        if (head.Header("Authorization")) return true;
        refusal.status = 401;
        refusal.SetHeader("WWW-Authenticate", "Basic realm=\"r\"");
        return false;
    };
    std::atomic<int> handled{0};
    handlers.handle = [&](THttpRequest& rq, THttpAnswer& a) {
        ++handled;
        a.body = rq.body;
    };
    Start({}, std::move(handlers));
    struct TCase {
        std::string request;
        int status;
        std::string body;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", 401, ""},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 401, ""},
        {"POST / HTTP/1.1\r\nAuthorization: x\r\nContent-Length: 9\r\n\r\n", 413, ""},
        {"POST / HTTP/1.1\r\nAuthorization: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n4\r\n", 413,
         ""},
        {"POST / HTTP/1.1\r\nAuthorization: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nabcde\r\n3\r\nfgh\r\n0\r\n\r\n",
         200, "abcdefgh"},
        {"GET / HTTP/1.1\r\n\r\n", 200, ""},  // no body: no check
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.request);
        TRawConnection client(port_);
        ASSERT_TRUE(client.Send(c.request));
        const auto answers = Answers(client.Receive(Whole, 5s));
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], (std::pair<int, std::string>{c.status, c.body}));
    }
    EXPECT_EQ(handled, 2);
}

TEST_F(HttpServerTest, BusyWorkersAnswer503AndTheStopDoesNotWaitForClients) {
    THttpLimits limits;
    limits.workers = 1;
    limits.queued = 1;
    Start(limits);
    TRawConnection running(port_), queued(port_), over(port_), slow(port_);
    ASSERT_TRUE(running.Send("GET /wait HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(peers::WaitUntil([this] { return handled_ == 1; }, peers::kWaitBound, 1ms));
    ASSERT_TRUE(queued.Send("GET /q HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(peers::WaitUntil(
        [&] {
            TRawConnection probe(port_);
            return probe.Send("GET /o HTTP/1.1\r\n\r\n") && AnswerStatus(probe.Receive(Whole, 5s)) == 503;
        },
        peers::kWaitBound, 1ms));
    ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\n"));

    // Shut closes every connection at once; Join waits for the handler that runs.
    loop_.Synchronize([this] { server_->Shut(); });
    for (TRawConnection* c : {&running, &queued, &slow}) EXPECT_TRUE(c->ClosedWithin(5s));
    EXPECT_FALSE(server_->Active());
    std::thread release([this] {
        std::this_thread::sleep_for(50ms);
        Release();
    });
    server_->Join();
    release.join();
    EXPECT_EQ(handled_, 1);  // the queued request was dropped
}

}  // namespace
}  // namespace tarvik::plat::http
