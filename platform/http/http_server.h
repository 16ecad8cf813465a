// The HTTP server of every web server of the package. It runs on the main loop's io_context and
// reads asynchronously, so a slow or idle client holds a socket and a few kilobytes but never a
// thread. Every input is bounded: the header's size and field count, the time for the whole
// header and for each body, the open connections (in all and per client address) and each
// request's body, whose cap (and the login) the owner decides from the header before a byte of
// the body is read; chunked bodies count against the same cap. Pipelined requests are answered
// in order, one after the other. The request handlers run on a bounded pool of worker threads,
// since they may block (SQL reads, file streams, project saves); the loop only reads and writes.
//
// Open, Shut and Close are called on the loop thread, or while the loop is not running.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvik::plat {
class TMainLoop;
}

namespace tarvik::plat::http {

struct THttpLimits {
    std::size_t header_bytes = 16 * 1024;  // request line and header fields together
    std::size_t header_fields = 100;
    // The whole header of a request, counted from the moment the server waits for it (after
    // the accept, or after the previous answer of the connection); also the keep-alive time.
    std::chrono::milliseconds header_time{10'000};
    std::chrono::milliseconds body_time{60'000};   // each body, from the end of its header
    std::chrono::milliseconds write_time{30'000};  // each piece of an answer the client must take
    // Open connections in all (at most a quarter of the process's descriptors) and of one
    // client address; one over a cap is closed as soon as it is accepted.
    std::size_t connections = 2048;
    std::size_t per_address = 256;
    std::size_t body_cap = 1024 * 1024;  // body of a request whose owner sets none
    int workers = 8;                     // threads that run the handlers
    std::size_t queued = 1024;           // requests waiting for a worker; one more is answered 503
};

// One request as the handlers get it.
struct THttpRequest {
    std::string method;                                        // as sent, e.g. "GET"
    std::string target;                                        // as sent: the path and the query
    int version = 11;                                          // 10 or 11
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::string body;                                          // empty in the head check
    std::string remote_addr;
    int remote_port = 0;
    // The first header of that name (any case); nullptr when there is none.
    const std::string* Header(std::string_view name) const;
};

// A piece of a streamed answer: up to `length` bytes at `offset` appended to `out`; false when
// the body cannot be read on (the connection is then closed, the answer cut off).
using THttpStream = std::function<bool(std::size_t offset, std::size_t length, std::string& out)>;

struct THttpAnswer {
    int status = 200;
    // Sent as given; Content-Length and Connection are the server's own.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Instead of body: `stream_length` bytes read piece by piece on a worker while they are sent.
    THttpStream stream;
    std::size_t stream_length = 0;
    void SetHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
};

struct THttpHandlers {
    // Called on the loop thread with the complete header, before any byte of the body is read:
    // false refuses the request with `refusal` (the connection is closed after it, its body
    // never read); true reads a body of at most `cap` bytes (preset to the limits' body_cap),
    // and a larger body is refused with 413. Not set: every request is taken with body_cap.
    std::function<bool(const THttpRequest& head, THttpAnswer& refusal, std::size_t& cap)> head;
    // Answers a whole request, on a worker thread. What it throws becomes a bare 500.
    std::function<void(THttpRequest& request, THttpAnswer& answer)> handle;
};

class THttpServer {
  public:
    THttpServer(TMainLoop& loop, THttpHandlers handlers, THttpLimits limits = {});
    ~THttpServer();  // closes
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Listens on `host` ("0.0.0.0": every interface) at `port` (0: a free port) with a backlog
    // of SOMAXCONN, without SO_REUSEPORT, so a port another process listens on is refused: false
    // with `error` then. An open server is closed first.
    bool Open(const std::string& host, int port, std::string& error);
    // Stops listening and closes every connection at once, however far its request got; the
    // answers of requests still being handled are dropped. Returns at once.
    void Shut();
    // Waits until no handler runs any more and the workers have ended. From any thread but a
    // worker; after Shut.
    void Join();
    // Shut, then Join.
    void Close();

    bool Active() const;
    int Port() const;
    std::size_t OpenConnections() const;  // on the loop thread
    TMainLoop& Loop() const { return loop_; }
    const THttpLimits& Limits() const { return limits_; }

  private:
    struct TImpl;
    TMainLoop& loop_;
    THttpLimits limits_;
    std::shared_ptr<TImpl> impl_;
};

}  // namespace tarvik::plat::http
