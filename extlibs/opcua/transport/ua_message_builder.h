// The frame of an OPC UA TCP message, shared by the server's and the client's ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "extlibs/opcua/encoding/ua_types.h"

namespace tarvik::opcua {

inline constexpr std::size_t kHeaderSize = 8;
// Message header, channel id, token id, sequence number, request id.
inline constexpr std::size_t kSymmetricOverhead = 24;
// Sequence numbers wrap before this value.
inline constexpr std::uint32_t kSequenceWrap = 4294966271u;

// A message of `type` with its header; the size is filled in at the end.
class TMessageBuilder {
  public:
    TMessageBuilder(const char* type, char chunk) : w_(bytes_) {
        w_.Raw(reinterpret_cast<const std::uint8_t*>(type), 3);
        w_.U8(static_cast<std::uint8_t>(chunk));
        w_.U32(0);
    }
    TUaWriter& W() { return w_; }
    TBytes Finish() {
        w_.PatchU32(4, static_cast<std::uint32_t>(bytes_.size()));
        return std::move(bytes_);
    }

  private:
    TBytes bytes_;
    TUaWriter w_;
};

}  // namespace tarvik::opcua
