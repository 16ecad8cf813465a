// The small objects of the IEC 60870-5-101 slave: the link and address settings of one slave
// (TIecDevice), a received ASDU as the FT1.2 link hands it over (TIEC_ASDU) with its one-place
// buffer (TASDUBuf), the slave's own list of known type identifications and the seven-byte time
// tags. Needs the IEC object library only, never the server core.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "iec/types/type_ident.h"
#include "platform/rtl/datetime.h"

namespace tarvik::iec101 {

struct TIecDevice {
    bool First_opros = false;
    std::string Name;
    std::int32_t LinkTimeOut = 0, Retries = 0, PollingCycle = 0;
    std::int32_t LinkAddress = 0;  // the link address of the slave
    std::int32_t KPAddress2 = 0;   // the station address
    std::int32_t ConfirmationTimeout = 0, TerminationTimeout = 0;
    std::int32_t sz_LinkAddress = 0;     // 1 or 2
    std::uint32_t sz_InfObjAddress = 0;  // 1, 2 or 3
    std::uint32_t flASDU2 = 0;
    std::int32_t sz_ASDUAddress = 0;  // 1 or 2
    std::int32_t indLst = 0, tu_asdu_addr = 0, tu_obj_addr = 0, tu_bit_QU = 0;
    std::int32_t sz_PrichinaPeredachi = 0;  // size of the cause of transmission: 1 or 2
    std::int32_t opros_na_ustr = 0;         // exchange rounds per visit of a controlled station
    bool select_get = false, error_tu = false, exec_get = false;
    std::int32_t tek_type_tu_t = 0;
    std::int32_t Interval_opros_100 = 0, Interval_opros_counters_101 = 0, Interval_opros_address_102 = 0,
                 Adddres_obj_102 = 0;

    TIecDevice() = default;
    explicit TIecDevice(const TIecDevice* pdev) {
        if (pdev != nullptr) SetParam(*pdev);
    }
    // Link address 100, a 2-byte object address, a 1-byte link address; the rest 0.
    void SetParamDefault();
    void SetParam(const TIecDevice& dev);
    bool ParamOk() const { return !Name.empty(); }
};
using PIecDevice = TIecDevice*;

// The slave's list of type identifications: those of the library's table without the
// commands with time tag (58 to 64) and the bit string command with time tag (107), which the
// slave does not know. A code outside it has no entry (nullptr).
const iec::TTypeIdent* FindTypeIdent101(std::int32_t code);
std::int32_t TypeIdent101Count();

constexpr std::size_t kAcomDataSize = 7;
using TACOMDATA = std::array<std::uint8_t, kAcomDataSize>;

struct TIEC_ASDU {
    std::uint8_t SeqNumb = 0;      // variable structure qualifier as received
    std::uint8_t COT = 0;          // cause of transmission (first byte)
    std::int32_t KpAddress1 = 0;   // link address of the frame
    std::int32_t LinkAddress = 0;  // common address of the ASDU
    std::int32_t lenData = 0;
    std::vector<std::uint8_t> Data1;        // the information objects, from the first object address on
    std::int32_t typeCode = 0;              // the type identification as received
    const iec::TTypeIdent* ptid = nullptr;  // its entry, nullptr when the code is unknown
    std::uint8_t SQ = 0;
    std::uint8_t nelem = 0;
    std::int32_t BlockAddress = 0;
    rtl::TDateTime BlockDate = 0;

    TIEC_ASDU(std::int32_t kpAddress, std::int32_t commonAddress, std::int32_t type, std::uint8_t qualifier,
              std::uint8_t cause, std::int32_t len, std::int32_t objectAddress);
    TIEC_ASDU(std::int32_t kpAddress, std::int32_t commonAddress, std::int32_t type, std::uint8_t qualifier,
              std::uint8_t cause, std::int32_t len, std::int32_t objectAddress, const TACOMDATA& data);
};

// Holds at most one ASDU; a second Put replaces the first.
class TASDUBuf {
  public:
    bool Put(std::unique_ptr<TIEC_ASDU> asdu) {
        Buf = std::move(asdu);
        return true;
    }
    bool Get(std::unique_ptr<TIEC_ASDU>& asdu) {
        if (!Buf) return false;
        asdu = std::move(Buf);
        return true;
    }
    bool Holds() const { return Buf != nullptr; }  // an ASDU waits to be taken

  private:
    std::unique_ptr<TIEC_ASDU> Buf;
};

// Seven-byte time tags: milliseconds of the minute (2 bytes, low first), minutes, hours, day,
// month, year modulo 100; no flag bits.
void DateTimeToCP56(std::uint8_t* bytes, rtl::TDateTime dt);
void CP56ToDateTime(const std::uint8_t* bytes, rtl::TDateTime& dt);

}  // namespace tarvik::iec101
