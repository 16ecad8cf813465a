#include "iec/signals/tag_signal.h"

#include <algorithm>

#include "iec/base/messages.h"
#include "iec/base/text_tools.h"
#include "iec/config/stations.h"

namespace tarvik::iec {

namespace {

using Lock = std::lock_guard<std::mutex>;

const TTagCategory* Category(TagCategName name) {
    return IecValueCategories().GetPtc(name);
}

TQualityType QualityOf(NameTypeIdent name) {
    const TTypeIdent* t = IecTypeIdents().FindTypeIdent(name);
    return t ? t->qtype : TQualityType::Q0;
}

std::string Addresses(std::int32_t asdu, std::int32_t obj) {
    return HexText(asdu, 4) + ":" + HexText(obj, 6);
}

}  // namespace

TTagSignal::TTagSignal(const TTagSignal& ptg) {
    Lock lock(ptg.lock_);
    FName = ptg.FName;
    FAsduAddress = ptg.FAsduAddress;
    FObjAddress = ptg.FObjAddress;
    FIndArm = ptg.FIndArm;
    FKpAddress = ptg.FKpAddress;
    Value_ = ptg.Value_;
}

void TTagSignal::Init(const TTagSignal& ptg) {
    const TValue1 other = ptg.Value();
    Init(ptg.FName, ptg.FAsduAddress, ptg.FObjAddress, other.ptc, ptg.FIndArm);
    FKpAddress = ptg.FKpAddress;
}

void TTagSignal::Init(std::string_view AName, std::int32_t AAsduAddress, std::int32_t AObjAddress,
                      const TTagCategory* ptc, std::int32_t AIndArm) {
    FName = std::string(AName);
    FAsduAddress = AAsduAddress;
    FObjAddress = AObjAddress;
    FIndArm = AIndArm;
    Lock lock(lock_);
    Value_.Init(ptc);
}

std::int32_t TTagSignal::Kind() const {
    Lock lock(lock_);
    return Value_.ptc ? static_cast<std::int32_t>(Value_.ptc->tcName) : -1;
}

bool TTagSignal::prNew() const {
    Lock lock(lock_);
    return FPrNew;
}

void TTagSignal::SetPrNew(bool value) {
    Lock lock(lock_);
    FPrNew = value;
}

bool TTagSignal::prReceive() const {
    Lock lock(lock_);
    return FprReceive;
}

bool TTagSignal::TakeNew() {
    Lock lock(lock_);
    const bool was = FPrNew;
    FPrNew = false;
    return was;
}

TValue1 TTagSignal::Value() const {
    Lock lock(lock_);
    return Value_;
}

void TTagSignal::SetPrQualit(bool value) {
    Lock lock(lock_);
    Value_.prQualit = value;
}

std::string TTagSignal::ValueStr() const {
    return Value().ToStringValue();
}
std::string TTagSignal::QualityStr() const {
    return Value().ToStringQuality();
}

std::int32_t TTagSignal::QualityByte() const {
    const TValue1 v = Value();
    return v.prQualit ? v.Qualit : 255;
}

rtl::TDateTime TTagSignal::ValueDt() const {
    return Value().dt;
}

void TTagSignal::SetOnReceiveLocked(bool ReceiveEquival) {
    if (!FprReceive) {
        FprReceive = true;
        FPrNew = true;
    } else if (!ReceiveEquival) {
        FPrNew = true;
    }
}

void TTagSignal::SetOnReceive(bool ReceiveEquival) {
    Lock lock(lock_);
    SetOnReceiveLocked(ReceiveEquival);
}

void TTagSignal::WriteLocked(std::span<const std::uint8_t> value, std::uint8_t Quality, bool prQual,
                             rtl::TDateTime dt, TQualityType qtype, const TTagCategory* pdc) {
    const TValue1 last = Value_;
    Value_.SetParam1(value, Quality, prQual, dt, qtype, pdc);
    SetOnReceiveLocked(Value_.Equival(last));
}

void TTagSignal::SetArmValueTS(std::int32_t ValueI, std::int32_t Quality, rtl::TDateTime dt,
                               std::int32_t Type_inf) {
    const bool twoPoint = Type_inf > 1;
    const std::uint8_t octet = static_cast<std::uint8_t>(ValueI);
    Lock lock(lock_);
    WriteLocked(std::span(&octet, 1), static_cast<std::uint8_t>(Quality), true, dt,
                QualityOf(twoPoint ? NameTypeIdent::M_DP_TB : NameTypeIdent::M_SP_TB),
                Category(twoPoint ? TagCategName::dcn_DoubleTS : TagCategName::dcn_SingleTS1));
}

void TTagSignal::SetArmValueTIT(double ValueF, std::int32_t Quality, rtl::TDateTime dt) {
    const auto octets = FloatOctets(static_cast<float>(ValueF));
    Lock lock(lock_);
    WriteLocked(octets, static_cast<std::uint8_t>(Quality), true, dt, QualityOf(NameTypeIdent::M_ME_TF),
                Category(TagCategName::dcn_TITfloat));
}

std::string TTagSignal::ChangeTS1(const TTypeIdent* ptid, std::span<const std::uint8_t> data,
                                  std::size_t idata, rtl::TDateTime dt) {
    if (!ptid) return "ChangeTS() не обрабатывает код=?";
    if (idata >= data.size()) return "ChangeTS() нет данных для кода=" + std::to_string(ptid->Code);
    const std::uint8_t octet = data[idata];
    if (const TArmRec* rec = IecConfig().IecArmSignals.GetRec(FIndArm)) ArmMarkReceived(rec->sstID());
    using N = NameTypeIdent;
    std::uint8_t mask;
    TagCategName category;
    switch (ptid->Name) {
        case N::M_SP_NA:
        case N::M_SP_TA:
        case N::M_SP_TB:
            mask = 1, category = TagCategName::dcn_SingleTS1;
            break;
        case N::M_DP_NA:
        case N::M_DP_TA:
        case N::M_DP_TB:
            mask = 3, category = TagCategName::dcn_DoubleTS;
            break;
        default:
            return "ChangeTS() не обрабатывает код=" + std::to_string(ptid->Code);
    }
    const std::uint8_t value = octet & mask;
    bool isNew;
    {
        Lock lock(lock_);
        WriteLocked(std::span(&value, 1), static_cast<std::uint8_t>(octet & ~mask), true, dt, ptid->qtype,
                    Category(category));
        isNew = FPrNew;
    }
    if (isNew) ReportNew();
    return {};
}

std::string TTagSignal::ChangeVal(const TTypeIdent* ptid, std::span<const std::uint8_t> data,
                                  std::size_t idata, rtl::TDateTime dt) {
    if (!ptid) return "ChangeVal(). Нет распаковки байта качества для кода:?";
    using N = NameTypeIdent;
    TagCategName category;
    int qualityAt = -1;  // offset of the quality octet, -1: none
    switch (ptid->Name) {
        case N::M_ST_NA:
        case N::M_ST_TA:
        case N::M_ST_TB:
            category = TagCategName::dcn_Diskr7, qualityAt = 1;
            break;
        case N::M_BO_NA:
        case N::M_BO_TA:
        case N::M_BO_TB:
            category = TagCategName::dcn_TS32, qualityAt = 4;
            break;
        case N::M_PS_NA:
            category = TagCategName::dcn_TS16IZM, qualityAt = 4;
            break;
        case N::M_ME_NA:
        case N::M_ME_TA:
        case N::M_ME_TD:
            category = TagCategName::dcn_TITnorm, qualityAt = 2;
            break;
        case N::M_ME_NB:
        case N::M_ME_TB:
        case N::M_ME_TE:
            category = TagCategName::dcn_TITscale1, qualityAt = 2;
            break;
        case N::M_ME_NC:
        case N::M_ME_TC:
        case N::M_ME_TF:
            category = TagCategName::dcn_TITfloat, qualityAt = 4;
            break;
        case N::M_IT_NA:
        case N::M_IT_TA:
        case N::M_IT_TB:
            category = TagCategName::dcn_TII, qualityAt = 4;
            break;
        case N::M_BO_TC:
            category = TagCategName::dcn_TS8a;
            break;
        default:
            return "ChangeVal(). Нет распаковки байта качества для кода:" + ptid->Text;
    }
    const TTagCategory* pdc = Category(category);
    const std::size_t needed = static_cast<std::size_t>(std::max(pdc->valuelen, qualityAt + 1));
    if (idata > data.size() || data.size() - idata < needed)
        return "ChangeVal(). Мало данных для кода:" + ptid->Text;
    const std::uint8_t quality = qualityAt >= 0 ? data[idata + static_cast<std::size_t>(qualityAt)] : 0;
    bool isNew;
    {
        Lock lock(lock_);
        WriteLocked(data.subspan(idata, static_cast<std::size_t>(pdc->valuelen)), quality, qualityAt >= 0, dt,
                    ptid->qtype, pdc);
        isNew = FPrNew;
    }
    if (isNew) ReportNew();
    return {};
}

void TTagSignal::SetReceivedOctet(std::uint8_t bt, std::uint8_t Quality, bool prQual, rtl::TDateTime dt,
                                  TQualityType qtype, const TTagCategory* pdc) {
    Lock lock(lock_);
    WriteLocked(std::span(&bt, 1), Quality, prQual, dt, qtype, pdc);
}

void TTagSignal::GetArmValue(std::int32_t& iValue, std::int32_t& Quality, double& fValue,
                             rtl::TDateTime& dtStamp) const {
    const TValue1 v = Value();
    iValue = 0;
    fValue = 0;
    Quality = v.Qualit;
    if (!v.pdc) return;
    dtStamp = v.dt;
    switch (v.pdc->tcName) {
        case TagCategName::dcn_DoubleTS:
        case TagCategName::dcn_SingleTS1:
        case TagCategName::dcn_TII:
        case TagCategName::dcn_Diskr7:
            iValue = IntegerValue(v);
            break;
        case TagCategName::dcn_TITnorm:
        case TagCategName::dcn_TITscale1:
        case TagCategName::dcn_TITfloat:
            fValue = RealValue(v);
            break;
        default:
            break;
    }
}

void TTagSignal::SetInvalid() {
    Lock lock(lock_);
    if ((Value_.Qualit & kQualityInvalid) == 0) {
        Value_.Qualit |= kQualityInvalid;
        FPrNew = true;
    }
}

bool TTagSignal::isInvalid() const {
    Lock lock(lock_);
    return (Value_.Qualit & kQualityInvalid) != 0;
}

std::string TTagSignal::toString() const {
    const TValue1 v = Value();
    return PadText(FName, 24) + " (" + Addresses(FAsduAddress, FObjAddress) + ") " + v.ToStringValue() + " " +
           v.ToStringQuality();
}

std::string TTagSignal::toStringFile() const {
    const TValue1 v = Value();
    const char* cls = "???";
    if (v.ptc && v.ptc->tcName == TagCategName::tcn_TS) cls = "TS";
    if (v.ptc && v.ptc->tcName == TagCategName::tcn_TIT) cls = "TIT";
    if (v.ptc && v.ptc->tcName == TagCategName::tcn_TII) cls = "TII";
    return std::string(cls) + ",101," + std::to_string(FObjAddress) + "," + v.ToStringValue() + "," +
           std::to_string(v.prQualit ? v.Qualit : 255) + ",";
}

void TTagSignal::ReportNew() const {
    const TArmRec* rec = IecConfig().IecArmSignals.GetRec(FIndArm);
    IecMessBuff().Put(kMessChanged,
                      "(ptg1) New TS,TIT:(" + Addresses(FAsduAddress, FObjAddress) + "), ПС(" +
                          std::to_string(rec ? rec->sstID() : 0) + ") " + FName + ", " + ValueStr(),
                      rtl::Now());
}

}  // namespace tarvik::iec
