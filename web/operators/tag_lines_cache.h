// A document that every tag of the store contributes a piece to, kept between requests: a tag's
// piece is made again only when the tag changed since (its value stamp moved) or the tags were
// renamed, rebuilt or counted anew, and the text is shared by every request that arrives before
// the next change. So a document of 25101 tags costs a look at the stamps, the pieces of the
// tags that changed and one copy of the text, not a pass over every tag record.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::core {
struct Tx2;
}

namespace tarvik::web {

class TTagLinesCache {
  public:
    // Writes the piece of `tag` into `piece` (empty: the tag has none). It reads the tag's
    // value fields and settings under the tag's value mutex, as the documents do.
    using TMakePiece = void (*)(const core::Tx2& tag, std::string& piece);

    // The text: `head`, the pieces joined by `separator`, `end` after the last piece when there
    // is one, and the tail of the call.
    TTagLinesCache(TMakePiece make, std::string_view head, std::string_view separator, std::string_view end);
    TTagLinesCache(const TTagLinesCache&) = delete;
    TTagLinesCache& operator=(const TTagLinesCache&) = delete;

    // The text of tags 1..Total in tag order, empty pieces left out. A text made after this
    // call began is as good as one made by it, so calls that wait for another's take its text.
    std::shared_ptr<const std::string> Text(std::string_view tail = {});

  private:
    const TMakePiece make_;
    const std::string head_, separator_, end_;
    std::atomic<std::uint64_t> tickets_{0};  // looks at the store begun
    std::mutex mutex_;                       // guards what follows
    std::uint64_t textTicket_ = 0;           // of the look that made text_
    std::uint64_t generation_ = 0;
    std::int32_t total_ = -1;
    std::vector<std::uint32_t> stamps_;  // of each piece when it was made
    std::vector<std::string> pieces_;
    std::vector<std::size_t> offsets_;  // of each piece in text_
    std::size_t tailAt_ = 0;            // where the tail begins in text_
    std::shared_ptr<const std::string> text_;
};

}  // namespace tarvik::web
