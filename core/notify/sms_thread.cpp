#include "core/notify/sms_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/notify/sms_pdu.h"
#include "platform/logfile.h"
#include "platform/thread.h"

namespace tarvik::core {
namespace {

constexpr std::size_t kAnswerSize = 2048;  // one read of a modem answer
constexpr int kPauseMs = 1000;             // after each message, and after each pass of the loop
constexpr int kSubmitAnswerMs = 60000;     // the network may take this long to accept a message
constexpr char kCtrlZ = 26;

bool Has(const std::string& answer, const char* what) { return answer.find(what) != std::string::npos; }
bool IsError(const std::string& answer) { return Has(answer, "ERROR"); }

std::mutex gSmsMutex;  // guards gSms
std::shared_ptr<TThread_send_SMS> gSms;
std::atomic<bool> gSmsEnabled{false};

}  // namespace

std::string Sms_port_settings_text(std::int32_t speed) {
    return "baud=" + std::to_string(speed) + "parity=" + "N" + "data=" + "8" + "stop=" + "1";
}

plat::TSerialTimeouts Sms_port_timeouts(std::int32_t speed, std::int32_t t) {
    const double s = speed <= 0 ? 300.0 : speed;
    // A negative time-out from the project file would leave a read without any bound.
    t = std::max(t, 0);
    plat::TSerialTimeouts out;
    if (t >= 700) {
        out.ReadTotalTimeoutConstant = t;
        out.WriteTotalTimeoutMultiplier = 1000;
        out.WriteTotalTimeoutConstant = 1000;
    } else {
        out.ReadIntervalTimeout = static_cast<int>(std::nearbyint(134400.0 / s)) + t;
        out.ReadTotalTimeoutConstant = static_cast<int>(std::nearbyint(220000.0 / s)) + t + 112;
    }
    return out;
}

TThread_send_SMS::TThread_send_SMS(const TSmsSettings& settings)
    : Use_send_SMS_t(true),
      send_SMS_COM_Port_t(settings.port),
      send_SMS_Speed_t(settings.speed),
      send_SMS_Timeout_t(settings.timeout),
      send_SMS_change_regim_t(settings.change_mode) {}

TThread_send_SMS::TThread_send_SMS(const TSmsSettings& settings, std::string phone, std::string message,
                                   TSmsExchangeSink sink)
    : TThread_send_SMS(settings) {
    once_ = true;
    onceMessage_ = {std::move(phone), std::move(message)};
    sink_ = std::move(sink);
}

TThread_send_SMS::~TThread_send_SMS() {
    Terminate();
    WaitFor();
}

bool TThread_send_SMS::Queue(const std::string& phone, const std::string& message) {
    std::lock_guard lock(queueLock_);
    if (!Sms_queue) return false;
    Sms_queue->emplace_back(phone, message);
    return true;
}

std::size_t TThread_send_SMS::Waiting() const {
    std::lock_guard lock(queueLock_);
    return Sms_queue ? Sms_queue->size() : 0;
}

void TThread_send_SMS::Execute() {
    plat::LowerCallingThreadPriority();
    if (once_) {
        plat::TSerialPort port;
        if (OpenPort(port, onceMessage_.first)) SendMessage(port, onceMessage_.first, onceMessage_.second);
        return;
    }
    {
        std::lock_guard lock(queueLock_);
        Sms_queue = std::make_unique<std::deque<std::pair<std::string, std::string>>>();
    }
    running_ = true;
    while (!Terminated()) {
        std::pair<std::string, std::string> next;
        bool have = false;
        {
            std::lock_guard lock(queueLock_);
            if (Use_send_SMS_t && !Sms_queue->empty()) {
                next = std::move(Sms_queue->front());
                Sms_queue->pop_front();
                have = true;
            }
        }
        if (have) {
            plat::TSerialPort port;
            if (OpenPort(port, next.first)) SendMessage(port, next.first, next.second);
            port.Close();
            if (!Sleep(kPauseMs)) break;
        }
        if (!Sleep(kPauseMs)) break;
    }
    running_ = false;
    std::lock_guard lock(queueLock_);
    Sms_queue.reset();
}

bool TThread_send_SMS::OpenPort(plat::TSerialPort& port, const std::string& phone) {
    if (!port.Open(plat::SerialDevicePath(send_SMS_COM_Port_t))) {
        LogFailure(phone, "порт " + send_SMS_COM_Port_t + " не открыт", port.Error());
        if (sink_.Port_not_opened) sink_.Port_not_opened();
        return false;
    }
    // The port is opened anew for every message: its settings are applied every time.
    plat::TSerialSettings settings;
    if (!plat::ParseSerialSettings(Sms_port_settings_text(send_SMS_Speed_t), settings) || !port.Apply(settings)) {
        LogFailure(phone, "порт " + send_SMS_COM_Port_t + " не настроен (" + Sms_port_settings_text(send_SMS_Speed_t) + ")",
                   port.Error());
        return false;
    }
    port.SetTimeouts(Sms_port_timeouts(send_SMS_Speed_t, send_SMS_Timeout_t));
    port.PurgeInput();
    return true;
}

std::string TThread_send_SMS::Command(plat::TSerialPort& port, const std::string& command) {
    Report("->" + command.substr(0, command.find('\r')));
    port.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    std::string answer(kAnswerSize, '\0');
    answer.resize(port.Read(reinterpret_cast<std::uint8_t*>(answer.data()), answer.size()));
    Report("<-" + answer);
    return answer;
}

void TThread_send_SMS::SendMessage(plat::TSerialPort& port, const std::string& phone, const std::string& message) {
    std::string why;
    const auto pdu = Sms_pdu(phone, message, &why);
    if (!pdu) return LogFailure(phone, why, "");
    if (send_SMS_change_regim_t) {
        const std::string answer = Command(port, "AT+CMGF=1\r\n");
        if (!Has(answer, "OK")) LogFailure(phone, "модем не ответил OK на AT+CMGF=1", answer);
    }
    std::string answer = Command(port, "AT+CMGF=0\r\n");
    if (!Has(answer, "OK") || IsError(answer)) return LogFailure(phone, "модем не ответил OK на AT+CMGF=0", answer);
    const std::string submit = "AT+CMGS=" + std::to_string(pdu->length);
    answer = Command(port, submit + "\r\n");
    if (!Has(answer, ">") || IsError(answer))
        return LogFailure(phone, "модем не ждёт PDU после " + submit, answer);
    answer = Command(port, pdu->pdu + "\r\n" + kCtrlZ);
    // The network's acceptance can take longer than one read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSubmitAnswerMs);
    while (!Has(answer, "OK") && !IsError(answer) && !Terminated() && std::chrono::steady_clock::now() < deadline) {
        std::string more(kAnswerSize, '\0');
        more.resize(port.Read(reinterpret_cast<std::uint8_t*>(more.data()), more.size()));
        answer += more;
        if (!more.empty()) Report("<-" + more);
    }
    if (!Has(answer, "OK") || IsError(answer)) LogFailure(phone, "сообщение не принято модемом", answer);
}

void TThread_send_SMS::LogFailure(const std::string& phone, const std::string& what, const std::string& answer) const {
    std::string line = "Ошибка отправки SMS на " + phone + ": " + what;
    if (!answer.empty()) line += ". Ответ модема: " + answer;
    plat::LogToFile(line, kSmsLogFile);
}

void StartSmsThread(const TSmsSettings& settings) {
    StopSmsThread();
    gSmsEnabled = settings.enabled;
    if (!settings.enabled) return;
    auto thread = std::make_shared<TThread_send_SMS>(settings);
    thread->Start();
    std::lock_guard lock(gSmsMutex);
    gSms = std::move(thread);
}

void StopSmsThread() {
    std::shared_ptr<TThread_send_SMS> thread;
    {
        std::lock_guard lock(gSmsMutex);
        thread = std::move(gSms);
    }
    if (!thread) return;
    thread->Terminate();
    thread->WaitFor();
}

bool QueueSmsMessage(const std::string& phone, const std::string& message) {
    if (!gSmsEnabled) return false;
    std::shared_ptr<TThread_send_SMS> thread;
    {
        std::lock_guard lock(gSmsMutex);
        thread = gSms;
    }
    if (!thread || !thread->Sms_thread_running()) return false;
    std::string why;
    if (!Sms_pdu(phone, message, &why)) {
        plat::LogToFile("Ошибка отправки SMS на " + phone + ": " + why, kSmsLogFile);
        return false;
    }
    return thread->Queue(phone, message);
}

}  // namespace tarvik::core
