// A signal that an IEC station serves or receives: its name and addresses, the index of its
// configuration record, and its current value with the flags of a change not yet collected.
//
// Values are written from the change handler's threads and read by the station on the main
// thread, so every read and write of the value and the flags takes the signal's own lock.
// Name, addresses and record index are set while the list is built and do not change later.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "iec/signals/value.h"
#include "iec/types/type_ident.h"

namespace tarvik::iec {

class TTagSignal {
  public:
    TTagSignal() = default;
    // A copy of name, addresses (station address included), record index, class and value; not
    // IEC_Type_TS; flags clear.
    TTagSignal(const TTagSignal& ptg);
    TTagSignal& operator=(const TTagSignal&) = delete;

    // Takes name, addresses (station address included), record index and class of ptg.
    void Init(const TTagSignal& ptg);
    void Init(std::string_view AName, std::int32_t AAsduAddress, std::int32_t AObjAddress,
              const TTagCategory* ptc, std::int32_t AIndArm);

    const std::string& Name() const { return FName; }
    std::int32_t AsduAddress() const { return FAsduAddress; }
    std::int32_t ObjAddress() const { return FObjAddress; }
    std::int32_t IndArm() const { return FIndArm; }
    // The station (link) address of the signal on a line shared by several stations; 0 where the
    // common address alone names the station.
    std::int32_t KpAddress() const { return FKpAddress; }
    void SetKpAddress(std::int32_t value) { FKpAddress = value; }
    // The kind of point configured for the tag: 1 single, 2 and 3 double.
    std::int32_t IEC_Type_TS() const { return FIEC_Type_TS; }
    void SetIEC_Type_TS(std::int32_t value) { FIEC_Type_TS = value; }
    // The class code of the signal (TagCategName of its class), -1 without a class.
    std::int32_t Kind() const;

    bool prNew() const;
    void SetPrNew(bool value);
    bool prReceive() const;
    // Clears prNew and tells whether it was set, in one step.
    bool TakeNew();

    TValue1 Value() const;  // a copy of the current value
    // Marks the value as carrying a quality octet.
    void SetPrQualit(bool value);
    std::string ValueStr() const;
    std::string QualityStr() const;
    std::int32_t QualityByte() const;  // the quality octet, 255 without one
    rtl::TDateTime ValueDt() const;

    // The first call sets prReceive and prNew; later calls set prNew when the value changed.
    void SetOnReceive(bool ReceiveEquival);
    // Writes from the server: a single point (Type_inf 1 or less, under M_SP_TB) or a double
    // point (under M_DP_TB) with its quality; a measured value as a short float (M_ME_TF).
    void SetArmValueTS(std::int32_t ValueI, std::int32_t Quality, rtl::TDateTime dt, std::int32_t Type_inf);
    void SetArmValueTIT(double ValueF, std::int32_t Quality, rtl::TDateTime dt);
    // Writes from a received element whose octets begin at data[idata]; an error text, "" when
    // the value was taken. ChangeTS1 takes single and double points and marks the station of the
    // signal's record as having received a value.
    std::string ChangeTS1(const TTypeIdent* ptid, std::span<const std::uint8_t> data, std::size_t idata,
                          rtl::TDateTime dt);
    std::string ChangeVal(const TTypeIdent* ptid, std::span<const std::uint8_t> data, std::size_t idata,
                          rtl::TDateTime dt);
    // SetParam1 with one octet, then SetOnReceive, in one step.
    void SetReceivedOctet(std::uint8_t bt, std::uint8_t Quality, bool prQual, rtl::TDateTime dt,
                          TQualityType qtype, const TTagCategory* pdc);
    // The value for sending: points, integrated totals and discrete values in iValue; normalised,
    // scaled and short float values in fValue; dtStamp only when the value has a category.
    void GetArmValue(std::int32_t& iValue, std::int32_t& Quality, double& fValue,
                     rtl::TDateTime& dtStamp) const;
    // Sets the invalid bit, and prNew when the bit was clear.
    void SetInvalid();
    bool isInvalid() const;

    std::string toString() const;
    std::string toStringFile() const;
    // Hands "(ptg1) New TS,TIT:(...)" to the message buffer.
    void ReportNew() const;

  private:
    // Copies the value, applies the write and sets the flags, under the lock held by the caller.
    void WriteLocked(std::span<const std::uint8_t> value, std::uint8_t Quality, bool prQual,
                     rtl::TDateTime dt, TQualityType qtype, const TTagCategory* pdc);
    void SetOnReceiveLocked(bool ReceiveEquival);

    mutable std::mutex lock_;
    bool FPrNew = false;
    bool FprReceive = false;
    std::string FName;
    std::int32_t FAsduAddress = 0;
    std::int32_t FObjAddress = 0;
    std::int32_t FIndArm = 0;
    std::int32_t FKpAddress = 0;
    std::int32_t FIEC_Type_TS = 0;
    TValue1 Value_;
};

}  // namespace tarvik::iec
