// Holds of the per-tag lock `section_tx` by the source and command paths. A source-path writer
// takes over a lease older than 2 s; the command path waits and takes over only a lease the
// 30 s watchdog would free. A thread that already holds a tag's lock (a script run by the
// change handler writing its own tag) passes through without waiting for itself.
#pragma once

#include <cstdint>

#include "core/store/tx2.h"
#include "platform/rtl/datetime.h"

namespace tarvik::core {

// Age after which a source-path writer of kinds 1, 123 and 124 takes over the lock.
constexpr rtl::TDateTime kLockTakeOverAge = 2 * rtl::kOneSecond;
// The command path waits for the lock; only a lease as old as the watchdog's limit is taken
// over, so a command on the main thread cannot wait for ever for the watchdog of that thread.
constexpr rtl::TDateTime kCommandLockTakeOverAge = 30 * rtl::kOneSecond;

// The 2 s rule: frees the tag's lock when it has been held longer than that, unless this
// thread holds it through a TTagHold (its own lease is never freed under it).
void FreeStaleTagLock(Tx2& tag);

class TTagHold {
  public:
    TTagHold(Tx2& tag, rtl::TDateTime takeOverAge);
    ~TTagHold();
    TTagHold(const TTagHold&) = delete;
    TTagHold& operator=(const TTagHold&) = delete;

  private:
    Tx2& tag_;
    plat::TLeaseLock::TToken token_ = plat::TLeaseLock::kNoLease;
    bool nested_ = false;
};

}  // namespace tarvik::core
