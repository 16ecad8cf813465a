// Holds of the per-tag lock `section_tx` by the source and command paths. A waiter takes over a
// lease older than 2 s. A thread that already holds a tag's lock (a script run by the change
// handler writing its own tag) passes through without waiting for itself.
#pragma once

#include <cstdint>

#include "core/tx2.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

// Age after which a waiter of the source and command paths takes over the lock.
constexpr rtl::TDateTime kLockTakeOverAge = 2 * rtl::kOneSecond;

// The 2 s rule: frees the tag's lock when it has been held longer than that.
inline void FreeStaleTagLock(Tx2& tag) {
    tag.section_tx.ForceReleaseIfOlderThan(kLockTakeOverAge);
}

class TTagHold {
  public:
    explicit TTagHold(Tx2& tag);
    ~TTagHold();
    TTagHold(const TTagHold&) = delete;
    TTagHold& operator=(const TTagHold&) = delete;

  private:
    Tx2& tag_;
    plat::TLeaseLock::TToken token_ = plat::TLeaseLock::kNoLease;
    bool nested_ = false;
};

}  // namespace tarvik::core
