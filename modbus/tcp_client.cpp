#include "modbus/tcp_client.h"

#include <asio.hpp>
#include <chrono>

namespace tarvik::modbus {

struct TTcpClient::TImpl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    bool connected = false;

    // Runs the started operation until `done` or the time-out; true when it finished in time.
    // A late operation is cancelled (or the socket closed) and its handler run, so nothing
    // refers to the caller's data afterwards.
    bool RunFor(int timeoutMs, const bool& done, bool closeOnTimeout = false) {
        io.restart();
        io.run_for(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
        if (done) return true;
        std::error_code ec;
        if (closeOnTimeout)
            socket.close(ec);
        else
            socket.cancel(ec);
        io.restart();
        io.run();
        return false;
    }

    void Close() {
        std::error_code ec;
        if (socket.is_open()) {
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            socket.close(ec);
        }
        connected = false;
    }
};

TTcpClient::TTcpClient() : impl_(std::make_unique<TImpl>()) {}
TTcpClient::~TTcpClient() { impl_->Close(); }

bool TTcpClient::Connect(const std::string& host, int port, int timeoutMs) {
    impl_->Close();
    if (port < 0 || port > 65535) return false;
    std::error_code ec;
    asio::ip::tcp::resolver resolver(impl_->io);
    const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
    if (ec) return false;
    bool done = false;
    std::error_code result = asio::error::timed_out;
    asio::async_connect(impl_->socket, endpoints, [&](const std::error_code& e, const auto&) {
        done = true;
        result = e;
    });
    if (!impl_->RunFor(timeoutMs, done, true) || result) {
        impl_->Close();
        return false;
    }
    impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    impl_->connected = true;
    return true;
}

void TTcpClient::Disconnect() { impl_->Close(); }

bool TTcpClient::Connected() const { return impl_->connected && impl_->socket.is_open(); }

bool TTcpClient::Write(const TBytes& data, int timeoutMs) {
    if (!Connected()) return false;
    bool done = false;
    std::error_code result = asio::error::timed_out;
    asio::async_write(impl_->socket, asio::buffer(data), [&](const std::error_code& e, std::size_t) {
        done = true;
        result = e;
    });
    if (!impl_->RunFor(timeoutMs, done, true) || result) {
        impl_->Close();
        return false;
    }
    return true;
}

TBytes TTcpClient::ReadAvailable(std::size_t maxBytes, int timeoutMs) {
    TBytes out;
    if (!Connected() || maxBytes == 0) return out;
    out.resize(maxBytes);
    bool done = false;
    std::error_code result = asio::error::timed_out;
    std::size_t got = 0;
    impl_->socket.async_read_some(asio::buffer(out.data(), 1), [&](const std::error_code& e, std::size_t n) {
        done = true;
        result = e;
        got = n;
    });
    const bool finished = impl_->RunFor(timeoutMs, done);
    if (finished && result) {  // end of stream or a broken link
        impl_->Close();
        got = 0;
    }
    if (got > 0) {
        std::error_code ec;
        const std::size_t waiting = impl_->socket.available(ec);
        const std::size_t take = std::min(waiting, maxBytes - got);
        if (!ec && take > 0) got += asio::read(impl_->socket, asio::buffer(out.data() + got, take), ec);
    }
    out.resize(got);
    return out;
}

std::size_t TTcpClient::Available() const {
    std::error_code ec;
    const std::size_t n = Connected() ? impl_->socket.available(ec) : 0;
    return ec ? 0 : n;
}

}  // namespace tarvik::modbus
