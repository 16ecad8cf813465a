#include "platform/tcp_client.h"

#include <asio.hpp>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/socket_io.h"

namespace tarvik::plat {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopCheck = std::chrono::milliseconds(50);  // how often a connect asks whether to stop

// The endpoints of a host. A numeric address is taken as it is; a name is looked up on the
// calling thread, bounded by the system resolver's own time-outs, so no thread outlives the call.
bool Resolve(const std::string& host, int port, std::vector<asio::ip::tcp::endpoint>& endpoints) {
    endpoints.clear();
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, static_cast<unsigned short>(port));
        return true;
    }
    try {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        for (const auto& entry : resolver.resolve(host, std::to_string(port), ec)) endpoints.push_back(entry.endpoint());
    } catch (...) {
        endpoints.clear();
    }
    return !endpoints.empty();
}

}  // namespace

struct TTcpClient::TImpl {
    asio::io_context io;
    asio::ip::tcp::socket socket{io};
    bool connected = false;

    // Runs the started operation until `done`, the time-out or `stop`; true when it finished in
    // time. A late operation ends with the socket closed and its handler run, so nothing refers
    // to the caller's data afterwards.
    bool RunFor(int timeoutMs, const bool& done, const std::function<bool()>& stop) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        io.restart();
        while (!done && !io.stopped() && !(stop && stop())) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) break;
            io.run_for(std::min<Clock::duration>(left, kStopCheck));
        }
        if (done) return true;
        std::error_code ec;
        socket.close(ec);
        io.restart();
        io.run();
        return false;
    }

    // Shuts the socket down and closes it; false when either fails. A socket whose link is
    // already gone (the peer dropped it) refuses the shutdown as not connected: no failure.
    bool Close() {
        bool ok = true;
        if (socket.is_open()) {
            std::error_code ec;
            socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            if (ec && ec != asio::error::not_connected) ok = false;
            socket.close(ec);
            if (ec) ok = false;
        }
        connected = false;
        return ok;
    }
};

TTcpClient::TTcpClient() : impl_(std::make_unique<TImpl>()) {}
TTcpClient::~TTcpClient() { impl_->Close(); }

bool TTcpClient::Connect(const std::string& host, int port, int timeoutMs, const std::function<bool()>& stop) {
    impl_->Close();
    if (port < 0 || port > 65535) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    if (!Resolve(host, port, endpoints)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    std::error_code ec;
    bool done = false;
    std::error_code result = asio::error::timed_out;
    asio::async_connect(impl_->socket, endpoints, [&](const std::error_code& e, const auto&) {
        done = true;
        result = e;
    });
    if (!impl_->RunFor(static_cast<int>(left), done, stop) || result) {
        impl_->Close();
        return false;
    }
    impl_->socket.set_option(asio::ip::tcp::no_delay(true), ec);
    impl_->connected = true;
    return true;
}

bool TTcpClient::Disconnect() { return impl_->Close(); }

bool TTcpClient::Connected() const { return impl_->connected && impl_->socket.is_open(); }

bool TTcpClient::Write(const TBytes& data, int timeoutMs) {
    if (!Connected()) return false;
    if (SendAll(impl_->socket.native_handle(), data, timeoutMs)) return true;
    impl_->connected = false;
    return false;
}

TBytes TTcpClient::ReadAvailable(std::size_t maxBytes, int timeoutMs) {
    if (!Connected() || maxBytes == 0) return {};
    const int fd = impl_->socket.native_handle();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left, 0)));
        if (ready < 0 && errno != EINTR) return {};
        if (ready > 0) {
            TBytes out = ReadWaiting(maxBytes);
            if (!out.empty()) return out;
            if (!Connected()) return {};  // end of stream or error
        }
        if (left <= 0) return {};
    }
}

TBytes TTcpClient::ReadWaiting(std::size_t maxBytes) {
    if (!Connected()) return {};
    bool ended = false;
    TBytes out = ReceiveWaiting(impl_->socket.native_handle(), maxBytes, ended);
    if (ended) impl_->connected = false;
    return out;
}

std::size_t TTcpClient::Discard() {
    std::size_t dropped = 0;
    while (Connected()) {
        const TBytes bytes = ReadWaiting(512);
        if (bytes.empty()) break;
        dropped += bytes.size();
    }
    return dropped;
}

}  // namespace tarvik::plat
