/*
 * Answers Modbus RTU requests arriving on a serial port. Configure stores the line settings, and
 * Open applies them and starts the watch on the descriptor. From there bytes pass through RxChar
 * to Receive, which collects them in RTU_buffer until the CRC fits and sends the reply through
 * `write`.
 */
#include "modbus_slave/rtu_slave.h"

#include <algorithm>

#include "core/base/start_stop_flags.h"
#include "core/project/project_settings.h"
#include "platform/logfile.h"
#include "platform/rtl/numbers.h"

namespace tarvik::modbus_slave {

namespace {

constexpr int kRearmMs = 500;
constexpr std::size_t kMaxRead = 4096;

bool ServedFunction(std::uint8_t f) {
    return (f >= 1 && f <= 6) || f == 16;
}

}  // namespace

TRtuSlave::TRtuSlave(int number, plat::TMainLoop* loop, TSlaveMap& map, TCommandSink command,
                     const std::atomic<bool>& detailedLog)
    : n_(number), loop_(loop), map_(map), command_(std::move(command)), detailedLog_(detailedLog) {
    // Captures this, so the object must stay at its address while `write` is in use.
    write = [this](const TBytes& reply) { port_.Write(reply.data(), reply.size()); };
}

void TRtuSlave::Configure(const std::string& port, const std::string& speed, const std::string& stopBits,
                          const std::string& parity) {
    portName_ = port;
    settings_.Baud = static_cast<int>(rtl::StrToIntDef(speed, 9600));
    settings_.StopBits = stopBits == "2" ? 2 : 1;
    // Only the first letter counts, in either case. The cast is needed because toupper is
    // undefined for negative char values.
    const char p =
        parity.empty() ? 'N' : static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])));
    settings_.Parity = (p == 'E' || p == 'O' || p == 'M' || p == 'S') ? p : 'N';
}

bool TRtuSlave::Open() {
    Close();
    if (!port_.Open(plat::SerialDevicePath(portName_)) || !port_.Apply(settings_)) {
        port_.Close();
        return false;
    }
    plat::TSerialTimeouts t;
    t.ReadTotalTimeoutConstant = 20;  // reads only what the port says is waiting
    t.WriteTotalTimeoutConstant = 500;
    port_.SetTimeouts(t);
    Watch();
    return true;
}

void TRtuSlave::Watch() {
    if (loop_ == nullptr || !port_.IsOpen()) return;
    watch_ = std::make_unique<plat::TFdWatch>(*loop_, port_.Descriptor(), [this] {
        const std::size_t waiting = port_.BytesWaiting();
        if (waiting > 0) {
            RxChar(static_cast<int>(waiting));
            return;
        }
        // Readable with nothing to read: the line hung up. Look again a little later.
        if (!rearm_)
            rearm_ = std::make_unique<plat::TTimer>(
                *loop_, kRearmMs,
                [this] {
                    // Stops the timer after one shot; Watch then sets up a new watch, and a line
                    // still hung up starts the timer again.
                    rearm_->SetEnabled(false);
                    Watch();
                },
                false);
        rearm_->SetEnabled(true);
        // Posted and not done here, because this code runs inside the watch's own callback and
        // would destroy it while running.
        loop_->Post([this] { watch_.reset(); });
    });
}

void TRtuSlave::Close() {
    // The watch goes before the port is closed, so it never holds a closed descriptor.
    watch_.reset();
    if (rearm_) rearm_->SetEnabled(false);
    port_.Close();
    // A partial request must not be joined to bytes that arrive after the next Open.
    RTU_buffer.clear();
}

void TRtuSlave::RxChar(int count) {
    TBytes bytes(std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), kMaxRead));
    bytes.resize(port_.Read(bytes.data(), bytes.size()));
    Receive(bytes);
}

void TRtuSlave::Receive(const TBytes& bytes) {
    if (!core::Server_started) return;
    const bool log = n_ == 1 && detailedLog_;
    RTU_buffer.insert(RTU_buffer.end(), bytes.begin(), bytes.end());
    if (log) plat::LogToFile(MB_HexText(RTU_buffer) + " - Buff", "mbslave.txt");
    const auto unit = static_cast<std::uint8_t>(core::ProjectSettings().Slave_address);
    const auto first = std::find(RTU_buffer.begin(), RTU_buffer.end(), unit);
    // Drops what precedes our address; if the address is not found, the buffer becomes empty.
    RTU_buffer.erase(RTU_buffer.begin(), first);
    if (RTU_buffer.size() >= 2 && !ServedFunction(RTU_buffer[1])) RTU_buffer.clear();
    // The shortest request is 8 bytes: address, function, two 16-bit fields and the CRC.
    if (RTU_buffer.size() <= 7) return;
    // A wrong CRC may only mean that the rest is still to come, so the bytes are kept until the
    // buffer passes kMaxRtuBuffer.
    if (!MB_CRC_ok(RTU_buffer)) {
        if (RTU_buffer.size() > kMaxRtuBuffer) RTU_buffer.clear();
        return;
    }
    TMbRequest r;
    if (MB_ParseRequest(RTU_buffer, r) && r.address == unit) {
        const TBytes reply = MB_Slave_Answer(map_, RTU_buffer, r, command_);
        if (!reply.empty()) {
            write(reply);
            if (log) plat::LogToFile(MB_HexText(reply) + " - Write", "mbslave.txt");
        }
    }
    // Also cleared when no reply was due, so the next request starts with an empty buffer.
    RTU_buffer.clear();
}

}  // namespace tarvik::modbus_slave
