#include "iec/config/stations.h"

namespace tarvik::iec {

namespace {

constexpr std::int32_t Bit(TBitFlagSst b) {
    return 1 << static_cast<int>(b);
}

}  // namespace

TSst::TSst(std::int32_t sstID, std::string_view AName)
    : flss(Bit(TBitFlagSst::bflssNoFileTxt) | Bit(TBitFlagSst::bflssNoFileCif) |
           Bit(TBitFlagSst::bflssNoKPP1) | Bit(TBitFlagSst::bflssChanged)),
      FId(sstID),
      FName(AName) {}

std::string TSst::ToStringFile() const {
    return "SST," + std::to_string(FId) + "," + FName;
}

std::string TSstTable::Add(std::unique_ptr<TSst> sst) {
    if (Count() >= kSstTableSize) return "Мала константа MAX_SST";
    List.push_back(std::move(sst));
    return {};
}

TSst* TSstTable::Get(std::int32_t ind) const {
    return ind >= 0 && ind < Count() ? List[static_cast<std::size_t>(ind)].get() : nullptr;
}

bool TFlagSst::FlagsError() const {
    using B = TBitFlagSst;
    return Yes(B::bflssNoKPP1) || Yes(B::bflssErrTypeEl) || Yes(B::bflssRepAddr) || Yes(B::bflssRepCtrAddr) ||
           Yes(B::bflssRepName) || (Yes(B::bflssRepCCS) && (IecConfig().ArmOptions & 8) != 0);
}

void TIecConfig::Reset() {
    IecArmSignals.Clear();
    IecKpList.Clear();
    SstTable.Clear();
    ArmOptions = 0;
    ArmErrCount = 0;
}

TIecConfig& IecConfig() {
    static TIecConfig config;
    return config;
}

std::int32_t FindSstIndex(std::int32_t sstID) {
    const TSstTable& table = IecConfig().SstTable;
    for (std::int32_t i = 0; i < table.Count(); ++i)
        if (table.Get(i)->ID() == sstID) return i + 1;
    return 0;
}

void ArmMarkReceived(std::int32_t sstID) {
    const std::int32_t i = FindSstIndex(sstID);
    if (i == 0) return;
    TSst* sst = IecConfig().SstTable.Get(i - 1);
    if (sst->flss.Op(TFlagOperation::FNo, TBitFlagSst::bflssReceiveTsTit)) {
        sst->flss.Op(TFlagOperation::FSet, TBitFlagSst::bflssReceiveTsTit);
        sst->flss.Op(TFlagOperation::FSet, TBitFlagSst::bflssChanged);
    }
}

}  // namespace tarvik::iec
