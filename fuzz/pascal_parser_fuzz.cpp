// The Pascal front end on arbitrary texts, in both dialects: the parse ends with messages,
// never a crash, a leak or a hang, and the tree it leaves can be dumped. Seeded with the
// scripts of scripting/pascal/tests/corpus.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scripting/pascal/parser/parser.h"
#include "scripting/pascal/tree/dump.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto dialect : {tarvik::pascal::TDialect::Dws, tarvik::pascal::TDialect::Ps}) {
        const tarvik::pascal::TParseResult result = tarvik::pascal::Parse(text, dialect);
        (void)tarvik::pascal::DumpTree(*result.tree.program);
    }
    return 0;
}
