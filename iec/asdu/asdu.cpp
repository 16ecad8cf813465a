#include "iec/asdu/asdu.h"

#include <atomic>

#include "iec/base/cp56time.h"
#include "iec/base/messages.h"
#include "iec/base/text_tools.h"
#include "iec/signals/value.h"

namespace tarvik::iec {

namespace {

bool KnownSizes(const TPrmn& prm) {
    return (prm.sz_COT == 1 || prm.sz_COT == 2) && (prm.sz_ASDUAddress == 1 || prm.sz_ASDUAddress == 2) &&
           prm.sz_InfObjAddress >= 1 && prm.sz_InfObjAddress <= 3;
}

}  // namespace

TIEC_ASDUt::TIEC_ASDUt(std::span<const std::uint8_t> Buf, std::int32_t ind0, std::int32_t len,
                       const TPrmn& Apprm)
    : prm(Apprm) {
    if (ind0 < 0 || len < 0 || static_cast<std::size_t>(ind0) > Buf.size() ||
        Buf.size() - static_cast<std::size_t>(ind0) < static_cast<std::size_t>(len) || !KnownSizes(prm))
        return;
    const std::span<const std::uint8_t> asdu =
        Buf.subspan(static_cast<std::size_t>(ind0), static_cast<std::size_t>(len));
    const auto header = static_cast<std::size_t>(2 + prm.sz_COT + prm.sz_ASDUAddress);
    if (asdu.size() < header) return;
    SeqNumb1 = asdu[1];
    nelem = SeqNumb1 & 0x7F;
    COT = asdu[2];
    if (prm.sz_COT == 2) OriginatorAddress = asdu[3];
    const std::size_t ca = static_cast<std::size_t>(2 + prm.sz_COT);
    ASDUAddress = asdu[ca] | (prm.sz_ASDUAddress == 2 ? asdu[ca + 1] << 8 : 0);
    Data1.assign(asdu.begin() + static_cast<std::ptrdiff_t>(header), asdu.end());
    std::int32_t idx = 0;
    ObjAddress = ReadIoa(Data1, idx, prm);
    ptid = IecTypeIdents().FindTypeIdent(asdu[0]);
}

TIEC_ASDUt::TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t ACOT, std::int32_t lenData,
                       const TPrmn& Apprm)
    : TIEC_ASDUt(TypeIdent, SeqNumb, ACOT, 0, 0, lenData, Apprm) {}

TIEC_ASDUt::TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t ACOT,
                       std::int32_t AASDUAddress, std::int32_t AObjAddress, std::int32_t lenData,
                       const TPrmn& Apprm)
    : prm(Apprm) {
    Build(TypeIdent, SeqNumb, ACOT, AASDUAddress, AObjAddress, {});
    Data1.assign(static_cast<std::size_t>(std::max(lenData, 0)), 0);
}

TIEC_ASDUt::TIEC_ASDUt(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t ACOT,
                       std::int32_t AASDUAddress, std::int32_t AObjAddress,
                       std::span<const std::uint8_t> data, const TPrmn& Apprm)
    : prm(Apprm) {
    Build(TypeIdent, SeqNumb, ACOT, AASDUAddress, AObjAddress, data);
}

TIEC_ASDUt::TIEC_ASDUt(NameTypeIdent tidName, std::int32_t SeqNumb, std::int32_t ACOT,
                       std::int32_t AASDUAddress, std::int32_t AObjAddress, std::int32_t ValueI,
                       double ValueF, std::int32_t Quality, rtl::TDateTime dt, const TPrmn& Apprm)
    : prm(Apprm) {
    const TTypeIdent* type = IecTypeIdents().FindTypeIdent(tidName);
    if (!type) return;
    std::vector<std::uint8_t> element;
    if (tidName == NameTypeIdent::M_SP_TB) {
        element.push_back(static_cast<std::uint8_t>((ValueI & 1) | (Quality & 0xFE)));
    } else if (tidName == NameTypeIdent::M_ME_TF) {
        const auto octets = FloatOctets(static_cast<float>(ValueF));
        element.assign(octets.begin(), octets.end());
        element.push_back(static_cast<std::uint8_t>(Quality));
    } else {
        return;  // "Нет упаковки команды:" + the type's text, dropped
    }
    if (type->timelen != static_cast<std::int32_t>(kCp56Length)) return;  // "Нет упаковки даты. Len=..."
    const TCp56Time time = PackCp56Time(dt);
    element.insert(element.end(), time.begin(), time.end());
    if (AASDUAddress == 0 || AObjAddress == 0) return;
    Build(type->Code, SeqNumb, ACOT, AASDUAddress, AObjAddress, element);
}

