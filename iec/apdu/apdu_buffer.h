// A bounded list of APDUs: the send list of a connection (capacity k), which holds every I frame
// from the moment it is queued until the peer acknowledges it, and the receive list, which holds
// complete frames until they are decoded.
//
// The list owns its APDUs. Entries below `Send` have been handed out (sent, or taken for
// decoding); Reset releases them. Put1, GetToSend, GetNotSend and SendRepeat take no lock, so
// one thread drives a list; the lock covers only the release of handed-out entries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "iec/apdu/apdu.h"

namespace tarvik::iec {

class TBufferAPDU {
  public:
    explicit TBufferAPDU(std::int32_t kMax);
    TBufferAPDU(const TBufferAPDU&) = delete;
    TBufferAPDU& operator=(const TBufferAPDU&) = delete;

    // Stores the APDU at the end. A full list refuses it (false, the APDU is freed), so a caller
    // that forgot to test Full cannot write past the list.
    bool Put1(std::unique_ptr<T104APDU> papdu);
    // The next entry not handed out, which now counts as handed out; nullptr when none.
    T104APDU* GetToSend();
    // The same without handing it out.
    T104APDU* GetNotSend() const;
    // Every held entry is handed out again.
    void SendRepeat() { indSend = 0; }
    // Releases the handed-out entries (prAll: every entry) and moves the others to the front.
    void Reset(bool prAll);
    // Releases the first n handed-out entries (at most all handed out) and moves the rest to the
    // front: what an acknowledgement of n sent frames frees.
    void Release(std::int32_t n);

    std::int32_t Count() const { return indAdd; }
    std::int32_t Send() const { return indSend; }
    std::int32_t Size() const { return FSize; }
    bool Full() const { return indAdd >= FSize; }
    bool AllSended() const { return indSend >= indAdd; }
    bool Empty() const { return indAdd == 0; }
    const T104APDU* At(std::int32_t i) const { return List[static_cast<std::size_t>(i)].get(); }

  private:
    std::int32_t FSize;
    std::int32_t indSend = 0;
    std::int32_t indAdd = 0;
    std::mutex Crit_sect_for_free;
    std::vector<std::unique_ptr<T104APDU>> List;
};

}  // namespace tarvik::iec
