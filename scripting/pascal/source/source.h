// What the front end knows of a script text as a whole: its dialect, positions in it, and the
// limits that keep any text, however large or deep, from exhausting memory or the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvik::pascal {

// dws: declarations and statements mixed at the top level, no header.
// ps: optional "program" and "uses", declarations, then the main block "begin ... end.".
enum class TDialect { Dws, Ps };

std::string_view DialectName(TDialect dialect);  // "dws", "ps"

// 1-based line and column; columns count UTF-16 code units, as the system counts characters.
struct TPos {
    int line = 1;
    int col = 1;
};

inline bool operator<(TPos a, TPos b) {
    return a.line != b.line ? a.line < b.line : a.col < b.col;
}
inline bool operator==(TPos a, TPos b) {
    return a.line == b.line && a.col == b.col;
}

// A text longer than this is refused with one message.
constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
// Messages kept for one text; the parse stops at the last one.
constexpr int kMaxMessages = 20;
// Constructs open at once (brackets, nested statements, operands of one operator chain). Every
// walk of the tree recurses at most a small multiple of this deep.
constexpr int kMaxNesting = 500;
// Nodes of one tree: a 16 MiB text of tiny statements stays within a few hundred megabytes.
constexpr std::size_t kMaxNodes = 2'000'000;

}  // namespace tarvik::pascal
