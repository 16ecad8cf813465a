// The application layer of the IEC 60870-5-101 controlling station: the command ASDUs a visit of
// a controlled station sends (interrogation, counter interrogation, read, single and double
// commands, delay acquisition, clock synchronisation) and the unpacking of received ASDUs into the
// signals of the poll thread, with the evaluation of command confirmations.
//
// A built ASDU's Data1 starts with the information object address in the station's
// sz_InfObjAddress octets; the FT1.2 link writes type, qualifier, cause and common address in
// front of it with the station's sizes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>

#include "iec/signals/tag_signal_list.h"
#include "iec101_slave/link/iec101_objects.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec101plug {

using iec101::TIEC_ASDU;
using iec101::TIecDevice;
using PAsdu = std::unique_ptr<TIEC_ASDU>;

// Type identifications and causes the controlling station uses.
constexpr std::uint8_t kTypeSingleCommand = 45, kTypeDoubleCommand = 46, kTypeEndOfInit = 70;
constexpr std::uint8_t kTypeInterrogation = 100, kTypeCounterInterrogation = 101, kTypeRead = 102;
constexpr std::uint8_t kTypeClockSync = 103, kTypeDelayAcquisition = 106;
constexpr std::uint8_t kCotSpontaneous = 3, kCotActivation = 6, kCotActivationCon = 7;
constexpr std::uint8_t kCotNegative = 0x40;  // P/N bit of the cause
constexpr std::uint8_t kQoiStation = 20, kQccGeneral = 5;

// A telecontrol command of one link: its addresses (0: no command), kind (0 single with select,
// 1 single direct, 2 double with select, 3 double direct), the state to set and its progress.
struct TTelecontrol {
    std::int32_t TuAsduAddr = 0, TuObjAddr = 0, TuKind = 0;
    bool TuOn = false, TuSelectPending = false, TuExecutePending = false;
    bool TuNew = false;  // started and not yet taken up by the visit
    rtl::TDateTime TuStart = 0;
    bool Active() const { return TuAsduAddr != 0 && TuObjAddr != 0; }
};

// Builders. Each frees the ASDU in `slot` and makes the new one there (qualifier 1: one element);
// the link address is the station's KPAddress2, the common address its LinkAddress.
void BuildInterrogation(const TIecDevice& dev, PAsdu& slot);         // 100, cause 6, QOI 20
void BuildCounterInterrogation(const TIecDevice& dev, PAsdu& slot);  // 101, cause 6, QCC 5
// 102, cause 6, no data; the object address is kept in dev.Adddres_obj_102.
void BuildReadCommand(TIecDevice& dev, std::int32_t objAddress, PAsdu& slot);
// 45 for kinds 0 and 1, 46 for kinds 2 and 3; cause 6; common address TuAsduAddr, object
// address TuObjAddr; command byte: single 1 on / 0 off, double 2 on / 1 off, plus the qualifier
// tu_bit_QU in bits 2 to 6, plus 80h (S/E) for the select.
void BuildSelectCommand(const TIecDevice& dev, const TTelecontrol& tu, PAsdu& slot);
void BuildExecuteCommand(const TIecDevice& dev, const TTelecontrol& tu, PAsdu& slot);
// 2: delay acquisition (106) with cause 6, 3: the same with cause 3, both with delay 0; 4: clock
// synchronisation (103) with cause 6 carrying `now`. Another number gives no ASDU and the message
// "CreateAsduCommand(). Неизвестная команда=<n>" to the library's message sink.
void CreateAsduCommand(std::int32_t number, const TIecDevice& dev, rtl::TDateTime now, PAsdu& slot);

// A time tag of `len` octets at data[pos]: 7 octets give the full date-time when year 2001 to
// 2099 and every field is in range (a date that does not exist gives the error text " Плохая
// метка времени"; other fields out of range leave dt as it was); 3 octets give millisecond,
// second and minute from the tag and date and hour from the clock; true when dt was set.
bool GetDate(std::span<const std::uint8_t> data, std::size_t pos, std::string& error, rtl::TDateTime& dt,
             std::int32_t len);

using TLog = std::function<void(const std::string&)>;

// Unpacks received ASDUs into the signal list of a poll thread: a signal is found by the
// station's KPAddress2, the common address (the frame's first, then the station's LinkAddress)
// and the information object address.
class TAsduReceiver {
  public:
    TAsduReceiver(iec::TTagSignalList& signals, TLog log) : signals_(signals), log_(std::move(log)) {}

    // Confirmations of single and double commands set the station's select_get, exec_get and
    // error_tu; every element reaches its signal. Faulty ASDUs (unknown type, sizes that do not
    // add up, a bad block time tag) are dropped as a whole and logged.
    void ReceiveRaspak(TIecDevice& dev, const TIEC_ASDU& asdu);

  private:
    void RaspakInformObject(const TIecDevice& dev, const TIEC_ASDU& asdu, const iec::TTypeIdent& t,
                            std::int32_t i, std::size_t pos, std::int32_t blockAddress,
                            rtl::TDateTime blockDate);
    iec::TTagSignal* Find(const TIecDevice& dev, const TIEC_ASDU& asdu, std::int32_t address,
                          std::int32_t type);
    void Log(const std::string& text) {
        if (log_) log_(text);
    }

    iec::TTagSignalList& signals_;
    TLog log_;
    std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> unknown_;  // reported once each
};

}  // namespace tarvik::iec101plug
