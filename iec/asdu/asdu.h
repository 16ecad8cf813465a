// The application service data unit as the library builds and reads it, independent of the
// transport. The sizes of the cause of transmission (1 or 2 octets), the common address (1 or 2)
// and the information object address (1, 2 or 3) come from the link parameters.
//
// Wire layout read by the parsing constructor, from the ASDU's first octet:
//   type identification; variable structure qualifier (bit 7 SQ, bits 0-6 number of elements);
//   cause of transmission; originator address (only with a 2-octet cause); common address, low
//   octet first; then the information objects (Data1):
//     SQ = 0: per element [address][element of objlen octets][time tag of timelen octets];
//     SQ = 1: [address of the first element][elements][one time tag for the block]; element i
//             has the address + i, or + 8 × i for M_BO_TC (8 single points each).
// A parsed ASDU's Data1 begins with the first object's address; a built one's Data1 begins after
// it (the APDU image writes ObjAddress in front of it).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "iec/base/link_params.h"
#include "iec/types/type_ident.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec {

class TIEC_ASDUt {
  public:
    // Parses len octets of Buf from ind0. Every length is checked before it is read: a frame
    // that ends inside the header, a range outside Buf or address sizes the codec does not know
    // give an ASDU without a type entry, which nothing unpacks.
    TIEC_ASDUt(std::span<const std::uint8_t> Buf, std::int32_t ind0, std::int32_t len, const TPrmn& Apprm);
    // Builds an ASDU of lenData zero octets; both addresses 0.
    TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t COT, std::int32_t lenData,
               const TPrmn& Apprm);
    TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t COT, std::int32_t ASDUAddress,
               std::int32_t ObjAddress, std::int32_t lenData, const TPrmn& Apprm);
    // Builds an ASDU whose Data1 is `data`.
    TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t COT, std::int32_t ASDUAddress,
               std::int32_t ObjAddress, std::span<const std::uint8_t> data, const TPrmn& Apprm);
    // One monitored value with its time tag: M_SP_TB (ValueI and the quality) or M_ME_TF
    // (ValueF as a short float and the quality). Any other type, or an address of 0, leaves the
    // ASDU empty (no type entry, no data).
    TIEC_ASDUt(NameTypeIdent tidName, std::int32_t SeqNumb, std::int32_t COT, std::int32_t ASDUAddress,
               std::int32_t ObjAddress, std::int32_t ValueI, double ValueF, std::int32_t Quality,
               rtl::TDateTime dt, const TPrmn& Apprm);

    bool isSeqence() const { return (SeqNumb1 & 0x80) != 0; }
    std::int32_t lenData() const { return static_cast<std::int32_t>(Data1.size()); }
    // Unpacks every element into the station's signals (IecTagSignals); the first error or report
    // text, "" when none.
    std::string ReceiveRaspak1();
    // Unpacks element ielem whose octets begin at idata of Data1; an error or report text.
    std::string RaspakInformObject(std::int32_t ielem, std::int32_t idata);
    // "TypeIdent=(<code>)<text>, SQ=<0|1>, ASDUAddr=<hex4>, ObjAddr=<hex6> nelem=<n> COT=<c>(<text>)";
    // "" without a type entry.
    std::string ToString() const;

    std::uint8_t SeqNumb1 = 0;  // variable structure qualifier
    std::int32_t COT = 0;       // first octet of the cause, test and negative bits included
    std::vector<std::uint8_t> Data1;
    const TTypeIdent* ptid = nullptr;  // none when the code has no entry
    std::int32_t ObjAddress = 0;
    std::int32_t OriginatorAddress = 0;
    std::int32_t ASDUAddress = 0;
    std::int32_t nelem = 0;
    std::int32_t BlockAddress = 0;  // SQ = 1: address of the first element
    rtl::TDateTime BlockDate = 0;   // SQ = 1: the block's time tag
    TPrmn prm;                      // the link parameters the ASDU was made with
    // The station a received ASDU came from (a master's connection): its signals are found first.
    std::string StationHost;
    std::int32_t StationPort = 0;
    std::int32_t ConnectionIndex = -1;

  private:
    void Build(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t ACOT, std::int32_t AASDUAddress,
               std::int32_t AObjAddress, std::span<const std::uint8_t> data);
};

// The address of sz_InfObjAddress octets at idx, low octet first, with idx moved past it; 0 and
// idx unchanged for a size other than 1, 2 or 3 or when the octets are not there.
std::int32_t ReadIoa(std::span<const std::uint8_t> data, std::int32_t& idx, const TPrmn& prm);
// The time tag of len octets at idx: 7 octets give the full date-time, 3 to 6 milliseconds and
// minutes on today's date and hour, fewer milliseconds on the current minute. False (dt
// untouched, an error message) when the octets are not there or give no valid date-time.
bool GetDate(std::span<const std::uint8_t> data, std::int32_t idx, rtl::TDateTime& dt, std::int32_t len);
// The builds differ in one rule of GetDate: the IEC 104 master plug-in takes a 7-octet tag only
// when its year is above 2000 (a year octet of 0 is refused); the server takes year 2000 too.
// Process-wide, set once at start-up.
void SetTimeTagYearAbove2000(bool on);

// What the controlling side waits for (1 end of initialisation, 2 delay acquisition, 4 clock
// synchronisation, 5 interrogation) and its state (2 awaited, 3 answered); the received delay.
// Nothing in the server issues such requests, so they stay 0.
struct TIecRequest {
    std::uint8_t IecRequestKind = 0;
    std::uint8_t IecRequestState = 0;
    std::int32_t IecReceivedDelay = 0;
};
TIecRequest& IecRequest();

constexpr std::uint8_t kRequestEndOfInit = 1;
constexpr std::uint8_t kRequestDelay = 2;
constexpr std::uint8_t kRequestClockSync = 4;
constexpr std::uint8_t kRequestInterrogation = 5;
constexpr std::uint8_t kRequestAwaited = 2;
constexpr std::uint8_t kRequestAnswered = 3;

// Causes of transmission used by the library.
constexpr std::int32_t kCotSpontaneous = 3;
constexpr std::int32_t kCotActivation = 6;
constexpr std::int32_t kCotActivationCon = 7;
constexpr std::int32_t kCotActivationTerm = 10;
constexpr std::int32_t kCotInterrogated = 20;

}  // namespace tarvik::iec
