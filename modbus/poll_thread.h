// The poll thread of the Modbus master: one thread per transmission path (one serial port, one
// TCP endpoint). It owns its line and its own copies of the devices on it, polls them one after
// another cycle after cycle, hands every finished group read to the host, and serves the write
// request meant for one of its devices.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modbus/lines.h"
#include "modbus/model.h"
#include "modbus/poll_host.h"
#include "platform/thread.h"

namespace tarvik::modbus {

constexpr std::int32_t kMaxDevicesInThread = 25;
constexpr std::int32_t kMaxPollThreads = 980;

// A group read as the thread hands it over: Kol_REG is the number of values the answer carried
// (REG_TO_OPC[1..Kol_REG]; 0 after a failed read). Values beyond it are not from this read.
struct TGroupResult : TGroupReadResult {
    std::int32_t Kol_REG = 0;
};

// Receives a finished group read on the host's main thread; false when the hand-over was given
// up (polling stops).
using TResultSink = std::function<bool(const TGroupResult&)>;

struct TAlarms {
    bool Alarm = false;
    TDateTime Last_opros_Time = 0;
};

class TOpros_device final : public plat::TThread {
  public:
    TOpros_device() = default;
    ~TOpros_device() override;

    // Set by the start of polling before Start.
    std::int32_t Number_of_Thread = 0;
    std::string Port;       // serial port, or the IP address of a TCP path
    std::string Port_Name;  // Port, or Port + ":" + Port_Thread
    std::string Host_Thread;
    std::int32_t Port_Thread = 0;
    std::int32_t RTU_TCP_Thread = 0;
    bool RTU_TCP_tcp_cl_mode = false;
    std::int32_t Kol_Devices_In_Thread = 0;
    std::vector<TModBus_dev> ModBus_dev_Thread;  // 1..Kol_Devices_In_Thread
    std::vector<TAlarms> Alarms;                 // per device, same indexing
    std::vector<std::uint16_t> Tek_Cicle_opros;  // per device, same indexing
    TResultSink Deliver;
    TModbusTables* Tables = &MB();
    // A line made by the test instead of the one the path asks for.
    std::function<std::unique_ptr<TMbLine>()> MakeLine;

    // Adds a device copy (at most kMaxDevicesInThread); false when the thread is full.
    bool AddDevice(const TModBus_dev& device, std::int32_t NomerPC);
    // True when `device` (an index in ModBus_dev) is one of this thread's devices.
    bool Is_write_for_thread(std::int32_t device) const;

  protected:
    void Execute() override;

  private:
    void Opros_dev(std::int32_t n);
    // One read of group g of device n; the values carried, or empty on alarm.
    bool ReadGroup(std::int32_t n, std::int32_t g, TGroupResult& result);
    void Write_TU();
    void ServeWrite(const TModBus_dev& device, const TBuferWrite& w);
    bool SendStrTU(const TModBus_dev& device, const TBytes& text);
    bool WriteWaiting() const;
    void Log(const std::string& message) const;

    std::unique_ptr<TMbLine> line_;
};

}  // namespace tarvik::modbus
