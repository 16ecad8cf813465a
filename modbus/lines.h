// The transmission paths of a poll thread: a serial line (Modbus RTU) and a TCP connection
// (Modbus TCP, or RTU frames over TCP). Each takes an RTU request with its CRC and gives back
// the answer as an RTU frame, so the frame code knows no transport.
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

namespace tarvik::modbus {

class TTcpClient;

class TMbLine {
  public:
    virtual ~TMbLine() = default;

    // Makes the line ready for a request to `device` (Open_com_file and Open_com_port): false
    // when the request cannot be sent.
    virtual bool Prepare(const TModBus_dev& device) = 0;
    // Puts an RTU request (with CRC) on the line (Write_buf).
    virtual void Send(const TBytes& frame) = 0;
    // The answer as an RTU frame, at most kFrameBufferSize bytes; empty when none (Receive_tcp).
    virtual TBytes Receive() = 0;
    // Closes the port or the connection.
    virtual void Close() = 0;

    // Settings of the owning thread.
    std::int32_t MBtimout = 100;                   // answer time-out, ms
    std::function<void(const std::string&)> Log;   // exchange log lines, when logging is on
    std::function<bool()> Terminated;              // the owner asks to end: waits are cut short

  protected:
    void WriteLog(const std::string& line) const {
        if (Log) Log(line);
    }
    // Sleeps ms milliseconds, in short steps that notice Terminated.
    void Pause(int ms) const;
};

// One request and its answer in the calling order of every exchange: prepare the line (a
// request that cannot be sent is an alarm without an answer), send, receive, check.
TBytes Exchange(TMbLine& line, const TModBus_dev& device, const TBytes& request, TReplyCheck& check);

// The serial settings text of a device: "baud=9600parity=Ndata=8stop=1".
std::string SerialSettingsText(const TModBus_dev& device);
// The port time-outs for a baud rate and the answer time-out.
plat::TSerialTimeouts SerialTimeoutsFor(std::int32_t skorost, std::int32_t MBtimout);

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

    const std::string Port;
    bool ComPortIsOpen() const { return port_.IsOpen(); }
    const std::string& Tekush_Config_string_ComPort() const { return config_; }

  private:
    void ReportPortError(bool ok);

    plat::TSerialPort port_;
    std::string config_;     // the settings text last applied
    std::string lastError_;  // why the port last failed, empty while it works
};

class TTcpLine final : public TMbLine {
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

    const std::int32_t RTU_TCP_Thread;
    const std::string Host_Thread;
    const int Port_Thread;
    int ReadTimeoutMs = 6000;
    int ConnectTimeoutMs = 10000;
    std::uint8_t rnd_int() const { return rnd_int_; }

  private:
    using Clock = std::chrono::steady_clock;
    TBytes ReadMore(TBytes answer);

    std::unique_ptr<TTcpClient> client_;
    std::uint8_t rnd_int_ = 0;
    Clock::time_point lastGood_{};  // Date_TimeLastOprosGood
};

}  // namespace tarvik::modbus