void TIEC_ASDUt::Build(std::int32_t TypeIdent, std::int32_t SeqNumb, std::int32_t ACOT,
                       std::int32_t AASDUAddress, std::int32_t AObjAddress,
                       std::span<const std::uint8_t> data) {
    SeqNumb1 = static_cast<std::uint8_t>(SeqNumb);
    nelem = SeqNumb1 & 0x7F;
    COT = ACOT;
    ASDUAddress = AASDUAddress;
    ObjAddress = AObjAddress;
    Data1.assign(data.begin(), data.end());
    ptid = IecTypeIdents().FindTypeIdent(TypeIdent);
}

std::string TIEC_ASDUt::ToString() const {
    if (!ptid) return {};
    std::string out = "TypeIdent=(" + std::to_string(ptid->Code) + ")" + ptid->Text +
                      (isSeqence() ? ", SQ=1" : ", SQ=0") + ", ASDUAddr=" + HexText(ASDUAddress, 4) +
                      ", ObjAddr=" + HexText(ObjAddress, 6) + " nelem=" + std::to_string(nelem) +
                      " COT=" + std::to_string(COT);
    if (COT >= 0 && COT < static_cast<std::int32_t>(IecCotTexts().size()))
        return out + "(" + IecCotTexts()[static_cast<std::size_t>(COT)] + ")";
    return out + "(" + std::string(11, '?') + ")";
}

std::int32_t ReadIoa(std::span<const std::uint8_t> data, std::int32_t& idx, const TPrmn& prm) {
    const std::int32_t size = prm.sz_InfObjAddress;
    if (size < 1 || size > 3 || idx < 0 || static_cast<std::size_t>(idx) > data.size() ||
        data.size() - static_cast<std::size_t>(idx) < static_cast<std::size_t>(size))
        return 0;
    std::int32_t address = 0;
    for (std::int32_t i = size - 1; i >= 0; --i)
        address = (address << 8) | data[static_cast<std::size_t>(idx + i)];
    idx += size;
    return address;
}

namespace {
std::atomic<bool> gYearAbove2000{false};
}  // namespace

void SetTimeTagYearAbove2000(bool on) {
    gYearAbove2000 = on;
}

bool GetDate(std::span<const std::uint8_t> data, std::int32_t idx, rtl::TDateTime& dt, std::int32_t len) {
    auto fail = [] {
        IecMessBuff().Put(kMessError, "(err) Error! u_TypeIdent.GetDate(). Плохая метка времени", rtl::Now());
        return false;
    };
    if (len < 1 || idx < 0 || static_cast<std::size_t>(idx) > data.size() ||
        data.size() - static_cast<std::size_t>(idx) < static_cast<std::size_t>(len))
        return fail();
    const std::span<const std::uint8_t> b =
        data.subspan(static_cast<std::size_t>(idx), static_cast<std::size_t>(len));
    if (len >= static_cast<std::int32_t>(kCp56Length)) {
        if (gYearAbove2000.load() && (b[6] & 0x7F) == 0) return fail();
        if (!TryDecodeCp56Time(b.first<kCp56Length>(), dt)) return fail();
        return true;
    }
    int year, month, day, hour, min, sec, msec;
    rtl::DecodeDateTime(rtl::Now(), year, month, day, hour, min, sec, msec);
    const int ms = b[0] | (len >= 2 ? b[1] << 8 : 0);
    if (len >= 3) min = b[2] & 0x3F;
    rtl::TDateTime date = 0, time = 0;
    if (!rtl::TryEncodeDate(year, month, day, date) ||
        !rtl::TryEncodeTime(hour, min, ms / 1000, ms % 1000, time))
        return fail();
    dt = date + time;
    return true;
}

}  // namespace tarvik::iec
