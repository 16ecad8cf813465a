// Kinds and flag bits of the station and signal configuration records, and the keywords of
// their text lines.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "iec/base/flags.h"

namespace tarvik::iec {

enum class SignalType : std::uint8_t {
    stSST,
    stSS,
    stKP,
    stTS,
    stTIT,
    stPER,
    stTSRU,
    stSystem,
    stVER,
    stErr
};

enum class KpTypeAddr : std::uint8_t { kpta_CPPS, kpta_KP, kpta_UDP, kpta_Empty };

// Bits of a station's flag word, from bit 0.
enum class TBitFlagSst : std::uint8_t {
    bflssErrTypeEl,
    bflssNoFileTxt,
    bflssNoFileCif,
    bflssNoKPP1,
    bflssRepCCS,
    bflssRepAddr,
    bflssRepCtrAddr,
    bflssRepName,
    bflssSelImitKp,
    bflssPrTU,
    bflssReceiveTsTit,
    bflssChanged,
    bflssNewTs,
    bflssNewTit,
};

// Bits of a signal record's flag word, from bit 0.
enum class TBitFlagArm : std::uint8_t {
    bfl_ArmNew,
    bfl_TxtAdd,
    bfl_MstAdd,
    bfl_CsvAdd,
    bfl_CifAdd,
    bfl_Invers,
    bfl_PrDisp,
    bfl_PrRZA,
    bfl_PrRaw,
    bfl_RepAddr,
    bfl_RepCtrAddr,
    bfl_RepName,
    bfl_RepCCS,
    bfl_TxtAbsent,
    bfl_CifAbsent,
    bfl_KpAbsent,
};

class TFlagSst : public TFlagOf<TBitFlagSst> {
  public:
    using TFlagOf::TFlagOf;
    // A missing KP, a wrong element type or a repeated address, command address or name; a
    // repeated KKS only while ArmOptions has the value 8 set.
    bool FlagsError() const;
};

using TFlagArm = TFlagOf<TBitFlagArm>;

// "SST", "SS", "KP", "TS", "TIT" and "TI", "PER", "TSRU", "PBTPU" and "CHAN" (stSystem), "VER";
// any other keyword is stErr.
SignalType KpKeywordToSignalType(std::string_view keyword);
// The keyword written for a kind: "TIT" for stTIT, "RU" for stTSRU, "?????" for stPER, stSystem
// and stErr.
std::string SignalTypeToKeyword(SignalType st);
// "IEC", "IECk", "UDP", else "????".
std::string KpAddrKindText(KpTypeAddr kpta);

// Markers of a record's display and protection bits, indexed by 2 × bfl_PrRZA + bfl_PrDisp.
inline const std::array<std::string_view, 4> ArmMarkTexts = {"??", "Д ", " Р", "ДР"};

}  // namespace tarvik::iec
