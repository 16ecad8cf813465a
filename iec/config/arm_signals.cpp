#include "iec/config/arm_signals.h"

#include <cstdio>

#include "iec/base/messages.h"
#include "iec/base/text_tools.h"
#include "platform/rtl/numbers.h"

namespace tarvik::iec {

namespace {

constexpr std::int32_t kAbsentBits = (1 << static_cast<int>(TBitFlagArm::bfl_TxtAbsent)) |
                                     (1 << static_cast<int>(TBitFlagArm::bfl_KpAbsent)) |
                                     (1 << static_cast<int>(TBitFlagArm::bfl_CifAbsent));

// Upper-case hexadecimal of at least `width` digits; 0 is right-aligned blanks and "0".
std::string HexOrZero(std::int32_t value, int width) {
    if (value == 0) return width == 4 ? "   0" : "     0";
    return HexText(value, width);
}

const char* Mark(bool on, const char* yes, const char* no) {
    return on ? yes : no;
}

}  // namespace

TArmRec::TArmRec(std::int32_t AsstID, SignalType Ast, std::string_view ADispName, std::int32_t flags)
    : fl(flags | kAbsentBits), FsstID(AsstID), FDispName(ADispName), Fst(Ast) {}

void TArmRec::SetParam(std::int32_t AKpID, std::string_view ACCS, std::int32_t ASigASDUAddr,
                       std::int32_t ASigObjAddr, std::int32_t ACtrlASDUAddr, std::int32_t ACtrlObjAddr,
                       std::unique_ptr<TTitBound> ApTitBound) {
    FKpID = AKpID;
    FKKS = std::string(ACCS);
    FSigASDUAddr = ASigASDUAddr;
    FSigObjAddr = ASigObjAddr;
    FCtrlASDUAddr = ACtrlASDUAddr;
    FCtrlObjAddr = ACtrlObjAddr;
    FpTitBound1 = std::move(ApTitBound);
}

std::int32_t TArmRec::EngToRaw(double valueF) const {
    const TTitBound* b = FpTitBound1.get();
    if (!b || !(b->EngMax - b->EngMin > 0)) return 0;
    return static_cast<std::int32_t>(
        rtl::Trunc(b->RawMin + (valueF - b->EngMin) * (b->RawMax - b->RawMin) / (b->EngMax - b->EngMin)));
}

double TArmRec::RawToEng(double valueRaw) const {
    const TTitBound* b = FpTitBound1.get();
    if (!b || !(b->RawMax - b->RawMin > 0)) return valueRaw;
    return b->EngMin + (valueRaw - b->RawMin) * (b->EngMax - b->EngMin) / (b->RawMax - b->RawMin);
}

std::string TArmRec::ToString(std::int32_t tip) const {
    char ids[32];
    std::snprintf(ids, sizeof ids, "(%3d)(%3d)", FsstID, FKpID);
    std::string out = FitText(SignalTypeToKeyword(Fst), 3) + " " + ids + " " + FitText(FDispName, 24) + " ";
    if (tip != 0) {
        if (const TTitBound* b = FpTitBound1.get()) {
            char prRaw[16];
            std::snprintf(prRaw, sizeof prRaw, "%2d", GetPrRaw());
            out += prRaw;
            const double values[] = {b->AvarMin, b->PredMin, b->PredMax, b->AvarMax,
                                     b->EngMin,  b->EngMax,  b->RawMin,  b->RawMax};
            for (std::size_t i = 0; i < std::size(values); ++i) {
                if (i > 0) out += ' ';
                out += rtl::FormatFixed(values[i], 2, 8);
            }
        } else {
            out += "диапазоны не заданы ";
        }
        return out;
    }
    using B = TBitFlagArm;
    const char* source = fl.Yes(B::bfl_TxtAdd)   ? "txt"
                         : fl.Yes(B::bfl_MstAdd) ? "MST"
                         : fl.Yes(B::bfl_CsvAdd) ? "Csv"
                         : fl.Yes(B::bfl_CifAdd) ? "Cif"
                                                 : "???";
    const char* mode = fl.Yes(B::bfl_Invers) ? " И " : (fl.Yes(B::bfl_PrRaw) ? " R " : " . ");
    const int mark = 2 * (fl.Yes(B::bfl_PrRZA) ? 1 : 0) + (fl.Yes(B::bfl_PrDisp) ? 1 : 0);
    out += FitText(FKKS, 20) + "  " + HexOrZero(FSigASDUAddr, 4) + " " + HexOrZero(FSigObjAddr, 6) + "  " +
           HexOrZero(FCtrlASDUAddr, 4) + " " + HexOrZero(FCtrlObjAddr, 6) + " " + "  " + source + " (" +
           Mark(fl.Yes(B::bfl_CifAbsent), "c", ".") + Mark(fl.Yes(B::bfl_KpAbsent), "К", ".") +
           Mark(fl.Yes(B::bfl_TxtAbsent), "x", ".") + ") " + Mark(fl.Yes(B::bfl_RepCCS), "#", " ") +
           Mark(fl.Yes(B::bfl_RepName), "N", " ") + Mark(fl.Yes(B::bfl_RepAddr), "A", " ") +
           Mark(fl.Yes(B::bfl_RepCtrAddr), "U", " ") + mode + " " + std::string(ArmMarkTexts[mark]);
    return out;
}

std::string TArmRec::ToStringFile(bool PrTU) const {
    auto head = [&](const char* keyword) {
        return std::string(keyword) + "," + std::to_string(FsstID) + "," + std::to_string(FKpID) + "," +
               FKKS + ",\"" + FDispName + "\"," + std::to_string(fl.Flags()) + "," +
               std::to_string(FSigASDUAddr) + "," + std::to_string(FSigObjAddr);
    };
    if (Fst == SignalType::stTS) {
        return head("TS") + "," + std::to_string(PrTU ? FCtrlASDUAddr : 0) + "," +
               std::to_string(PrTU ? FCtrlObjAddr : 0);
    }
    if (Fst == SignalType::stTIT) {
        std::string out = head("TIT");
        if (const TTitBound* b = FpTitBound1.get()) {
            for (double v :
                 {b->EngMin, b->EngMax, b->PredMin, b->PredMax, b->AvarMin, b->AvarMax, b->RawMin, b->RawMax})
                out += "," + rtl::FormatFixed(v, 4, 10);
        }
        return out;
    }
    return {};
}

std::string TArmRec::ToStringFileSost() const {
    std::string out = SignalTypeToKeyword(Fst) + "," + std::to_string(FsstID) + ",\"" + FDispName + "\",";
    if (Fst == SignalType::stTS) out += "1";
    if (Fst == SignalType::stTIT) out += "0.0";
    return out;
}

TArmRec* TArmSignals::AddRec(std::int32_t sstID, SignalType st, std::string_view DispName,
                             std::int32_t flags) {
    if (Count() >= capacity_) {
        LogIecRefusal("Таблица сигналов МЭК заполнена (" + std::to_string(capacity_) + "): сигнал \"" +
                      std::string(DispName) + "\" не добавлен");
        return nullptr;
    }
    List.push_back(std::make_unique<TArmRec>(sstID, st, DispName, flags));
    return List.back().get();
}

TArmRec* TArmSignals::GetRec(std::int32_t ind) const {
    return ind >= 0 && ind < Count() ? List[static_cast<std::size_t>(ind)].get() : nullptr;
}

TArmRec* TArmSignals::FindRec(std::int32_t sstID, SignalType st, std::string_view DispName) const {
    for (const auto& r : List)
        if (r->sstID() == sstID && r->st() == st && r->DispName() == DispName) return r.get();
    return nullptr;
}

TArmRec* TArmSignals::FindRec(std::string_view CCS, std::int32_t& ind) const {
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (List[i]->KKS() == CCS) {
            ind = static_cast<std::int32_t>(i);
            return List[i].get();
        }
    }
    return nullptr;
}

TArmRec* TArmSignals::FindRec(std::int32_t CtrAsduAddress, std::int32_t CtrObjAddress) const {
    for (const auto& r : List)
        if (r->CtrlASDUAddr() == CtrAsduAddress && r->CtrlObjAddr() == CtrObjAddress) return r.get();
    return nullptr;
}

bool TArmSignals::isPresent(std::int32_t sstID, std::int32_t KpID) const {
    for (const auto& r : List)
        if (r->sstID() == sstID && r->KpID() == KpID) return true;
    return false;
}

void TArmSignals::SwapRec(std::int32_t i, std::int32_t j) {
    if (i >= 0 && j >= 0 && i < Count() && j < Count())
        std::swap(List[static_cast<std::size_t>(i)], List[static_cast<std::size_t>(j)]);
}

}  // namespace tarvik::iec
