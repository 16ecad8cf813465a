// TCP client mode: an Ethernet/RS-485 converter connects to a listener of this program instead
// of being connected to. The poll thread of such a path owns no TCP client: it leaves each request
// with the listener, whose connection thread sends it to the converter and collects the answer
// bytes for the poll thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "modbus/lines.h"
#include "modbus/model.h"
#include "modbus/tcp_server.h"

namespace tarvik::modbus {

constexpr int kClientModeMaxConnections = 4;  // converters on one listener

// The buffers that a poll thread and its listener's connections share (SEND_BUFF and
// READ_BUFF_tcp_serv), handed over under one lock.
class TClientModeLink {
  public:
    using Clock = std::chrono::steady_clock;

    // The poll thread: a request for the converter; answer bytes of an earlier request are dropped.
    void PutRequest(const TBytes& frame);
    // Withdraws a request that no connection has taken, so a converter that connects later does
    // not get it.
    void Withdraw();
    // Waits until the bytes received satisfy `done`, the deadline passes or `cancelled` turns
    // true; the bytes received so far (left in the buffer).
    TBytes WaitAnswer(Clock::time_point deadline, const std::function<bool(const TBytes&)>& done,
                      const std::function<bool()>& cancelled);
    // Takes the bytes received and empties the buffer.
    TBytes TakeAnswer();

    // A connection: the request waiting to be sent (taken: no other connection sends it).
    TBytes TakeRequest();
    // A connection: bytes from the converter, 1..279 of one pass; a buffer above 300 bytes is
    // emptied first, bytes beyond the frame buffer are not kept.
    void Received(const TBytes& bytes);
    // A connection: a pass brought too many bytes; they and the buffer are dropped.
    void DropReceived();
    // Called after PutRequest, to wake the connections of the listener.
    void SetWake(std::function<void()> wake);

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    TBytes request_;
    TBytes answer_;
    std::function<void()> wake_;
};

// The line of a poll thread in TCP client mode. With RTU_TCP 1 the frames carry the Modbus TCP
// header, else they are RTU frames. The pauses of the exchange (100 ms after the send, 8 ms and
// 80 ms each with the answer time-out before the answer is looked at, then up to 5 s for it to
// come, and 5 s more for an incomplete one) end as soon as the answer is complete.
class TClientModeLine final : public TTcpFramedLine {
  public:
    TClientModeLine(std::shared_ptr<TClientModeLink> link, std::int32_t RTU_TCP);

    bool Prepare(const TModBus_dev&) override { return true; }
    void Send(const TBytes& frame) override;
    TBytes Receive() override;
    void Close() override {}

  private:
    using Clock = std::chrono::steady_clock;

    std::shared_ptr<TClientModeLink> link_;
    Clock::time_point sent_{};
};

// Starts the listener of a poll thread on 0.0.0.0:port: at most four converters, each served by
// a connection thread that hands bytes between the converter and `link`.
bool StartClientModeListener(const std::shared_ptr<TTcpServer>& server, int port,
                             const std::shared_ptr<TClientModeLink>& link, std::string& error);

}  // namespace tarvik::modbus
