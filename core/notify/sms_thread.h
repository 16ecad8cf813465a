// The SMS thread: one long-lived thread that owns the queue of messages of the scripts' SendSMS
// and sends them, one about every two seconds, through a GSM modem on a serial port with AT
// commands in PDU mode. The port is opened for each message and closed after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/serial.h"
#include "platform/thread.h"

namespace tarvik::core {

// The project's SMS settings (Sms_enabled, Sms_port, Sms_speed, Sms_timeout, Sms_change_mode).
struct TSmsSettings {
    bool enabled = false;
    std::string port;        // "COM3", "\\.\COM3" or a device path
    std::int32_t speed = 0;  // baud
    std::int32_t timeout = 0;  // answer time-out, ms
    bool change_mode = false;  // "AT+CMGF=1" before the PDU exchange
};

// The log file of the SMS thread, in the home folder: one line for every message that failed,
// with the modem's answer.
inline constexpr const char* kSmsLogFile = "log_sms.txt";

// The port settings text of the SMS port: "baud=" + speed + "parity=Ndata=8stop=1".
std::string Sms_port_settings_text(std::int32_t speed);
// The port's time-outs for the speed and the answer time-out t: for t >= 700 a read waits t ms
// in all; below, it ends once the line falls quiet for about two characters plus t (a negative t
// counts as 0).
plat::TSerialTimeouts Sms_port_timeouts(std::int32_t speed, std::int32_t t);

// What a test of the SMS settings hears from the thread, on the thread itself: each command as
// "->" + command and each answer as "<-" + answer, and the port that could not be opened.
struct TSmsExchangeSink {
    std::function<void(const std::string& line)> Line;
    std::function<void()> Port_not_opened;
};

class TThread_send_SMS final : public plat::TThread {
  public:
    explicit TThread_send_SMS(const TSmsSettings& settings);
    // The test of the settings: sends this one message, reports its exchange and ends.
    TThread_send_SMS(const TSmsSettings& settings, std::string phone, std::string message, TSmsExchangeSink sink);
    ~TThread_send_SMS() override;

    // Appends the pair to Sms_queue; false, nothing queued, while the queue does not exist
    // (before the thread's loop began or after it ended).
    bool Queue(const std::string& phone, const std::string& message);
    bool Sms_thread_running() const { return running_.load(); }
    // Messages waiting in the queue.
    std::size_t Waiting() const;

    // Settings copied at creation.
    const bool Use_send_SMS_t;
    const std::string send_SMS_COM_Port_t;
    const std::int32_t send_SMS_Speed_t;
    const std::int32_t send_SMS_Timeout_t;
    const bool send_SMS_change_regim_t;

  protected:
    void Execute() override;

  private:
    // Opens the port and applies its settings (at every open); false, logged, when it fails.
    bool OpenPort(plat::TSerialPort& port, const std::string& phone);
    // The AT dialogue of one message; every failure is logged with the modem's answer.
    void SendMessage(plat::TSerialPort& port, const std::string& phone, const std::string& message);
    // Writes the command and reads the answer once within the port's time-outs.
    std::string Command(plat::TSerialPort& port, const std::string& command);
    void LogFailure(const std::string& phone, const std::string& what, const std::string& answer) const;
    void Report(const std::string& line) const {
        if (sink_.Line) sink_.Line(line);
    }

    // Set by the test's constructor only, before the thread starts.
    bool once_ = false;
    std::pair<std::string, std::string> onceMessage_;
    TSmsExchangeSink sink_;

    mutable std::mutex queueLock_;
    std::unique_ptr<std::deque<std::pair<std::string, std::string>>> Sms_queue;
    std::atomic<bool> running_{false};
};

// The server's one SMS thread (the script library's StartSmsThread, StopSmsThread and SendSMS).
// Starts it when the settings enable SMS; a thread already running is stopped first.
void StartSmsThread(const TSmsSettings& settings);
// Ends the thread and waits for it (the message in progress is finished or cut at its next wait).
void StopSmsThread();
// Queues a message; false when SMS is off, the thread does not run, or the message cannot be
// sent at all (a number without digits, a text longer than one message: logged).
bool QueueSmsMessage(const std::string& phone, const std::string& message);

}  // namespace tarvik::core
