// The part of an engine host that is the same for every engine: its table of entries (from
// index 1) and the frame that runs them. A set-up builds a new table and puts it in place whole;
// every reader takes the table in place at that moment, so a run in flight keeps the entries it
// started with. An entry has at least `name`, `mode` (its start mode) and `MayRun()`. A host stops
// the frame in its own destructor, so that no run is under way while its members go.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scripting/frame/script_frame.h"

namespace tarvik::scripting {

template <class TEntry>
class TEntryScriptEngine : public TScriptEngine {
  public:
    TScriptFrame& Frame() { return frame_; }
    const TScriptFrame& Frame() const { return frame_; }

    std::int32_t ScriptCount() const override { return static_cast<std::int32_t>(Entries()->size()) - 1; }
    std::string ScriptName(std::int32_t index) const override {
        const auto entries = Entries();
        const TEntry* e = EntryAt(*entries, index);
        return e ? e->name : std::string();
    }
    std::int32_t StartMode(std::int32_t index) const override {
        const auto entries = Entries();
        const TEntry* e = EntryAt(*entries, index);
        return e ? e->mode : -1;
    }
    bool MayRun(std::int32_t index) const override {
        const auto entries = Entries();
        const TEntry* e = EntryAt(*entries, index);
        return e && e->MayRun();
    }

  protected:
    using TEntries = std::vector<TEntry>;  // from index 1

    explicit TEntryScriptEngine(TScriptClock& clock)
        : entries_(std::make_shared<const TEntries>(1)), frame_(*this, TRunLimits{}, clock) {}

    std::shared_ptr<const TEntries> Entries() const { return std::atomic_load(&entries_); }
    void SetEntries(std::shared_ptr<const TEntries> entries) { std::atomic_store(&entries_, std::move(entries)); }

    // The entry at `index`, or null outside 1..ScriptCount.
    static const TEntry* EntryAt(const TEntries& entries, std::int32_t index) {
        return index >= 1 && index < static_cast<std::int32_t>(entries.size()) ? &entries[index] : nullptr;
    }
    // The index of the last entry named `name`, or 0.
    static std::int32_t IndexNamed(const TEntries& entries, const std::string& name) {
        std::int32_t found = 0;
        for (std::int32_t i = 1; i < static_cast<std::int32_t>(entries.size()); ++i)
            if (entries[i].name == name) found = i;
        return found;
    }

  private:
    std::shared_ptr<const TEntries> entries_;
    TScriptFrame frame_;
};

}  // namespace tarvik::scripting
