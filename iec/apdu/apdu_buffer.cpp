#include "iec/apdu/apdu_buffer.h"

#include <algorithm>

namespace tarvik::iec {

TBufferAPDU::TBufferAPDU(std::int32_t kMax)
    : FSize(std::max(kMax, 0)), List(static_cast<std::size_t>(FSize)) {}

bool TBufferAPDU::Put1(std::unique_ptr<T104APDU> papdu) {
    if (Full()) return false;
    List[static_cast<std::size_t>(indAdd++)] = std::move(papdu);
    return true;
}

T104APDU* TBufferAPDU::GetToSend() {
    if (indSend >= indAdd) return nullptr;
    return List[static_cast<std::size_t>(indSend++)].get();
}

T104APDU* TBufferAPDU::GetNotSend() const {
    return indSend < indAdd ? List[static_cast<std::size_t>(indSend)].get() : nullptr;
}

void TBufferAPDU::Reset(bool prAll) {
    if (Empty()) return;
    if (prAll) indSend = indAdd;
    {
        std::lock_guard<std::mutex> lock(Crit_sect_for_free);
        for (std::int32_t i = 0; i < indSend; ++i) List[static_cast<std::size_t>(i)].reset();
    }
    // The entries still waiting move to the front; the places they leave are empty.
    if (indSend > 0) std::move(List.begin() + indSend, List.begin() + indAdd, List.begin());
    indAdd -= indSend;
    indSend = 0;
}

void TBufferAPDU::Release(std::int32_t n) {
    n = std::clamp(n, 0, indSend);
    if (n == 0) return;
    {
        std::lock_guard<std::mutex> lock(Crit_sect_for_free);
        for (std::int32_t i = 0; i < n; ++i) List[static_cast<std::size_t>(i)].reset();
    }
    std::move(List.begin() + n, List.begin() + indAdd, List.begin());
    indAdd -= n;
    indSend -= n;
}

}  // namespace tarvik::iec
