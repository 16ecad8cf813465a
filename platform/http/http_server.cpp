#include "platform/http/http_server.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/mainloop.h"

namespace tarvik::plat::http {

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr std::size_t kReadBytes = 64 * 1024;    // one read of the loop, shared by every connection
constexpr std::size_t kStreamPiece = 64 * 1024;  // one piece of a streamed answer
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);  // after an accept that failed
// What is read and dropped after a refusal, at most, before the connection is closed.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::milliseconds(2000);

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A bounded pool of worker threads with a bounded queue.
class TPool {
  public:
    TPool(int threads, std::size_t queued) : queued_(queued) {
        for (int i = 0; i < std::max(threads, 1); ++i) threads_.emplace_back([this] { Run(); });
    }
    ~TPool() {
        Stop();
        Join();
    }
    // False when the queue is full or the pool stopped.
    bool TryPost(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (stopped_ || jobs_.size() >= queued_) return false;
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        return true;
    }
    // No new jobs; the queued ones are dropped here (on the caller's thread), the running ones end.
    void Stop() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
            dropped.swap(jobs_);
        }
        wake_.notify_all();
    }
    void Join() {
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

  private:
    void Run() {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopped_ || !jobs_.empty(); });
                if (stopped_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    const std::size_t queued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

// The request parser: Beast's HTTP/1.1 parser filling a THttpRequest, with a cap on the header
// fields and one on the body, checked before the bytes of a chunk are taken.
class TParser : public bhttp::basic_parser<true> {
  public:
    TParser(THttpRequest& request, const THttpLimits& limits) : request_(request), limits_(limits) {
        header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(limits.header_bytes, UINT32_MAX)));
        body_limit(std::numeric_limits<std::uint64_t>::max());  // until the head check sets the cap
    }
    void SetCap(std::size_t cap) {
        cap_ = cap;
        body_limit(cap);
    }
    bool over_cap = false;

  private:
    void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target, int version,
                         beast::error_code&) override {
        request_.method.assign(method.data(), method.size());
        request_.target.assign(target.data(), target.size());
        request_.version = version;
    }
    void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}
    void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                       beast::error_code& ec) override {
        if (request_.headers.size() >= limits_.header_fields) {
            ec = bhttp::error::header_limit;
            return;
        }
        request_.headers.emplace_back(std::string(name.data(), name.size()),
                                      std::string(value.data(), value.size()));
    }
    void on_header_impl(beast::error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}
    std::size_t on_body_impl(beast::string_view body, beast::error_code& ec) override {
        return Take(body, ec);
    }
    void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code& ec) override {
        if (size > cap_ - request_.body.size()) over_cap = true, ec = bhttp::error::body_limit;
    }
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code& ec) override {
        return Take(body, ec);
    }
    void on_finish_impl(beast::error_code&) override {}

    std::size_t Take(beast::string_view body, beast::error_code& ec) {
        if (body.size() > cap_ - request_.body.size()) {
            over_cap = true;
            ec = bhttp::error::body_limit;
            return 0;
        }
        request_.body.append(body.data(), body.size());
        return body.size();
    }

    THttpRequest& request_;
    const THttpLimits& limits_;
    std::size_t cap_ = 0;
};

THttpAnswer Bare(int status) {
    THttpAnswer a;
    a.status = status;
    return a;
}

}  // namespace

const std::string* THttpRequest::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (SameName(n, name)) return &v;
    return nullptr;
}

struct THttpServer::TImpl : std::enable_shared_from_this<THttpServer::TImpl> {
    class TConn;

    TImpl(asio::io_context& c, THttpHandlers h, const THttpLimits& l)
        : context(c), handlers(std::move(h)), limits(l), retry(c), readBuffer(kReadBytes) {}

    void Accept();
    void Shut();
    void Remove(TConn* conn);

    asio::io_context& context;
    THttpHandlers handlers;
    THttpLimits limits;
    std::unique_ptr<tcp::acceptor> acceptor;
    asio::steady_timer retry;
    std::unique_ptr<TPool> pool;
    std::unordered_map<TConn*, std::shared_ptr<TConn>> connections;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::vector<char> readBuffer;
    std::size_t connectionCap = 0;  // the limits' cap, within the process's descriptors
    std::uint64_t generation = 0;   // counts opens and shuts, so that a shut acceptor's accept ends
    std::atomic<bool> active{false};
    std::atomic<int> port{0};
};

class THttpServer::TImpl::TConn : public std::enable_shared_from_this<THttpServer::TImpl::TConn> {
  public:
    TConn(std::shared_ptr<TImpl> owner, tcp::socket socket, std::string address, int port)
        : owner_(std::move(owner)),
          socket_(std::move(socket)),
          readTimer_(owner_->context),
          writeTimer_(owner_->context),
          address_(std::move(address)),
          port_(port) {
        std::error_code ec;
        socket_.non_blocking(true, ec);
        socket_.set_option(tcp::no_delay(true), ec);
    }
    const std::string& Address() const { return address_; }

