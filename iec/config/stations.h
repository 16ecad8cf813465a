// Stations, their table, and the process-wide configuration of the IEC signals: the signal
// records, the controlled stations, the station table and the reader's option word and counter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iec/base/limits.h"
#include "iec/base/text_tools.h"
#include "iec/config/arm_signals.h"
#include "iec/config/arm_types.h"
#include "iec/config/kp_list.h"

namespace tarvik::iec {

class TSst {
  public:
    // Flags bflssNoFileTxt, bflssNoFileCif, bflssNoKPP1 and bflssChanged; checksum 0.
    TSst(std::int32_t sstID, std::string_view AName);

    std::int32_t ID() const { return FId; }
    const std::string& Name() const { return FName; }
    std::string ToStringFile() const;  // "SST,<ID>,<Name>"

    TFlagSst flss;
    TCrcCheck FCifCrc;

  private:
    std::int32_t FId;
    std::string FName;
};

// The station slots (kSstTableSize), filled from the first.
class TSstTable {
  public:
    // Appends the station and returns ""; a full table refuses it with "Мала константа MAX_SST".
    std::string Add(std::unique_ptr<TSst> sst);
    TSst* Get(std::int32_t ind) const;  // nullptr outside 0..Count-1
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    void Clear() { List.clear(); }

  private:
    std::vector<std::unique_ptr<TSst>> List;
};

struct TIecConfig {
    TArmSignals IecArmSignals;
    TKpList IecKpList{kKpListSize};
    TSstTable SstTable;
    std::int32_t ArmOptions = 0;
    std::int32_t ArmErrCount = 0;

    // Empties every table (program start state).
    void Reset();
};

// The process-wide configuration.
TIecConfig& IecConfig();

// Position (from 1) of the station with that number among the used slots of SstTable; 0 when absent.
std::int32_t FindSstIndex(std::int32_t sstID);
// Marks a station as having received a value: sets bflssReceiveTsTit and bflssChanged once.
void ArmMarkReceived(std::int32_t sstID);

}  // namespace tarvik::iec
