// One configuration record per signal (addresses, KKS identifier, ranges) and the table of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "iec/base/limits.h"
#include "iec/config/arm_types.h"
#include "iec/config/tit_bound.h"

namespace tarvik::iec {

class TArmRec {
  public:
    // The flag word starts as `flags` with bfl_TxtAbsent, bfl_KpAbsent and bfl_CifAbsent added;
    // addresses 0, no ranges, no KKS.
    TArmRec(std::int32_t AsstID, SignalType Ast, std::string_view ADispName, std::int32_t flags);

    void SetParam(std::int32_t AKpID, std::string_view ACCS, std::int32_t ASigASDUAddr,
                  std::int32_t ASigObjAddr, std::int32_t ACtrlASDUAddr, std::int32_t ACtrlObjAddr,
                  std::unique_ptr<TTitBound> ApTitBound);

    std::int32_t sstID() const { return FsstID; }
    std::int32_t KpID() const { return FKpID; }
    const std::string& DispName() const { return FDispName; }
    SignalType st() const { return Fst; }
    const std::string& KKS() const { return FKKS; }
    std::int32_t SigASDUAddr() const { return FSigASDUAddr; }
    std::int32_t SigObjAddr() const { return FSigObjAddr; }
    std::int32_t CtrlASDUAddr() const { return FCtrlASDUAddr; }
    std::int32_t CtrlObjAddr() const { return FCtrlObjAddr; }
    std::int32_t IEC_Type_TS() const { return FIEC_Type_TS; }
    void SetIEC_Type_TS(std::int32_t value) { FIEC_Type_TS = value; }
    const TTitBound* pTitBound1() const { return FpTitBound1.get(); }

    // Both command addresses set: the signal accepts commands.
    bool PrTU() const { return FCtrlASDUAddr != 0 && FCtrlObjAddr != 0; }
    // No complete signal address and no KKS: a signal kept by hand.
    bool Hand() const { return (FSigASDUAddr == 0 || FSigObjAddr == 0) && FKKS.empty(); }
    // Engineering value to raw, truncated toward zero; 0 without ranges or engineering range.
    std::int32_t EngToRaw(double valueF) const;
    // Raw value to engineering; unchanged without ranges or raw range.
    double RawToEng(double valueRaw) const;
    std::int32_t GetPrRaw() const { return fl.Yes(TBitFlagArm::bfl_PrRaw) ? 1 : 0; }
    void SetManualSt() { Fst = SignalType::stTSRU; }

    // The display line: the head, then the ranges (tip non-zero) or the addresses and flags.
    std::string ToString(std::int32_t tip) const;
    // The text line of a TS or TIT record ("" for other kinds); without PrTU the command
    // addresses are written as 0.
    std::string ToStringFile(bool PrTU) const;
    // Keyword, station, quoted name, then "1" (TS), "0.0" (TIT) or nothing.
    std::string ToStringFileSost() const;

    TFlagArm fl;

  private:
    std::int32_t FsstID;
    std::int32_t FKpID = 0;
    std::string FDispName;
    SignalType Fst;
    std::string FKKS;
    std::int32_t FSigASDUAddr = 0, FSigObjAddr = 0;
    std::int32_t FCtrlASDUAddr = 0, FCtrlObjAddr = 0;
    std::int32_t FIEC_Type_TS = 0;
    std::unique_ptr<TTitBound> FpTitBound1;
};

// The table of signal records, at most kMaxArmSignals. Records never move while the table
// holds them, so pointers to them stay valid until Clear.
class TArmSignals {
  public:
    TArmSignals() = default;
    TArmSignals(const TArmSignals&) = delete;
    TArmSignals& operator=(const TArmSignals&) = delete;

    // Creates and appends a record. A full table refuses it: nullptr, and a line in
    // "log_service.txt"; the table and the server go on.
    TArmRec* AddRec(std::int32_t sstID, SignalType st, std::string_view DispName, std::int32_t flags);
    TArmRec* GetRec(std::int32_t ind) const;  // nullptr outside 0..Count-1
    TArmRec* FindRec(std::int32_t sstID, SignalType st, std::string_view DispName) const;
    // By KKS; ind receives the index (unchanged when none).
    TArmRec* FindRec(std::string_view CCS, std::int32_t& ind) const;
    // By command addresses: the target of a received command.
    TArmRec* FindRec(std::int32_t CtrAsduAddress, std::int32_t CtrObjAddress) const;
    bool isPresent(std::int32_t sstID, std::int32_t KpID) const;
    void SwapRec(std::int32_t i, std::int32_t j);
    void Clear() { List.clear(); }
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    // Records held at most (kMaxArmSignals unless set).
    void SetCapacity(std::int32_t capacity) { capacity_ = capacity; }

  private:
    std::vector<std::unique_ptr<TArmRec>> List;
    std::int32_t capacity_ = kMaxArmSignals;
};

}  // namespace tarvik::iec
