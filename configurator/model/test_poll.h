// The configurator's test poll: the device list polled by the Modbus master's poll engine, each
// finished group read taken on the main thread and decoded into the window's value table (a
// value, a quality and a time per slot), the grid's value columns, the write queue served oldest
// first, writes asked for by the redundancy partner, and the redundancy text of changed values.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "modbus/hand_over.h"
#include "modbus/poll_host.h"
#include "modbus/polling.h"

namespace tarvik::plat {
class TMainLoop;
}

namespace tarvik::conf {

// The value columns of one tag row of the grid: value, "Good" or "Bad", the error text.
struct TTagState {
    std::string value, status, error;
};

class TTestPoll {
  public:
    explicit TTestPoll(modbus::TModbusTables& t = modbus::MB());
    ~TTestPoll();
    TTestPoll(const TTestPoll&) = delete;
    TTestPoll& operator=(const TTestPoll&) = delete;

    // Marks slots 1..14999 bad and starts the poll threads; their reads reach `host` on the
    // thread that runs `loop`. The errors of listeners that could not listen go to `errors`.
    void Start_Polling(plat::TMainLoop& loop, modbus::TPollHost& host, std::string& errors);
    // Ends the threads; reads handed over and not yet taken are dropped. Queued writes go too.
    void Stop_Polling();
    bool Running() const { return polling_.Running(); }
    const modbus::TPolling& Polling() const { return polling_; }

    // One finished group read (Out_To_OPC_ce6850 with an empty text): the group's tags decoded,
    // the device's alarm slot set and, with redundancy on, a line for every slot that changed.
    // Ignored while this computer is the reserve and the main server works. True when the read
    // concerns a group with tags (the caller shows the "Alarm" row then).
    bool Take(const modbus::TGroupReadResult& read);
    // The decoding of one group (Reg_TO_Tags): a tag outside start..start + length is skipped; a
    // tag whose words the read did not bring gets quality 1 and keeps its value.
    void Reg_TO_Tags(std::int32_t d, std::int32_t g, const modbus::TGroupReadResult& read);
    // "#SEPAMNEW#" from a disturbance-record download, on any thread.
    void SepamNew();

    // The value columns of every tag of device d in order (OutStingGrig_reg).
    std::vector<TTagState> TagStates(std::int32_t d) const;
    double Value(std::int32_t slot) const;
    // Group reads taken since the window was created (benches).
    std::uint64_t Reads() const { return reads_; }
    std::int32_t Quality(std::int32_t slot) const;

    // One tick of the write-queue timer: the oldest queued write, the whole entry, into the free slot.
    void TakeQueuedWrite();
    // A write asked for by the redundancy partner (Write_From_reserv): refused (false) for a slot
    // that belongs to no register tag or while 999 writes wait.
    bool Write_From_reserv(std::int32_t slot, double value, std::uint16_t dataType);

    // The redundancy text: appended by reads and notices, taken whole by the 500 ms timer.
    std::string TakeReservText();
    std::string ReservLine(std::int32_t slot) const;

  private:
    void SetSlot(std::int32_t slot, double value, std::int32_t quality);
    void AppendReserv(const std::string& text);
    bool Sending() const;  // redundancy on: changed values go to the partner

    modbus::TModbusTables& t_;
    modbus::TPolling polling_;
    std::unique_ptr<modbus::THandOverQueue> handOver_;
    std::vector<double> values_;  // the value table, by slot
    std::uint64_t reads_ = 0;
    mutable std::mutex reservLock_;  // the redundancy text is appended from poll threads too
    std::string reservText_;
};

}  // namespace tarvik::conf
