#include "web/operators/tag_lines_cache.h"

#include <algorithm>

#include "core/store/store.h"

namespace tarvik::web {

TTagLinesCache::TTagLinesCache(TMakePiece make, std::string_view head, std::string_view separator,
                               std::string_view end)
    : make_(make), head_(head), separator_(separator), end_(end) {}

std::shared_ptr<const std::string> TTagLinesCache::Text(std::string_view tail) {
    const std::uint64_t arrived = tickets_.load(std::memory_order_acquire);
    std::lock_guard lock(mutex_);
    const auto sameTail = [&] { return std::string_view(*text_).substr(tailAt_) == tail; };
    // A look at the store begun after this call began, with this tail: its text is current.
    if (text_ && textTicket_ > arrived && sameTail()) return text_;
    textTicket_ = tickets_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const core::TStore& store = core::Store();
    const std::uint64_t generation = store.Names.Generation();
    const std::int32_t total = std::clamp(store.Total, 0, core::kMaxTags);
    const bool whole = !text_ || generation != generation_ || total != total_;
    bool rejoin = whole;  // every piece joined anew, not only the changed ones put in place
    if (whole) {
        generation_ = generation;
        total_ = total;
        stamps_.assign(static_cast<std::size_t>(total) + 1, 0);
        pieces_.assign(static_cast<std::size_t>(total) + 1, {});
        offsets_.assign(static_cast<std::size_t>(total) + 1, 0);
    }
    // The pieces that changed, with the length each had in the text.
    std::vector<std::pair<std::size_t, std::size_t>> changed;
    std::string made;
    for (std::int32_t n = 1; n <= total; ++n) {
        // The stamp is read before the tag: a write meanwhile moves it again, and its piece is
        // made again next time.
        const std::uint32_t stamp = store.Tags.ValueStamp(n);
        const auto k = static_cast<std::size_t>(n);
        if (!whole && stamp == stamps_[k]) continue;
        stamps_[k] = stamp;
        made.clear();
        make_(store.Tags[n], made);
        if (!whole && made == pieces_[k]) continue;             // written again as it was
        if (made.empty() != pieces_[k].empty()) rejoin = true;  // the separators change too
        changed.emplace_back(k, pieces_[k].size());
        pieces_[k].swap(made);
    }
    if (!rejoin && changed.empty() && sameTail()) return text_;
    auto text = std::make_shared<std::string>();
    if (rejoin) {
        std::size_t size = head_.size() + end_.size() + tail.size();
        for (const std::string& piece : pieces_) size += piece.size() + separator_.size();
        text->reserve(size);
        *text += head_;
        bool first = true;
        for (std::size_t k = 1; k < pieces_.size(); ++k) {
            if (pieces_[k].empty()) continue;
            if (!first) *text += separator_;
            first = false;
            offsets_[k] = text->size();
            *text += pieces_[k];
        }
        if (!first) *text += end_;
    } else {
        // The text kept, with the changed pieces put in place of the old ones.
        const std::string& old = *text_;
        text->reserve(tailAt_ + 64 * changed.size() + tail.size());
        std::size_t from = 0;
        for (const auto& [k, oldSize] : changed) {
            text->append(old, from, offsets_[k] - from);
            *text += pieces_[k];
            from = offsets_[k] + oldSize;
        }
        text->append(old, from, tailAt_ - from);
        std::ptrdiff_t shift = 0;
        auto next = changed.begin();
        for (std::size_t k = 1; k < offsets_.size(); ++k) {
            offsets_[k] = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offsets_[k]) + shift);
            if (next != changed.end() && next->first == k) {
                shift += static_cast<std::ptrdiff_t>(pieces_[k].size()) -
                         static_cast<std::ptrdiff_t>(next->second);
                ++next;
            }
        }
    }
    tailAt_ = text->size();
    *text += tail;
    text_ = std::move(text);
    return text_;
}

}  // namespace tarvik::web
