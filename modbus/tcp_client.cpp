#include "modbus/tcp_client.h"

#include <asio.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvik::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// The endpoints of a host within timeoutMs. A numeric address is taken as it is; a name is
// looked up on a thread of its own, which is abandoned (and ends by itself) when the look-up
// outlasts the time-out, so a hanging name server cannot hold a poll thread.
bool ResolveWithin(const std::string& host, int port, int timeoutMs,
                   std::vector<asio::ip::tcp::endpoint>& endpoints) {
    endpoints.clear();
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (!ec) {
        endpoints.emplace_back(address, static_cast<unsigned short>(port));
        return true;
    }
    struct TLookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::vector<asio::ip::tcp::endpoint> result;
    };
    auto lookup = std::make_shared<TLookup>();
    std::thread([lookup, host, port] {
        std::vector<asio::ip::tcp::endpoint> found;
        try {
            asio::io_context io;
            asio::ip::tcp::resolver resolver(io);
            std::error_code e;
            for (const auto& entry : resolver.resolve(host, std::to_string(port), e)) found.push_back(entry.endpoint());
        } catch (...) {
            found.clear();
        }
        std::lock_guard lock(lookup->mutex);
        lookup->result = std::move(found);
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                               [&] { return lookup->finished; }))
        return false;
    endpoints = lookup->result;
    return !endpoints.empty();
}

}  // namespace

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
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::vector<asio::ip::tcp::endpoint> endpoints;
    if (!ResolveWithin(host, port, timeoutMs, endpoints)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    std::error_code ec;
    bool done = false;
    std::error_code result = asio::error::timed_out;
    asio::async_connect(impl_->socket, endpoints, [&](const std::error_code& e, const auto&) {
        done = true;
        result = e;
    });
    if (!impl_->RunFor(static_cast<int>(left), done, true) || result) {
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

TBytes TTcpClient::ReadAvailable(std::size_t maxBytes, int timeoutMs, bool* failed) {
    TBytes out;
    if (failed) *failed = false;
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
    if (failed) *failed = got == 0;
    return out;
}

std::size_t TTcpClient::Discard() {
    std::size_t dropped = 0;
    std::uint8_t buf[512];
    while (Connected()) {
        std::error_code ec;
        const std::size_t waiting = impl_->socket.available(ec);
        if (ec || waiting == 0) break;
        const std::size_t n = impl_->socket.read_some(asio::buffer(buf, std::min(waiting, sizeof buf)), ec);
        if (ec) {
            impl_->Close();
            break;
        }
        dropped += n;
    }
    return dropped;
}

std::size_t TTcpClient::Available() const {
    std::error_code ec;
    const std::size_t n = Connected() ? impl_->socket.available(ec) : 0;
    return ec ? 0 : n;
}

}  // namespace tarvik::modbus
