#include "iec/signals/tag_signal_list.h"

#include "iec/base/messages.h"
#include "iec/base/text_tools.h"
#include "iec/config/stations.h"

namespace tarvik::iec {

void TTagSignalList::Clear() {
    List.clear();
    byAddress_.clear();
}

std::string TTagSignalList::CheckAdd(const TTagSignal& ptg) const {
    std::string text;
    if (ptg.Name().empty()) text = "Не задано имя тега";
    if (ptg.AsduAddress() != 0 && ptg.ObjAddress() != 0) {
        const std::int32_t at = FindExact(ptg.Station(), Key(ptg));
        if (at >= 0) {
            const TTagSignal* found = List[static_cast<std::size_t>(at)].get();
            text = "Повтор адреса. имя1=" + ptg.Name() + " имя2=" + found->Name() +
                   " AsduAddress=" + HexText(ptg.AsduAddress(), 4) +
                   " ObjAddress=" + HexText(ptg.ObjAddress(), 6);
        }
    }
    return text;
}

bool TTagSignalList::AddTag(const TTagSignal& ptg) {
    const std::string text = CheckAdd(ptg);
    if (!text.empty()) {
        IecMessBuff().Put(kMessList, text, rtl::Now());
        return false;
    }
    AddTagUnchecked(ptg);
    return true;
}

void TTagSignalList::AddTagUnchecked(const TTagSignal& ptg) {
    List.push_back(std::make_unique<TTagSignal>(ptg));
    byAddress_[ptg.Station()].emplace(Key(ptg), Count() - 1);
}

TTagSignal* TTagSignalList::GetTag(std::int32_t ind) const {
    return ind >= 0 && ind < Count() ? List[static_cast<std::size_t>(ind)].get() : nullptr;
}

std::int32_t TTagSignalList::FindExact(const std::string& station, const TKey& key) const {
    const auto s = byAddress_.find(station);
    if (s == byAddress_.end()) return -1;
    const auto it = s->second.find(key);
    return it == s->second.end() ? -1 : it->second;
}

std::int32_t TTagSignalList::FindTag(std::int32_t KpAddress, std::int32_t AsduAddress, std::int32_t ObjAddress,
                                     TTagSignal*& ptg) const {
    const std::int32_t at = FindExact("", TKey{KpAddress, AsduAddress, ObjAddress});
    ptg = at < 0 ? nullptr : List[static_cast<std::size_t>(at)].get();
    return at;
}

std::int32_t TTagSignalList::FindTag(const std::string& station, std::int32_t AsduAddress, std::int32_t ObjAddress,
                                     TTagSignal*& ptg) const {
    const TKey key{0, AsduAddress, ObjAddress};
    std::int32_t at = FindExact(station, key);
    if (at < 0 && !station.empty()) at = FindExact("", key);
    ptg = at < 0 ? nullptr : List[static_cast<std::size_t>(at)].get();
    return at;
}

std::int32_t TTagSignalList::FindTag(std::int32_t IndArm, TTagSignal*& ptg) const {
    for (std::size_t i = 0; i < List.size(); ++i) {
        if (List[i]->IndArm() == IndArm) {
            ptg = List[i].get();
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

std::int32_t TTagSignalList::FindTag(std::int32_t sstID, std::string_view Name, TTagSignal*& ptg) const {
    const TArmSignals& records = IecConfig().IecArmSignals;
    for (std::size_t i = 0; i < List.size(); ++i) {
        const TArmRec* rec = records.GetRec(List[i]->IndArm());
        if (rec && rec->sstID() == sstID && rec->DispName() == Name) {
            ptg = List[i].get();
            return static_cast<std::int32_t>(i);
        }
    }
    return -1;
}

bool TTagSignalList::GetChangedTag(TTagSignal*& ptg) {
    for (const auto& s : List) {
        if (s->TakeNew()) {
            ptg = s.get();
            return true;
        }
    }
    return false;
}

void TTagSignalList::Change(std::int32_t ind, const TTagSignal& ptg) {
    if (TTagSignal* s = GetTag(ind)) {
        s->Init(ptg);
        RebuildIndex();
    }
}

bool TTagSignalList::Delete(std::int32_t ind) {
    if (ind < 0 || ind >= Count()) return false;
    List.erase(List.begin() + ind);
    changeWord_ |= 8;
    RebuildIndex();
    return true;
}

void TTagSignalList::Swap(std::int32_t i, std::int32_t j) {
    if (i < 0 || j < 0 || i >= Count() || j >= Count()) return;
    std::swap(List[static_cast<std::size_t>(i)], List[static_cast<std::size_t>(j)]);
    RebuildIndex();
}

void TTagSignalList::RebuildIndex() {
    byAddress_.clear();
    for (std::size_t i = 0; i < List.size(); ++i)
        byAddress_[List[i]->Station()].emplace(Key(*List[i]), static_cast<std::int32_t>(i));
}

std::string TTagSignalList::RaspakNewTag(const TTypeIdent* ptid, const TTagSignal& ptg0) {
    using N = NameTypeIdent;
    int bits = 0;
    TagCategName category = TagCategName::dcn_TS32;
    TQualityType qtype = TQualityType::QBITS;
    std::string text;
    if (ptid && (ptid->Name == N::M_BO_NA || ptid->Name == N::M_BO_TA || ptid->Name == N::M_BO_TB)) {
        bits = 32;
    } else if (ptid && ptid->Name == N::M_BO_TC) {
        bits = 8, category = TagCategName::dcn_TS8a, qtype = TQualityType::Q0;
    } else {
        text = "это не многопозиционная команда!";
    }
    const TTagCategory* pdc = IecValueCategories().GetPtc(category);
    const TValue1 source = ptg0.Value();  // read first: ptg0 may be one of the targets
    for (int i = 0; i < bits; ++i) {
        const std::int32_t address = ptg0.ObjAddress() + i;
        TTagSignal* target = nullptr;
        if (FindTag(ptg0.Station(), ptg0.AsduAddress(), address, target) < 0) {
            text = "Нет тега с адресом=" + std::to_string(address);
            continue;
        }
        if (target->Kind() != static_cast<std::int32_t>(TagCategName::tcn_TS)) {
            // The text names the last missing address; a wrong class only when none is missing.
            if (text.empty()) text = "Не подходящий тип тега с адресом=" + std::to_string(address);
            continue;
        }
        if (!text.empty()) continue;
        const auto bit =
            static_cast<std::uint8_t>((source.bv[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1);
        target->SetReceivedOctet(bit, source.Qualit, source.prQualit, source.dt, qtype, pdc);
    }
    if (text.empty()) return {};
    return "RaspakNewTag1()" + text + " Код=" + std::to_string(ptid ? ptid->Code : 0);
}

TTagSignalList& IecTagSignals() {
    static TTagSignalList list;
    return list;
}

}  // namespace tarvik::iec
