// The transmission paths of a poll thread: a serial line (Modbus RTU) and a TCP connection
// (Modbus TCP, or RTU frames over TCP). Each takes an RTU request with its CRC and gives back
// the answer as an RTU frame, so the frame code knows no transport.
//
// The pauses of an exchange (after the send, before the answer is read) are upper bounds: a wait
// ends as soon as a complete, checked answer to the request has arrived, and otherwise lasts as
// long as it always did, so a fast device is polled fast and a slow one gets the same time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "modbus/frames.h"
#include "modbus/model.h"
#include "platform/serial.h"
#include "platform/tcp_client.h"

namespace tarvik::modbus {

using plat::TTcpClient;

class TMbLine {
  public:
    virtual ~TMbLine() = default;

    // Makes the line ready for a request to `device` (Open_com_file and Open_com_port): false
    // when the request cannot be sent.
    virtual bool Prepare(const TModBus_dev& device) = 0;
    // Puts an RTU request (with CRC) on the line (Write_buf). While Now_Not_ModBus_TCP is set the
    // bytes are raw bytes of a transparent channel and go as they are.
    virtual void Send(const TBytes& frame) = 0;
    // The answer to the last request as an RTU frame (raw bytes while Now_Not_ModBus_TCP is set),
    // at most kFrameBufferSize bytes; empty when none (Receive_tcp).
    virtual TBytes Receive() = 0;
    // Closes the port or the connection.
    virtual void Close() = 0;

    // True when the last exchange ended with a complete, checked answer: nothing more is to come
    // on the line, so a pause meant to let it fall quiet may end at once.
    bool Settled() const { return settled_; }

    // Settings of the owning thread.
    std::int32_t MBtimout = 100;                   // answer time-out, ms
    std::function<void(const std::string&)> Log;   // exchange log lines
    std::function<bool()> LogOn;                   // logging is on (always, when not given)
    std::function<bool()> Terminated;              // the owner asks to end: waits are cut short
    bool Now_Not_ModBus_TCP = false;               // raw transparent bytes are in transit
    bool Secret = false;  // the frames carry a password: the log shows their header only

  protected:
    bool Logging() const { return Log && (!LogOn || LogOn()); }
    void WriteLog(const std::string& line) const {
        if (Logging()) Log(line);
    }
    // The log text of a frame; with Secret set, bytes from `hideFrom` on (value and CRC) are "**".
    std::string Dump(const TBytes& frame, std::size_t hideFrom) const;
    // Sleeps ms milliseconds, in short steps that notice Terminated.
    void Pause(int ms) const;
    bool IsTerminated() const { return Terminated && Terminated(); }

    bool settled_ = false;
};

// One request and its answer in the calling order of every exchange: prepare the line (a
// request that cannot be sent is an alarm without an answer), run `beforeSend` (when given),
// send, receive, check.
TBytes Exchange(TMbLine& line, const TModBus_dev& device, const TBytes& request, TReplyCheck& check,
                const std::function<void()>& beforeSend = {});

// The serial settings text of a device: "baud=9600parity=Ndata=8stop=1".
std::string SerialSettingsText(const TModBus_dev& device);
// The port time-outs for a baud rate and the answer time-out.
plat::TSerialTimeouts SerialTimeoutsFor(std::int32_t skorost, std::int32_t MBtimout);
// The silent interval that ends a Modbus RTU frame: 3.5 character times, 1750 us above 19200 baud.
std::chrono::microseconds RtuSilentInterval(const TModBus_dev& device);

class TSerialLine final : public TMbLine {
  public:
    // Port: a port name ("\\.\COM3", "COM3") or a device path.
    explicit TSerialLine(std::string port) : Port(std::move(port)) {}

    bool Prepare(const TModBus_dev& device) override;
    void Send(const TBytes& frame) override;
    TBytes Receive() override;
    void Close() override;

    bool Open_com_file();
    bool Open_com_port(const TModBus_dev& device);