    void Start() { BeginRequest(); }

    void Close() {
        if (closed_) return;
        closed_ = true;
        readTimer_.cancel();
        writeTimer_.cancel();
        std::error_code ec;
        socket_.close(ec);
        std::string().swap(in_);
        owner_->Remove(this);  // may drop the owner's reference; callers hold their own
    }

  private:
    enum class TState { kHeader, kBody, kHandling, kWriting };

    struct TWrite {
        std::string head;
        std::string body;
        std::function<void()> then;
    };

    void BeginRequest() {
        request_ = THttpRequest{};
        request_.remote_addr = address_;
        request_.remote_port = port_;
        parser_ = std::make_unique<TParser>(request_, owner_->limits);
        state_ = TState::kHeader;
        Deadline(owner_->limits.header_time);
        Parse();
    }

    // Closes the connection when the present stage is not over within `time`.
    void Deadline(std::chrono::milliseconds time) {
        const std::uint64_t stage = ++stage_;
        readTimer_.expires_after(time);
        readTimer_.async_wait([self = shared_from_this(), stage](const std::error_code& ec) {
            if (!ec && stage == self->stage_) self->Close();
        });
    }

    void Parse() {
        while (!closed_ && (state_ == TState::kHeader || state_ == TState::kBody)) {
            if (in_.empty()) return WaitReadable();
            beast::error_code ec;
            const std::size_t used = parser_->put(boost::asio::const_buffer(in_.data(), in_.size()), ec);
            in_.erase(0, used);
            if (ec == bhttp::error::need_more) return WaitReadable();
            if (ec) return Fail(ec);
            if (state_ == TState::kHeader && parser_->is_header_done() && !OnHeader()) return;
            if (parser_->is_done()) return Dispatch();
        }
    }

