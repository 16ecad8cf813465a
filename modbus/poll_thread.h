// The poll thread of the Modbus master: one thread per transmission path (one serial port, one
// TCP endpoint, one listening port of converters in TCP client mode). It owns its line and its
// own copies of the devices on it, polls them one after another cycle after cycle, hands every
// finished group read to the host, serves the write request meant for one of its devices, relays
// its transparent channel, and runs the extras of particular devices (relay clock, disturbance
// records).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modbus/device_io.h"
#include "modbus/lines.h"
#include "modbus/model.h"
#include "modbus/poll_host.h"
#include "modbus/sepam.h"
#include "platform/thread.h"

namespace tarvik::modbus {

class TClientModeLink;

constexpr std::int32_t kMaxDevicesInThread = 25;
constexpr std::int32_t kMaxPollThreads = 980;
constexpr std::int32_t kMaxPhoneGroups = 20;  // Array_nom_telef 1..20
// A raw command whose line cannot be opened stays pending for this many passes, then is dropped.
constexpr std::int32_t kRawCommandAttempts = 10;

// Receives the finished group reads of one device visit, in the order read, on the poll thread;
// false when the hand-over was given up (the thread is asked to end, or the host stops).
using TResultSink = std::function<bool(std::vector<TGroupReadResult>&&)>;

struct TAlarms {
    bool Alarm = false;
    TDateTime Last_opros_Time = 0;
};

// The devices of a thread that share one phone number.
struct TGroupTelefons {
    std::string NomerTelefona;
    std::array<std::int32_t, kMaxDevicesInThread + 1> arr{};  // device indices 1..Kol_dev_on_telefon
    std::int32_t Kol_dev_on_telefon = 0;
};

class TOpros_device final : public plat::TThread, private TDeviceIo {
  public:
    TOpros_device() = default;
    ~TOpros_device() override;

    // Set by the start of polling before Start.
    std::int32_t Number_of_Thread = 0;
    std::string Port;       // serial port, or the IP address of a TCP path
    std::string Port_Name;  // Port, Port + ":" + Port_Thread, or "tcpclient:" + Port_Thread
    std::string Host_Thread;
    std::int32_t Port_Thread = 0;  // TCP port; the listening port in TCP client mode
    std::int32_t RTU_TCP_Thread = 0;
    bool RTU_TCP_tcp_cl_mode = false;
    std::shared_ptr<TClientModeLink> ClientMode;  // the listener's side, in TCP client mode
    std::int32_t Nomer_List_Of_Sootv_prozr = 0;   // the transparent channel of this path, 0 none
    std::int32_t Timeout_Prozr = 0;               // ms a channel may stay idle before polling resumes
    std::int32_t Kol_Devices_In_Thread = 0;
    std::vector<TModBus_dev> ModBus_dev_Thread;  // 1..Kol_Devices_In_Thread
    std::vector<TAlarms> Alarms;                 // per device, same indexing
    std::vector<std::uint16_t> Tek_Cicle_opros;  // per device, same indexing
    std::array<TNomerTelefona, kMaxDevicesInThread + 1> NomerTelefona_Thread{};  // per device, same indexing
    // Configurator only, which makes GSM data calls: the devices on the port of a GSM modem are
    // grouped by phone number at thread start. The server leaves it off.
    bool Gsm_data_calls = false;
    TResultSink Deliver;
    TModbusTables* Tables = &MB();
    // A line made by the test instead of the one the path asks for.
    std::function<std::unique_ptr<TMbLine>()> MakeLine;

    // Configurator only: the GSM modem of the list on the thread's port (0 none) and the phone
    // number being served.
    std::int32_t nomer_gsm_modem = 0;
    std::string Tek_Nomer_telefona;

    // The thread's phone numbers, 1..Kol_Array_nom_telef, each with its devices (Build_phone_list).
    std::array<TGroupTelefons, kMaxPhoneGroups + 1> Array_nom_telef{};
    std::int32_t Kol_Array_nom_telef = 0;

    // Adds a device copy and its phone (at most kMaxDevicesInThread); false when the thread is full.
    bool AddDevice(const TModBus_dev& device, std::int32_t NomerPC, const TNomerTelefona& phone = {});
    // Build_phone_list: groups the devices 1..Kol_Devices_In_Thread by equal phone number, in the
    // order the numbers first occur; a device whose number would be the 21st is left out.
    void Build_phone_list();
    // True when `device` (an index in ModBus_dev) is one of this thread's devices.
    bool Is_write_for_thread(std::int32_t device) const;

  protected:
    void Execute() override;

  private:
    // One pass over the devices (all, or those of phone `phone` when given), then the write
    // request; false when the thread is to end.
    bool PollDevices(const std::string* phone);
    // The modem dialogue on the thread's serial line (configurator only).
    bool DialModem();
    void WaitCollectionInterval();
    void Opros_dev(std::int32_t n);
    // One read of group g of device n into `result`; false on alarm (a group whose request
    // cannot be built is no alarm: nullopt, nothing was sent).
    std::optional<bool> ReadGroup(std::int32_t n, std::int32_t g, TGroupReadResult& result);
    void Write_TU();
    void ServeWrite(const TModBus_dev& device, const TBuferWrite& w);
    bool SendStrTU(const TModBus_dev& device, const TBytes& text);
    bool WriteWaiting() const;
    bool Logging() const;
    void Log(const std::string& message) const;
    // Waits up to ms, or not at all while the line is quiet: the last exchange ended with a
    // complete answer and the previous device visit exchanged something (a visit without any
    // exchange keeps the full pauses, so cycles that read nothing take their time); false when
    // the thread is asked to end.
    bool Quiet(int ms);
    void BeginVisit();

    // One exchange in the byte form (the transparent channel is relayed first) or the text form.
    TBytes Exchange(const TModBus_dev& device, const TBytes& request, TReplyCheck& check, bool textForm = false);
    // A write, sent once more when a serial line brought no answer at all.
    void ExchangeWrite(const TModBus_dev& device, const TBytes& request, TReplyCheck& check);
    // A text-form write, sent once more when the answer is empty or of another function.
    void WriteTextForm(const TModBus_dev& device, const TBytes& request);
    void ServeChannel();

    // TDeviceIo, on the device being served.
    bool Read_registers_direct(int address, int first, int count, std::vector<int>& values) override;
    void Write_reg_6(int address, int reg, int value, bool secret) override;
    void Write_regs_str(int address, int reg, const std::vector<int>& values) override;
    void Write_reg_str(int address, int reg, int value) override;
    void Write_thread_log(const std::string& message, bool withTime) override;
    void SleepMs(int ms) override;

    std::unique_ptr<TMbLine> line_;
    TTypes_devs Types_devs_{};      // zones of the relay kinds, filled at thread start
    std::int32_t Tekush_Nomer = 1;  // the device being served
    bool Alarm = false;             // alarm of the exchange in progress
    std::int32_t rawAttempts_ = 0;  // passes a raw command found its line unavailable
    std::uint64_t exchanges_ = 0;   // exchanges made so far
    std::uint64_t visitStart_ = 0;  // exchanges_ when the current device visit began
    bool lastVisitExchanged_ = false;
    std::uint64_t servingWrite_ = 0;  // the sequence of the write being sent, 0 when none
};

}  // namespace tarvik::modbus
