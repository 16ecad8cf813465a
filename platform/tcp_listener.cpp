#include "platform/tcp_listener.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <deque>
#include <list>

#include "platform/mainloop.h"

namespace tarvik::plat {

namespace {
using asio::ip::tcp;
}

struct TTcpListener::TImpl : std::enable_shared_from_this<TTcpListener::TImpl> {
    class TConn;

    TImpl(TMainLoop& loop, THandlers h, std::size_t size)
        : context(loop.Context()), handlers(std::move(h)), readSize(size == 0 ? 1 : size) {}

    void Accept();
    void Remove(TConn* conn);

    asio::io_context& context;
    THandlers handlers;
    std::size_t readSize;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::list<std::shared_ptr<TConn>> connections;
    int port = 0;
    std::uint64_t generation = 0;  // counts opens, so that a closed acceptor's accept ends
    bool silent = false;           // the owner is gone: no more events
};

class TTcpListener::TImpl::TConn : public TTcpListener::TConnection,
                                   public std::enable_shared_from_this<TTcpListener::TImpl::TConn> {
  public:
    TConn(std::shared_ptr<TImpl> owner, tcp::socket socket)
        : owner_(std::move(owner)), socket_(std::move(socket)), buffer_(owner_->readSize) {
        std::error_code ec;
        const tcp::endpoint peer = socket_.remote_endpoint(ec);
        if (!ec) {
            address_ = peer.address().to_string();
            port_ = peer.port();
        }
        socket_.set_option(tcp::no_delay(true), ec);
    }

    const std::string& RemoteAddress() const override { return address_; }
    int RemotePort() const override { return port_; }
    bool Active() const override { return !closing_; }

    void Send(const std::vector<std::uint8_t>& bytes) override {
        if (closing_ || bytes.empty()) return;
        queue_.push_back(bytes);
        if (queue_.size() == 1) WriteNext();
    }

    void Close() override {
        if (closing_) return;
        closing_ = true;
        std::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_both, ec);
        socket_.close(ec);  // the pending read ends with an error and announces the end
    }

    void Start() { ReadNext(); }

  private:
    void ReadNext() {
        socket_.async_read_some(
            asio::buffer(buffer_),
            [self = shared_from_this()](std::error_code ec, std::size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(std::error_code ec, std::size_t n) {
        if (ec) {
            End();
            return;
        }
        // What escapes the handler is reported; the connection reads on (or ends) either way.
        if (!owner_->silent && owner_->handlers.onRead)
            TMainLoop::Guarded("TTcpListener", [&] { owner_->handlers.onRead(*this, buffer_.data(), n); });
        if (closing_) {
            End();
            return;
        }
        ReadNext();
    }

    void WriteNext() {
        asio::async_write(socket_, asio::buffer(queue_.front()),
                          [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (self->queue_.empty()) return;
                              self->queue_.pop_front();
                              if (ec) {
                                  self->queue_.clear();
                                  self->Close();
                                  return;
                              }
                              if (!self->queue_.empty()) self->WriteNext();
                          });
    }

    // The connection has ended: one disconnect event, then the listener lets it go.
    void End() {
        if (ended_) return;
        ended_ = true;
        Close();
        const auto keep = shared_from_this();
        if (!owner_->silent && owner_->handlers.onDisconnect) owner_->handlers.onDisconnect(*this);
        owner_->Remove(this);
    }

    std::shared_ptr<TImpl> owner_;
    tcp::socket socket_;
    std::vector<std::uint8_t> buffer_;
    std::deque<std::vector<std::uint8_t>> queue_;
    std::string address_;
    int port_ = 0;
    bool closing_ = false;
    bool ended_ = false;
};

void TTcpListener::TImpl::Accept() {
    if (!acceptor) return;
    acceptor->async_accept(
        [self = shared_from_this(), gen = generation](std::error_code ec, tcp::socket socket) {
            if (gen != self->generation || !self->acceptor) return;  // closed (and maybe opened again) since
            if (!ec && !self->silent) {
                auto conn = std::make_shared<TConn>(self, std::move(socket));
                self->connections.push_back(conn);
                if (self->handlers.onConnect) self->handlers.onConnect(*conn);
                conn->Start();
            }
            self->Accept();
        });
}

void TTcpListener::TImpl::Remove(TConn* conn) {
    connections.remove_if([conn](const std::shared_ptr<TConn>& c) { return c.get() == conn; });
}

TTcpListener::TTcpListener(TMainLoop& loop, THandlers handlers, std::size_t readSize)
    : impl_(std::make_shared<TImpl>(loop, std::move(handlers), readSize)) {}

TTcpListener::~TTcpListener() {
    impl_->silent = true;
    Close();
}

bool TTcpListener::Open(int port, std::string& error) {
    Close();
    try {
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->context);
        const tcp::endpoint endpoint(tcp::v4(), static_cast<unsigned short>(port));
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        impl_->acceptor = std::move(acceptor);
        ++impl_->generation;
        impl_->port = port;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    impl_->Accept();
    return true;
}

void TTcpListener::Close() {
    if (impl_->acceptor) {
        std::error_code ec;
        impl_->acceptor->close(ec);
        impl_->acceptor.reset();
    }
    // Copied: a close may end a connection, which removes it from the list.
    const auto connections = impl_->connections;
    for (const auto& c : connections) c->Close();
}

bool TTcpListener::Active() const {
    return impl_->acceptor != nullptr;
}
int TTcpListener::Port() const {
    return impl_->port;
}

std::vector<TTcpListener::TConnectionRef> TTcpListener::Connections() const {
    std::vector<TConnectionRef> list;
    for (const auto& c : impl_->connections)
        if (c->Active()) list.push_back(c);
    return list;
}

}  // namespace tarvik::plat
