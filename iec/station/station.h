// The IEC 60870-5-104 controlled station: fourteen connection slots on the link engine, the
// records of the peers that connected, the per-signal marks of what each slot still has to
// receive, the sending of points and measured values (spontaneous and in answer to a station
// interrogation), and the reception of single, double and set-point commands, confirmed at once
// and executed a little later through a command sink.
//
// The station runs on one thread (the server's main loop) and takes no lock for its own work.
// SetNewTsTitMask alone may be called from any thread: the marks it writes are atomic words.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "iec/asdu/asdu.h"
#include "iec/base/link_params.h"
#include "iec/config/arm_signals.h"
#include "iec/link/link104.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec {

constexpr std::int32_t kStationSlots = 14;       // connection slots of the station
constexpr std::int32_t kArmClientCount = 14;     // records of peers that connected
constexpr std::int32_t kServerTuSize = 3;        // commands held until the next execution
constexpr std::uint32_t kAllSlotsMask = 0xFFFF;  // a change due to every slot
constexpr std::int32_t kPointsPerAsdu = 15;      // single and double points in one ASDU
constexpr std::int32_t kMeasuredPerAsdu = 7;     // measured values in one ASDU
constexpr const char* kChannelTrace = "clent_104.txt";
constexpr std::size_t kMaxHeldFrames = 256;      // spontaneous frames a slot keeps across link breaks

// Causes the station answers with.
constexpr std::int32_t kCotUnknownObject = 0x40 | 47;  // negative: no such object
constexpr std::int32_t kCotUnknownCause = 45;          // a double command with an invalid state

// Type identifiers the station sends and receives.
constexpr std::int32_t kM_SP_NA_1 = 1, kM_DP_NA_1 = 3, kM_ME_NC_1 = 13;
constexpr std::int32_t kM_SP_TB_1 = 30, kM_DP_TB_1 = 31, kM_ME_TF_1 = 36;
constexpr std::int32_t kC_SC_NA_1 = 45, kC_DC_NA_1 = 46, kC_SE_NC_1 = 50, kC_IC_NA_1 = 100;

// One peer that has connected.
class TArmClient {
  public:
    void Init1(std::string_view AName, std::string_view AIpAddress, bool Access, bool AccessTU);
    std::string ToStringFrm() const { return Name + ": " + IpAddress; }

    rtl::TDateTime Last_date_time = 0;
    std::string Name;
    std::string IpAddress;
    bool FAccess = false;
    bool FAccessTu = false;
};

// The records of peers: filled in order, never removed during the run.
class TArmClients {
  public:
    TArmClient* FindArmClientByIp(std::string_view ip);
    // The new record; nullptr when all kArmClientCount are used.
    TArmClient* AddArmClient(std::string_view name, std::string_view ip, bool access, bool accessTU);
    void ResetArmClients() { count_ = 0; }
    std::int32_t Count() const { return count_; }
    const TArmClient& Get(std::int32_t i) const { return list_[static_cast<std::size_t>(i)]; }
    TArmClient& At(std::int32_t i) { return list_[static_cast<std::size_t>(i)]; }

  private:
    std::array<TArmClient, kArmClientCount> list_;
    std::int32_t count_ = 0;
};

// The commands received and not yet executed.
struct TServerTU {
    std::array<const TArmRec*, kServerTuSize> parm{};
    std::array<std::int32_t, kServerTuSize> onoff{};
    std::array<double, kServerTuSize> float_val{};
    std::array<std::int32_t, kServerTuSize> priznak_op{};  // 0 switching command, 1 set-point
    std::int32_t nTU = 0;

    bool Add(const TArmRec* Aparm, std::int32_t Aonoff, double Afloat_val, std::int32_t priznak);
};

// What the station takes from the project.
struct TStationSettings {
    bool TS_without_time = false;  // spontaneous points without time tag
    bool TI_without_time = false;  // spontaneous measured values without time tag
    std::int32_t SilenceSeconds = 30;
    bool LogMin = false;  // brief exchange log per peer address
    bool LogMax = false;  // full exchange log
    bool SaveLog = false; // the server's extra trace lines (a channel slot traces to kChannelTrace)
};

// The command path: a tag name and the value as text.
using TCommandSink = std::function<void(const std::string& name, const std::string& value)>;

// One object of a group being built.
struct TGroupObject {
    std::int32_t ObjAddress = 0;
    std::int32_t AsduAddress = 0;
    std::int32_t iValue = 0;
    std::int32_t Quality = 0;
    double fValue = 0;
    rtl::TDateTime dt = 0;
};

