// The signals of a station, in one list that owns them.
//
// The list is built before the station runs and its membership does not change while values are
// written; each signal guards its own value (tag_signal.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iec/signals/tag_signal.h"
#include "iec/types/type_ident.h"

namespace tarvik::iec {

class TTagSignalList {
  public:
    TTagSignalList() = default;
    TTagSignalList(const TTagSignalList&) = delete;
    TTagSignalList& operator=(const TTagSignalList&) = delete;

    void Clear();
    // Appends a copy of ptg when CheckAdd finds nothing against it; otherwise the text goes to
    // the message buffer and false is returned.
    bool AddTag(const TTagSignal& ptg);
    // "Не задано имя тега" for an empty name; "Повтор адреса. ..." when a signal has the same
    // station address and the same two addresses, both non-zero; "" when the signal may join.
    std::string CheckAdd(const TTagSignal& ptg) const;
    // Appends a copy of ptg without the checks (a master's list, whose places follow its tag
    // table); of equal addresses the first signal is the one found.
    void AddTagUnchecked(const TTagSignal& ptg);
    TTagSignal* GetTag(std::int32_t ind) const;  // nullptr outside 0..Count-1
    // The first signal of no station (station address 0, no station key) with both addresses:
    // its index; -1 and ptg nullptr when none.
    std::int32_t FindTag(std::int32_t AsduAddress, std::int32_t ObjAddress, TTagSignal*& ptg) const {
        return FindTag(0, AsduAddress, ObjAddress, ptg);
    }
    // The first signal of station address KpAddress (a line shared by several stations) with
    // both addresses; -1 and ptg nullptr when none.
    std::int32_t FindTag(std::int32_t KpAddress, std::int32_t AsduAddress, std::int32_t ObjAddress,
                         TTagSignal*& ptg) const;
    // The same for an object of `station` (StationKey text): the station's own signal, else one
    // of no station. Two stations with equal addresses keep their signals apart this way.
    std::int32_t FindTag(const std::string& station, std::int32_t AsduAddress, std::int32_t ObjAddress,
                         TTagSignal*& ptg) const;
    // The first signal with that record index: its index; -1 and ptg unchanged when none.
    std::int32_t FindTag(std::int32_t IndArm, TTagSignal*& ptg) const;
    // The first signal whose record has that station and display name; -1 and ptg unchanged.
    std::int32_t FindTag(std::int32_t sstID, std::string_view Name, TTagSignal*& ptg) const;
    // The first signal with prNew, whose flag is cleared; false when none.
    bool GetChangedTag(TTagSignal*& ptg);
    // Takes name, addresses, record index and class of ptg for the signal at ind (its value stays).
    void Change(std::int32_t ind, const TTagSignal& ptg);
    bool Delete(std::int32_t ind);
    void Swap(std::int32_t i, std::int32_t j);
    // Spreads the bits of a received bit string (M_BO_TC: 8, M_BO_NA/TA/TB: 32) over the single
    // signals at the following object addresses; an error text, "" on success.
    std::string RaspakNewTag(const TTypeIdent* ptid, const TTagSignal& ptg0);
    std::int32_t Count() const { return static_cast<std::int32_t>(List.size()); }
    // Changes of membership: Delete ORs 8 into it.
    std::int32_t ChangeWord() const { return changeWord_; }

  private:
    struct TKey {
        std::int32_t kp, asdu, obj;
        bool operator==(const TKey&) const = default;
    };
    struct TKeyHash {
        std::size_t operator()(const TKey& k) const {
            const std::uint64_t h = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.asdu)) << 32) ^
                                    static_cast<std::uint32_t>(k.obj) ^
                                    (static_cast<std::uint64_t>(static_cast<std::uint32_t>(k.kp)) << 17);
            return std::hash<std::uint64_t>{}(h);
        }
    };
    static TKey Key(const TTagSignal& s) { return {s.KpAddress(), s.AsduAddress(), s.ObjAddress()}; }
    void RebuildIndex();

    std::vector<std::unique_ptr<TTagSignal>> List;
    using TAddressIndex = std::unordered_map<TKey, std::int32_t, TKeyHash>;
    std::int32_t FindExact(const std::string& station, const TKey& key) const;
    // By station key ("" : none), the addresses to the first index.
    std::unordered_map<std::string, TAddressIndex> byAddress_;
    std::int32_t changeWord_ = 0;
};

// The process-wide list of the station's signals.
TTagSignalList& IecTagSignals();

}  // namespace tarvik::iec