    void WaitReadable() {
        if (reading_) return;
        reading_ = true;
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const std::error_code& ec) {
            self->reading_ = false;
            if (ec || self->closed_) return;
            self->ReadSome();
        });
    }

    // Reads what the socket holds into the loop's one buffer and keeps what the parser has not
    // taken yet: at most a header's worth, or a piece of a body.
    void ReadSome() {
        std::vector<char>& buffer = owner_->readBuffer;
        std::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return WaitReadable();
        if (ec) return Close();  // closed by the client, or failed
        in_.append(buffer.data(), n);
        Parse();
    }

    // The head check, once the header is complete; false when the request was refused.
    bool OnHeader() {
        state_ = TState::kBody;
        const auto length = parser_->content_length();
        const bool hasBody = parser_->chunked() || (length && *length > 0);
        if (!hasBody) return true;
        std::size_t cap = owner_->limits.body_cap;
        THttpAnswer refusal;
        bool take = true;
        if (owner_->handlers.head) {
            try {
                take = owner_->handlers.head(request_, refusal, cap);
            } catch (...) {
                take = false;
                refusal = Bare(500);
            }
        }
        // A body announced over the cap is refused as such, login or not.
        if (length && *length > cap) return Refuse(Bare(413)), false;
        if (!take) return Refuse(std::move(refusal)), false;
        parser_->SetCap(cap);
        if (const std::string* expect = request_.Header("Expect");
            expect && SameName(*expect, "100-continue"))
            Write({"HTTP/1.1 100 Continue\r\n\r\n", {}, {}});
        Deadline(owner_->limits.body_time);
        return true;
    }

    void Fail(const beast::error_code& ec) {
        if (ec == bhttp::error::header_limit) return Refuse(Bare(431));
        if (ec == bhttp::error::body_limit) return Refuse(Bare(413));
        Refuse(Bare(400));
    }

    // Answers and closes: the rest of the request is never taken.
    void Refuse(THttpAnswer answer) {
        std::string().swap(in_);  // nothing more of this connection is parsed
        refused_ = true;
        keepAlive_ = false;
        head_ = false;
        state_ = TState::kWriting;
        ++stage_;  // the read deadline no longer applies
        readTimer_.cancel();
        SendAnswer(std::move(answer));
    }

    void Dispatch() {
        state_ = TState::kHandling;
        ++stage_;
        readTimer_.cancel();
        keepAlive_ = parser_->keep_alive();
        http10_ = request_.version == 10;
        head_ = request_.method == "HEAD";
        auto self = shared_from_this();
        const bool queued = owner_->pool->TryPost([self, request = std::move(request_)]() mutable {
            THttpAnswer answer;
            try {
                self->owner_->handlers.handle(request, answer);
            } catch (...) {
                answer = Bare(500);
            }
            asio::post(self->owner_->context,
                       [self, answer = std::move(answer)]() mutable { self->OnAnswer(std::move(answer)); });
        });
        if (!queued) Refuse(Bare(503));
    }

    void OnAnswer(THttpAnswer answer) {
        if (closed_) return;
        state_ = TState::kWriting;
        SendAnswer(std::move(answer));
    }

    void SendAnswer(THttpAnswer answer) {
        for (const auto& [name, value] : answer.headers)
            if (SameName(name, "Connection") && SameName(value, "close")) keepAlive_ = false;
        const bool streamed = static_cast<bool>(answer.stream);
        const std::size_t length = streamed ? answer.stream_length : answer.body.size();
        const auto status = static_cast<unsigned>(answer.status);
        const auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
        std::string head =
            "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
        for (const auto& [name, value] : answer.headers) {
            if (SameName(name, "Content-Length") || SameName(name, "Connection")) continue;
            head += name + ": " + value + "\r\n";
        }
        head += "Content-Length: " + std::to_string(length) + "\r\n";
        if (!keepAlive_)
            head += "Connection: close\r\n";
        else if (http10_)
            head += "Connection: keep-alive\r\n";  // an HTTP/1.0 client closes otherwise
        head += "\r\n";
        if (head_ || length == 0) return Write({std::move(head), {}, [this] { Finish(); }});
        if (!streamed) return Write({std::move(head), std::move(answer.body), [this] { Finish(); }});
        stream_ = std::move(answer.stream);
        streamLength_ = length;
        Write({std::move(head), {}, [this] { NextPiece(0); }});
    }

    // Reads the next piece of a streamed answer on a worker, then writes it.
    void NextPiece(std::size_t offset) {
        if (offset >= streamLength_) {
            stream_ = nullptr;
            return Finish();
        }
        auto self = shared_from_this();
        const std::size_t want = std::min(kStreamPiece, streamLength_ - offset);
        const bool queued = owner_->pool->TryPost([self, offset, want] {
            std::string piece;
            bool ok = false;
            try {
                ok = self->stream_(offset, want, piece);
            } catch (...) {
            }
            if (piece.size() > want) piece.resize(want);
            asio::post(self->owner_->context, [self, offset, ok, piece = std::move(piece)]() mutable {
                if (self->closed_) return;
                if (!ok || piece.empty()) return self->Close();  // the answer is cut off
                const std::size_t next = offset + piece.size();
                self->Write({{}, std::move(piece), [s = self.get(), next] { s->NextPiece(next); }});
            });
        });
        if (!queued) Close();
    }

    void Finish() {
        if (refused_) return Linger();
        if (!keepAlive_) return Close();
        BeginRequest();  // a pipelined request may wait in the buffer already
    }

    // After a refusal the client may still be sending the body it announced; a close with
    // unread bytes would reset the connection and could take the answer with it. So the sending
    // side is shut and what comes is read into the shared buffer and dropped, for a short time
    // and up to a bound, before the close.
    void Linger() {
        std::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        lingerLeft_ = kLingerBytes;
        Deadline(kLingerTime);
        Discard();
    }
    void Discard() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const std::error_code& ec) {
            if (ec || self->closed_) return;
            std::vector<char>& buffer = self->owner_->readBuffer;
            std::error_code e;
            const std::size_t n = self->socket_.read_some(asio::buffer(buffer), e);
            if (e == asio::error::would_block || e == asio::error::try_again) return self->Discard();
            if (e || n >= self->lingerLeft_) return self->Close();
            self->lingerLeft_ -= n;
            self->Discard();
        });
    }

    void Write(TWrite write) {
        writes_.push_back(std::move(write));
        WriteNext();
    }

    // Starts writing the oldest queued piece unless a write is under way.
    void WriteNext() {
        if (closed_ || writing_ || writes_.empty()) return;
        writing_ = true;
        TWrite& w = writes_.front();
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(w.head), asio::buffer(w.body)};
        writeTimer_.expires_after(owner_->limits.write_time);
        writeTimer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
            if (!ec) self->Close();  // the client takes no answer
        });
        asio::async_write(socket_, buffers,
                          [self = shared_from_this()](const std::error_code& ec, std::size_t) {
                              self->writing_ = false;
                              if (self->closed_) return;
                              self->writeTimer_.cancel();
                              if (ec) return self->Close();
                              auto then = std::move(self->writes_.front().then);
                              self->writes_.pop_front();
                              if (then) then();
                              self->WriteNext();
                          });
    }

    std::shared_ptr<TImpl> owner_;
    tcp::socket socket_;
    asio::steady_timer readTimer_;
    asio::steady_timer writeTimer_;
    std::string address_;
    int port_ = 0;
    THttpRequest request_;
    std::unique_ptr<TParser> parser_;
    std::string in_;  // read and not yet parsed
    TState state_ = TState::kHeader;
    std::uint64_t stage_ = 0;  // counts the stages that a read deadline belongs to
    bool reading_ = false;
    bool writing_ = false;
    bool closed_ = false;
    bool keepAlive_ = true;
    bool head_ = false;     // a HEAD request: the answer goes without its body
    bool http10_ = false;   // an HTTP/1.0 request that asked to keep the connection
    bool refused_ = false;  // refused before its end: lingers before the close
    std::size_t lingerLeft_ = 0;
    THttpStream stream_;
    std::size_t streamLength_ = 0;
    std::deque<TWrite> writes_;
};