// Builds one ASDU of the objects with the type's layout (SQ = 0, every object with its full
// three-byte address); nullptr for a type of another layout or a first object without addresses.
std::unique_ptr<TIEC_ASDUt> FormGroupAsdu(std::int32_t type, std::int32_t cause,
                                          std::span<const TGroupObject> objects, const TPrmn& prm);

class TIecPUServ {
  public:
    TIecPUServ(std::int32_t nSignals, const TPrmn& Aprm);

    // Sizes the mark arrays for a new set of signals (every start); every mark cleared.
    void Resize(std::int32_t nSignals);
    std::int32_t nSignal() const { return nSignal_; }

    void ConnectService();
    void StopConnect();
    // Attaches a connection to the first free slot: its index, or -1 when every slot is taken.
    std::int32_t ConnectSocket(T104Transport* transport, TArmClient* Aparcl, bool as_client);
    void DisconnectSocket(T104Transport* transport, bool as_client);
    // Reads and serves the slot of that connection; its client record, nullptr when no slot was
    // served.
    TArmClient* Receive(T104Transport* transport, bool as_client, std::span<const std::uint8_t> bytes);
    // The signal is due to every slot. Any thread.
    void SetNewTsTitMask(std::int32_t IndArm);
    void WorkServerReceive(std::int32_t iserv);
    // A record for a new peer once all kArmClientCount are used: the oldest record that no slot
    // holds now is taken over; nullptr when every record is held.
    TArmClient* ReuseArmClient(std::string_view name, std::string_view ip, bool access, bool accessTU);
    // Registers a station interrogation of the slot; `request` is the received activation.
    void PrepareOpros(std::int32_t iserv, const TIEC_ASDUt& request);
    // Sends what is due to the connected slots; true when any ASDU was queued.
    bool SendNewTsTit();
    bool SendNewTsTitClientGroups(std::int32_t iserv, std::int32_t COT_i);
    // The link of the slot ends: its spontaneous frames that the peer has not acknowledged (sent
    // or still waiting) are kept, and go out first once data transfer starts again on the slot.
    void HoldUnacknowledged(std::int32_t iserv);
    std::size_t HeldFrames(std::int32_t iserv) const { return held_[static_cast<std::size_t>(iserv)].size(); }
    // Executes and empties the command buffer, newest first.
    void ExecuteIec104Commands(const TCommandSink& sink);

    T104Server& Slot(std::int32_t i) { return *ListServ104[static_cast<std::size_t>(i)]; }
    const T104Server& Slot(std::int32_t i) const { return *ListServ104[static_cast<std::size_t>(i)]; }
    bool IsChannelSlot(std::int32_t i) const { return channel_[static_cast<std::size_t>(i)]; }
    TArmClient* Client(std::int32_t i) const { return parcls[static_cast<std::size_t>(i)]; }
    bool InterrogationActive(std::int32_t i) const { return gi_[static_cast<std::size_t>(i)].active; }
    std::uint32_t Marks(std::int32_t IndArm) const;
    std::uint32_t InterrogationMarks(std::int32_t IndArm) const;

    TPrmn prm;
    TStationSettings settings;
    TServerTU ServerTU;
    TArmClients ArmClients;
    std::uint32_t station_int = 0;
    std::int32_t temp_int = 0;
    std::atomic<std::int32_t>* progress = nullptr;  // the command timer's progress marker, when kept

  private:
    struct TInterrogation {
        std::unique_ptr<TIEC_ASDUt> confirmation;  // waiting for room in the send list
        std::unique_ptr<TIEC_ASDUt> termination;   // sent once every object went out
        bool active = false;
    };
    void Mark(std::int32_t value) {
        if (progress) progress->store(value, std::memory_order_relaxed);
    }
    void HandleAsdu(std::int32_t iserv, const TIEC_ASDUt& asdu);
    void Reply(std::int32_t iserv, const TIEC_ASDUt& asdu, std::int32_t cause);
    bool InterrogationLeft(std::int32_t iserv) const;
    void ResetSlot(std::int32_t iserv);

    std::int32_t nSignal_ = 0;
    mutable std::shared_mutex marksLock_;  // unique only while the arrays are resized
    std::unique_ptr<std::atomic<std::uint32_t>[]> FlSignal;
    std::vector<std::uint32_t> FlSignal_station_int;
    std::array<std::unique_ptr<T104Server>, kStationSlots> ListServ104;
    std::array<TArmClient*, kStationSlots> parcls{};
    std::array<bool, kStationSlots> channel_{};
    std::array<TInterrogation, kStationSlots> gi_;
    std::array<std::vector<std::vector<std::uint8_t>>, kStationSlots> held_;  // whole frames
};

}  // namespace tarvik::iec