    // Configurator only: the GSM modem of the list (in `tables`) on this port, set before the
    // first request. Behind a Mercury 228 gateway every frame travels in a gateway packet, and
    // the modem's packet skip time-out bounds a read when it is the longer one. 0: no modem.
    void SetGsmModem(TModbusTables* tables, std::int32_t modem);
    // The port as the modem dialogue uses it: the bytes as they are, one read within the port's
    // time-outs.
    void WriteRaw(const std::string& bytes);
    std::string ReadRaw(std::size_t size);

    const std::string Port;
    bool ComPortIsOpen() const { return port_.IsOpen(); }
    const std::string& Tekush_Config_string_ComPort() const { return config_; }

  private:
    using Clock = std::chrono::steady_clock;
    void ReportPortError(bool ok);
    // Reads up to `size` more bytes into `answer` within the port's time-outs, the total one
    // counted from `start`.
    void ReadMore(TBytes& answer, std::size_t size, Clock::time_point start);
    // A gateway packet within the port's time-outs: as soon as it is whole.
    TBytes ReadPacket();
    bool Gateway() const;

    plat::TSerialPort port_;
    std::string config_;     // the settings text last applied
    std::string lastError_;  // why the port last failed, empty while it works
    TBytes request_;         // the request last sent
    std::chrono::microseconds gap_{0};  // the silent interval of the current device
    Clock::time_point lastByte_{};      // when the line last carried a frame
    TModbusTables* gsmTables_ = nullptr;
    std::int32_t gsmModem_ = 0;
};

// A line whose frames travel over TCP: with RTU_TCP kModbusTcp they carry the Modbus TCP header
// in place of the CRC, else they are RTU frames; raw transparent bytes go as they are either way.
class TTcpFramedLine : public TMbLine {
  protected:
    explicit TTcpFramedLine(std::int32_t RTU_TCP) : RTU_TCP_Thread(RTU_TCP) {}

    // The frames carry the Modbus TCP header: a Modbus TCP line with no raw bytes in transit.
    bool Mbap() const { return RTU_TCP_Thread == kModbusTcp && !Now_Not_ModBus_TCP; }
    // Begins the exchange of an RTU request: the bytes for the wire, under a new transaction identifier
    // when they carry the Modbus TCP header.
    TBytes Frame(const TBytes& frame);
    // Logs the bytes put on the wire after `prefix`.
    void LogSent(const std::string& prefix, const TBytes& wire) const;
    // The answer as it stands is whole: nothing more is to come for it.
    bool Complete(const TBytes& answer) const;
    // Ends the exchange: settles the line on a whole answer and gives it back as an RTU frame,
    // logged.
    TBytes Unframe(TBytes answer);

    const std::int32_t RTU_TCP_Thread;

  private:
    std::uint16_t rnd_int_ = 0;  // transaction identifier of the request last sent
    TBytes request_;  // the request last sent, as an RTU frame or raw bytes
};

class TTcpLine final : public TTcpFramedLine {
  public:
    // RTU_TCP: kModbusTcp or kRtuOverTcp.
    TTcpLine(std::int32_t RTU_TCP, std::string host, int port);
    ~TTcpLine() override;

    // Connects the client at thread start; a failure is logged and left to the reconnect rule.
    void Start();
    bool Prepare(const TModBus_dev& device) override;
    void Send(const TBytes& frame) override;
    TBytes Receive() override;
    void Close() override;

    const std::string Host_Thread;
    const int Port_Thread;
    int ReadTimeoutMs = 6000;
    int ConnectTimeoutMs = 10000;

  private:
    using Clock = std::chrono::steady_clock;
    // Takes what arrives until the answer is complete or `deadline` passes; true when bytes came.
    bool ReadUntil(TBytes& answer, Clock::time_point deadline);
    // The first bytes of an answer within the read time-out, and every byte waiting with them.
    TBytes ReadFirst(std::size_t room);
    // The rest of an answer: what arrives until it is complete or `deadline` passes, then, unless
    // it is complete, one more byte (unless bytes came meanwhile) and everything waiting.
    void ReadRest(TBytes& answer, Clock::time_point deadline);

    std::unique_ptr<TTcpClient> client_;
    Clock::time_point sent_{};       // when the request was sent
    Clock::time_point lastGood_{};   // Date_TimeLastOprosGood
};

}  // namespace tarvik::modbus