void THttpServer::TImpl::Accept() {
    if (!acceptor) return;
    acceptor->async_accept(
        [self = shared_from_this(), gen = generation](const std::error_code& ec, tcp::socket socket) {
            if (gen != self->generation || !self->acceptor) return;
            if (ec) {
                // Out of descriptors, or a connection reset before it was taken: try again shortly.
                self->retry.expires_after(kAcceptRetry);
                self->retry.async_wait([self, gen](const std::error_code& e) {
                    if (!e && gen == self->generation) self->Accept();
                });
                return;
            }
            std::error_code peerError;
            const tcp::endpoint peer = socket.remote_endpoint(peerError);
            const std::string address = peerError ? std::string() : peer.address().to_string();
            std::size_t& fromAddress = self->perAddress[address];
            if (peerError || self->connections.size() >= self->connectionCap ||
                fromAddress >= self->limits.per_address) {
                if (fromAddress == 0) self->perAddress.erase(address);
                std::error_code ignored;
                socket.close(ignored);  // over a cap: refused at once
            } else {
                ++fromAddress;
                auto conn = std::make_shared<TConn>(self, std::move(socket), address, peer.port());
                self->connections.emplace(conn.get(), conn);
                conn->Start();
            }
            self->Accept();
        });
}

void THttpServer::TImpl::Remove(TConn* conn) {
    auto it = connections.find(conn);
    if (it == connections.end()) return;
    if (auto a = perAddress.find(conn->Address()); a != perAddress.end() && --a->second == 0)
        perAddress.erase(a);
    const std::shared_ptr<TConn> keep = std::move(it->second);  // dies after the erase
    connections.erase(it);
}

void THttpServer::TImpl::Shut() {
    ++generation;
    active = false;
    retry.cancel();
    if (acceptor) {
        std::error_code ec;
        acceptor->close(ec);
        acceptor.reset();
    }
    std::vector<std::shared_ptr<TConn>> open;
    for (auto& [p, c] : connections) open.push_back(c);
    for (auto& c : open) c->Close();
    if (pool) pool->Stop();
}

THttpServer::THttpServer(TMainLoop& loop, THttpHandlers handlers, THttpLimits limits)
    : loop_(loop),
      limits_(limits),
      impl_(std::make_shared<TImpl>(loop.Context(), std::move(handlers), limits)) {}

THttpServer::~THttpServer() {
    Close();
}

bool THttpServer::Open(const std::string& host, int port, std::string& error) {
    Close();
    if (port < 0 || port > 65535) {
        error = "port out of range";
        return false;
    }
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->context);
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
    // SO_REUSEADDR only lets a restart take its port back at once; without SO_REUSEPORT a port
    // that another server listens on is refused.
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) impl_->port = acceptor->local_endpoint(ec).port();
    if (ec) {
        error = ec.message();
        return false;
    }
    impl_->acceptor = std::move(acceptor);
    // Connections take at most a quarter of the descriptors the process may open, so that a
    // flood of them leaves the files, serial ports and other sockets theirs.
    impl_->connectionCap = limits_.connections;
    if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        impl_->connectionCap =
            std::min<std::size_t>(limits_.connections, std::max<rlim_t>(files.rlim_cur / 4, 16));
    impl_->pool = std::make_unique<TPool>(limits_.workers, limits_.queued);
    ++impl_->generation;
    impl_->active = true;
    impl_->Accept();
    return true;
}

void THttpServer::Shut() {
    impl_->Shut();
}

void THttpServer::Join() {
    if (impl_->pool) impl_->pool->Join();
}

void THttpServer::Close() {
    Shut();
    Join();
}

bool THttpServer::Active() const {
    return impl_->active;
}

int THttpServer::Port() const {
    return impl_->port;
}

std::size_t THttpServer::OpenConnections() const {
    return impl_->connections.size();
}

}  // namespace tarvik::plat::http
